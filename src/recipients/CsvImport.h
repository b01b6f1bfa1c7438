#pragma once

#include <QString>

namespace pelicast {

class RecipientList;

struct CsvImportOptions
{
    char delimiter = 0;    // 0: found from the header (CsvReader)
    QString addressColumn; // empty: the column named email, e-mail, mail or address
};

struct CsvImportCounts
{
    qint64 rows = 0;           // records read after the header
    qint64 duplicates = 0;     // rows whose address the list already held: skipped
    qint64 withoutAddress = 0; // rows with an empty address cell: skipped
    qint64 latin1Lines = 0;    // lines that were not UTF-8, read as Latin-1
};

// Of a spreadsheet's row, the most that is read: a longer line is refused by its number
// rather than cut.
inline constexpr qsizetype MaxCsvLineBytes = 1024 * 1024;

// Reads a spreadsheet saved as CSV (CsvReader) into the list. The address column gives each
// record its address, trimmed, by the rules of the address import (cut to the list's
// length; one the list already holds is a duplicate, counted and skipped). Every other
// column is a text field of the list named by its header, added after the list's fields
// where it has none of that name (without regard to case); an empty cell is no value. A
// field's size is the longest value it holds, in characters. Throws pelicast::Error: the
// file's errors, a row the reader refuses, a line longer than MaxCsvLineBytes, a header
// without the address column.
CsvImportCounts importCsvFile(RecipientList &list, const QString &path,
                              const CsvImportOptions &options = {});

} // namespace pelicast
