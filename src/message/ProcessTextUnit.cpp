/*
 * Wraps MergeTemplate. ReplaceAll builds a one-field template, and both Expand functions fill the
 * message fields for a Recipient made from the stored address text.
 */
#include "message/ProcessTextUnit.h"

#include "message/MergeTemplate.h"

namespace pelicast {

QString ExtractName(const QString &address)
{
    const qsizetype bracket = address.indexOf(u'<');
    return bracket < 0 ? QString() : address.left(bracket);
}

QString ReplaceAll(const QString &source, const QString &pattern, const QString &replacement,
                   bool caseSensitive)
{
    const MergeField field{pattern, caseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive, {}};
    return MergeTemplate(source, {field}).text(QStringList{replacement});
}

// The macro of the subject and the body, as every copy of a run fills it in.
QStringList &ExpandNameInLines(const QString &address, QStringList &lines)
{
    const Recipient recipient(address);
    // Each line is its own template, so a field split across two lines stays as it is; the list is
    // changed in place and returned.
    for (QString &line : lines)
        line = MergeTemplate(line, MergeTemplate::messageFields()).text(recipient);
    return lines;
}

QString ExpandNameInText(const QString &address, const QString &text)
{
    return MergeTemplate(text, MergeTemplate::messageFields()).text(Recipient(address));
}

} // namespace pelicast
