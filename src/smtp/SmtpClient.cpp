#include "smtp/SmtpClient.h"

#include "common/LogCategories.h"
#include "smtp/SmtpDataWriter.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QSslSocket>

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace pelicast {

namespace {

// How long a closing socket may take to write its QUIT before it is dropped.
constexpr int closeGraceMs = 5000;

// The message goes to the socket a chunk at a time, at most this far ahead of the wire:
// a large message is never copied whole into the socket's buffer.
constexpr qsizetype dataChunk = 256 * 1024;
constexpr qint64 dataAhead = 1024 * 1024;

QByteArray base64(const QString &text)
{
    return text.toUtf8().toBase64();
}

// RFC 5801's saslname: the two characters that delimit the GS2 header, escaped.
QByteArray saslName(const QString &name)
{
    QByteArray bytes = name.toUtf8();
    return bytes.replace('=', "=3D").replace(',', "=2C");
}

bool hasControl(const QString &text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; });
}

FailureReason reasonOf(const SmtpReply &reply)
{
    return {reply.code, reply.lines.value(0), reply.code >= 500};
}

} // namespace

SmtpClient::SmtpClient(QObject *parent) : QObject(parent)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &SmtpClient::onTimeout);
}

SmtpClient::~SmtpClient()
{
    // Sockets still saying QUIT go with us; their end is no news to anyone.
    const auto closing = findChildren<QTcpSocket *>(Qt::FindDirectChildrenOnly);
    for (QTcpSocket *socket : closing)
        socket->disconnect(this);
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
    }
}

bool SmtpClient::hasExtension(const QString &keyword) const
{
    return m_extensions.contains(keyword);
}

// --- operations -------------------------------------------------------------------------

bool SmtpClient::Connected()
{
    if (m_link == Link::Closed || m_link == Link::Connecting)
        return false;
    if (m_socket && m_socket->state() == QAbstractSocket::ConnectedState)
        return true;
    if (m_op == Op::Send)
        return false; // the send notices the loss itself and reports it first
    dropSocket(false);
    m_link = Link::Closed;
    fireDisconnected();
    return false;
}

void SmtpClient::Connect()
{
    if (m_op != Op::None || m_link != Link::Closed) {
        qWarning("SmtpClient::Connect while a connection is open or busy");
        return;
    }
    m_op = Op::Connect;
    m_link = Link::Connecting;
    m_lastError.clear();
    m_failure = {};
    m_loginRefused = false;
    m_tcpStood = false;
    m_authenticated = false;
    m_tlsStarted = false;
    m_extensions.clear();
    m_authMechanisms.clear();
    m_maxSize = 0;
    m_reader.clear();

    if (Port < 1 || Port > 65535) {
        failConnect(QStringLiteral("port %1 out of range").arg(Port), false);
        return;
    }
    if (security != Security::None && !QSslSocket::supportsSsl()) {
        failConnect(QStringLiteral("TLS is not available"), false);
        return;
    }

    if (security == Security::None) {
        m_socket = new QTcpSocket(this);
    } else {
        auto *socket = new QSslSocket(this);
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        if (!extraCaCertificates.isEmpty())
            tls.addCaCertificates(extraCaCertificates);
        if (acceptAnyCertificate)
            tls.setPeerVerifyMode(QSslSocket::VerifyNone);
        socket->setSslConfiguration(tls);
        connect(socket, &QSslSocket::encrypted, this, &SmtpClient::onEncrypted);
        connect(socket, &QSslSocket::encryptedBytesWritten, this, &SmtpClient::onBytesWritten);
        connect(socket, &QSslSocket::sslErrors, this, &SmtpClient::onSslErrors);
        m_socket = socket;
    }

    connect(m_socket, &QAbstractSocket::connected, this, &SmtpClient::onSocketConnected);
    connect(m_socket, &QIODevice::readyRead, this, &SmtpClient::onReadyRead);
    connect(m_socket, &QIODevice::bytesWritten, this, &SmtpClient::onBytesWritten);
    connect(m_socket, &QAbstractSocket::disconnected, this, &SmtpClient::onSocketLost);
    connect(m_socket, &QAbstractSocket::errorOccurred, this, &SmtpClient::onSocketLost);

    m_timer.start(timeouts.connect);
    if (security == Security::Tls)
        tlsSocket()->connectToHostEncrypted(Host, quint16(Port));
    else
        m_socket->connectToHost(Host, quint16(Port));
}

