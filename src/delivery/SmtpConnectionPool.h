#pragma once

#include "delivery/MessageTransport.h"

#include <memory>
#include <vector>

namespace pelicast {

class ActivityLog;
class Mailer;

// The SMTP transport of a send run: one connection (the program's Mailer), or several at
// once when the settings ask for more (ServerConnections).
//
// With one connection every call goes to the Mailer as it is, and the run keeps its own
// periodic close. With several, the pool opens connections of its own, each carrying one
// message at a time; it closes each one after its own tenth message, and holds back the log
// lines of a message until its result is in, so that each address's lines stay together
// ("Connecting...", "Sending to ...", then its result) however the messages overlap.
class SmtpConnectionPool : public MessageTransport
{
    Q_OBJECT
public:
    // Both must outlive the pool. The Mailer's timeouts and extra certificates are those
    // of the pool's own connections too.
    SmtpConnectionPool(Mailer &mailer, const ActivityLog &log, QObject *parent = nullptr);
    ~SmtpConnectionPool() override;

    void prepare(const MessageDraft &draft, const ServerSettings &settings) override;
    void deliver(const Recipient &recipient, DeliveryCallback done) override;
    int capacity() const override;
    bool hasOpenConnection() override;
    void closeConnection() override;
    bool isClosing() const override;
    bool abortSend(const QString &address) override;
    void setHandOverCheck(HandOverCheck check) override;
    QList<InlinePicture> pictures() const override;

private:
    struct Connection;
    void resize(int count);
    void onLogLine(Connection &c, const QString &line);
    void onDelivered(Connection &c, const Delivery &delivery, const DeliveryCallback &done);
    void onClosed();

    Mailer &m_mailer;
    const ActivityLog &m_log;
    // Empty while one connection is used: the Mailer carries it.
    std::vector<std::unique_ptr<Connection>> m_connections;
    HandOverCheck m_handOverCheck; // given to every connection, the Mailer's too
};

} // namespace pelicast
