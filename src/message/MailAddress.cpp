#include "message/MailAddress.h"

#include "common/Error.h"
#include "common/TextLines.h"

#include <QUrl>

#include <cctype>

namespace pelicast {

namespace {

bool isAscii(QStringView text)
{
    for (QChar c : text) {
        if (c.unicode() >= 0x80)
            return false;
    }
    return true;
}

QString collapseBlanks(const QString &text)
{
    return text.simplified();
}

// Reads a quoted string starting at text[i] == '"'; returns its content without the
// escapes and leaves i after the closing quote (or at the end when there is none).
QString readQuoted(const QString &text, qsizetype &i, QString *raw)
{
    QString content;
    const qsizetype start = i++;
    while (i < text.size() && text.at(i) != u'"') {
        if (text.at(i) == u'\\' && i + 1 < text.size())
            ++i;
        content += text.at(i++);
    }
    if (i < text.size())
        ++i;
    if (raw)
        *raw += QStringView(text).sliced(start, i - start);
    return content;
}

void skipComment(const QString &text, qsizetype &i)
{
    int depth = 0;
    while (i < text.size()) {
        const QChar c = text.at(i++);
        if (c == u'\\')
            ++i;
        else if (c == u'(')
            ++depth;
        else if (c == u')' && --depth == 0)
            return;
    }
}

// "<@relay1,@relay2:user@host>" names the mailbox user@host.
QString withoutSourceRoute(const QString &address)
{
    if (!address.startsWith(u'@'))
        return address;
    const qsizetype colon = address.indexOf(u':');
    return colon < 0 ? address : address.mid(colon + 1).trimmed();
}

} // namespace

QList<Mailbox> MailAddress::parseList(const QString &text)
{
    QList<Mailbox> list;
    QString phrase;   // the words before "<", quotes removed
    QString raw;      // the entry as written (for a bare address), comments removed
    QString angle;
    // Built a character at a time: room for all of them from the start.
    phrase.reserve(text.size());
    raw.reserve(text.size());
    angle.reserve(text.size());
    bool hasAngle = false;

    auto endEntry = [&] {
        Mailbox box;
        if (hasAngle) {
            box.name = collapseBlanks(phrase);
            box.address = withoutSourceRoute(angle.trimmed());
        } else {
            box.address = raw.trimmed();
        }
        if (!box.address.isEmpty())
            list << box;
        phrase.truncate(0);
        raw.truncate(0);
        angle.truncate(0);
        hasAngle = false;
    };

    qsizetype i = 0;
    while (i < text.size()) {
        const QChar c = text.at(i);
        if (c == u'"') {
            const QString content = readQuoted(text, i, hasAngle ? nullptr : &raw);
            if (!hasAngle)
                phrase += content;
        } else if (c == u'(') {
            skipComment(text, i);
            phrase += u' ';
            raw += u' ';
        } else if (c == u'<' && !hasAngle) {
            hasAngle = true;
            ++i;
            while (i < text.size() && text.at(i) != u'>') {
                if (text.at(i) == u'"')
                    readQuoted(text, i, &angle);
                else
                    angle += text.at(i++);
            }
            ++i;
        } else if (c == u',') {
            endEntry();
            ++i;
        } else {
            if (!hasAngle) {
                phrase += c;
                raw += c;
            }
            ++i;
        }
    }
    endEntry();
    return list;
}

namespace {

// RFC 5321 limits, in octets of the wire form.
constexpr qsizetype MaxLocalPart = 64;
constexpr qsizetype MaxMailbox = 254; // a path of 256 less its angle brackets
constexpr qsizetype MaxDomain = 255;
constexpr qsizetype MaxLabel = 63;

// Characters beyond ASCII that a local part may hold with SMTPUTF8: whole code points that
// are neither controls nor line or paragraph separators. Advances i past a surrogate pair.
bool isUtf8NonAscii(const QString &text, qsizetype &i)
{
    const QChar c = text.at(i);
    if (c.isHighSurrogate()) {
        if (i + 1 >= text.size() || !text.at(i + 1).isLowSurrogate())
            return false;
        ++i;
        return true;
    }
    if (c.isLowSurrogate())
        return false;
    const char16_t u = c.unicode();
    return u >= 0xa0 && u != 0x2028 && u != 0x2029;
}

// Dot-string: atoms joined by single dots. Returns the end of the local part, or -1.
qsizetype dotStringEnd(const QString &text)
{
    qsizetype i = 0;
    bool atomStarted = false;
    for (; i < text.size() && text.at(i) != u'@'; ++i) {
        const char16_t c = text.at(i).unicode();
        if (c == u'.') {
            if (!atomStarted)
                return -1;
            atomStarted = false;
        } else if (MailAddress::isAtext(c) || (c >= 0x80 && isUtf8NonAscii(text, i))) {
            atomStarted = true;
        } else {
            return -1;
        }
    }
    return atomStarted ? i : -1;
}

// Quoted-string: a quoted-pair is a backslash and one printable ASCII character, and
// nothing else may be escaped, so no control character can hide behind a backslash.
qsizetype quotedStringEnd(const QString &text)
{
    for (qsizetype i = 1; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (c == u'"')
            return i + 1;
        if (c == u'\\') {
            if (++i >= text.size() || text.at(i).unicode() < 0x20 || text.at(i).unicode() > 0x7e)
                return -1;
        } else if (c >= 0x80) {
            if (!isUtf8NonAscii(text, i))
                return -1;
        } else if (c < 0x20 || c == 0x7f) {
            return -1;
        }
    }
    return -1; // unclosed
}

bool isLdhDomain(QByteArrayView domain)
{
    if (domain.isEmpty() || domain.size() > MaxDomain)
        return false;
    qsizetype labelStart = 0;
    for (qsizetype i = 0; i <= domain.size(); ++i) {
        if (i < domain.size() && domain.at(i) != '.') {
            const char c = domain.at(i);
            if (!std::isalnum(uchar(c)) && c != '-')
                return false;
            continue;
        }
        const QByteArrayView label = domain.sliced(labelStart, i - labelStart);
        if (label.isEmpty() || label.size() > MaxLabel || label.front() == '-'
            || label.back() == '-')
            return false;
        labelStart = i + 1;
    }
    return true;
}

// "[" dcontent "]": an address literal, printable ASCII without brackets or backslash.
bool isAddressLiteral(QStringView domain)
{
    if (domain.size() < 3 || !domain.startsWith(u'[') || !domain.endsWith(u']'))
        return false;
    for (QChar c : domain.sliced(1, domain.size() - 2)) {
        const char16_t u = c.unicode();
        if (u < 0x21 || u > 0x7e || u == u'[' || u == u']' || u == u'\\')
            return false;
    }
    return true;
}

} // namespace

bool MailAddress::isAtext(char16_t c)
{
    if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9'))
        return true;
    switch (c) {
    case u'!': case u'#': case u'$': case u'%': case u'&': case u'\'': case u'*': case u'+':
    case u'-': case u'/': case u'=': case u'?': case u'^': case u'_': case u'`': case u'{':
    case u'|': case u'}': case u'~':
        return true;
    default:
        return false;
    }
}

WireAddress MailAddress::toWire(const QString &address)
{
    const auto refuse = [&]() -> WireAddress {
        // Escaped: the text goes into the log and error boxes, and a NUL would cut it short.
        throw Error(QStringLiteral("not an e-mail address: ") + escapeControls(address));
    };
    const qsizetype localEnd = address.startsWith(u'"') ? quotedStringEnd(address)
                                                        : dotStringEnd(address);
    if (localEnd < 0 || localEnd >= address.size() || address.at(localEnd) != u'@')
        return refuse();
    const QStringView local = QStringView(address).left(localEnd);
    const QStringView domain = QStringView(address).mid(localEnd + 1);

    QByteArray domainBytes;
    if (domain.startsWith(u'[')) {
        if (!isAddressLiteral(domain))
            return refuse();
        domainBytes = domain.toLatin1();
    } else {
        // An internationalised domain goes out in its ACE form, which must then be a
        // plain host name like any other.
        domainBytes = isAscii(domain) ? domain.toLatin1() : QUrl::toAce(domain.toString());
        if (!isLdhDomain(domainBytes))
            return refuse();
    }

    WireAddress wire;
    wire.needsSmtpUtf8 = !isAscii(local);
    wire.bytes = local.toUtf8();
    if (wire.bytes.size() > MaxLocalPart)
        return refuse();
    wire.bytes.append('@').append(domainBytes);
    if (wire.bytes.size() > MaxMailbox)
        return refuse();
    return wire;
}

QString MailAddress::entryProblem(const QString &entry)
{
    try {
        const QList<Mailbox> boxes = parseList(entry);
        if (boxes.isEmpty())
            toWire(entry.trimmed());
        for (const Mailbox &box : boxes)
            toWire(box.address);
    } catch (const Error &e) {
        return e.text();
    }
    return {};
}

} // namespace pelicast