void SmtpClient::Send(const SmtpEnvelope &envelope)
{
    if (m_op != Op::None) {
        qWarning("SmtpClient::Send while busy");
        return;
    }
    m_op = Op::Send;
    m_lastError.clear();
    m_failure = {};
    m_loginRefused = false;
    m_repliedToSend = false;
    m_closedBeforeReply = false;
    m_groupRefusal.clear();
    if (m_link != Link::Ready || !m_socket
        || m_socket->state() != QAbstractSocket::ConnectedState) {
        noteFailure(QStringLiteral("not connected"), false);
        finish(Op::Send, false);
        return;
    }
    m_envelope = envelope;
    m_nextRecipient = 0;
    if (tooLargeForServer())
        return;
    if (mayPipeline())
        return sendGroup();
    command("RSET", &SmtpClient::onRset, timeouts.command);
}

// A message the server has said it will not take is failed before any of it is sent.
bool SmtpClient::tooLargeForServer()
{
    if (m_maxSize <= 0 || m_envelope.message.size() <= m_maxSize)
        return false;
    failSend(QStringLiteral("message too large: %1 octets, the server takes at most %2")
                 .arg(m_envelope.message.size())
                 .arg(m_maxSize),
             true);
    return true;
}

void SmtpClient::Disconnect()
{
    switch (m_link) {
    case Link::Closed:
        return;
    case Link::Connecting:
        failConnect(QStringLiteral("disconnected while connecting"), true);
        return;
    case Link::Ready:
    case Link::Broken:
        if (m_op == Op::Send)
            failSend(QStringLiteral("disconnected while sending"));
        dropSocket(true);
        m_link = Link::Closed;
        fireDisconnected();
        return;
    }
}

// --- connection set-up: one handler per state ---------------------------------------------

void SmtpClient::onSocketConnected()
{
    if (m_op != Op::Connect)
        return;
    m_tcpStood = true;
    // With implicit TLS the greeting comes after the handshake; the same wait covers both.
    expect(&SmtpClient::onGreeting, timeouts.greeting);
    emit OnConnected();
}

void SmtpClient::onGreeting(const SmtpReply &reply)
{
    if (!reply.is(220)) {
        noteReply(reply);
        return failConnect(QStringLiteral("greeting refused: ") + reply.summary(), true);
    }
    sendEhlo();
}

void SmtpClient::sendEhlo()
{
    m_extensions.clear();
    m_authMechanisms.clear();
    command("EHLO " + heloName(), &SmtpClient::onEhlo, timeouts.command);
}

void SmtpClient::onEhlo(const SmtpReply &reply)
{
    if (!reply.is(250)) {
        if (m_tlsStarted) {
            noteReply(reply);
            return failConnect(QStringLiteral("EHLO refused after STARTTLS: ") + reply.summary(),
                               true);
        }
        return command("HELO " + heloName(), &SmtpClient::onHelo, timeouts.command);
    }
    noteExtensions(reply);
    if (security == Security::StartTls && !m_tlsStarted) {
        if (!hasExtension(QStringLiteral("STARTTLS")))
            return failConnect(QStringLiteral("the server does not offer STARTTLS"), true);
        return command("STARTTLS", &SmtpClient::onStartTls, timeouts.command);
    }
    connectionReady();
}

