#include "message/MimeHeaders.h"

#include "message/MailAddress.h"

#include <algorithm>
#include <cstdio>

namespace pelicast {

namespace {

constexpr qsizetype maxWord = 60;        // encoded words, atoms and quoted strings
constexpr qsizetype maxFileNameSegment = 50;

bool isPrintableAscii(QStringView text)
{
    for (QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() > 0x7e)
            return false;
    }
    return true;
}

bool isTokenChar(char c)
{
    return c > 0x20 && c < 0x7f && !QByteArrayView("()<>@,;:\\\"/[]?=").contains(c);
}

// The pieces of an ASCII text between its blanks, a run of blanks giving empty pieces, as
// QString::split(u' ') gives them, without a string per piece.
QList<QByteArray> latin1Words(QStringView text)
{
    const QByteArray bytes = text.toLatin1();
    QList<QByteArray> words;
    words.reserve(bytes.count(' ') + 1);
    qsizetype start = 0;
    for (;;) {
        const qsizetype blank = bytes.indexOf(' ', start);
        const qsizetype end = blank < 0 ? bytes.size() : blank;
        words << bytes.sliced(start, end - start);
        if (blank < 0)
            return words;
        start = blank + 1;
    }
}

QByteArray quoted(const QString &text)
{
    QByteArray out = "\"";
    for (QChar c : text) {
        if (c == u'"' || c == u'\\')
            out += '\\';
        out += char(c.unicode());
    }
    return out + '"';
}

bool isAttrChar(uchar c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
           || QByteArrayView("!#$&+-.^_`|~").contains(char(c));
}

} // namespace

QString MimeHeaders::singleLine(const QString &text)
{
    const auto control = [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; };
    // Most texts hold no control character: they are shared, not copied.
    if (std::none_of(text.cbegin(), text.cend(), control))
        return text;
    QString out = text;
    std::replace_if(out.begin(), out.end(), control, QChar(u' '));
    return out;
}

QByteArray MimeHeaders::field(const QByteArray &name, const QList<QByteArray> &tokens)
{
    // Built in place, every header of every recipient's copy comes through here.
    qsizetype room = name.size() + 3;
    for (const QByteArray &token : tokens)
        room += token.size() + 3;
    QByteArray out;
    out.reserve(room);
    out += name;
    out += ':';
    qsizetype lineStart = 0;
    for (const QByteArray &token : tokens) {
        const qsizetype lineSize = out.size() - lineStart;
        const bool lineHasValue = lineSize > name.size() + 1;
        if (!token.isEmpty() && lineHasValue && lineSize + 1 + token.size() > MaxLine) {
            out += "\r\n";
            lineStart = out.size();
        }
        out += ' ';
        out += token;
    }
    out += "\r\n";
    return out;
}

QList<QByteArray> MimeHeaders::encodedWords(QStringView text, const QByteArray &charset,
                                            const Encoder &encoder, qsizetype room)
{
    const qsizetype overhead = charset.size() + 7; // =?charset?B?...?=
    const auto maxRawFor = [&](qsizetype wordRoom) { return (wordRoom - overhead) / 4 * 3; };
    const auto utf8 = [](QStringView t) -> std::optional<QByteArray> { return t.toUtf8(); };
    if (maxRawFor(qMin(room, MaxEncodedWord)) < 6 && charset != "UTF-8") // no room for text
        return encodedWords(text, "UTF-8", utf8, room);

    // Where a word of the text ends: after each blank, and at the end.
    QList<qsizetype> wordEnds;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == u' ')
            wordEnds << i + 1;
    }
    if (wordEnds.isEmpty() || wordEnds.last() != text.size())
        wordEnds << text.size();

    QList<QByteArray> words;
    qsizetype start = 0;
    qsizetype nextWordEnd = 0; // index into wordEnds
    bool failed = false;
    // Each word holds whole characters and ends in the charset's initial state, so every
    // piece is converted on its own.
    const auto encode = [&](qsizetype end) {
        std::optional<QByteArray> raw = encoder(text.sliced(start, end - start));
        failed = failed || !raw;
        return raw.value_or(QByteArray());
    };
    do {
        const qsizetype maxRaw = maxRawFor(words.isEmpty() ? qMin(room, MaxEncodedWord)
                                                           : MaxEncodedWord);
        while (nextWordEnd < wordEnds.size() && wordEnds.at(nextWordEnd) <= start)
            ++nextWordEnd;
        qsizetype end = start;
        QByteArray fitting;
        // Whole words while they fit...
        for (qsizetype w = nextWordEnd; w < wordEnds.size(); ++w) {
            const QByteArray bytes = encode(wordEnds.at(w));
            if (bytes.size() > maxRaw)
                break;
            end = wordEnds.at(w);
            fitting = bytes;
        }
        // ...and a word too long for an encoded word of its own is cut between characters.
        if (end == start) {
            while (end < text.size()) {
                qsizetype next = end + 1;
                if (text.at(end).isHighSurrogate() && next < text.size()
                    && text.at(next).isLowSurrogate())
                    ++next;
                const QByteArray bytes = encode(next);
                if (bytes.size() > maxRaw && end > start)
                    break;
                fitting = bytes;
                end = next;
            }
        }
        if (failed) // cannot happen when the caller chose a charset that holds the text
            return encodedWords(text, "UTF-8", utf8, room);
        words << "=?" + charset + "?B?" + fitting.toBase64() + "?=";
        start = end;
    } while (start < text.size());
    return words;
}

