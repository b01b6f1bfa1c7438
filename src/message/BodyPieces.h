#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace pelicast {

class MergeTemplate;

// The pieces of a body between its merge fields in UTF-8, converted once per run, so that a
// copy that goes out in UTF-8 converts only its values and joins. They serve only where the
// joined bytes are sure to be those of the whole text: no surrogate anywhere (none can pair
// up across a cut, none is refused) and no line break inside a line (see MergeTemplate).
class BodyPieces
{
public:
    BodyPieces() = default;
    explicit BodyPieces(const MergeTemplate &body);

    // The pieces make the body for these values (one per field of the template).
    bool serves(const QStringList &values) const;
    // The body for the values is ASCII.
    bool isAscii(const QStringList &values) const;
    // The body for the values in UTF-8.
    QByteArray utf8(const QStringList &values) const;

private:
    QList<QByteArray> m_pieces;
    QList<int> m_between;
    bool m_usable = false;
    bool m_ascii = false;
};

} // namespace pelicast