void SmtpClient::onHelo(const SmtpReply &reply)
{
    if (!reply.is(250)) {
        noteReply(reply);
        return failConnect(QStringLiteral("HELO refused: ") + reply.summary(), true);
    }
    if (security == Security::StartTls)
        return failConnect(QStringLiteral("STARTTLS needs EHLO"), true);
    connectionReady();
}

void SmtpClient::onStartTls(const SmtpReply &reply)
{
    if (!reply.is(220)) {
        noteReply(reply);
        return failConnect(QStringLiteral("STARTTLS refused: ") + reply.summary(), true);
    }
    // Anything the server sent after its 220 came in plain text and could be an
    // attacker's; it must not be read as if it had come through TLS.
    if (m_reader.hasBufferedData() || m_socket->bytesAvailable() > 0)
        return failConnect(QStringLiteral("plain-text data after STARTTLS"), false);
    m_tlsStarted = true;
    m_timer.start(timeouts.greeting);
    tlsSocket()->startClientEncryption();
}

void SmtpClient::onEncrypted()
{
    if (m_op == Op::Connect && m_tlsStarted)
        sendEhlo();
}

void SmtpClient::connectionReady()
{
    m_timer.stop();
    m_link = Link::Ready;
    finish(Op::Connect, true);
}

void SmtpClient::noteExtensions(const SmtpReply &reply)
{
    m_maxSize = 0;
    // The first line names the server; every other line is one extension.
    for (qsizetype i = 1; i < reply.lines.size(); ++i) {
        const QString &line = reply.lines.at(i);
        const QString keyword = line.section(u' ', 0, 0).section(u'=', 0, 0).toUpper();
        if (!keyword.isEmpty())
            m_extensions.insert(keyword);
        // "SIZE 10240000": the limit; "SIZE" or "SIZE 0" alone: the server names none.
        if (keyword == QLatin1String("SIZE"))
            m_maxSize = qMax<qint64>(0, line.section(u' ', 1, 1).toLongLong());
        if (line.startsWith(QLatin1String("AUTH "), Qt::CaseInsensitive)
            || line.startsWith(QLatin1String("AUTH="), Qt::CaseInsensitive)) {
            const QStringList mechanisms = line.mid(5).toUpper().split(u' ', Qt::SkipEmptyParts);
            for (const QString &m : mechanisms) {
                if (!m_authMechanisms.contains(m))
                    m_authMechanisms << m;
            }
        }
    }
}

QByteArray SmtpClient::heloName() const
{
    // RFC 5321 wants a domain name or an address literal here.
    static const QRegularExpression domain(QStringLiteral("^[A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?$"));
    const QString host = QHostInfo::localHostName();
    if (domain.match(host).hasMatch())
        return host.toLatin1();
    const QHostAddress local = m_socket ? m_socket->localAddress() : QHostAddress();
    if (local.protocol() == QAbstractSocket::IPv6Protocol)
        return "[IPv6:" + local.toString().toLatin1() + "]";
    if (local.protocol() == QAbstractSocket::IPv4Protocol)
        return "[" + local.toString().toLatin1() + "]";
    return "localhost";
}

// --- one transaction: one handler per state ------------------------------------------------

void SmtpClient::onRset(const SmtpReply &reply)
{
    if (!reply.is(250))
        return refusedAt(QStringLiteral("RSET refused: "), reply);
    startAuthentication();
}

void SmtpClient::startAuthentication()
{
    if (authenticationType == atNone || m_authenticated)
        return sendMailFrom();
    // The connection may stand from a run that wanted no TLS.
    const QSslSocket *tls = tlsSocket();
    if (security != Security::None && (!tls || !tls->isEncrypted()))
        return failSend(QStringLiteral("credentials are never sent without TLS"), true);
    if (authenticationType == atOAuth2)
        return startTokenAuthentication();
    if (m_authMechanisms.contains(QStringLiteral("LOGIN")))
        return command("AUTH LOGIN", &SmtpClient::onAuthLogin, timeouts.command);
    if (m_authMechanisms.contains(QStringLiteral("PLAIN"))) {
        const QString plain = QChar(0) + Username + QChar(0) + Password;
        return command("AUTH PLAIN " + base64(plain), &SmtpClient::onAuthPassword,
                       timeouts.command);
    }
    // Sending without the login the settings ask for would only have every message
    // refused, or relayed as someone else.
    refuseLogin(QStringLiteral("no login mechanism offered (LOGIN or PLAIN)"));
}

