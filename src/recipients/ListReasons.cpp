#include "recipients/ListReasons.h"

#include "common/Error.h"
#include "common/TextLines.h"
#include "recipients/ListLayout.h"
#include "recipients/RecipientList.h"
#include "recipients/TaggedValueReader.h"
#include "recipients/TaggedValueWriter.h"

#include <QBuffer>

#include <algorithm>

namespace pelicast {

namespace {

FieldDefinition reasonField()
{
    FieldDefinition field;
    field.name = field.displayName = QStringLiteral("Reason");
    field.typeName = QStringLiteral("String");
    field.size = field.displayWidth = ListReasons::MaxReasonLength;
    return field;
}

FieldDefinition permanentField()
{
    FieldDefinition field;
    field.name = field.displayName = QStringLiteral("Permanent");
    field.typeName = QStringLiteral("Boolean");
    return field;
}

// Where the list keeps one of the two fields: the first of "Reason", "Reason_1",
// "Reason_2", ... that is free or is a field of the wanted type. A file from elsewhere
// may hold a field of that name for something else; a second field of the same name
// would make the file unreadable to the program that wrote it (names are compared
// without regard to case there), so ours takes the next free name instead. The rule
// depends on the definitions alone, so the reader finds the field the writer chose.
struct FieldSlot
{
    int index = -1;          // of the field in the list's definitions; -1: not there yet
    FieldDefinition wanted; // under the name it has or would get
};

FieldSlot fieldSlot(const ListLayout &layout, FieldDefinition wanted)
{
    const QString base = wanted.name;
    const auto &fields = layout.fields;
    for (int n = 0;; ++n) {
        wanted.name = wanted.displayName = n == 0 ? base : base + QStringLiteral("_%1").arg(n);
        const auto it = std::find_if(fields.begin(), fields.end(), [&](const FieldDefinition &f) {
            return f.name.compare(wanted.name, Qt::CaseInsensitive) == 0;
        });
        if (it == fields.end())
            return {-1, wanted};
        const int at = int(it - fields.begin());
        if (it->typeName == wanted.typeName && at != layout.addressField)
            return {at, *it};
    }
}

int fieldIndex(const ListLayout &layout, const FieldDefinition &wanted)
{
    return fieldSlot(layout, wanted).index;
}

// A reply's text as the field keeps it: on one line, every other control character
// escaped as the activity log shows it (a zero would end the text for a reader of the
// file, a tab or an escape sequence would reach whoever looks at it), and cut to the
// field's size in UTF-16 units where a character ends, never inside an escape.
QString storedText(const QString &reply)
{
    QString line = reply;
    line.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    const QString escaped = escapeControls(line);
    if (escaped.size() <= ListReasons::MaxReasonLength)
        return escaped;
    QString out;
    for (qsizetype i = 0; i < line.size();) {
        const qsizetype n =
            line.at(i).isHighSurrogate() && i + 1 < line.size() && line.at(i + 1).isLowSurrogate()
                ? 2
                : 1;
        const QString piece = escapeControls(line.mid(i, n));
        if (out.size() + piece.size() > ListReasons::MaxReasonLength)
            break;
        out += piece;
        i += n;
    }
    return out;
}

void skipValue(TaggedValueReader &in, ValueForm form)
{
    switch (form) {
    case ValueForm::Integer: in.readInteger(); return;
    case ValueForm::Boolean: in.readBoolean(); return;
    case ValueForm::Real: in.readReal(); return;
    case ValueForm::Text: in.skipText(); return;
    }
}

// The fields from `first` on, one null flag and value each, as a record's extras hold them.
std::vector<QByteArray> splitValues(const QByteArray &kept, const ListLayout &layout, int first,
                                    int count)
{
    std::vector<QByteArray> values(size_t(count), QByteArray(1, char(ValueTag::True)));
    QByteArray bytes = kept;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    TaggedValueReader in(buffer);
    try {
        for (int i = 0; i < count; ++i) {
            values[size_t(i)].clear();
            in.copyInto(&values[size_t(i)]);
            if (!in.readBoolean())
                skipValue(in, layout.fields[size_t(first + i)].valueForm());
            in.copyInto(nullptr);
        }
    } catch (const Error &) {
        // Kept by this program from a whole record, so never short; should it be, the
        // fields it does not reach have no value.
    }
    return values;
}

QByteArray joined(const std::vector<QByteArray> &values)
{
    QByteArray out;
    for (const QByteArray &value : values)
        out += value;
    return out;
}

template<typename F> QByteArray written(F write)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    TaggedValueWriter out(buffer);
    out.writeBoolean(false); // the null flag: a value follows
    write(out);
    out.flush();
    return buffer.data();
}

// The value of one field of a row, null flag first.
QByteArray valueOf(const RecordExtras &extras, const ListLayout &layout, int field)
{
    const int address = layout.addressField;
    if (field < address)
        return splitValues(extras.before, layout, 0, address)[size_t(field)];
    const int after = int(layout.fields.size()) - address - 1;
    return splitValues(extras.after, layout, address + 1, after)[size_t(field - address - 1)];
}

} // namespace

