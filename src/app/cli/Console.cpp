/*
 * Writes the command-line tool's lines to standard output and standard error, each flushed at
 * once, and keeps a progress bar on standard error when that is a terminal. Every other write
 * first wipes the bar (a carriage return and an erase-line escape) and then redraws it from the
 * stored position and maximum, so the bar stays on the last line. setProgress turns drawing on;
 * endProgress wipes the bar and turns drawing off.
 */
#include "Console.h"

#include <cerrno>
#include <cstdio>
#include <unistd.h>

namespace pelicast::cli {

namespace {

constexpr int BarWidth = 40;

bool write(std::FILE *stream, const QByteArray &bytes)
{
    const size_t written = std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    return std::fflush(stream) == 0 && written == size_t(bytes.size());
}

} // namespace

Console &Console::instance()
{
    static Console console;
    return console;
}

Console::Console() : m_progressTerminal(::isatty(STDERR_FILENO) == 1)
{
}

void Console::out(const QString &line)
{
    outBytes(line.toUtf8() + '\n');
}

bool Console::outBytes(const QByteArray &bytes)
{
    wipeProgress();
    const bool written = write(stdout, bytes);
    // Saved because drawing the bar may change errno, and callers read it after a false return.
    const int error = errno;
    drawProgress();
    errno = error;
    return written;
}

void Console::err(const QString &line)
{
    wipeProgress();
    write(stderr, line.toUtf8() + '\n');
    drawProgress();
}

void Console::setProgress(int position, int maximum)
{
    m_position = position;
    m_maximum = maximum;
    if (!m_progressTerminal)
        return;
    m_drawn = true;
    drawProgress();
}

void Console::endProgress()
{
    wipeProgress();
    m_drawn = false;
}

void Console::wipeProgress()
{
    if (m_progressTerminal && m_drawn)
        write(stderr, "\r\033[K");
}

void Console::drawProgress()
{
    if (!m_progressTerminal || !m_drawn)
        return;
    // Example: 30 of 120 fills 30 * 40 / 120 = 10 cells; the 64-bit product keeps large positions
    // from overflowing.
    const int filled =
        m_maximum > 0 ? qBound(0, int(qint64(m_position) * BarWidth / m_maximum), BarWidth) : 0;
    const QByteArray bar = QByteArray(filled, '#') + QByteArray(BarWidth - filled, '-');
    write(stderr, "\r\033[K[" + bar + "] " + QByteArray::number(m_position) + '/'
                      + QByteArray::number(m_maximum));
}

} // namespace pelicast::cli