void SmtpClient::onAuthLogin(const SmtpReply &reply)
{
    if (!reply.is(334))
        return refuseLogin(QStringLiteral("AUTH LOGIN refused: "), &reply);
    command(base64(Username), &SmtpClient::onAuthUsername, timeouts.command);
}

void SmtpClient::onAuthUsername(const SmtpReply &reply)
{
    if (!reply.is(334))
        return refuseLogin(QStringLiteral("user name refused: "), &reply);
    command(base64(Password), &SmtpClient::onAuthPassword, timeouts.command);
}

void SmtpClient::onAuthPassword(const SmtpReply &reply)
{
    if (!reply.is(235))
        return refuseLogin(QStringLiteral("login refused: "), &reply);
    m_authenticated = true;
    sendMailFrom();
}

// OAUTHBEARER (RFC 7628) where the server offers it, else the older XOAUTH2 of the large
// providers; both carry the token in their initial response.
void SmtpClient::startTokenAuthentication()
{
    const bool bearer = m_authMechanisms.contains(QStringLiteral("OAUTHBEARER"));
    if (!bearer && !m_authMechanisms.contains(QStringLiteral("XOAUTH2")))
        return refuseLogin(QStringLiteral("no OAuth2 login offered (OAUTHBEARER or XOAUTH2)"));
    // A ^A inside either would end the field early and let the rest pass for another one.
    if (hasControl(Username) || hasControl(AccessToken) || AccessToken.isEmpty())
        return refuseLogin(QStringLiteral("the user name or the access token is not usable"));
    QByteArray response;
    if (bearer) {
        m_tokenMechanism = QStringLiteral("OAUTHBEARER");
        response = "n,a=" + saslName(Username) + ",\x01host=" + Host.toUtf8() + "\x01port="
                   + QByteArray::number(Port) + "\x01" "auth=Bearer " + AccessToken.toUtf8()
                   + "\x01\x01";
    } else {
        m_tokenMechanism = QStringLiteral("XOAUTH2");
        response = "user=" + Username.toUtf8() + "\x01" "auth=Bearer " + AccessToken.toUtf8()
                   + "\x01\x01";
    }
    command("AUTH " + m_tokenMechanism.toLatin1() + ' ' + response.toBase64(),
            &SmtpClient::onAuthToken, timeouts.command);
}

void SmtpClient::onAuthToken(const SmtpReply &reply)
{
    if (reply.is(235)) {
        m_authenticated = true;
        return sendMailFrom();
    }
    if (!reply.is(334))
        return refuseLogin(QStringLiteral("login refused: "), &reply);
    // A refused token comes as a challenge holding the error; the exchange must be ended
    // before the server gives its final answer: an empty line for XOAUTH2, a lone ^A for
    // OAUTHBEARER.
    qCDebug(lcSmtp).noquote() << "token refused:"
                             << QByteArray::fromBase64(reply.lines.value(0).toLatin1());
    const QByteArray end = m_tokenMechanism == QLatin1String("OAUTHBEARER")
                               ? QByteArray("\x01").toBase64()
                               : QByteArray();
    command(end, &SmtpClient::onAuthTokenError, timeouts.command);
}

void SmtpClient::onAuthTokenError(const SmtpReply &reply)
{
    refuseLogin(QStringLiteral("login refused: "), &reply);
}

