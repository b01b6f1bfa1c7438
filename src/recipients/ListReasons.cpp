#include "recipients/ListReasons.h"

#include "common/Error.h"
#include "common/TextLines.h"
#include "recipients/ListLayout.h"
#include "recipients/RecipientList.h"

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
    const ListLayout &layout = list.layout();
    return list.setFieldValues(utf8, {{fieldIndex(layout, reasonField()), storedText(reason.text)},
                                      {fieldIndex(layout, permanentField()), reason.permanent}});
}

std::optional<StoredReason> ListReasons::reasonAt(const RecipientList &list, int row)
{
    const ListLayout &layout = list.layout();
    const int reason = fieldIndex(layout, reasonField());
    const int permanent = fieldIndex(layout, permanentField());
    // A field of that name from elsewhere, holding something else, reads as no reason.
    const QVariant text = reason < 0 ? QVariant() : list.fieldValue(row, reason);
    if (text.typeId() != QMetaType::QString)
        return std::nullopt;
    StoredReason stored{text.toString(), false};
    if (permanent >= 0)
        stored.permanent = list.fieldValue(row, permanent).toBool();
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
