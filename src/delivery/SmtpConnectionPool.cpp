#include "delivery/SmtpConnectionPool.h"

#include "delivery/ActivityLog.h"
#include "delivery/Mailer.h"
#include "delivery/ServerSettings.h"
#include "smtp/SmtpClient.h"

#include <QPointer>
#include <QStringList>

#include <stdexcept>
#include <utility>

namespace pelicast {

namespace {

// A connection carries at most this many messages before it is closed and opened anew.
constexpr int MessagesPerConnection = 10;

} // namespace

struct SmtpConnectionPool::Connection
{
    ActivityLog log;
    std::unique_ptr<Mailer> mailer;
    bool busy = false;
    QString address; // of the message in flight
    QStringList heldLines; // the log lines of the message in flight
    int sinceClose = 0;
};

SmtpConnectionPool::SmtpConnectionPool(Mailer &mailer, const ActivityLog &log, QObject *parent)
    : MessageTransport(parent), m_mailer(mailer), m_log(log)
{
    connect(&m_mailer, &MessageTransport::closed, this, &SmtpConnectionPool::onClosed);
}

SmtpConnectionPool::~SmtpConnectionPool() = default;

void SmtpConnectionPool::prepare(const MessageDraft &draft, const ServerSettings &settings)
{
    const int count = qBound(1, settings.ServerConnections, MaxServerConnections);
    m_mailer.prepare(draft, settings);
    resize(count > 1 ? count : 0);
    for (auto &c : m_connections) {
        SmtpSettings own = c->mailer->SMTP().settings();
        own.timeouts = m_mailer.SMTP().settings().timeouts;
        own.extraCaCertificates = m_mailer.SMTP().settings().extraCaCertificates;
        c->mailer->SMTP().setSettings(own);
        c->mailer->setTokenSource(m_mailer.tokenSource());
        c->mailer->prepare(draft, settings);
        c->sinceClose = 0;
    }
    // The Mailer's own connection stays open only while it carries the run's messages.
    if (!m_connections.empty() && m_mailer.Connected())
        m_mailer.Disconnect();
}

QList<InlinePicture> SmtpConnectionPool::pictures() const
{
    return m_mailer.pictures();
}

void SmtpConnectionPool::resize(int count)
{
    while (int(m_connections.size()) > count) {
        std::unique_ptr<Connection> c = std::move(m_connections.back());
        m_connections.pop_back();
        c->mailer->disconnect(this);
        c->mailer->Disconnect();
    }
    while (int(m_connections.size()) < count) {
        auto c = std::make_unique<Connection>();
        Connection *raw = c.get();
        c->log.setSink([this, raw](const QString &line) { onLogLine(*raw, line); });
        c->mailer = std::make_unique<Mailer>(c->log);
        c->mailer->setHandOverCheck(m_handOverCheck);
        connect(c->mailer.get(), &MessageTransport::closed, this, &SmtpConnectionPool::onClosed);
        m_connections.push_back(std::move(c));
    }
}

void SmtpConnectionPool::deliver(const QString &address, DeliveryCallback done)
{
    if (m_connections.empty())
        return m_mailer.deliver(address, std::move(done));
    for (auto &c : m_connections) {
        if (c->busy)
            continue;
        Connection *raw = c.get();
        raw->busy = true;
        raw->address = address;
        try {
            // The mailer belongs to the pool, but its result comes from the event loop:
            // that the pool is still there is checked, not assumed.
            raw->mailer->deliver(address, [self = QPointer<SmtpConnectionPool>(this), raw,
                                           done = std::move(done)](const Delivery &d) {
                if (self)
                    self->onDelivered(*raw, d, done);
            });
        } catch (...) {
            raw->busy = false;
            raw->heldLines.clear();
            throw;
        }
        return;
    }
    throw std::logic_error("SmtpConnectionPool::deliver with every connection busy");
}

void SmtpConnectionPool::onLogLine(Connection &c, const QString &line)
{
    if (c.busy)
        c.heldLines << line;
    else
        m_log.AddLog(line); // a connection closed between messages
}

void SmtpConnectionPool::onDelivered(Connection &c, const Delivery &delivery,
                                     const DeliveryCallback &done)
{
    c.busy = false;
    for (const QString &line : std::exchange(c.heldLines, {}))
        m_log.AddLog(line);
    // Closed before the result is passed on: the run may hand this connection its next
    // address from the callback, and that message must start on a new connection rather
    // than be cut off. Failed sends count too: the connection they closed does not restart
    // the count.
    if (++c.sinceClose == MessagesPerConnection) {
        c.sinceClose = 0;
        if (c.mailer->Connected())
            c.mailer->Disconnect();
    }
    if (done)
        done(delivery);
}

int SmtpConnectionPool::capacity() const
{
    return m_connections.empty() ? 1 : int(m_connections.size());
}

bool SmtpConnectionPool::hasOpenConnection()
{
    if (m_connections.empty())
        return m_mailer.Connected();
    bool open = false;
    for (auto &c : m_connections)
        open = c->mailer->Connected() || open;
    return open;
}

void SmtpConnectionPool::closeConnection()
{
    if (m_connections.empty())
        return m_mailer.Disconnect();
    for (auto &c : m_connections)
        c->mailer->Disconnect();
}

bool SmtpConnectionPool::abortSend(const QString &address)
{
    if (m_connections.empty())
        return m_mailer.abortSend(address);
    for (auto &c : m_connections) {
        if (c->busy && c->address == address)
            return c->mailer->abortSend(address);
    }
    return false;
}

void SmtpConnectionPool::setHandOverCheck(HandOverCheck check)
{
    m_handOverCheck = std::move(check);
    m_mailer.setHandOverCheck(m_handOverCheck);
    for (auto &c : m_connections)
        c->mailer->setHandOverCheck(m_handOverCheck);
}

bool SmtpConnectionPool::isClosing() const
{
    if (m_mailer.isClosing())
        return true;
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
