/*
 * Builds the multi-line report of "db info" from a DatabaseFileInfo: the format version, then one
 * numbered line per field and per index, then the record counts split by status. The helpers print
 * booleans as yes or no and wrap free text in double quotes, so an empty edit mask or display name
 * still shows as "".
 */
#include "DatabaseInfoText.h"

#include "recipients/DatabaseFileInfo.h"

namespace pelicast::cli {

namespace {

QString yesNo(bool value)
{
    return value ? QStringLiteral("yes") : QStringLiteral("no");
}

QString quoted(const QString &text)
{
    return u'"' + text + u'"';
}

QString fieldLine(int number, const FieldDefinition &f)
{
    // All eleven values go in one arg() call, which fills every placeholder in a single pass, so a
    // name holding "%1" is not filled again as it would be by chained arg() calls.
    return QStringLiteral("  %1. %2: type %3, size %4, display name %5, edit mask %6, "
                          "display width %7, required %8, read-only %9, kind %10, "
                          "default expression %11\n")
        .arg(QString::number(number), f.name, f.typeName, QString::number(f.size),
             quoted(f.displayName), quoted(f.editMask), QString::number(f.displayWidth),
             yesNo(f.required), yesNo(f.readOnly), f.kind, quoted(f.defaultExpression));
}

QString indexLine(int number, const IndexDefinition &i)
{
    return QStringLiteral("  %1. %2: fields %3, display name %4, descending %5, "
                          "case-insensitive %6, non-maintained %7, unique %8\n")
        .arg(QString::number(number), i.name, quoted(i.fields), quoted(i.displayName),
             yesNo(i.descending), yesNo(i.caseInsensitive), yesNo(i.nonMaintained),
             yesNo(i.unique));
}

} // namespace

QString DatabaseInfoText::format(const DatabaseFileInfo &info, int addressesInList)
{
    QString text = QStringLiteral("Format version: %1\n").arg(info.version);

    text += QStringLiteral("Fields: %1\n").arg(info.fields.size());
    // Numbering is one-based: the field at index 0 prints as "  1. ...".
    for (size_t i = 0; i < info.fields.size(); ++i)
        text += fieldLine(int(i) + 1, info.fields[i]);

    // Files without index definitions get a fixed note instead of "Indexes: 0", so "no definitions
    // stored" reads differently from an empty index list.
    if (info.hasIndexDefinitions) {
        text += QStringLiteral("Indexes: %1\n").arg(info.indexes.size());
        for (size_t i = 0; i < info.indexes.size(); ++i)
            text += indexLine(int(i) + 1, info.indexes[i]);
    } else {
        text += QStringLiteral("Indexes: none (format version below 200)\n");
    }

    // The two arg() calls can be chained because a number's digits hold no placeholder: records()
    // fills %1 and the caller's count of addresses in the list fills %2.
    text += QStringLiteral("Records: %1 (%2 in the list)\n")
                .arg(info.records())
                .arg(addressesInList);
    // The names follow the slots of recordsByStatus: 0 unchanged, 1 changed, 2 added, 3 removed.
    static const char *const statusNames[] = {"unchanged", "changed", "added", "removed"};
    for (size_t s = 0; s < info.recordsByStatus.size(); ++s) {
        text += QStringLiteral("  %1: %2\n")
                    .arg(QLatin1String(statusNames[s]))
                    .arg(info.recordsByStatus[s]);
    }
    return text;
}

} // namespace pelicast::cli
