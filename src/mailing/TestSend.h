#pragma once

#include "mailing/MessageTransport.h"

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
    // The transport and the log must outlive the test send.
    TestSend(MessageTransport &transport, const ActivityLog &log, QObject *parent = nullptr);

    // Throws pelicast::Error when the message cannot be prepared (see Mailer::PrepareMessage);
    // nothing has been sent then. Otherwise finished() follows from the event loop.
    void start(const MessageDraft &draft, const ServerSettings &settings, const QString &address);
    bool isRunning() const { return m_running; }

Q_SIGNALS:
    void finished(bool sent);

private:
    MessageTransport &m_transport;
    const ActivityLog &m_log;
    bool m_running = false;
};

} // namespace pelicast
