#pragma once

#include "delivery/MessageTransport.h"
#include "smtp/SmtpTimeouts.h"

#include <QSslCertificate>

#include <memory>
#include <vector>

namespace pelicast {

class AccessTokenSource;
class ActivityLog;
class SmtpTransport;

// The SMTP transport of a send run: one connection, or several at once when the settings ask
// for more (ServerConnections). The pool owns its connections (each a SmtpTransport carrying one
// message at a time, and one more waiting behind it where the server pipelines), all made from
// one configuration, and is the one that closes each of them after its own
// ServerMessagesPerConnection messages (10 by default; 0: never).
//
// A new message goes to an idle connection first, then behind the message in progress of a
// connection that takes one (SmtpTransport::acceptsNext()): capacity() counts both, and
// roomForMore() says when a connection begins to take one.
//
// With several connections it holds back the log lines of a message until its result is
// in, so that each address's lines stay together ("Connecting...", "Sending to ...", then
// its result) however the messages overlap; one connection logs as it goes.
class SmtpConnectionPool : public MessageTransport
{
    Q_OBJECT
public:
    // The log must outlive the pool.
    explicit SmtpConnectionPool(const ActivityLog &log, QObject *parent = nullptr);
    ~SmtpConnectionPool() override;

    // The configuration of every connection: taken by the next prepare(). Shorter waits
    // for tests (the defaults are those of a real mail client); where an OAuth2 login takes
    // its token; certificates trusted besides the system's (a test's own).
    void setTimeouts(const SmtpTimeouts &timeouts) { m_timeouts = timeouts; }
    void setTokenSource(std::shared_ptr<AccessTokenSource> source) { m_tokens = std::move(source); }
    void setExtraCaCertificates(const QList<QSslCertificate> &certificates)
    {
        m_certificates = certificates;
    }
    // Gives a connection outside the pool the same configuration (Send Test's).
    void configure(SmtpTransport &connection) const;

    void PrepareMessage(const MessageDraft &draft, const ServerSettings &settings) override;
    void SendToRecipient(const Recipient &recipient, DeliveryCallback done) override;
    int capacity() const override;
    bool hasOpenConnection() override;
    void closeConnection() override;
    bool isClosing() const override;
    bool abortSend(const QString &address) override;
    void withdrawQueued() override;
    void setHandOverCheck(HandOverCheck check) override;
    QList<InlinePicture> pictures() const override;

private:
    int m_messagesPerConnection = 10;
    struct Connection;
    void resize(int count);
    void onLogLine(Connection &c, const QString &line);
    bool mayTakeNext(const Connection &c) const;
    Connection *connectionForNext();
    void onDelivered(Connection &c, const QString &address, const Delivery &delivery,
                     const DeliveryCallback &done);
    void onClosed();

    const ActivityLog &m_log;
    std::vector<std::unique_ptr<Connection>> m_connections; // one at least once prepared
    HandOverCheck m_handOverCheck; // given to every connection
    SmtpTimeouts m_timeouts;
    std::shared_ptr<AccessTokenSource> m_tokens;
    QList<QSslCertificate> m_certificates;
};

} // namespace pelicast
