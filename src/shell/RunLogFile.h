#pragma once

#include <QFile>
#include <QString>

namespace pelicast {

// The window's activity log in a file beside the state files, whole, where the log view on
// screen keeps only its last lines. Each send run starts a new file, "pelicast.log"; the one
// before becomes "pelicast.log.1", and so on: the last Kept runs are kept. Lines logged
// between runs go to the current file.
//
// A log file that cannot be written never stands in the way of a run: the lines are then
// dropped, and error() says why (once; the caller shows it).
class RunLogFile
{
public:
    static constexpr int Kept = 5;

    explicit RunLogFile(const QString &folder);
    ~RunLogFile();
    RunLogFile(const RunLogFile &) = delete;
    RunLogFile &operator=(const RunLogFile &) = delete;

    static QString fileName() { return QStringLiteral("pelicast.log"); }
    QString path() const { return m_path; }

    // A run begins: the files move one place down (the oldest goes) and a new one opens.
    void startRun();
    // One line of the log, as the log shows it.
    void add(const QString &line);
    // What has been added is in the file.
    void flush();

    // Why the file cannot be written; empty while it can. Taken once: the next call
    // returns empty until a new failure.
    QString takeError();

private:
    bool open(QIODevice::OpenMode mode);
    void fail(const QString &why);

    QString m_path;
    QFile m_file;
    bool m_failed = false;
    QString m_error;
};

} // namespace pelicast
