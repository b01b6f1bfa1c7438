/*
 * Plays an SMTP conversation from a list of steps on a local port. "S: " steps are written to the
 * client, "C: " steps are read and compared, "C: <message>" collects a DATA body, and "pause N",
 * "drop" and "closed" control timing and the connection. Every socket event ends in advance(),
 * which runs as many steps as the buffered input allows and then returns to wait for more. The
 * first failure is kept in m_failure with its position and stops the script. Connections are taken
 * from the server one at a time, each after the previous one was detached.
 */
#include "support/ScriptedSmtpServer.h"

#include <QTcpSocket>
#include <QTimer>

namespace pelicast::test {

ScriptedSmtpServer::ScriptedSmtpServer(const QStringList &script, QObject *parent)
    : QObject(parent), m_script(script)
{
    connect(&m_server, &QTcpServer::newConnection, this, &ScriptedSmtpServer::onNewConnection);
    // A listen failure is recorded as the failure, so advance() never runs a step.
    if (!m_server.listen(QHostAddress::LocalHost, 0))
        m_failure = QStringLiteral("cannot listen: ") + m_server.errorString();
}

// The open connection belongs to m_server, which outlives the members its signals would
// touch: closing it in ~QTcpServer would run advance() on freed buffers.
ScriptedSmtpServer::~ScriptedSmtpServer()
{
    m_server.disconnect(this);
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
    }
}

QString ScriptedSmtpServer::position() const
{
    // Steps are shown counting from 1, and past the end the step text is "end": with three steps
    // done this gives "step 4 of 3 (end)".
    return QStringLiteral("step %1 of %2 (%3)")
        .arg(m_step + 1)
        .arg(m_script.size())
        .arg(m_script.value(m_step, QStringLiteral("end")));
}

void ScriptedSmtpServer::onNewConnection()
{
    advance();
}

void ScriptedSmtpServer::onReadyRead()
{
    m_in += m_socket->readAll();
    advance();
}

void ScriptedSmtpServer::onClientClosed()
{
    m_clientClosed = true;
    advance();
}

void ScriptedSmtpServer::fail(const QString &why)
{
    // Only the first failure is kept, but every later one still drops the connection.
    if (m_failure.isEmpty())
        m_failure = why + QStringLiteral(" at ") + position();
    detach(true);
}

void ScriptedSmtpServer::detach(bool abort)
{
    if (!m_socket)
        return;
    // m_socket is cleared first, so the next advance() takes the next pending connection. The
    // buffered input and the closed flag belong to the old connection and are reset with it.
    QTcpSocket *socket = std::exchange(m_socket, nullptr);
    socket->disconnect(this);
    if (abort) {
        socket->abort();
    } else {
        // What the script wrote before must reach the client ahead of the close.
        socket->flush();
        socket->disconnectFromHost();
    }
    // deleteLater is used because this can run inside one of the socket's own signals, through
    // onReadyRead and advance().
    socket->deleteLater();
    m_in.clear();
    m_clientClosed = false;
}

bool ScriptedSmtpServer::takeLine(QByteArray &line)
{
    // Takes one LF-terminated line from the buffered input. With no complete line it returns false
    // and leaves the buffer as it is. A line with no CR before the LF, such as "EHLO x\n", fails
    // the script.
    const qsizetype end = m_in.indexOf('\n');
    if (end < 0)
        return false;
    line = m_in.left(end);
    m_in.remove(0, end + 1);
    if (!line.endsWith('\r')) {
        fail(QStringLiteral("line without CR: ") + QString::fromUtf8(line));
        return false;
    }
    line.chop(1);
    return true;
}

bool ScriptedSmtpServer::readMessage()
{
    QByteArray line;
    // Lines up to the lone "." form the message, and a leading dot is removed from every other
    // line, so "..x" becomes ".x". Lines read so far stay in m_messageLines across calls until the
    // end marker arrives.
    while (takeLine(line)) {
        if (line == ".") {
            QByteArray message;
            for (const QByteArray &l : std::as_const(m_messageLines))
                message += l + "\r\n";
            m_messages << message;
            m_messageLines.clear();
            return true;
        }
        if (line.startsWith('.'))
            line.remove(0, 1);
        m_messageLines << line;
    }
    return false;
}

void ScriptedSmtpServer::advance()
{
    // Stops at a failure, at the end of the script or during a pause. Each branch either consumes
    // its step or returns to wait for more input.
    while (m_failure.isEmpty() && m_step < m_script.size() && !m_pausing) {
        // Without a connection, the next pending one is accepted, and when none is pending the
        // newConnection signal calls advance() again later. Data that arrived before the signals
        // were connected is read at once.
        if (!m_socket) {
            m_socket = m_server.nextPendingConnection();
            if (!m_socket)
                return;
            ++m_connections;
            connect(m_socket, &QTcpSocket::readyRead, this, &ScriptedSmtpServer::onReadyRead);
            connect(m_socket, &QTcpSocket::disconnected, this,
                    &ScriptedSmtpServer::onClientClosed);
            m_in += m_socket->readAll();
        }
        const QString step = m_script.at(m_step);
        if (step.startsWith(QLatin1String("S: "))) {
            m_socket->write(step.mid(3).toUtf8() + "\r\n");
            ++m_step;
        } else if (step.startsWith(QLatin1String("pause "))) {
            m_pausing = true;
            // "pause 200" waits 200 ms and then moves to the next step. Meanwhile the loop
            // condition stops advance(), so client input waits in the buffer.
            QTimer::singleShot(step.mid(6).toInt(), this, [this] {
                m_pausing = false;
                ++m_step;
                advance();
            });
            return;
        } else if (step == QLatin1String("drop")) {
            detach(false);
            ++m_step;
        } else if (step == QLatin1String("closed")) {
            QByteArray line;
            // "closed" expects the client to close without sending further lines, and waits until
            // the disconnected signal has set m_clientClosed.
            if (takeLine(line))
                return fail(QStringLiteral("expected the close, got: ") + QString::fromUtf8(line));
            if (!m_clientClosed)
                return;
            detach(false);
            ++m_step;
        } else if (step == QLatin1String("C: <message>")) {
            if (!readMessage()) {
                if (m_clientClosed)
                    fail(QStringLiteral("client closed during the message"));
                return;
            }
            ++m_step;
        } else if (step.startsWith(QLatin1String("C: "))) {
            QByteArray raw;
            if (!takeLine(raw)) {
                if (m_clientClosed)
                    fail(QStringLiteral("client closed the connection"));
                return;
            }
            const QString line = QString::fromUtf8(raw);
            m_clientLines << line;
            // A trailing * makes the step a prefix match, so "C: MAIL FROM:*" accepts any sender
            // line. Every client line read is kept in m_clientLines, even one that fails.
            QString expected = step.mid(3);
            const bool prefix = expected.endsWith(u'*');
            if (prefix)
                expected.chop(1);
            if (prefix ? !line.startsWith(expected) : line != expected)
                return fail(QStringLiteral("unexpected client line \"%1\"").arg(line));
            ++m_step;
        } else {
            return fail(QStringLiteral("bad script step"));
        }
    }
    // Once isDone() holds, any complete client line still buffered on an open connection fails the
    // script.
    if (isDone() && m_failure.isEmpty() && m_socket) {
        QByteArray line;
        if (takeLine(line)) {
            m_clientLines << QString::fromUtf8(line);
            fail(QStringLiteral("client line after the script: ") + QString::fromUtf8(line));
        }
    }
}

} // namespace pelicast::test
