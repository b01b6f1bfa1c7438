#pragma once

#include <QString>
#include <QStringList>

namespace pelicast::cli {

// `pelicast-cli preview [--dir DIR] [--recipient ADDRESS]`: the message source as the first
// address of All (or ADDRESS) would receive it, on standard output. Sends nothing.
class PreviewCommand
{
public:
    static QString summary();
    static int run(const QStringList &arguments);
};

} // namespace pelicast::cli
