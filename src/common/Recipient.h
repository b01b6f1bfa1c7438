#pragma once

#include <QList>
#include <QString>

#include <utility>

namespace pelicast {

// One recipient of a send run, as the run hands it to a transport: the address as its list
// keeps it and the other fields of its record, by name, as the text a message may show of
// them. "%NAME%" and "%EMAIL%" come from the address itself; a field of the record stands
// for its own name.
struct Recipient
{
    QString address; // the stored text: "Ann Smith <ann@example.com>" or "ann@example.com"
    QList<std::pair<QString, QString>> fields;

    Recipient() = default;
    explicit Recipient(QString storedAddress) : address(std::move(storedAddress)) {}

    // The value of a field, its name compared without regard to case; empty when the record
    // has no such field.
    QString field(const QString &name) const
    {
        for (const auto &f : fields)
            if (f.first.compare(name, Qt::CaseInsensitive) == 0)
                return f.second;
        return {};
    }
};

} // namespace pelicast
