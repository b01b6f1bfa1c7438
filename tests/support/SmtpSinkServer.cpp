/*
 * Runs a loopback SMTP server that keeps one Session per accepted socket, cuts incoming bytes into
 * CR LF lines and answers each command, recording commands, messages and counters for tests to
 * read afterwards. onNewConnection creates the session and greets; onReadyRead buffers bytes and
 * passes each complete line to handleLine, which hands it to handleAuth while a LOGIN exchange is
 * under way and gathers DATA lines until a lone dot. m_transactions is shared by all connections:
 * MAIL raises it, and the end of a message, RSET or a disconnect lowers it, so peakTransactions
 * measures overlap across connections.
 */
#include "support/SmtpSinkServer.h"

#include <QTimer>

#include <QTcpSocket>

#include <algorithm>
#include <utility>

namespace pelicast::test {

// Per-connection state: `in` holds bytes not yet ended by CR LF, and `auth` says which LOGIN
// prompt the next line answers.
struct SmtpSinkServer::Session
{
    int number = 0;
    QByteArray in;
    enum class Auth { None, LoginUser, LoginPassword } auth = Auth::None;
    QString pendingUser;
    QString login;
    bool inData = false;
    bool inTransaction = false;
    QByteArray from;
    QList<QByteArray> to;
    QByteArray data;
};

namespace {

// Takes the text between the first '<' and the next '>': "TO:<a@b> SIZE=5" gives "a@b"; with
// either bracket missing the address is empty rather than an error.
QByteArray angleAddress(const QByteArray &argument)
{
    const qsizetype open = argument.indexOf('<');
    const qsizetype close = argument.indexOf('>', open + 1);
    return open < 0 || close < 0 ? QByteArray() : argument.mid(open + 1, close - open - 1);
}

} // namespace

SmtpSinkServer::SmtpSinkServer(QObject *parent) : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, &SmtpSinkServer::onNewConnection);
    // Port 0 lets the system choose; port() reads the number back.
    m_server.listen(QHostAddress::LocalHost, 0);
}

SmtpSinkServer::~SmtpSinkServer()
{
    for (auto it = m_sessions.begin(); it != m_sessions.end(); ++it) {
        // Cutting the socket's connections to this object first keeps its disconnected handler
        // from reaching sessions this destructor has already deleted.
        it.key()->disconnect(this);
        delete it.value();
    }
}

void SmtpSinkServer::requireLogin(const QString &user, const QString &password)
{
    m_loginRequired = true;
    m_user = user;
    m_password = password;
}

void SmtpSinkServer::refuseRecipient(const QByteArray &address, const QByteArray &reply,
                                     int times)
{
    m_refused.insert(address, reply);
    // A negative count stores nothing, which handleLine reads as refusing every time.
    if (times >= 0)
        m_refusalsLeft.insert(address, times);
}

void SmtpSinkServer::onNewConnection()
{
    // Loops because one signal may announce several pending connections.
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        auto *session = new Session;
        session->number = ++m_connectionCount;
        m_sessions.insert(socket, session);
        m_peakConnections = std::max(m_peakConnections, int(m_sessions.size()));
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            Session *s = m_sessions.take(socket);
            // An unfinished transaction is still counted and must be given back here.
            if (s && s->inTransaction)
                --m_transactions;
            delete s;
            socket->deleteLater();
        });
        reply(socket, "220 sink.test ESMTP ready");
    }
}

void SmtpSinkServer::reply(QTcpSocket *socket, const QByteArray &line)
{
    if (m_replyDelayMs <= 0) {
        socket->write(line + "\r\n");
        return;
    }
    // The socket is the timer's context, so a delayed reply to a socket already deleted is
    // dropped.
    QTimer::singleShot(m_replyDelayMs, socket, [socket, line] { socket->write(line + "\r\n"); });
}

void SmtpSinkServer::onReadyRead(QTcpSocket *socket)
{
    Session *s = m_sessions.value(socket);
    if (!s)
        return;
    s->in += socket->readAll();
    qsizetype end;
    // Re-checked each time because QUIT may disconnect at once and delete the session under this
    // loop.
    while (m_sessions.contains(socket) && (end = s->in.indexOf("\r\n")) >= 0) {
        const QByteArray line = s->in.left(end);
        s->in.remove(0, end + 2);
        handleLine(socket, *s, line);
    }
}

