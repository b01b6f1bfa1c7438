#pragma once

#include <QStringList>

namespace pelicast::cli {

// pelicast-cli db ACTION ...: recipient database files without the window.
//   dump FILE                   the addresses in the list's order, one per line (UTF-8, LF)
//   info FILE                   format version, field and index definitions, record counts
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
};

} // namespace pelicast::cli
