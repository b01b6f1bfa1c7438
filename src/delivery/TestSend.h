#pragma once

#include "delivery/MessageTransport.h"

#include <QObject>
#include <QString>

namespace pelicast {

class ActivityLog;
struct MessageDraft;
struct ServerSettings;

// "Send Test": the message, personalised for one address, sent to that address alone
// through the configured server. No list is read or changed. The log says first that this
// is a test, then what a run's send logs, then how it ended; the connection is closed after.
class TestSend : public QObject
{
    Q_OBJECT
public:
    // The transport and the log must outlive the test send. A test still on its way when
    // the object goes is cut off (stop()), and its result is dropped.
    TestSend(MessageTransport &transport, const ActivityLog &log, QObject *parent = nullptr);
    ~TestSend() override;

    // Throws pelicast::Error when the message cannot be prepared (see SmtpTransport::PrepareMessage);
    // nothing has been sent then. Otherwise finished() follows from the event loop.
    void start(const MessageDraft &draft, const ServerSettings &settings, const QString &address);
    bool isRunning() const { return m_running; }
    // How the last test ended, as its last log line says it: "Test message sent." or
    // "Test message not sent: <why>".
    QString resultText() const { return m_result; }
    // Ends a running test now, without waiting for the server: finished(false) follows from
    // the event loop. A test changes no list, so there is nothing to let finish.
    void stop();

Q_SIGNALS:
    void finished(bool sent);

private:
    void onDelivered(const Delivery &delivery);

    MessageTransport &m_transport;
    const ActivityLog &m_log;
    QString m_address;
    bool m_running = false;
    bool m_stopped = false;
    QString m_result;
};

} // namespace pelicast
