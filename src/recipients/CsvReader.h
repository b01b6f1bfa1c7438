#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>
#include <vector>

namespace pelicast {

// Reads a spreadsheet saved as CSV (RFC 4180, with what spreadsheets really write) from the
// lines of its file as AddressFileReader hands them out: UTF-8 (a UTF-16 or UTF-32 file
// already decoded, its mark gone), line ends taken off.
// - The first record that is not blank is the header: it names the columns (without spaces
//   or byte-order marks around a name). A UTF-8 byte-order mark in front of the file is
//   dropped.
// - The delimiter is the one given, or else the one of `,` `;` tab `|` that the header's
//   first line holds most often outside quotes (`,` when it holds none, and in a tie the
//   earlier in that list).
// - A cell that starts with a quote is quoted: it holds delimiters and line breaks (which
//   come back as LF, whatever the file had), `""` is one quote, and what follows its closing
//   quote up to the delimiter is kept as written. A quote inside an unquoted cell is a
//   character like any other.
// - Blank lines between records are skipped. A record with fewer cells than the header is
//   padded with empty ones; one with more is refused, with its line number.
// - A quoted cell that the file ends inside ends there.
// Errors are thrown as pelicast::Error.
class CsvReader
{
public:
    struct Row
    {
        qint64 line = 0;               // where the record starts in the file, from 1
        std::vector<QByteArray> cells; // as many as the header has, unquoted, UTF-8
    };

    // delimiter: 0 to take it from the header.
    explicit CsvReader(char delimiter = 0);

    // Takes the file's next line; a row when the line ends a record after the header.
    std::optional<Row> addLine(QByteArrayView line);
    // At the end of the file: the record left open, if a quoted cell never closed.
    std::optional<Row> finish();

    bool hasHeader() const { return !m_header.empty(); }
    const std::vector<QString> &header() const { return m_header; }
    char delimiter() const { return m_delimiter; }
    qint64 linesRead() const { return m_line; }

    // The column whose header names it (without regard to case, trimmed), or -1.
    int column(const QString &name) const;
    // The address column: the one named `wanted` when given (an error when there is none),
    // else the first named email, e-mail, mail or address (an error when none is).
    int addressColumn(const QString &wanted = QString()) const;

    // How a delimiter is written in messages: "," or "tab".
    static QString delimiterName(char delimiter);

private:
    static char detectDelimiter(QByteArrayView headerLine);
    // Splits as much of the line as belongs to the record under way; true when the record
    // ends with it.
    bool take(QByteArrayView line);
    std::optional<Row> endRecord();

    char m_delimiter;
    qint64 m_line = 0;        // lines taken so far
    qint64 m_recordLine = 0;  // where the record under way started; 0: none under way
    bool m_inQuotes = false;  // the record under way goes on inside a quoted cell
    bool m_quoted = false;    // the cell under way started with a quote
    QByteArray m_cell;
    std::vector<QByteArray> m_cells;
    std::vector<QString> m_header;
};

} // namespace pelicast
