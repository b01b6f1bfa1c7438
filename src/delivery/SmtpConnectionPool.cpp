#include "delivery/SmtpConnectionPool.h"

#include "delivery/ActivityLog.h"
#include "delivery/SmtpTransport.h"
#include "delivery/ServerSettings.h"
#include "smtp/SmtpClient.h"

#include <QPointer>
#include <QStringList>

#include <stdexcept>
#include <utility>

namespace pelicast {

struct SmtpConnectionPool::Connection
{
    ActivityLog log;
    std::unique_ptr<SmtpTransport> mailer;
    // The messages in flight: the one in progress, and the one that may wait behind it.
    QStringList addresses;
    QStringList heldLines; // the log lines of the messages in flight
    int sinceClose = 0;

    bool busy() const { return !addresses.isEmpty(); }
};

SmtpConnectionPool::SmtpConnectionPool(const ActivityLog &log, QObject *parent)
    : MessageTransport(parent), m_log(log)
{
}

SmtpConnectionPool::~SmtpConnectionPool() = default;

void SmtpConnectionPool::configure(SmtpTransport &connection) const
{
    connection.setTimeouts(m_timeouts);
    connection.setExtraCaCertificates(m_certificates);
    connection.setTokenSource(m_tokens);
}

void SmtpConnectionPool::PrepareMessage(const MessageDraft &draft, const ServerSettings &settings)
{
    resize(qBound(1, settings.ServerConnections, MaxServerConnections));
    m_messagesPerConnection = qBound(0, settings.ServerMessagesPerConnection, MaxMessagesPerConnection);
    for (auto &c : m_connections) {
        configure(*c->mailer);
        c->mailer->PrepareMessage(draft, settings);
        c->sinceClose = 0;
    }
}

QList<InlinePicture> SmtpConnectionPool::pictures() const
{
    return m_connections.empty() ? QList<InlinePicture>() : m_connections.front()->mailer->pictures();
}

void SmtpConnectionPool::resize(int count)
{
    while (int(m_connections.size()) > count) {
        std::unique_ptr<Connection> c = std::move(m_connections.back());
        m_connections.pop_back();
        c->mailer->disconnect(this);
        c->mailer->closeConnection();
    }
    while (int(m_connections.size()) < count) {
        auto c = std::make_unique<Connection>();
        Connection *raw = c.get();
        c->log.setSink([this, raw](const QString &line) { onLogLine(*raw, line); });
        c->mailer = std::make_unique<SmtpTransport>(c->log);
        c->mailer->setHandOverCheck(m_handOverCheck);
        connect(c->mailer.get(), &MessageTransport::closed, this, &SmtpConnectionPool::onClosed);
        connect(c->mailer.get(), &MessageTransport::roomForMore, this, [this, raw] {
            if (mayTakeNext(*raw))
                emit roomForMore();
        });
        m_connections.push_back(std::move(c));
    }
}

// A message may wait behind the one in progress on its connection (one round trip a
// message), unless the connection closes after the one in progress.
bool SmtpConnectionPool::mayTakeNext(const Connection &c) const
{
    return c.addresses.size() == 1 && c.mailer->acceptsNext()
           && (m_messagesPerConnection == 0 || c.sinceClose + 1 < m_messagesPerConnection);
}

// An idle connection first, so that every connection carries its share; then one whose
// message in progress takes another behind it.
SmtpConnectionPool::Connection *SmtpConnectionPool::connectionForNext()
{
    for (auto &c : m_connections) {
        if (!c->busy())
            return c.get();
    }
    for (auto &c : m_connections) {
        if (mayTakeNext(*c))
            return c.get();
    }
    return nullptr;
}

void SmtpConnectionPool::SendToRecipient(const Recipient &recipient, DeliveryCallback done)
{
    Connection *raw = connectionForNext();
    if (!raw)
        throw std::logic_error("SmtpConnectionPool::SendToRecipient with every connection busy");
    raw->addresses << recipient.address;
    try {
        // The mailer belongs to the pool, but its result comes from the event loop: that
        // the pool is still there is checked, not assumed.
        raw->mailer->SendToRecipient(recipient, [self = QPointer<SmtpConnectionPool>(this), raw,
                                                 address = recipient.address,
                                                 done = std::move(done)](const Delivery &d) {
            if (self)
                self->onDelivered(*raw, address, d, done);
        });
    } catch (...) {
        raw->addresses.removeOne(recipient.address);
        if (!raw->busy())
            raw->heldLines.clear();
        throw;
    }
}

void SmtpConnectionPool::onLogLine(Connection &c, const QString &line)
{
    if (c.busy() && m_connections.size() > 1)
        c.heldLines << line;
    else
        m_log.AddLog(line); // one connection, or one closed between messages
}

void SmtpConnectionPool::onDelivered(Connection &c, const QString &address,
                                     const Delivery &delivery, const DeliveryCallback &done)
{
    c.addresses.removeOne(address);
    for (const QString &line : std::exchange(c.heldLines, {}))
        m_log.AddLog(line);
    // Closed before the result is passed on: the run may hand this connection its next
    // address from the callback, and that message must start on a new connection rather
    // than be cut off. Failed sends count too: the connection they closed does not restart
    // the count. A message given back unsent does not.
    if (delivery.result != SendResult::Withdrawn && ++c.sinceClose == m_messagesPerConnection) {
        c.sinceClose = 0;
        if (c.mailer->hasOpenConnection())
            c.mailer->closeConnection();
    }
    if (done)
        done(delivery);
}

int SmtpConnectionPool::capacity() const
{
    int capacity = 0;
    for (const auto &c : m_connections)
        capacity += c->busy() ? int(c->addresses.size()) + (mayTakeNext(*c) ? 1 : 0) : 1;
    return qMax(1, capacity);
}

bool SmtpConnectionPool::hasOpenConnection()
{
    bool open = false;
    for (auto &c : m_connections)
        open = c->mailer->hasOpenConnection() || open;
    return open;
}

void SmtpConnectionPool::closeConnection()
{
    for (auto &c : m_connections)
        c->mailer->closeConnection();
}

bool SmtpConnectionPool::abortSend(const QString &address)
{
    for (auto &c : m_connections) {
        if (c->addresses.contains(address))
            return c->mailer->abortSend(address);
    }
    return false;
}

void SmtpConnectionPool::withdrawQueued()
{
    for (auto &c : m_connections)
        c->mailer->withdrawQueued();
}

void SmtpConnectionPool::setHandOverCheck(HandOverCheck check)
{
    m_handOverCheck = std::move(check);
    for (auto &c : m_connections)
        c->mailer->setHandOverCheck(m_handOverCheck);
}

bool SmtpConnectionPool::isClosing() const
{
    for (const auto &c : m_connections) {
        if (c->mailer->isClosing())
            return true;
    }
    return false;
}

void SmtpConnectionPool::onClosed()
{
    if (!isClosing())
        emit closed();
}

} // namespace pelicast
