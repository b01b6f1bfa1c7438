#include "smtp/SmtpSession.h"

#include "common/LogCategories.h"

#include <QHostInfo>
#include <QRegularExpression>

#include <utility>

namespace pelicast {

namespace {

// The message goes to the connection a chunk at a time, at most this far ahead of the
// wire: a large message is never copied whole into the socket's buffer.
constexpr qsizetype dataChunk = 256 * 1024;
constexpr qint64 dataAhead = 1024 * 1024;

FailureReason reasonOf(const SmtpReply &reply)
{
    return {reply.code, reply.lines.value(0), reply.code >= 500};
}

} // namespace

SmtpSession::SmtpSession(QObject *parent) : QObject(parent)
{
    connect(&m_net, &NetConnection::connected, this, &SmtpSession::onConnected);
    connect(&m_net, &NetConnection::encrypted, this, &SmtpSession::onEncrypted);
    connect(&m_net, &NetConnection::received, this, &SmtpSession::onReceived);
    connect(&m_net, &NetConnection::written, this, &SmtpSession::onWritten);
    connect(&m_net, &NetConnection::lost, this, &SmtpSession::onLost);
    connect(&m_net, &NetConnection::certificateRefused, this, [this](const QString &why) {
        if (m_lastError.isEmpty())
            m_lastError = QStringLiteral("certificate refused: ") + why;
    });
    connect(&m_net, &NetConnection::waitExpired, this,
            [this] { fail(QStringLiteral("timed out")); });
    connect(&m_net, &NetConnection::closed, this, &SmtpSession::closed);
}

SmtpSession::~SmtpSession()
{
    m_net.disconnect(this);
}

// --- the connection ------------------------------------------------------------------------

void SmtpSession::open()
{
    m_op = Op::Connect;
    m_link = Link::Connecting;
    m_lastError.clear();
    m_failure = {};
    m_tcpStood = false;
    m_authenticated = false;
    m_tlsStarted = false;
    m_extensions.clear();
    m_authMechanisms.clear();
    m_maxSize = 0;
    m_messageOpen = false;
    m_reader.clear();

    const SmtpSettings &s = m_settings;
    if (s.port < 1 || s.port > 65535)
        return failConnect(QStringLiteral("port %1 out of range").arg(s.port), false);
    if (s.security != SmtpSettings::Security::None && !NetConnection::tlsAvailable())
        return failConnect(QStringLiteral("TLS is not available"), false);

    const NetConnection::Tls tls = s.security == SmtpSettings::Security::None
                                       ? NetConnection::Tls::None
                                   : s.security == SmtpSettings::Security::Tls
                                       ? NetConnection::Tls::Implicit
                                       : NetConnection::Tls::Later;
    m_net.startWait(s.timeouts.connect);
    m_net.open(s.host, quint16(s.port), tls, {s.acceptAnyCertificate, s.extraCaCertificates});
}

void SmtpSession::close()
{
    switch (m_link) {
    case Link::Closed:
        return;
    case Link::Connecting:
        return failConnect(QStringLiteral("disconnected while connecting"), true);
    case Link::Ready:
    case Link::Broken:
        drop(true);
        m_link = Link::Closed;
        fireEnded();
        return;
    }
}

bool SmtpSession::checkConnected()
{
    if (m_link == Link::Closed || m_link == Link::Connecting)
        return false;
    if (m_net.isConnected())
        return true;
    if (m_op == Op::Exchange)
        return false; // the exchange notices the loss itself and reports it first
    drop(false);
    m_link = Link::Closed;
    fireEnded();
    return false;
}

// --- opening: one handler per state ----------------------------------------------------------

SmtpSession::ReplyHandler SmtpSession::on(void (SmtpSession::*handler)(const SmtpReply &))
{
    return [this, handler](const SmtpReply &reply) { (this->*handler)(reply); };
}

void SmtpSession::onConnected()
{
    if (m_op != Op::Connect)
        return;
    m_tcpStood = true;
    // With implicit TLS the greeting comes after the handshake; the same wait covers both.
    expect(on(&SmtpSession::onGreeting), m_settings.timeouts.greeting);
    emit connectionStood();
}

void SmtpSession::onGreeting(const SmtpReply &reply)
{
    if (!reply.is(220)) {
        noteReply(reply);
        return failConnect(QStringLiteral("greeting refused: ") + reply.summary(), true);
    }
    sendEhlo();
}

void SmtpSession::sendEhlo()
{
    m_extensions.clear();
    m_authMechanisms.clear();
    command("EHLO " + heloName(), on(&SmtpSession::onEhlo), m_settings.timeouts.command);
}

void SmtpSession::onEhlo(const SmtpReply &reply)
{
    if (!reply.is(250)) {
        if (m_tlsStarted) {
            noteReply(reply);
            return failConnect(QStringLiteral("EHLO refused after STARTTLS: ") + reply.summary(),
                               true);
        }
        return command("HELO " + heloName(), on(&SmtpSession::onHelo),
                       m_settings.timeouts.command);
    }
    noteExtensions(reply);
    if (m_settings.security == SmtpSettings::Security::StartTls && !m_tlsStarted) {
        if (!hasExtension(QStringLiteral("STARTTLS")))
            return failConnect(QStringLiteral("the server does not offer STARTTLS"), true);
        return command("STARTTLS", on(&SmtpSession::onStartTls), m_settings.timeouts.command);
    }
    connectionReady();
}

void SmtpSession::onHelo(const SmtpReply &reply)
{
    if (!reply.is(250)) {
        noteReply(reply);
        return failConnect(QStringLiteral("HELO refused: ") + reply.summary(), true);
    }
    if (m_settings.security == SmtpSettings::Security::StartTls)
        return failConnect(QStringLiteral("STARTTLS needs EHLO"), true);
    connectionReady();
}

void SmtpSession::onStartTls(const SmtpReply &reply)
{
    if (!reply.is(220)) {
        noteReply(reply);
        return failConnect(QStringLiteral("STARTTLS refused: ") + reply.summary(), true);
    }
    // Anything the server sent after its 220 came in plain text and could be an
    // attacker's; it must not be read as if it had come through TLS.
    if (m_reader.hasBufferedData() || m_net.bytesAvailable() > 0)
        return failConnect(QStringLiteral("plain-text data after STARTTLS"), false);
    m_tlsStarted = true;
    m_net.startWait(m_settings.timeouts.greeting);
    m_net.startTls();
}

void SmtpSession::onEncrypted()
{
    if (m_op == Op::Connect && m_tlsStarted)
        sendEhlo();
}

void SmtpSession::connectionReady()
{
    m_net.stopWait();
    m_link = Link::Ready;
    m_op = Op::None;
    QMetaObject::invokeMethod(this, [this] { emit connectFinished(true); }, Qt::QueuedConnection);
}

void SmtpSession::noteExtensions(const SmtpReply &reply)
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

QByteArray SmtpSession::heloName() const
{
    // RFC 5321 wants a domain name or an address literal here.
    static const QRegularExpression domain(QStringLiteral("^[A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?$"));
    const QString host = QHostInfo::localHostName();
    if (domain.match(host).hasMatch())
        return host.toLatin1();
    const QHostAddress local = m_net.localAddress();
    if (local.protocol() == QAbstractSocket::IPv6Protocol)
        return "[IPv6:" + local.toString().toLatin1() + "]";
    if (local.protocol() == QAbstractSocket::IPv4Protocol)
        return "[" + local.toString().toLatin1() + "]";
    return "localhost";
}

// --- exchanges -------------------------------------------------------------------------------

void SmtpSession::beginExchange()
{
    m_op = Op::Exchange;
    m_lastError.clear();
    m_failure = {};
    m_repliedToExchange = false;
    m_closedBeforeReply = false;
}

void SmtpSession::abandonExchange()
{
    m_net.stopWait();
    m_handler = nullptr;
    stopMessage();
    // The connection stays as it is until close(), so that the failure is reported before
    // the closing is; events of a dying connection must not report it earlier.
    m_net.mute();
    m_link = Link::Broken;
    m_op = Op::None;
}

void SmtpSession::command(const QByteArray &line, ReplyHandler handler,
                          SmtpTimeouts::ms timeout, bool secret)
{
    expect(std::move(handler), timeout);
    qCDebug(lcSmtp).noquote() << "C:" << (secret ? QByteArray("<credentials>") : line);
    put(line + "\r\n");
}

void SmtpSession::expect(ReplyHandler handler, SmtpTimeouts::ms timeout)
{
    m_handler = std::move(handler);
    m_net.startWait(timeout);
}

void SmtpSession::writeMessage(MessageText message, bool soon)
{
    m_writingData = true;
    m_dataWriter = SmtpDataWriter(std::move(message));
    // What the kernel takes at once is never reported by written(): the same check runs
    // here first.
    if (!soon)
        return onWritten();
    QMetaObject::invokeMethod(
        this,
        [this, serial = m_net.serial()] {
            if (m_net.serial() == serial)
                onWritten();
        },
        Qt::QueuedConnection);
}

void SmtpSession::stopMessage()
{
    m_writingData = false;
    m_dataWriter = {};
}

// --- connection events -----------------------------------------------------------------------

void SmtpSession::onReceived(const QByteArray &bytes)
{
    m_reader.append(bytes);
    while (m_net.isOpen()) {
        const std::optional<SmtpReply> reply = m_reader.next();
        if (!reply) {
            if (m_reader.hasError())
                fail(QStringLiteral("protocol error: ") + m_reader.error());
            return;
        }
        if (!m_handler)
            continue; // unsolicited, e.g. a 421 before the server hangs up
        qCDebug(lcSmtp).noquote() << "S:" << reply->summary();
        const ReplyHandler handler = std::exchange(m_handler, nullptr);
        m_net.stopWait();
        if (m_op == Op::Exchange && !std::exchange(m_repliedToExchange, true))
            emit exchangeAnswered();
        handler(*reply);
    }
}

void SmtpSession::onWritten()
{
    if (!m_writingData || !m_net.isOpen())
        return;
    while (!m_dataWriter.atEnd() && m_net.unwrittenBytes() < dataAhead) {
        const QByteArray chunk = m_dataWriter.next(dataChunk);
        if (!m_dataWriter.atEnd()) {
            put(chunk);
            continue;
        }
        // The end of the message and whatever follows it at once leave in one write.
        m_net.hold();
        put(chunk);
        emit messageQueued();
        m_net.release();
        if (!m_writingData || !m_net.isOpen())
            return;
    }
    if (m_dataWriter.atEnd() && m_net.unwrittenBytes() == 0) {
        m_writingData = false;
        m_messageOpen = false; // its "." is out: the server reads commands again
        m_net.startWait(m_settings.timeouts.dataEnd);
    } else {
        m_net.startWait(m_settings.timeouts.dataBlock);
    }
}

void SmtpSession::onLost()
{
    if (!m_net.isOpen())
        return;
    // Before the connection stood, the socket's error is why there is none ("Connection
    // refused", "Host not found", a time-out); after, the connection was lost.
    const QString why = (m_op == Op::Connect && !m_tcpStood ? QStringLiteral("could not connect: ")
                                                            : QStringLiteral("connection lost: "))
                        + m_net.errorString();
    if (m_op == Op::Exchange && !m_repliedToExchange)
        m_closedBeforeReply = true;
    if (m_op != Op::None)
        return fail(why);
    if (m_link == Link::Ready) {
        // Closed by the server between two exchanges. The result of the last one may still
        // be on its way to the caller; the closing is reported after it.
        m_net.mute();
        QMetaObject::invokeMethod(
            this,
            [this, lost = m_net.serial()] {
                if (m_link != Link::Ready || !m_net.isOpen() || m_net.serial() != lost)
                    return;
                drop(false);
                m_link = Link::Closed;
                fireEnded();
            },
            Qt::QueuedConnection);
    }
}

// --- ending ----------------------------------------------------------------------------------

void SmtpSession::fail(const QString &why)
{
    switch (m_op) {
    case Op::Connect:
        return failConnect(why, false);
    case Op::Exchange:
        emit exchangeBroken(why);
        return;
    case Op::None:
        if (m_link == Link::Ready) { // garbage from the server while idle
            drop(false);
            m_link = Link::Closed;
            fireEnded();
        }
        return;
    }
}

void SmtpSession::noteReply(const SmtpReply &reply)
{
    if (m_lastError.isEmpty() && m_failure.isEmpty())
        m_failure = reasonOf(reply);
}

// The first failure is the one kept: what follows it is only its consequence.
void SmtpSession::noteFailure(const QString &why, bool permanent)
{
    if (m_lastError.isEmpty())
        m_lastError = why;
    if (m_failure.isEmpty())
        m_failure = {0, m_lastError, permanent};
}

void SmtpSession::failConnect(const QString &why, bool sayQuit)
{
    noteFailure(why, false);
    qCDebug(lcSmtp).noquote() << "connection failed:" << m_lastError;
    m_net.stopWait();
    m_handler = nullptr;
    drop(sayQuit);
    m_link = Link::Closed;
    fireEnded();
    m_op = Op::None;
    QMetaObject::invokeMethod(this, [this] { emit connectFinished(false); }, Qt::QueuedConnection);
}

void SmtpSession::drop(bool sayQuit)
{
    if (std::exchange(m_messageOpen, false))
        sayQuit = false;
    if (!m_net.isOpen())
        return;
    m_reader.clear();
    stopMessage();
    if (sayQuit && m_net.isConnected()) {
        // QUIT goes out, but its reply is not awaited.
        qCDebug(lcSmtp) << "C: QUIT";
        return m_net.leave("QUIT\r\n");
    }
    m_net.abort();
}

void SmtpSession::fireEnded()
{
    if (!m_tcpStood)
        return;
    m_tcpStood = false;
    m_authenticated = false;
    emit connectionEnded();
}

} // namespace pelicast
