#pragma once

#include <QStringList>

namespace pelicast::cli {

// pelicast-cli db ACTION ...: recipient database files without the window.
//   dump FILE                   the addresses in the list's order, one per line (UTF-8, LF)
//   info FILE                   format version, field and index definitions, record counts
//   from-text IN.txt OUT.sdb [--list all|success|error]
//                               an address text file read as the import reads it (the
//                               counts on standard error), saved under the index name of
//                               the list named (default all)
//   to-text IN.sdb OUT.txt      the addresses written as the export writes them (CR LF)
// A file that cannot be read fails with the load's own error text.
class DatabaseCommand
{
public:
    static QString summary();
    // arguments: what follows "db". Returns the exit code.
    static int run(const QStringList &arguments);

private:
    static int dump(const QStringList &arguments);
    static int info(const QStringList &arguments);
    static int fromText(const QStringList &arguments);
    static int fromCsv(const QStringList &arguments);
    static int toText(const QStringList &arguments);
    static int toCsv(const QStringList &arguments);
    static int retry(const QStringList &arguments);
};

} // namespace pelicast::cli
