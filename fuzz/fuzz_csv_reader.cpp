// Feeds arbitrary lines to the spreadsheet reader. Whatever it reads must hold together: every
// row as many cells as the header, rows in the order of their lines, and the header and rows
// written back as CSV (every cell quoted) read back the same.

#include "FuzzCheck.h"
#include "common/Error.h"
#include "recipients/CsvReader.h"

#include <QByteArray>
#include <QList>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace pelicast;

namespace {

struct Table
{
    std::vector<QString> header;
    std::vector<std::vector<QByteArray>> rows;
    char delimiter = 0;
    bool failed = false;
};

// The lines of the bytes as the file reader hands them out: split at LF, every CR and zero
// byte dropped.
Table read(const QByteArray &bytes, char delimiter)
{
    Table table;
    CsvReader csv(delimiter);
    qint64 lastLine = 0;
    const auto keep = [&](const std::optional<CsvReader::Row> &row) {
        if (!row)
            return;
        check(row->cells.size() == csv.header().size(), "a row as wide as the header");
        check(row->line > lastLine && row->line <= csv.linesRead(), "rows in the order of lines");
        lastLine = row->line;
        table.rows.push_back(row->cells);
    };
    try {
        QList<QByteArray> lines = bytes.split('\n');
        if (bytes.endsWith('\n'))
            lines.removeLast();
        for (QByteArray &line : lines) {
            line.removeIf([](char c) { return c == '\r' || c == '\0'; });
            keep(csv.addLine(line));
        }
        keep(csv.finish());
    } catch (const Error &) {
        table.failed = true;
    }
    table.header = csv.header();
    table.delimiter = csv.delimiter();
    return table;
}

QByteArray quoted(const QByteArray &cell)
{
    QByteArray out = cell;
    out.replace('"', "\"\"");
    return '"' + out + '"';
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const Table first = read(bytes, 0);
    if (first.failed || first.header.empty())
        return 0;
    QByteArray again;
    const auto writeRow = [&](const std::vector<QByteArray> &cells) {
        for (size_t i = 0; i < cells.size(); ++i) {
            if (i > 0)
                again += first.delimiter;
            again += quoted(cells[i]);
        }
        again += "\r\n";
    };
    std::vector<QByteArray> header;
    for (const QString &name : first.header)
        header.push_back(name.toUtf8());
    writeRow(header);
    for (const std::vector<QByteArray> &row : first.rows)
        writeRow(row);
    const Table second = read(again, first.delimiter);
    check(!second.failed, "written back, read without an error");
    check(second.header == first.header, "the same header");
    check(second.rows == first.rows, "the same rows");
    return 0;
}
