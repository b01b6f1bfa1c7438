#pragma once

#include <QByteArray>
#include <QString>

namespace pelicast::cli {

// The command-line tool's output. Results and log lines go to standard output, one line
// each, UTF-8, flushed at once so that a pipe sees every line as it happens. Errors and
// counts go to standard error. A progress bar is drawn on standard error only when it is a
// terminal; it is wiped before, and drawn again after, every other line, so that the two
// streams can share one terminal.
class Console
{
public:
    static Console &instance();

    void out(const QString &line);        // a line on standard output
    // Bytes on standard output, as they stand; false when they could not all be written
    // (errno tells why).
    bool outBytes(const QByteArray &bytes);
    void err(const QString &line);        // a line on standard error

    void setProgress(int position, int maximum);
    void endProgress(); // wipes the bar; the next setProgress draws it again

private:
    Console();
    void wipeProgress();
    void drawProgress();

    bool m_progressTerminal = false;
    bool m_drawn = false;
    int m_position = 0;
    int m_maximum = 0;
};

} // namespace pelicast::cli
