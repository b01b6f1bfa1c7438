#include "message/UnsubscribeLink.h"

#include "common/Error.h"
#include "message/MergeTemplate.h"
#include "message/MimeHeaders.h"

#include <QRegularExpression>
#include <QUrl>

namespace pelicast {

namespace {

// With an address percent-encoded in it, a link still fits on one header line.
constexpr qsizetype maxLinkLength = 500;
constexpr qsizetype maxHeaderLine = 998;

bool hasScheme(const QString &link, QLatin1String scheme)
{
    return link.startsWith(scheme, Qt::CaseInsensitive) && link.size() > scheme.size();
}

// ASCII stays as typed (the link's own percent escapes too); the rest goes as UTF-8 escapes.
QByteArray wireLink(const QString &link)
{
    QByteArray out;
    for (const char byte : link.toUtf8()) {
        const auto c = uchar(byte);
        out += c < 0x80 ? QByteArray(1, byte)
                        : '%' + QByteArray::number(c, 16).toUpper().rightJustified(2, '0');
    }
    return out;
}

} // namespace

QStringList UnsubscribeLink::links(const QString &setting)
{
    static const QRegularExpression separators(QStringLiteral("[\\s,]+"));
    const QStringList links = setting.trimmed().split(separators, Qt::SkipEmptyParts);
    for (const QString &link : links) {
        bool safe = link.size() <= maxLinkLength;
        safe = safe && (hasScheme(link, QLatin1String("mailto:"))
                        || hasScheme(link, QLatin1String("https://")));
        for (QChar c : link)
            safe = safe && !c.isSpace() && c.category() != QChar::Other_Control && c != u'<'
                   && c != u'>' && c != u'"';
        if (!safe)
            throw Error(QStringLiteral("The unsubscribe link on the Settings page is not a "
                                       "mailto: or https:// link: \"%1\"")
                            .arg(MimeHeaders::singleLine(link)));
    }
    return links;
}

QByteArray UnsubscribeLink::headerFields(const QString &setting, const Recipient &recipient)
{
    const QStringList all = links(setting);
    if (all.isEmpty())
        return {};
    // The link's one field, its value percent-encoded once for every link.
    const QStringList values{
        QString::fromLatin1(QUrl::toPercentEncoding(MergeField::email().value(recipient)))};
    QList<QByteArray> tokens;
    bool oneClick = false;
    for (const QString &link : all) {
        if (!tokens.isEmpty())
            tokens.last() += ',';
        const QString personal = MergeTemplate(link, MergeTemplate::linkFields()).text(values);
        tokens << '<' + wireLink(personal) + '>';
        oneClick = oneClick || hasScheme(link, QLatin1String("https://"));
    }
    QByteArray fields = MimeHeaders::field("List-Unsubscribe", tokens);
    // A link cannot be folded inside its angle brackets; one that the address made longer
    // than a header line may be (RFC 5322: 998 octets) fails this copy rather than the
    // standard.
    for (const QByteArray &line : fields.split('\n')) {
        const qsizetype length = line.endsWith('\r') ? line.size() - 1 : line.size();
        if (length > maxHeaderLine)
            throw Error(QStringLiteral("the unsubscribe link with this address in it is %1 "
                                       "octets long, longer than a header line may be (%2)")
                            .arg(length)
                            .arg(maxHeaderLine));
    }
    if (oneClick)
        fields += "List-Unsubscribe-Post: List-Unsubscribe=One-Click\r\n";
    return fields;
}

} // namespace pelicast