QList<QByteArray> MimeHeaders::unstructured(const QString &text, const QByteArray &charset,
                                            const Encoder &encoder, qsizetype room)
{
    const QString line = singleLine(text);
    if (!isPrintableAscii(line) || line.contains(QLatin1String("=?")))
        return encodedWords(line, charset, encoder, room);
    QList<QByteArray> words = latin1Words(line);
    // A run of blanks cannot be folded, so a long one goes into encoded words as well.
    qsizetype blankRun = 0;
    for (const QByteArray &word : std::as_const(words)) {
        blankRun = word.isEmpty() ? blankRun + 1 : 0;
        if (word.size() > maxWord || blankRun > maxWord)
            return encodedWords(line, charset, encoder, room);
    }
    return words;
}

QList<QByteArray> MimeHeaders::phrase(const QString &name, qsizetype room)
{
    const QString text = singleLine(name).trimmed();
    if (text.isEmpty())
        return {};
    const auto utf8 = [](QStringView t) -> std::optional<QByteArray> { return t.toUtf8(); };
    if (!isPrintableAscii(text) || text.contains(QLatin1String("=?")))
        return encodedWords(text, "UTF-8", utf8, room);

    // Plain ASCII stays readable: atoms, or quoted strings of whole words where a word
    // holds a special character. A reader joins the words of a phrase with one blank, so
    // the text is cut only at single blanks.
    bool atoms = true;
    qsizetype word = 0;
    for (QChar c : text) {
        word = c == u' ' ? 0 : word + 1;
        if (word > maxWord)
            return encodedWords(text, "UTF-8", utf8, room);
        atoms = atoms && (c == u' ' || MailAddress::isAtext(c.unicode()));
    }
    QList<QByteArray> tokens;
    if (atoms) {
        tokens = latin1Words(text);
        tokens.removeIf([](const QByteArray &token) { return token.isEmpty(); });
        return tokens;
    }
    const QStringList words = text.split(u' ');
    QString piece;
    for (qsizetype i = 0; i < words.size(); ++i) {
        const QString &word = words.at(i);
        const bool cut = !piece.isEmpty() && !word.isEmpty() && !piece.endsWith(u' ')
                         && piece.size() + 1 + word.size() > maxWord;
        if (cut) {
            tokens << quoted(piece);
            piece.clear();
        } else if (i > 0) {
            piece += u' ';
        }
        piece += word;
    }
    tokens << quoted(piece);
    return tokens;
}

QList<QByteArray> MimeHeaders::mailbox(const QString &name, const QByteArray &address,
                                       qsizetype room)
{
    QList<QByteArray> tokens = phrase(name, room);
    if (tokens.isEmpty())
        return {address.isEmpty() ? QByteArray("<>") : address};
    tokens << '<' + address + '>';
    return tokens;
}

QByteArray MimeHeaders::parameterValue(const QByteArray &value)
{
    bool token = !value.isEmpty();
    for (char c : value)
        token = token && isTokenChar(c);
    return token ? value : quoted(QString::fromLatin1(value));
}

QString MimeHeaders::asciiFallback(const QString &name)
{
    QString out;
    for (QChar c : name) {
        const char16_t u = c.unicode();
        if (c.isLowSurrogate())
            continue;
        out += (u < 0x20 || u > 0x7e || u == u'"' || u == u'\\') ? QChar(u'_') : c;
    }
    return out;
}

QString MimeHeaders::attachmentName(const QString &fileName)
{
    QString out = fileName;
    for (QChar &c : out) {
        if (c.category() == QChar::Other_Control)
            c = u'_';
    }
    return out;
}

QList<QByteArray> MimeHeaders::fileNameParameter(const QByteArray &parameter, const QString &name)
{
    if (isPrintableAscii(name) && name.size() <= maxWord && !name.contains(u'"')
        && !name.contains(u'\\'))
        return {parameter + '=' + quoted(name)};

    // RFC 2231: UTF-8, percent-encoded, cut into numbered segments so that lines stay short.
    // A segment ends between characters: readers decode each one on its own.
    QByteArray encoded;
    QList<QByteArray> segments;
    for (qsizetype i = 0; i < name.size(); ++i) {
        qsizetype length = 1;
        if (name.at(i).isHighSurrogate() && i + 1 < name.size() && name.at(i + 1).isLowSurrogate())
            length = 2;
        QByteArray piece;
        for (const char byte : QStringView(name).sliced(i, length).toUtf8()) {
            const auto c = uchar(byte);
            piece += isAttrChar(c) ? QByteArray(1, char(c))
                                   : '%' + QByteArray::number(c, 16).toUpper().rightJustified(2, '0');
        }
        i += length - 1;
        if (!encoded.isEmpty() && encoded.size() + piece.size() > maxFileNameSegment) {
            segments << encoded;
            encoded.clear();
        }
        encoded += piece;
    }
    segments << encoded;

    QList<QByteArray> tokens;
    for (qsizetype n = 0; n < segments.size(); ++n) {
        const QByteArray prefix = n == 0 ? "UTF-8''" : "";
        const QByteArray key = segments.size() == 1
                                   ? parameter + '*'
                                   : parameter + '*' + QByteArray::number(n) + '*';
        tokens << key + '=' + prefix + segments.at(n) + (n + 1 < segments.size() ? ";" : "");
    }
    return tokens;
}

QByteArray MimeHeaders::date(const QDateTime &when)
{
    static const char *const days[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    static const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const QDate d = when.date();
    const QTime t = when.time();
    const int offset = when.offsetFromUtc() / 60;
    const int absOffset = offset < 0 ? -offset : offset;
    // Formatted in one go: this runs for every recipient.
    char text[48];
    const int length = std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d %c%02d%02d",
                                     days[d.dayOfWeek() - 1], d.day(), months[d.month() - 1],
                                     d.year(), t.hour(), t.minute(), t.second(),
                                     offset < 0 ? '-' : '+', absOffset / 60, absOffset % 60);
    return QByteArray(text, qBound(0, length, int(sizeof text) - 1));
}

} // namespace pelicast
