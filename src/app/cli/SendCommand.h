#pragma once

#include <QStringList>

namespace pelicast::cli {

// pelicast-cli send [--dir DIR] [--attach FILE]... [--priority 0-4] [--dry-run OUTDIR]:
// a send run as the window's Send runs it, on the settings file, the three lists and
// "body.dat" of DIR (default: the folder the window uses). DIR is locked as the window
// locks it, so `send` does not start while the window or another `send` works there.
// Attachments and priority are not part of the saved state: they come from the options
// (default: none, and 2 Normal). An attachment that cannot be read fails the command before
// anything is sent, rather than failing every send.
class SendCommand
{
public:
    static QString summary();
    // arguments: what follows "send". Returns the exit code.
    static int run(const QStringList &arguments);
};

} // namespace pelicast::cli
