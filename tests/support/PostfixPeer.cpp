/*
 * Drives a private Postfix instance through the postfix_peer.sh script. start() checks for Postfix
 * and root, picks a free local port, runs the script's start step, then polls until a TCP connect
 * succeeds. The destructor runs the stop step only when m_started is set. All of the instance's
 * state lives in the temporary folder m_dir: delivered() reads the Maildir there and log() reads
 * the maillog file.
 */
#include "support/PostfixPeer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <algorithm>

#include <unistd.h>

namespace pelicast::test {

namespace {

const QString script = QStringLiteral(PELICAST_TESTS_DIR "/support/postfix_peer.sh");

// Runs the script with the given arguments and returns an empty string on success. Otherwise it
// returns the merged stdout and stderr with the exit code, or a fixed text when the script does
// not finish within 30 seconds.
QString run(const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(script, arguments);
    if (!process.waitForFinished(30000))
        return QStringLiteral("postfix_peer.sh did not finish");
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return QString::fromLocal8Bit(process.readAll()).trimmed()
               + QStringLiteral(" (exit code %1)").arg(process.exitCode());
    return {};
}

// Asks the system for a free port by listening on port 0. The server closes when it leaves scope,
// so the port is known to be free only at that moment. Returns 0 when listening fails.
quint16 freePort()
{
    QTcpServer server;
    return server.listen(QHostAddress::LocalHost, 0) ? server.serverPort() : 0;
}

// True when a TCP connection to the port succeeds within half a second; the socket closes again
// when it goes out of scope.
bool listens(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(500);
}

} // namespace

PostfixPeer::PostfixPeer() = default;

PostfixPeer::~PostfixPeer()
{
    // Stops only an instance that start() left running; a failed or never-called start() leaves
    // m_started false.
    if (m_started)
        run({QStringLiteral("stop"), m_dir.path()});
}

QString PostfixPeer::unavailableReason()
{
    if (!QFileInfo(QStringLiteral("/usr/sbin/postfix")).isExecutable())
        return QStringLiteral("Postfix is not installed (scripts/install-deps installs it)");
    if (::geteuid() != 0)
        return QStringLiteral("a private Postfix instance needs root");
    return {};
}

bool PostfixPeer::start()
{
    m_error = unavailableReason();
    if (!m_error.isEmpty())
        return false;
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return false;
    }
    // A port found free may be taken before Postfix binds it: another one then.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Each attempt picks a new port, and m_error holds the last attempt's failure, so after
        // three failures start() returns false with that text.
        m_port = freePort();
        m_error = run({QStringLiteral("start"), m_dir.path(), QString::number(m_port)});
        if (!m_error.isEmpty())
            continue;
        m_started = true;
        // Polls every 50 ms for up to 10 seconds. An instance that started but never listens is
        // stopped again, and the last 2000 bytes of its log go into m_error before the next
        // attempt.
        const QDeadlineTimer deadline(10000);
        while (!deadline.hasExpired()) {
            if (listens(m_port))
                return true;
            QThread::msleep(50);
        }
        run({QStringLiteral("stop"), m_dir.path()});
        m_started = false;
        m_error = QStringLiteral("Postfix does not listen on port %1: %2")
                      .arg(m_port)
                      .arg(QString::fromUtf8(log().right(2000)));
    }
    return false;
}

QList<QByteArray> PostfixPeer::delivered() const
{
    QFileInfoList files;
    // Maildir keeps unread messages in new and read ones in cur. Both are gathered, then ordered
    // by modification time so that the oldest comes first.
    for (const char *folder : {"new", "cur"})
        files += QDir(m_dir.filePath(QStringLiteral("mail/maildir/") + QLatin1String(folder)))
                     .entryInfoList(QDir::Files);
    std::sort(files.begin(), files.end(), [](const QFileInfo &a, const QFileInfo &b) {
        return a.lastModified() < b.lastModified();
    });
    QList<QByteArray> messages;
    for (const QFileInfo &file : files) {
        QFile f(file.filePath());
        // A file that cannot be opened is skipped, so the list may be shorter than the files
        // found.
        if (f.open(QIODevice::ReadOnly))
            messages << f.readAll();
    }
    return messages;
}

QByteArray PostfixPeer::log() const
{
    QFile f(m_dir.filePath(QStringLiteral("maillog")));
    // Empty when no log has been written yet or the file cannot be opened.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace pelicast::test
