#include "delivery/TestSend.h"

#include "delivery/ActivityLog.h"

#include <QPointer>

#include <utility>

namespace pelicast {

TestSend::TestSend(MessageTransport &transport, const ActivityLog &log, QObject *parent)
    : QObject(parent), m_transport(transport), m_log(log)
{
}

TestSend::~TestSend()
{
    stop();
}

void TestSend::start(const MessageDraft &draft, const ServerSettings &settings,
                     const QString &address)
{
    m_transport.PrepareMessage(draft, settings);
    m_running = true;
    m_stopped = false;
    m_address = address;
    m_log.AddLog(QStringLiteral("Test message to ") + address + QStringLiteral(" (no list is changed)"));
    // The transport outlives this object: a result that comes after it is gone is dropped.
    m_transport.SendToRecipient(Recipient(address), [self = QPointer<TestSend>(this)](const Delivery &delivery) {
        if (self)
            self->onDelivered(delivery);
    });
}

void TestSend::stop()
{
    if (!m_running || std::exchange(m_stopped, true))
        return;
    m_transport.abortSend(m_address);
}

void TestSend::onDelivered(const Delivery &delivery)
{
    const bool sent = delivery.result == SendResult::Sent;
    const QString why = delivery.reason.isEmpty() && m_stopped
                            ? QStringLiteral("stopped before the server answered")
                            : delivery.reason.toString();
    // The connection closes first ("Disconnected!"), so that the result is the last line.
    if (m_transport.hasOpenConnection())
        m_transport.closeConnection();
    m_result = sent ? QStringLiteral("Test message sent.")
                    : QStringLiteral("Test message not sent: ") + why;
    m_log.AddLog(m_result);
    m_running = false;
    emit finished(sent);
}

} // namespace pelicast
