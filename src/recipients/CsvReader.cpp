/*
 * Splits UTF-8 lines into CSV records, keeping the record under way in member state so that a
 * quoted cell can span lines. addLine starts a record on a non-blank line, take walks its bytes
 * through the quote state, and endRecord closes it. The first record becomes the header, and later
 * ones are padded or refused against its width. finish closes a record that the file ended inside
 * a quote.
 */
#include "recipients/CsvReader.h"

#include "common/Error.h"

#include <QStringList>

#include <utility>

namespace pelicast {

namespace {

// A column's name: without the spaces around it, nor a byte-order mark, which a file that
// was put together from others can carry at the start of any line.
QString headerName(const QByteArray &cell)
{
    const QString text = QString::fromUtf8(cell);
    const auto blank = [](QChar c) { return c.isSpace() || c == QChar(0xFEFF); };
    qsizetype begin = 0, end = text.size();
    while (begin < end && blank(text[begin]))
        ++begin;
    while (end > begin && blank(text[end - 1]))
        --end;
    return text.sliced(begin, end - begin);
}

} // namespace

CsvReader::CsvReader(char delimiter) : m_delimiter(delimiter)
{
}

std::optional<CsvReader::Row> CsvReader::addLine(QByteArrayView line)
{
    ++m_line;
    if (m_recordLine == 0) {
        // Only the first line loses a UTF-8 mark, since m_line is 1 only then.
        if (m_line == 1 && line.startsWith("\xEF\xBB\xBF"))
            line = line.sliced(3);
        // A whitespace-only line between records is skipped; a line inside an open quoted cell
        // goes to the else branch and is kept instead.
        if (line.trimmed().isEmpty())
            return std::nullopt;
        // The delimiter is taken from the first non-blank line, before any header exists.
        if (m_header.empty() && m_delimiter == 0)
            m_delimiter = detectDelimiter(line);
        m_recordLine = m_line;
        m_cells.clear();
        m_cell.clear();
        m_quoted = false;
    } else {
        // The line continues a record, so the break is kept inside the quoted cell: a cell that
        // spans "a" and "b" holds "a\nb".
        m_cell.append('\n'); // the line break inside a quoted cell
    }
    if (!take(line))
        return std::nullopt;
    return endRecord();
}

std::optional<CsvReader::Row> CsvReader::finish()
{
    if (m_recordLine == 0)
        return std::nullopt;
    m_inQuotes = false;
    return endRecord();
}

bool CsvReader::take(QByteArrayView line)
{
    for (qsizetype i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (m_inQuotes) {
            if (c != '"') {
                m_cell.append(c);
            } else if (i + 1 < line.size() && line[i + 1] == '"') {
                m_cell.append('"');
                ++i;
            } else {
                m_inQuotes = false;
            }
        } else if (c == m_delimiter) {
            m_cells.push_back(std::exchange(m_cell, QByteArray()));
            m_quoted = false;
        } else if (c == '"' && m_cell.isEmpty() && !m_quoted) {
            m_inQuotes = m_quoted = true;
        } else {
            m_cell.append(c);
        }
    }
    return !m_inQuotes;
}

std::optional<CsvReader::Row> CsvReader::endRecord()
{
    m_cells.push_back(std::exchange(m_cell, QByteArray()));
    m_quoted = false;
    // Setting m_recordLine to 0 marks that no record is under way, so the next addLine starts a
    // fresh record.
    const qint64 line = std::exchange(m_recordLine, 0);
    if (m_header.empty()) {
        for (const QByteArray &cell : m_cells)
            m_header.push_back(headerName(cell));
        return std::nullopt;
    }
    if (m_cells.size() > m_header.size())
        throw Error(QStringLiteral("Line %1 has %2 cells, the header %3: a cell that holds the "
                                   "delimiter (%4) must be quoted")
                        .arg(line)
                        .arg(m_cells.size())
                        .arg(m_header.size())
                        .arg(delimiterName(m_delimiter)));
    // For example, with a 4-column header, a 2-cell line comes back with cells 3 and 4 empty.
    m_cells.resize(m_header.size());
    return Row{line, std::exchange(m_cells, {})};
}

char CsvReader::detectDelimiter(QByteArrayView headerLine)
{
    static constexpr char candidates[] = {',', ';', '\t', '|'};
    qsizetype counts[std::size(candidates)] = {};
    bool quoted = false;
    for (const char c : headerLine) {
        if (c == '"')
            quoted = !quoted; // a doubled quote toggles twice
        else if (!quoted)
            for (size_t k = 0; k < std::size(candidates); ++k)
                counts[k] += c == candidates[k];
    }
    size_t best = 0;
    // The strict comparison keeps the earlier candidate in a tie, and ',' when none occurs: for
    // "a;b,c" both counts are 1 and ',' wins.
    for (size_t k = 1; k < std::size(candidates); ++k)
        if (counts[k] > counts[best])
            best = k;
    return candidates[best];
}

int CsvReader::column(const QString &name) const
{
    const QString wanted = name.trimmed();
    for (size_t i = 0; i < m_header.size(); ++i)
        if (m_header[i].compare(wanted, Qt::CaseInsensitive) == 0)
            return int(i);
    return -1;
}

int CsvReader::addressColumn(const QString &wanted) const
{
    if (!wanted.isEmpty()) {
        const int found = column(wanted);
        if (found < 0)
            throw Error(QStringLiteral("The header has no column \"%1\"").arg(wanted));
        return found;
    }
    static const QStringList names{QStringLiteral("email"), QStringLiteral("e-mail"),
                                   QStringLiteral("mail"), QStringLiteral("address")};
    for (size_t i = 0; i < m_header.size(); ++i)
        if (names.contains(m_header[i], Qt::CaseInsensitive))
            return int(i);
    QStringList header;
    for (const QString &name : m_header)
        header << name;
    throw Error(QStringLiteral("The header names no address column (email, e-mail, mail or "
                               "address): %1")
                    .arg(header.join(QString(QChar::fromLatin1(m_delimiter)))));
}

QString CsvReader::delimiterName(char delimiter)
{
    return delimiter == '\t' ? QStringLiteral("tab")
                             : QStringLiteral("\"%1\"").arg(QChar::fromLatin1(delimiter));
}

} // namespace pelicast
