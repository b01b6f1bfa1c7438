/*
 * Sends one test copy. The transport is prepared and the address handed over. The callback logs
 * the outcome, closes any open connection and clears the running flag, then finished() reports
 * whether the server accepted it.
 */
#include "mailing/TestSend.h"

#include "mailing/ActivityLog.h"

namespace pelicast {

TestSend::TestSend(MessageTransport &transport, const ActivityLog &log, QObject *parent)
    : QObject(parent), m_transport(transport), m_log(log)
{
}

void TestSend::start(const MessageDraft &draft, const ServerSettings &settings,
                     const QString &address)
{
    m_transport.prepare(draft, settings);
    // Set only once prepare() has returned, so a throw from it leaves the object not running.
    m_running = true;
    m_log.AddLog(QStringLiteral("Test message to ") + address + QStringLiteral(" (no list is changed)"));
    m_transport.deliver(address, [this](const Delivery &delivery) {
        const bool sent = delivery.result == SendResult::Sent;
        m_log.AddLog(sent ? QStringLiteral("Test message sent.")
                          : QStringLiteral("Test message not sent: ") + delivery.reason.toString());
        if (m_transport.hasOpenConnection())
            m_transport.closeConnection();
        // Cleared before finished(), so a handler of finished() already sees isRunning() false.
        m_running = false;
        emit finished(sent);
    });
}

} // namespace pelicast
