/*
 * Cuts a text once into fixed pieces and the indexes of the fields that stand between them, then
 * builds each recipient's copy by copying pieces and values into a text of the final size. A body
 * of lines is cut in its CR LF joined form. When a line or a value holds a line break of its own,
 * each line is instead filled alone and the lines joined again, so that the values' breaks become
 * CR LF too.
 */
#include "message/MergeTemplate.h"

#include "message/MailAddress.h"
#include "message/ProcessTextUnit.h"

#include <algorithm>

namespace pelicast {

namespace {

bool holdsLineBreak(QStringView text)
{
    return text.contains(u'\r') || text.contains(u'\n');
}

// Folds A-Z only, so that every position in the folded text is the same position in the
// original.
QString foldAscii(const QString &text)
{
    QString folded = text;
    for (QChar &c : folded) {
        if (c >= u'A' && c <= u'Z')
            c = QChar(c.unicode() + (u'a' - u'A'));
    }
    return folded;
}

QString displayName(const Recipient &recipient)
{
    return ExtractName(recipient.address);
}

QString emailAddress(const Recipient &recipient)
{
    const QList<Mailbox> boxes = MailAddress::parseList(recipient.address);
    // An address list with no mailbox, such as an empty text or only commas, leaves the stored
    // text as the address.
    return boxes.isEmpty() ? recipient.address : boxes.first().address;
}

} // namespace

MergeField MergeField::name()
{
    return {QStringLiteral("%NAME%"), Qt::CaseSensitive, &displayName};
}

MergeField MergeField::email()
{
    return {QStringLiteral("%EMAIL%"), Qt::CaseInsensitive, &emailAddress};
}

MergeTemplate::MergeTemplate(const QString &text, const QList<MergeField> &fields)
    : m_fields(fields)
{
    cut(text);
}

MergeTemplate MergeTemplate::ofLines(const QStringList &lines, const QList<MergeField> &fields)
{
    MergeTemplate body;
    const QString joined = joinedLines(lines);
    // With no fields there is one piece, so text() gives it unchanged to every recipient and cut()
    // never runs.
    if (fields.isEmpty()) {
        body.m_pieces = {joined};
        return body;
    }
    body.m_fields = fields;
    body.m_lines = lines;
    // m_cutExactly stays true only while no line holds a CR or LF of its own.
    for (const QString &line : lines)
        body.m_cutExactly = body.m_cutExactly && !holdsLineBreak(line);
    // The tokens hold no line break, so none is found across the CR LF between two lines.
    body.cut(joined);
    return body;
}

void MergeTemplate::cut(const QString &text)
{
    m_pieces.clear();
    m_between.clear();
    // The folded copy is made only when some field ignores case; case-sensitive fields search the
    // original text.
    bool folds = false;
    for (const MergeField &field : m_fields)
        folds = folds || field.matching == Qt::CaseInsensitive;
    const QString folded = folds ? foldAscii(text) : QString();
    QList<QString> tokens;
    QList<qsizetype> next; // where each field is next found; -1: no more
    for (const MergeField &field : m_fields) {
        tokens << (field.matching == Qt::CaseSensitive ? field.token : foldAscii(field.token));
        next << -1;
    }
    // An empty token is never searched: it would match at `from` again and again, and the cut
    // would never move on.
    const auto find = [&](int i, qsizetype from) {
        const QString &haystack = m_fields.at(i).matching == Qt::CaseSensitive ? text : folded;
        return tokens.at(i).isEmpty() ? qsizetype(-1) : haystack.indexOf(tokens.at(i), from);
    };
    for (int i = 0; i < m_fields.size(); ++i)
        next[i] = find(i, 0);
    qsizetype from = 0;
    for (;;) {
        // Picks the earliest next match; on a tie the lower index wins, since only a strictly
        // smaller position replaces it.
        int first = -1;
        for (int i = 0; i < m_fields.size(); ++i) {
            if (next.at(i) >= 0 && (first < 0 || next.at(i) < next.at(first)))
                first = i;
        }
        if (first < 0)
            break;
        const qsizetype at = next.at(first);
        m_pieces << text.sliced(from, at - from);
        m_between << first;
        // For "Hi %NAME%!" the piece is "Hi ", the slot is 0, and from becomes 3 + 6 = 9, which
        // leaves "!" as the last piece.
        from = at + tokens.at(first).size();
        // Only the matches that the taken token covers are searched again, from its end, so no two
        // matches overlap; matches further on stay.
        for (int i = 0; i < m_fields.size(); ++i) {
            if (next.at(i) >= 0 && next.at(i) < from)
                next[i] = find(i, from);
        }
    }
    // from == 0 means that no field matched, and the whole text is kept without slicing.
    m_pieces << (from == 0 ? text : text.sliced(from));
}

QStringList MergeTemplate::values(const Recipient &recipient) const
{
    QStringList out;
    out.reserve(m_fields.size());
    for (const MergeField &field : m_fields)
        out << field.value(recipient);
    return out;
}

QString MergeTemplate::text(const QStringList &values) const
{
    if (m_pieces.size() == 1)
        return m_pieces.first();
    bool exact = m_cutExactly;
    // In a body, a value's own CR or LF could join the text next to it into new line breaks, so
    // such a value leaves the exact path. A text on its own, with m_lines empty, keeps the exact
    // path.
    for (const int slot : m_between)
        exact = exact && (m_lines.isEmpty() || !holdsLineBreak(values.at(slot)));
    if (!exact) {
        QStringList lines = m_lines;
        for (QString &line : lines)
            line = replaced(line, values);
        return joinedLines(lines);
    }
    qsizetype size = 0;
    for (const QString &piece : m_pieces)
        size += piece.size();
    for (const int slot : m_between)
        size += values.at(slot).size();
    // Copied straight into a text of the final size: this runs for every recipient.
    QString out(size, Qt::Uninitialized);
    QChar *at = out.data();
    const auto put = [&at](const QString &text) {
        at = std::copy_n(text.constData(), text.size(), at);
    };
    put(m_pieces.first());
    for (qsizetype i = 1; i < m_pieces.size(); ++i) {
        put(values.at(m_between.at(i - 1)));
        put(m_pieces.at(i));
    }
    return out;
}

// One line with its fields replaced, for the lines that hold line breaks of their own.
QString MergeTemplate::replaced(const QString &line, const QStringList &values) const
{
    // A template without lines always takes the exact path, so this call never comes back here.
    MergeTemplate single(line, m_fields);
    return single.text(values);
}

QString MergeTemplate::joinedLines(const QStringList &lines)
{
    qsizetype size = 0;
    // Leaves room for every line and a CR LF after it. A line whose own breaks grow when they
    // become CR LF goes past this reserve.
    for (const QString &line : lines)
        size += line.size() + 2;
    QString text;
    text.reserve(size);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (i > 0)
            text += QLatin1String("\r\n");
        const QString &line = lines.at(i);
        if (!holdsLineBreak(line)) {
            text += line;
            continue;
        }
        QString normal = line;
        // CR LF becomes LF first, or it would turn into two breaks; then every LF becomes CR LF,
        // so "a\rb\r\nc" gives "a\r\nb\r\nc".
        normal.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(u'\r', u'\n');
        text += normal.replace(QLatin1String("\n"), QLatin1String("\r\n"));
    }
    return text;
}

} // namespace pelicast