void SmtpClient::sendMailFrom()
{
    if (m_envelope.smtpUtf8 && !hasExtension(QStringLiteral("SMTPUTF8")))
        return failSend(QStringLiteral("the server does not offer SMTPUTF8"), true);
    command(mailFromLine(), &SmtpClient::onMailFrom, timeouts.mail);
}

QByteArray SmtpClient::mailFromLine() const
{
    QByteArray line = "MAIL FROM:<" + m_envelope.sender + ">";
    if (m_envelope.smtpUtf8)
        line += " SMTPUTF8";
    // The size as RFC 1870 counts it: the message with its CR LF line ends, before the
    // dot-stuffing.
    if (hasExtension(QStringLiteral("SIZE")))
        line += " SIZE=" + QByteArray::number(m_envelope.message.size());
    return line;
}

void SmtpClient::onMailFrom(const SmtpReply &reply)
{
    if (!reply.is(250))
        return refusedAt(QStringLiteral("sender refused: "), reply);
    sendNextRecipient();
}

void SmtpClient::sendNextRecipient()
{
    if (m_nextRecipient < m_envelope.recipients.size()) {
        const QByteArray &to = m_envelope.recipients.at(m_nextRecipient++);
        return command("RCPT TO:<" + to + ">", &SmtpClient::onRcptTo, timeouts.rcpt);
    }
    command("DATA", &SmtpClient::onData, timeouts.dataStart);
}

void SmtpClient::onRcptTo(const SmtpReply &reply)
{
    if (!reply.is(250) && !reply.is(251))
        return refusedAt(QStringLiteral("recipient refused: "), reply);
    sendNextRecipient();
}

void SmtpClient::onData(const SmtpReply &reply)
{
    if (!reply.is(354))
        return refusedAt(QStringLiteral("DATA refused: "), reply);
    if (beforeHandOver && !beforeHandOver())
        return failSend(QStringLiteral("the message was held back"));
    m_writingData = true;
    qCDebug(lcSmtp) << "C: <message of" << m_envelope.message.size() << "bytes>";
    expect(&SmtpClient::onDataEnd, timeouts.dataBlock);
    m_dataWriter = SmtpDataWriter(std::exchange(m_envelope.message, {}));
    // What the kernel takes at once is never reported by bytesWritten(): the same check
    // runs here first.
    onBytesWritten();
}

void SmtpClient::writeData()
{
    while (!m_dataWriter.atEnd() && unwrittenBytes() < dataAhead)
        put(m_dataWriter.next(dataChunk));
}

// Out at once rather than on the next turn of the event loop. On a plain connection with
// nothing queued the bytes go straight to the kernel: the socket's own buffered write would
// switch its write notifier on and off around every write, and under the GLib event loop
// each switch wakes the loop, a system call apiece. What the kernel does not take at once,
// and everything on a TLS connection, goes through the socket's buffer, in order behind
// what went before.
void SmtpClient::put(QByteArrayView bytes)
{
    if (!tlsSocket() && m_socket->state() == QAbstractSocket::ConnectedState
        && m_socket->bytesToWrite() == 0) {
        const qintptr fd = m_socket->socketDescriptor();
        ssize_t sent = -1;
        if (fd != -1) {
            do
                sent = ::send(int(fd), bytes.data(), size_t(bytes.size()),
                              MSG_NOSIGNAL | MSG_DONTWAIT);
            while (sent < 0 && errno == EINTR);
        }
        // A failure other than a full buffer is left for the socket's own write to meet
        // and report.
        if (sent > 0)
            bytes = bytes.sliced(sent);
        if (bytes.isEmpty())
            return;
    }
    m_socket->write(bytes.data(), bytes.size());
    m_socket->flush();
}

qint64 SmtpClient::unwrittenBytes() const
{
    const QSslSocket *tls = tlsSocket();
    return m_socket->bytesToWrite() + (tls ? tls->encryptedBytesToWrite() : 0);
}