void SmtpSinkServer::handleLine(QTcpSocket *socket, Session &s, const QByteArray &line)
{
    if (s.inData) {
        if (line != ".") {
            // Undoes dot-stuffing: "..x" is stored as ".x".
            s.data += (line.startsWith('.') ? line.mid(1) : line) + "\r\n";
            return;
        }
        s.inData = false;
        s.inTransaction = false;
        --m_transactions;
        // Recorded before the reply, so with a reply delay messages() already holds it.
        m_messages << Message{s.from, s.to, s.data, s.number, s.login};
        s.from.clear();
        s.to.clear();
        s.data.clear();
        reply(socket, "250 2.0.0 Queued");
        emit messageReceived();
        return;
    }
    if (s.auth != Session::Auth::None)
        return handleAuth(socket, s, line);

    // Logged only after the DATA and AUTH branches, so message lines and credential lines never
    // appear in commands().
    m_commands << QString::number(s.number) + u' ' + QString::fromUtf8(line);
    const QList<QByteArray> words = line.split(' ');
    const QByteArray verb = words.value(0).toUpper();
    if (verb == "EHLO") {
        QByteArray text = "250-sink.test\r\n";
        if (m_loginRequired)
            text += "250-AUTH LOGIN PLAIN\r\n";
        if (m_smtpUtf8)
            text += "250-SMTPUTF8\r\n";
        for (const QByteArray &extension : std::as_const(m_extraExtensions))
            text += "250-" + extension + "\r\n";
        reply(socket, text + "250 8BITMIME");
    } else if (verb == "HELO" || verb == "NOOP") {
        reply(socket, "250 OK");
    } else if (verb == "RSET") {
        if (std::exchange(s.inTransaction, false))
            --m_transactions;
        s.from.clear();
        s.to.clear();
        reply(socket, "250 OK");
    } else if (verb == "AUTH" && m_loginRequired) {
        const QByteArray mechanism = words.value(1).toUpper();
        if (mechanism == "LOGIN") {
            s.auth = Session::Auth::LoginUser;
            reply(socket, "334 VXNlcm5hbWU6");
        } else if (mechanism == "PLAIN") {
            // The decoded argument is authzid, user and password separated by NUL bytes; a missing
            // argument decodes to one part and fails.
            const QList<QByteArray> parts =
                QByteArray::fromBase64(words.value(2)).split('\0');
            const bool ok = parts.size() == 3 && QString::fromUtf8(parts[1]) == m_user
                            && QString::fromUtf8(parts[2]) == m_password;
            if (ok)
                s.login = m_user;
            reply(socket, ok ? "235 2.7.0 Accepted" : "535 5.7.8 Bad credentials");
        } else {
            reply(socket, "504 Unknown mechanism");
        }
    } else if (verb == "MAIL") {
        if (m_loginRequired && s.login.isEmpty())
            return reply(socket, "530 5.7.0 Authentication required");
        s.from = angleAddress(line);
        // A repeated MAIL in the same transaction replaces the sender without counting again.
        if (!std::exchange(s.inTransaction, true))
            m_peakTransactions = std::max(m_peakTransactions, ++m_transactions);
        reply(socket, "250 OK");
    } else if (verb == "RCPT") {
        const QByteArray to = angleAddress(line);
        if (m_refused.contains(to)) {
            auto left = m_refusalsLeft.find(to);
            // Post-decrement: with times 2 the count goes 2, 1, 0 over two refusals, and the third
            // RCPT finds 0 and is accepted.
            if (left == m_refusalsLeft.end() || (*left)-- > 0)
                return reply(socket, m_refused.value(to));
        }
        s.to << to;
        reply(socket, "250 OK");
    } else if (verb == "DATA") {
        if (s.to.isEmpty())
            return reply(socket, "503 5.5.1 No recipients");
        s.inData = true;
        reply(socket, "354 End data with <CR><LF>.<CR><LF>");
    } else if (verb == "QUIT") {
        ++m_quits;
        reply(socket, "221 Bye");
        socket->disconnectFromHost();
    } else {
        reply(socket, "500 Unknown command");
    }
}

// A LOGIN exchange takes two lines, user then password; after the second the state returns to None
// whatever the outcome.
void SmtpSinkServer::handleAuth(QTcpSocket *socket, Session &s, const QByteArray &line)
{
    const QString text = QString::fromUtf8(QByteArray::fromBase64(line));
    if (s.auth == Session::Auth::LoginUser) {
        s.pendingUser = text;
        s.auth = Session::Auth::LoginPassword;
        return reply(socket, "334 UGFzc3dvcmQ6");
    }
    s.auth = Session::Auth::None;
    const bool ok = s.pendingUser == m_user && text == m_password;
    if (ok)
        s.login = m_user;
    reply(socket, ok ? "235 2.7.0 Accepted" : "535 5.7.8 Bad credentials");
}

} // namespace pelicast::test
