#include "mailing/SendRun.h"

#include "common/Error.h"
#include "mailing/ActivityLog.h"
#include "mailing/LogCategories.h"
#include "mailing/MessageTransport.h"
#include "mailing/SendRunView.h"
#include "recipients/RecipientLists.h"
#include "shell/ServerSettings.h"

#include <QPointer>

#include <algorithm>

#include <exception>
#include <utility>

namespace pelicast {

namespace {

// A connection carries at most this many messages before it is closed and opened anew.
constexpr int MessagesPerConnection = 10;

// The list commands that the lock-down takes away. Edit1 and the two "<<--- Move to All"
// buttons are among them because typing an address enables Add, and Add moves All's
// current record, while Move to All appends to All: the run deletes All's current record
// after each send and relies on it being the address it sent.
constexpr RecipientControl LockedCommands[] = {
    RecipientControl::BitBtn1,     RecipientControl::Button6,
    RecipientControl::BitBtn2,     RecipientControl::BitBtn3,
    RecipientControl::Button3,     RecipientControl::Button4,
    RecipientControl::Button5,     RecipientControl::Button17Open,
    RecipientControl::Button22,    RecipientControl::Edit1,
    RecipientControl::Button13,    RecipientControl::Button_move_all2,
};

const char *nameOf(SendResult result)
{
    switch (result) {
    case SendResult::NotConnected: return "not connected";
    case SendResult::Sent: return "sent";
    case SendResult::Failed: return "failed";
    }
    return "?";
}

} // namespace

SendRun::SendRun(MessageTransport &transport, RecipientLists &lists, const ActivityLog &log,
                 SendRunView &view, QObject *parent)
    : QObject(parent), m_transport(transport), m_lists(lists), m_log(log), m_view(view)
{
    using namespace std::chrono_literals;
    m_retryWaits = {30s, 2min, 10min};
    m_rateTimer.setSingleShot(true);
    connect(&m_rateTimer, &QTimer::timeout, this, [this] { post(&SendRun::nextAddress); });
    m_retryTimer.setSingleShot(true);
    connect(&m_retryTimer, &QTimer::timeout, this, &SendRun::onRetryTimer);
}

SendRun::~SendRun() = default;

void SendRun::post(void (SendRun::*step)())
{
    post([this, step] { (this->*step)(); });
}

void SendRun::post(std::function<void()> step)
{
    QMetaObject::invokeMethod(
        this,
        [this, generation = m_generation, step = std::move(step)] {
            if (generation == m_generation)
                guarded(step);
        },
        Qt::QueuedConnection);
}

// Every step runs through here: an error ends the run where it arose instead of leaving
// through the event loop.
template<typename F> void SendRun::guarded(F &&step)
{
    try {
        step();
    } catch (const std::exception &e) {
        endRun(errorText(e));
    }
}

// For the steps that run however the run ends: each one runs, and the first error is the
// one reported (a later one would only hide its cause).
template<typename F> void SendRun::attempt(std::optional<QString> &error, F &&step)
{
    try {
        step();
    } catch (const std::exception &e) {
        if (!error)
            error = errorText(e);
    }
}

void SendRun::Button2Click(const MessageDraft &draft, const ServerSettings &settings)
{
    if (m_active)
        return;
    m_active = true;
    m_loopPrepared = false;
    ++m_generation;
    m_inFlight.clear();
    m_waiting.clear();
    m_ready.clear();
    m_failures.clear();
    m_givingUp = false;
    m_ending = Ending::Done;
    m_unavailable = {};
    try {
        lockDown();
        prepare(draft, settings);
    } catch (const std::exception &e) {
        // Ended from the event loop like every other run, so that finished() never comes
        // from inside this call.
        const QString text = errorText(e);
        QMetaObject::invokeMethod(
            this, [this, text] { endRun(text); }, Qt::QueuedConnection);
        return;
    }
    post(&SendRun::nextAddress);
}

void SendRun::AbortSendBtn1Click()
{
    m_stopRequested = true;
    m_log.AddLog(QStringLiteral("Stopping..."));
    wakeIfWaiting();
}

void SendRun::requestStop()
{
    m_stopRequested = true;
    wakeIfWaiting();
}

// With nothing in flight the run may be only waiting (for a retry, or for the rate limit):
// the stop is honoured now rather than when the wait ends.
void SendRun::wakeIfWaiting()
{
    if (m_active && m_loopPrepared && m_inFlight.isEmpty()
        && (!m_waiting.isEmpty() || m_rateTimer.isActive()))
        post(&SendRun::nextAddress);
}

void SendRun::lockDown()
{
    m_view.showStatisticsTab();
    m_view.setStopButtonsVisible(true);
    m_view.setMessageTabEnabled(false);
    m_view.setListGridsEnabled(false);
    m_view.setListTabHandlerAttached(false);
    for (RecipientControl control : LockedCommands)
        m_view.setListCommandEnabled(control, false);
    m_view.setSettingsTabEnabled(false);
    m_view.setSendEnabled(false);
}

void SendRun::prepare(const MessageDraft &draft, const ServerSettings &settings)
{
    m_transport.prepare(draft, settings);
    m_capacity = std::max(1, m_transport.capacity());
    m_retries = std::clamp(settings.ServerRetries, 0, MaxServerRetries);
    const int perMinute = std::clamp(settings.ServerMessagesPerMinute, 0, MaxMessagesPerMinute);
    m_handOverIntervalNs = perMinute ? 60'000'000'000LL / perMinute : 0;
    m_nextHandOverNs = 0;
    m_clock.start();
    m_sincePeriodicClose = 0;
    m_dealtWith = 0;
    m_loopPrepared = true;
    m_lists.MainTable.GoFirst();
    const int total = m_lists.MainTable.AddressCount();
    qCDebug(lcRun) << "run prepared for" << total << "addresses";
    m_view.setProgressMaximum(total);
    m_view.setProgressPosition(0);
}

void SendRun::nextAddress()
{
    RecipientList &all = m_lists.MainTable;
    if (all.AddressCount() == 0)
        return endRun();
    if (m_givingUp || m_stopRequested) {
        if (!m_inFlight.isEmpty())
            return; // the last result in comes back here
        if (m_givingUp)
            return endRun();
        m_stopRequested = false;
        m_log.AddLog(QStringLiteral("Aborted!"));
        m_ending = Ending::Stopped;
        return endRun();
    }
    if (m_inFlight.size() >= m_capacity)
        return;
    const int inHand = int(m_inFlight.size() + m_waiting.size() + m_ready.size());
    if (m_ready.isEmpty() && inHand >= all.AddressCount())
        return; // every address left is in flight or waiting for its retry
    if (!mayHandOverNow())
        return;
    const QString address = takeAddress();
    m_inFlight.insert(address);
    post([this, address] { sendAddress(address); });
    if (m_inFlight.size() < m_capacity)
        post(&SendRun::nextAddress);
}

// The rate limit: hand-overs at least one interval apart, however late the last one was,
// so that a slow stretch is never made up with a burst.
bool SendRun::mayHandOverNow()
{
    if (!m_handOverIntervalNs)
        return true;
    const qint64 now = m_clock.nsecsElapsed();
    if (now < m_nextHandOverNs) {
        if (!m_rateTimer.isActive())
            m_rateTimer.start(int((m_nextHandOverNs - now + 999'999) / 1'000'000));
        return false;
    }
    m_nextHandOverNs = now + m_handOverIntervalNs;
    return true;
}

// A retry whose wait is over first, else the first address of All not yet in hand: those
// in hand are all ahead of it, since addresses are taken in All's order and leave All only
// when they are dealt with.
QString SendRun::takeAddress()
{
    if (!m_ready.isEmpty())
        return m_ready.takeFirst();
    RecipientList &all = m_lists.MainTable;
    const int inHand = int(m_inFlight.size() + m_waiting.size());
    return inHand == 0 ? all.Address() : all.addressAt(inHand);
}

void SendRun::sendAddress(const QString &address)
{
    qCDebug(lcRun) << "handing over" << address;
    QPointer<SendRun> self(this);
    const quint64 generation = m_generation;
    try {
        m_transport.deliver(address, [self, generation, address](const Delivery &delivery) {
            if (self && self->m_generation == generation && self->m_inFlight.contains(address))
                self->guarded([&] { self->onSendResult(address, delivery); });
        });
    } catch (...) {
        m_inFlight.remove(address);
        throw;
    }
}

void SendRun::onSendResult(const QString &address, const Delivery &delivery)
{
    m_inFlight.remove(address);
    qCDebug(lcRun).noquote() << delivery.address << ":" << nameOf(delivery.result)
                             << delivery.reason.toString()
                             << (delivery.reason.permanent ? "(permanent)" : "");
    bool dealtWith = true;
    switch (delivery.result) {
    case SendResult::NotConnected:
        // The address stays in All, first in line for the next run; the messages still in
        // flight on other connections are answered first.
        m_ending = Ending::Unavailable;
        m_unavailable = delivery.reason;
        m_givingUp = true;
        return nextAddress();
    case SendResult::Sent:
        moveAddressTo(m_lists.SuccessTable, address);
        break;
    case SendResult::Failed:
        dealtWith = !retryLater(address, delivery);
        if (dealtWith)
            moveAddressTo(m_lists.ErrorTable, address);
        break;
    }
    if (dealtWith)
        emit addressDone(delivery);

    // Failed sends count too: the connection they closed does not restart the count. A
    // transport of several connections counts for each of them itself.
    if (m_capacity == 1 && ++m_sincePeriodicClose == MessagesPerConnection) {
        m_sincePeriodicClose = 0;
        if (m_transport.hasOpenConnection())
            m_transport.closeConnection();
    }
    m_view.RefreshRecipientCount();
    if (dealtWith)
        m_view.setProgressPosition(++m_dealtWith);
    post(&SendRun::nextAddress);
}

// A temporary failure with retries left: the address stays in All and is handed over again
// after its wait.
bool SendRun::retryLater(const QString &address, const Delivery &delivery)
{
    if (delivery.reason.permanent || m_retries == 0 || m_retryWaits.isEmpty())
        return false;
    const int failures = ++m_failures[address];
    if (failures > m_retries)
        return false;
    const auto wait = m_retryWaits.at(std::min<qsizetype>(failures, m_retryWaits.size()) - 1);
    m_log.AddLog(QStringLiteral("Will retry later: %1 (%2)")
                     .arg(address, delivery.reason.toString()));
    m_waiting.insert(m_clock.nsecsElapsed() + std::chrono::nanoseconds(wait).count(), address);
    startRetryTimer();
    return true;
}

void SendRun::startRetryTimer()
{
    if (m_waiting.isEmpty())
        return m_retryTimer.stop();
    const qint64 left = m_waiting.firstKey() - m_clock.nsecsElapsed();
    m_retryTimer.start(int(std::max<qint64>(0, (left + 999'999) / 1'000'000)));
}

// Every address whose wait is over becomes ready, in the order of their waits.
void SendRun::onRetryTimer()
{
    const qint64 now = m_clock.nsecsElapsed();
    while (!m_waiting.isEmpty() && m_waiting.firstKey() <= now)
    {
        const auto first = m_waiting.begin();
        m_ready.append(first.value());
        m_waiting.erase(first);
    }
    startRetryTimer();
    post(&SendRun::nextAddress);
}

void SendRun::moveAddressTo(RecipientList &target, const QString &address)
{
    RecipientList &all = m_lists.MainTable;
    // The lock-down keeps every other command off All, so its current record is still the
    // address just sent. Should something have moved it all the same, find the address
    // again rather than delete another one.
    if (all.Address() == address || all.FindAddress(address))
        all.DeleteCurrent();
    all.GoFirst();
    // A duplicate throws here, after the delete: the address then lives on only in the
    // target list that already held it.
    target.AppendAddress(address);
}

void SendRun::endRun(std::optional<QString> error)
{
    if (!m_active)
        return;
    ++m_generation;
    m_rateTimer.stop();
    m_retryTimer.stop();
    m_inFlight.clear();
    m_waiting.clear();
    m_ready.clear();
    if (std::exchange(m_loopPrepared, false)) {
        attempt(error, [this] {
            m_lists.MainTable.GoFirst();
            m_view.setProgressPosition(0);
        });
    }
    // After an error the connection stays as it is; the next run goes on with it.
    if (!error) {
        attempt(error, [this] {
            if (m_transport.hasOpenConnection())
                m_transport.closeConnection();
        });
    }

    attempt(error, [this] { m_view.setSendEnabled(true); });
    attempt(error, [this] { m_view.setStopButtonsVisible(false); });
    attempt(error, [this] { m_view.setMessageTabEnabled(true); });
    attempt(error, [this] { m_view.setListGridsEnabled(true); });
    // The list commands come back as the list tab now shown allows, not one by one.
    attempt(error, [this] {
        m_view.setListTabHandlerAttached(true);
        m_view.PageControl2Change();
    });
    attempt(error, [this] { m_view.setSettingsTabEnabled(true); });

    // isActive() stays true while the error is shown, so that a close of the window is
    // still deferred to finished() and a second Send cannot begin before it.
    if (error) {
        m_ending = Ending::Error;
        std::optional<QString> ignored;
        attempt(ignored, [&] { m_view.showError(*error); });
    } else {
        m_log.AddLog(QStringLiteral("DONE."));
    }
    m_active = false;
    qCDebug(lcRun) << "run ended:" << m_ending;
    emit finished(m_ending != Ending::Error);
}

} // namespace pelicast
