/*
 * Runs the Python SMTP peer script as a child process and turns its standard output into state the
 * tests read. start() builds the command line from the mode, the login, the certificate and any
 * extra arguments. It then waits until onOutput has parsed a "PORT" line or the process has ended.
 * onOutput cuts the output into lines and sorts each JSON object into login attempts, busy
 * replies, logins without TLS or general reports. The destructor kills a process that is still
 * running, and makeCertificate writes the PEM pair that the TLS modes need.
 */
#include "support/AiosmtpdPeer.h"

#include <QDir>
#include <QJsonDocument>
#include <QTest>

namespace pelicast::test {

AiosmtpdPeer::AiosmtpdPeer(QObject *parent) : QObject(parent)
{
    // Output is parsed as it arrives, which is how the port becomes known during the wait in
    // start().
    connect(&m_process, &QProcess::readyReadStandardOutput, this, &AiosmtpdPeer::onOutput);
}

AiosmtpdPeer::~AiosmtpdPeer()
{
    // Disconnects first, so onOutput cannot run while the process is killed during destruction.
    m_process.disconnect(this);
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

bool AiosmtpdPeer::start(Mode mode, const QString &user, const QString &password,
                         const QString &certificate, const QString &key)
{
    QStringList args{QStringLiteral(PELICAST_TESTS_DIR "/support/aiosmtpd_peer.py")};
    // Any mode other than Plain and StartTls passes "tls".
    args << (mode == Mode::Plain ? "plain" : mode == Mode::StartTls ? "starttls" : "tls");
    // A password is passed only together with a user.
    if (!user.isEmpty())
        args << "--user" << user << "--password" << password;
    if (!certificate.isEmpty())
        args << "--cert" << certificate << "--key" << key;
    // Extra arguments go last; they stay in place for later starts until set again.
    args << m_extraArguments;
    m_process.start(QStringLiteral(PELICAST_PYTHON), args);
    // Importing asyncio and aiosmtpd takes a moment; the peer says when it listens.
    const bool ready = QTest::qWaitFor(
        [this] { return m_port != 0 || m_process.state() == QProcess::NotRunning; }, 20000);
    // A wait that ends with m_port still 0 means the process ended before announcing a port, or
    // the 20 s ran out. errorText() then adds whatever the process wrote to standard error.
    if (!ready || m_port == 0) {
        m_error = QStringLiteral("peer did not start: ") + errorText();
        return false;
    }
    return true;
}

void AiosmtpdPeer::onOutput()
{
    // Output can arrive in fragments, so m_pending keeps an unfinished last line until its newline
    // comes.
    m_pending += m_process.readAllStandardOutput();
    qsizetype end;
    while ((end = m_pending.indexOf('\n')) >= 0) {
        const QByteArray line = m_pending.left(end).trimmed();
        m_pending.remove(0, end + 1);
        if (line.startsWith("PORT ")) {
            // "PORT 8025" gives 8025. A value that is not a number gives 0, which start() treats
            // as not started.
            m_port = quint16(line.mid(5).toUInt());
            continue;
        }
        // A line that is not JSON parses to an empty object and is dropped by the last branch.
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        if (object.contains("auth_attempt"))
            m_authAttempts << object.value("auth_attempt").toString();
        else if (object.contains("busy"))
            m_busyReplies << object.value("busy").toString();
        else if (object.contains("auth_without_tls"))
            m_authWithoutTls << object.value("auth_without_tls").toString();
        else if (!object.isEmpty())
            m_reports << object;
    }
}

QString AiosmtpdPeer::errorText()
{
    // Reading standard error consumes it, so a second call does not repeat the same process
    // output.
    return m_error + QString::fromUtf8(m_process.readAllStandardError());
}

bool AiosmtpdPeer::makeCertificate(const QString &folder, QString *certificate, QString *key)
{
    *certificate = QDir(folder).filePath("cert.pem");
    *key = QDir(folder).filePath("key.pem");
    QProcess openssl;
    // An EC key: generated in milliseconds, where RSA could take a second.
    openssl.start("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt",
                              "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", *key, "-out",
                              *certificate, "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                              "subjectAltName=IP:127.0.0.1,DNS:localhost"});
    // Counts as success only when openssl finishes within 30 s, exits normally and returns 0. If
    // the command cannot be started, the wait fails.
    return openssl.waitForFinished(30000) && openssl.exitStatus() == QProcess::NormalExit
           && openssl.exitCode() == 0;
}

} // namespace pelicast::test