void SmtpClient::onDataEnd(const SmtpReply &reply)
{
    m_writingData = false;
    m_dataWriter = {};
    if (!reply.is(250))
        return refusedAt(QStringLiteral("message refused: "), reply);
    finish(Op::Send, true);
}

// --- socket events ---------------------------------------------------------------------------

void SmtpClient::command(const QByteArray &line, Handler handler, SmtpTimeouts::ms timeout)
{
    expect(handler, timeout);
    if (lcSmtp().isDebugEnabled()) {
        // What follows AUTH is a password in all but name.
        const bool secret = line.startsWith("AUTH PLAIN ") || handler == &SmtpClient::onAuthUsername
                            || handler == &SmtpClient::onAuthToken
                            || handler == &SmtpClient::onAuthPassword;
        qCDebug(lcSmtp).noquote() << "C:" << (secret ? QByteArray("<credentials>") : line);
    }
    put(line + "\r\n");
}

void SmtpClient::expect(Handler handler, SmtpTimeouts::ms timeout)
{
    m_handler = handler;
    m_timer.start(timeout);
}

void SmtpClient::onReadyRead()
{
    m_reader.append(m_socket->readAll());
    while (m_socket) {
        const std::optional<SmtpReply> reply = m_reader.next();
        if (!reply) {
            if (m_reader.hasError())
                fail(QStringLiteral("protocol error: ") + m_reader.error());
            return;
        }
        if (!m_handler)
            continue; // unsolicited, e.g. a 421 before the server hangs up
        qCDebug(lcSmtp).noquote() << "S:" << reply->summary();
        if (m_op == Op::Send)
            m_repliedToSend = true;
        const Handler handler = std::exchange(m_handler, nullptr);
        m_timer.stop();
        (this->*handler)(*reply);
    }
}

void SmtpClient::onBytesWritten()
{
    if (!m_writingData || !m_socket)
        return;
    writeData();
    if (m_dataWriter.atEnd() && unwrittenBytes() == 0) {
        m_writingData = false;
        m_timer.start(timeouts.dataEnd);
    } else {
        m_timer.start(timeouts.dataBlock);
    }
}

void SmtpClient::onSocketLost()
{
    if (!m_socket)
        return;
    const QString why = QStringLiteral("connection lost: ") + m_socket->errorString();
    if (m_op == Op::Send && !m_repliedToSend)
        m_closedBeforeReply = true;
    if (m_op != Op::None)
        return fail(why);
    if (m_link == Link::Ready) {
        // Closed by the server between two sends. The result of the last send may still be
        // on its way to the caller; the closing is reported after it.
        QTcpSocket *lost = m_socket;
        lost->disconnect(this);
        QMetaObject::invokeMethod(
            this,
            [this, lost] {
                if (m_link != Link::Ready || m_socket != lost)
                    return;
                dropSocket(false);
                m_link = Link::Closed;
                fireDisconnected();
            },
            Qt::QueuedConnection);
    }
}

void SmtpClient::onSslErrors(const QList<QSslError> &errors)
{
    if (acceptAnyCertificate) {
        if (QSslSocket *tls = tlsSocket())
            tls->ignoreSslErrors();
        return;
    }
    if (m_lastError.isEmpty() && !errors.isEmpty())
        m_lastError = QStringLiteral("certificate refused: ") + errors.first().errorString();
}

void SmtpClient::onTimeout()
{
    fail(QStringLiteral("timed out"));
}

// --- ending ----------------------------------------------------------------------------------

void SmtpClient::fail(const QString &why, bool sayQuit)
{
    switch (m_op) {
    case Op::Connect:
        return failConnect(why, sayQuit);
    case Op::Send:
        // The whole message and its final "." went out: the server may have taken it, and
        // sending it again could deliver it twice.
        if (m_handler == &SmtpClient::onDataEnd && !m_writingData)
            return failSend(QStringLiteral("interrupted after the message was handed to the "
                                           "server (")
                                + why + u')',
                            true);
        return failSend(why);
    case Op::None:
        if (m_link == Link::Ready) { // garbage from the server while idle
            dropSocket(false);
            m_link = Link::Closed;
            fireDisconnected();
        }
        return;
    }
}

