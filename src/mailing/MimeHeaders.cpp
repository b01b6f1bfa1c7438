/*
 * Builds the pieces of header fields. field joins a list of tokens and folds it at MaxLine, so
 * folding happens only between tokens and never inside a word. unstructured, phrase and mailbox
 * choose per text between plain atoms, a quoted string and RFC 2047 encoded words. parameterValue
 * and fileNameParameter produce RFC 2045 and RFC 2231 parameters, and date formats an RFC 5322
 * date. singleLine is applied wherever free text enters, so no control character reaches a header.
 */
#include "mailing/MimeHeaders.h"

#include <cstdio>

namespace pelicast {

namespace {

// The longest piece emitted as one token; longer text is split into words or encoded.
constexpr qsizetype maxWord = 60;        // encoded words, atoms and quoted strings
// Characters of percent-encoded text per RFC 2231 segment, not counting the key, the "UTF-8''"
// prefix or the ';'.
constexpr qsizetype maxFileNameSegment = 50;

bool isPrintableAscii(QStringView text)
{
    for (QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() > 0x7e)
            return false;
    }
    return true;
}

// RFC 5322 atext: the characters an atom may hold without quoting.
bool isAtext(char16_t c)
{
    if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9'))
        return true;
    return QStringView(u"!#$%&'*+-/=?^_`{|}~").contains(QChar(c));
}

bool isTokenChar(char c)
{
    return c > 0x20 && c < 0x7f && !QByteArrayView("()<>@,;:\\\"/[]?=").contains(c);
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

// Every C0 control and DEL, tabs and line breaks included, becomes a space, so line breaks in a
// header come only from field's folding.
QString MimeHeaders::singleLine(const QString &text)
{
    QString out = text;
    for (QChar &c : out) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            c = u' ';
    }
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
    // lineStart marks where the current line begins, so a fold restarts the count; the name and
    // colon count toward the first line.
    qsizetype lineStart = 0;
    for (const QByteArray &token : tokens) {
        const qsizetype lineSize = out.size() - lineStart;
        const bool lineHasValue = lineSize > name.size() + 1;
        // The first token after the name is never moved. Folding puts CR LF before the space, so
        // the continuation line starts with whitespace. Empty tokens never fold, so blank runs
        // from unstructured stay intact.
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
                                            const Encoder &encoder)
{
    // The seven characters are "=?", "?B?" and "?=" around the charset name.
    const qsizetype overhead = charset.size() + 7; // =?charset?B?...?=
    // Raw bytes whose base64 still fits; for "UTF-8" the overhead is 12, (60 - 12) / 4 * 3 = 36
    // bytes, which base64 turns into 48 characters, a word of exactly 60.
    const qsizetype maxRaw = (maxWord - overhead) / 4 * 3;
    // Fewer than six raw bytes a word means a charset name longer than 45 characters; UTF-8 is
    // used instead, and that cannot recurse again.
    if (maxRaw < 6 && charset != "UTF-8") // a charset name too long to leave room for text
        return encodedWords(text, "UTF-8", [](QStringView t) { return t.toUtf8(); });

    QList<QByteArray> words;
    auto addWord = [&](const QByteArray &raw) {
        words << "=?" + charset + "?B?" + raw.toBase64() + "?=";
    };
    // Each word holds whole characters and ends in the charset's initial state, so the
    // chunk is converted on its own and grown one character at a time.
    qsizetype start = 0;
    QByteArray fitting;
    qsizetype end = start;
    while (end < text.size()) {
        qsizetype next = end + 1;
        // A surrogate pair is one character and is never split across words.
        if (text.at(end).isHighSurrogate() && next < text.size() && text.at(next).isLowSurrogate())
            ++next;
        const std::optional<QByteArray> raw = encoder(text.sliced(start, next - start));
        if (!raw) // cannot happen when the caller chose a charset that holds the text
            return encodedWords(text, "UTF-8", [](QStringView t) { return t.toUtf8(); });
        const QByteArray &bytes = *raw;
        // When the grown chunk no longer fits, the last fitting chunk becomes a word and the next
        // starts at the character that did not fit; a single character too big on its own is still
        // taken, since end equals start.
        if (bytes.size() > maxRaw && end > start) {
            addWord(fitting);
            start = end;
            fitting.clear();
            continue;
        }
        fitting = bytes;
        end = next;
    }
    // An empty text yields one word with no encoded bytes.
    if (end > start || words.isEmpty())
        addWord(fitting);
    return words;
}

QList<QByteArray> MimeHeaders::unstructured(const QString &text, const QByteArray &charset,
                                            const Encoder &encoder)
{
    const QString line = singleLine(text);
    // Text already containing "=?" is encoded, so a reader cannot take it for an encoded word.
    bool plain = isPrintableAscii(line) && !line.contains(QLatin1String("=?"));
    // Splitting on single spaces keeps runs of blanks as empty words; field puts one space before
    // each token, so "a  b" gives "a", "" and "b" and comes back as "a  b".
    const QStringList words = line.split(u' ');
    // A run of blanks cannot be folded, so a long one goes into encoded words as well.
    qsizetype blankRun = 0;
    for (const QString &word : words) {
        blankRun = word.isEmpty() ? blankRun + 1 : 0;
        // Any word, or any blank run, longer than 60 sends the whole line to encoded words.
        plain = plain && word.size() <= maxWord && blankRun <= maxWord;
    }
    if (!plain)
        return encodedWords(line, charset, encoder);
    QList<QByteArray> tokens;
    for (const QString &word : words)
        tokens << word.toLatin1();
    return tokens;
}

QList<QByteArray> MimeHeaders::phrase(const QString &name)
{
    // Leading and trailing blanks are dropped; an empty name gives no tokens, which mailbox turns
    // into a bare address.
    const QString text = singleLine(name).trimmed();
    if (text.isEmpty())
        return {};
    if (isPrintableAscii(text) && !text.contains(QLatin1String("=?"))) {
        bool atoms = true;
        for (QChar c : text)
            atoms = atoms && (c == u' ' || isAtext(c.unicode()));
        // An all-atext name becomes atoms, with inner runs of spaces collapsed by SkipEmptyParts.
        if (atoms) {
            QList<QByteArray> tokens;
            for (const QString &word : text.split(u' ', Qt::SkipEmptyParts)) {
                if (word.size() > maxWord)
                    return encodedWords(text, "UTF-8", [](QStringView t) { return t.toUtf8(); });
                tokens << word.toLatin1();
            }
            return tokens;
        }
        // Printable ASCII with specials such as "." or "," is quoted when it fits in one word;
        // longer text falls through to encoded words.
        if (text.size() <= maxWord)
            return {quoted(text)};
    }
    // Display names always use UTF-8 words, whatever charset the body uses.
    return encodedWords(text, "UTF-8", [](QStringView t) { return t.toUtf8(); });
}

QList<QByteArray> MimeHeaders::mailbox(const QString &name, const QByteArray &address)
{
    QList<QByteArray> tokens = phrase(name);
    // No name gives the bare address, or "<>" for an empty one; otherwise the phrase is followed
    // by the address in angle brackets.
    if (tokens.isEmpty())
        return {address.isEmpty() ? QByteArray("<>") : address};
    tokens << '<' + address + '>';
    return tokens;
}

QByteArray MimeHeaders::parameterValue(const QByteArray &value)
{
    // Kept bare only when non-empty and made of token characters; e.g. UTF-8 stays bare, while a
    // value with a space or '/' is quoted.
    bool token = !value.isEmpty();
    for (char c : value)
        token = token && isTokenChar(c);
    return token ? value : quoted(QString::fromLatin1(value));
}

// Every character outside printable ASCII, and " and \, becomes '_'; a surrogate pair gives one
// '_' because its low half is skipped.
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

QList<QByteArray> MimeHeaders::fileNameParameter(const QByteArray &parameter, const QString &name)
{
    // Short printable ASCII without quote or backslash goes out as a plain quoted value, e.g.
    // filename="report.pdf".
    if (isPrintableAscii(name) && name.size() <= maxWord && !name.contains(u'"')
        && !name.contains(u'\\'))
        return {parameter + '=' + quoted(name)};

    // RFC 2231: UTF-8, percent-encoded, cut into numbered segments so that lines stay short.
    QByteArray encoded;
    QList<QByteArray> segments;
    // Example: "é" is C3 A9 in UTF-8, so "café.txt" becomes "caf%C3%A9.txt" and, as one segment,
    // filename*=UTF-8''caf%C3%A9.txt.
    const QByteArray utf8 = name.toUtf8();
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        const auto c = uchar(utf8.at(i));
        QByteArray piece = isAttrChar(c) ? QByteArray(1, char(c))
                                         : '%' + QByteArray::number(c, 16).toUpper().rightJustified(2, '0');
        // A piece is placed whole, so a %XX triplet is never split across segments.
        if (encoded.size() + piece.size() > maxFileNameSegment) {
            segments << encoded;
            encoded.clear();
        }
        encoded += piece;
    }
    segments << encoded;

    QList<QByteArray> tokens;
    for (qsizetype n = 0; n < segments.size(); ++n) {
        const QByteArray prefix = n == 0 ? "UTF-8''" : "";
        // Several segments become filename*0*, filename*1* and so on, each marked as encoded, with
        // the charset prefix only on the first and ';' after all but the last.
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
    // The offset in minutes; e.g. -19800 s gives -330, written "-0530".
    const int offset = when.offsetFromUtc() / 60;
    const int absOffset = offset < 0 ? -offset : offset;
    // Formatted in one go: this runs for every recipient.
    char text[48];
    const int length = std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d %c%02d%02d",
                                     days[d.dayOfWeek() - 1], d.day(), months[d.month() - 1],
                                     d.year(), t.hour(), t.minute(), t.second(),
                                     offset < 0 ? '-' : '+', absOffset / 60, absOffset % 60);
    // snprintf returns the length it wanted, or a negative number on error; the clamp keeps the
    // copy inside the buffer.
    return QByteArray(text, qBound(0, length, int(sizeof text) - 1));
}

} // namespace pelicast