QString StoredReason::toDisplayText() const
{
    return text + (permanent ? QStringLiteral(" (permanent)") : QStringLiteral(" (temporary)"));
}

bool ListReasons::setReason(RecipientList &list, const QString &address,
                            const StoredReason &reason)
{
    const QByteArray utf8 = RecipientList::cutAddress(address).toUtf8();
    RecordExtras extras;
    if (!list.recordExtras(utf8, extras))
        return false;
    for (const FieldDefinition &field : {reasonField(), permanentField()}) {
        const FieldSlot slot = fieldSlot(list.layout(), field);
        if (slot.index < 0)
            list.addField(slot.wanted);
    }
    list.recordExtras(utf8, extras); // again, with the fields in place

    const ListLayout &layout = list.layout();
    const int at = layout.addressField;
    const int others = int(layout.fields.size()) - 1;
    std::vector<QByteArray> values = splitValues(extras.before, layout, 0, at);
    const std::vector<QByteArray> after =
        splitValues(extras.after, layout, at + 1, others - at);
    values.insert(values.end(), after.begin(), after.end());
    auto slot = [&](const FieldDefinition &field) -> QByteArray & {
        const int i = fieldIndex(layout, field);
        return values[size_t(i < at ? i : i - 1)];
    };
    const QString text = storedText(reason.text);
    slot(reasonField()) = written([&](TaggedValueWriter &out) { out.writeText(text); });
    slot(permanentField()) =
        written([&](TaggedValueWriter &out) { out.writeBoolean(reason.permanent); });
    extras.before = joined({values.begin(), values.begin() + at});
    extras.after = joined({values.begin() + at, values.end()});
    return list.setExtras(utf8, std::move(extras));
}

std::optional<StoredReason> ListReasons::reasonAt(const RecipientList &list, int row)
{
    const RecordExtras *extras = list.extrasAt(row);
    if (!extras)
        return std::nullopt;
    const ListLayout &layout = list.layout();
    const int reason = fieldIndex(layout, reasonField());
    const int permanent = fieldIndex(layout, permanentField());
    if (reason < 0 || reason == layout.addressField)
        return std::nullopt;
    QByteArray value = valueOf(*extras, layout, reason);
    QBuffer buffer(&value);
    buffer.open(QIODevice::ReadOnly);
    TaggedValueReader in(buffer);
    StoredReason stored;
    try {
        if (in.readBoolean())
            return std::nullopt;
        stored.text = in.readText();
        if (permanent >= 0 && permanent != layout.addressField) {
            QByteArray flag = valueOf(*extras, layout, permanent);
            stored.permanent = flag.size() == 2 && flag[1] == char(ValueTag::True);
        }
    } catch (const Error &) {
        return std::nullopt; // a field of that name from elsewhere, holding something else
    }
    return stored;
}

bool ListReasons::isOwnWithReasons(const ListLayout &layout)
{
    return layout.ownIndexes
           && layout.fields
                  == std::vector<FieldDefinition>{FieldDefinition::address(), reasonField(),
                                                  permanentField()};
}

} // namespace pelicast
