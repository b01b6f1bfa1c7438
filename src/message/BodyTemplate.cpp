/*
 * Splits a body's lines, joined with CR LF, at each %NAME% macro, so that each recipient's text is
 * one copy of pieces and name into a string of exact size. When a line or the name holds its own
 * line break, text() instead replaces the macro line by line and joins again.
 */
#include "message/BodyTemplate.h"

#include "message/ProcessTextUnit.h"

#include <algorithm>

namespace pelicast {

namespace {

const QString nameMacro = QStringLiteral("%NAME%");

bool holdsLineBreak(QStringView text)
{
    return text.contains(u'\r') || text.contains(u'\n');
}

} // namespace

BodyTemplate::BodyTemplate(const QStringList &lines, bool withMacros) : m_lines(lines)
{
    const QString joined = joinedLines(lines);
    if (!withMacros) {
        m_pieces = {joined};
        return;
    }
    // Stays true only if no line holds a CR or LF; otherwise text() takes the line-by-line path.
    for (const QString &line : lines)
        m_cutExactly = m_cutExactly && !holdsLineBreak(line);
    // Found left to right without overlap, as ReplaceAll finds them in each line: a macro
    // never spans the CR LF between two lines.
    qsizetype from = 0;
    for (qsizetype at = joined.indexOf(nameMacro); at >= 0;
         at = joined.indexOf(nameMacro, from)) {
        m_pieces << joined.sliced(from, at - from);
        from = at + nameMacro.size();
    }
    // With no macro, from stays 0 and the one piece is the whole text. "Hi %NAME%!" gives the
    // pieces "Hi " and "!".
    m_pieces << (from == 0 ? joined : joined.sliced(from));
}

QString BodyTemplate::text(const QString &name) const
{
    if (m_pieces.size() == 1)
        return m_pieces.first();
    if (!m_cutExactly || holdsLineBreak(name)) {
        QStringList lines = m_lines;
        for (QString &line : lines)
            line = ReplaceAll(line, nameMacro, name, true);
        return joinedLines(lines);
    }
    // The name fills each gap once: pieces "Hi " and "!" with the name "Ann" give 3 + 1 + 3 = 7.
    qsizetype size = name.size() * (m_pieces.size() - 1);
    for (const QString &piece : m_pieces)
        size += piece.size();
    // Copied straight into a text of the final size: this runs for every recipient.
    QString out(size, Qt::Uninitialized);
    QChar *at = out.data();
    const auto put = [&at](const QString &text) {
        std::copy_n(text.constData(), text.size(), at);
        at += text.size();
    };
    put(m_pieces.first());
    for (qsizetype i = 1; i < m_pieces.size(); ++i) {
        put(name);
        put(m_pieces.at(i));
    }
    return out;
}

QString BodyTemplate::joinedLines(const QStringList &lines)
{
    qsizetype size = 0;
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
        // Every break (CR LF, lone CR, lone LF) becomes LF first, then each LF becomes CR LF, so
        // "a\rb\n" joins as "a\r\nb\r\n".
        normal.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(u'\r', u'\n');
        text += normal.replace(QLatin1String("\n"), QLatin1String("\r\n"));
    }
    return text;
}

} // namespace pelicast