void SmtpClient::noteReply(const SmtpReply &reply)
{
    if (m_lastError.isEmpty() && m_failure.isEmpty())
        m_failure = reasonOf(reply);
}

// The first failure is the one kept: what follows it is only its consequence.
void SmtpClient::noteFailure(const QString &why, bool permanent)
{
    if (m_lastError.isEmpty())
        m_lastError = why;
    if (m_failure.isEmpty())
        m_failure = {0, m_lastError, permanent};
}

void SmtpClient::refusedAt(const QString &step, const SmtpReply &reply)
{
    noteReply(reply);
    failSend(step + reply.summary());
}

void SmtpClient::refuseLogin(const QString &why, const SmtpReply *reply)
{
    m_loginRefused = true;
    if (!reply)
        return failSend(why, true);
    refusedAt(why, *reply);
}

void SmtpClient::failConnect(const QString &why, bool sayQuit)
{
    noteFailure(why, false);
    qCDebug(lcSmtp).noquote() << "connection failed:" << m_lastError;
    m_timer.stop();
    m_handler = nullptr;
    dropSocket(sayQuit);
    m_link = Link::Closed;
    fireDisconnected();
    finish(Op::Connect, false);
}

void SmtpClient::failSend(const QString &why, bool permanent)
{
    noteFailure(why, permanent);
    qCDebug(lcSmtp).noquote() << "send failed:" << m_lastError;
    m_timer.stop();
    m_handler = nullptr;
    m_writingData = false;
    m_dataWriter = {};
    // The socket stays as it is until Disconnect, so that the failure is reported before
    // the closing is; events of a dying socket must not report it earlier.
    if (m_socket)
        m_socket->disconnect(this);
    m_link = Link::Broken;
    finish(Op::Send, false);
}

void SmtpClient::finish(Op op, bool ok)
{
    m_op = Op::None;
    QMetaObject::invokeMethod(
        this,
        [this, op, ok] {
            if (op == Op::Connect)
                emit connectFinished(ok);
            else
                emit sendFinished(ok);
        },
        Qt::QueuedConnection);
}

void SmtpClient::dropSocket(bool sayQuit)
{
    if (!m_socket)
        return;
    QTcpSocket *socket = std::exchange(m_socket, nullptr);
    socket->disconnect(this);
    m_reader.clear();
    m_writingData = false;
    m_dataWriter = {};
    if (sayQuit && socket->state() == QAbstractSocket::ConnectedState) {
        // QUIT goes out, but its reply is not awaited.
        qCDebug(lcSmtp) << "C: QUIT";
        socket->write("QUIT\r\n");
        letClose(socket);
        return;
    }
    socket->abort();
    socket->deleteLater();
}

void SmtpClient::letClose(QTcpSocket *socket)
{
    ++m_closing;
    connect(socket, &QObject::destroyed, this, [this] {
        if (--m_closing == 0)
            emit closed();
    });
    connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
    // The grace timer is the socket's child, so that it goes with the socket. A free
    // single-shot timer would outlive a socket closed at once by five seconds, and a long run
    // that closes a connection every ten messages would keep thousands of them registered:
    // every start and stop of a reply timer walks that list.
    auto *grace = new QTimer(socket);
    grace->setSingleShot(true);
    connect(grace, &QTimer::timeout, socket, &QObject::deleteLater);
    grace->start(closeGraceMs);
    socket->disconnectFromHost();
}

QSslSocket *SmtpClient::tlsSocket() const
{
    return qobject_cast<QSslSocket *>(m_socket);
}

void SmtpClient::fireDisconnected()
{
    if (!m_tcpStood)
        return;
    m_tcpStood = false;
    m_authenticated = false;
    emit OnDisconnected();
}

} // namespace pelicast
