#include "delivery/SendRun.h"

#include "common/Error.h"
#include "common/LogCategories.h"
#include "delivery/ActivityLog.h"
#include "delivery/DailyLimit.h"
#include "delivery/JournalledMove.h"
#include "delivery/JournalReplay.h"
#include "delivery/MessageTransport.h"
#include "delivery/ProgressJournal.h"
#include "delivery/ServerSettings.h"
#include "recipients/ListReasons.h"
#include "recipients/RecipientLists.h"
#include "smtp/SenderRefusal.h"

#include <QDateTime>
#include <QPointer>

#include <algorithm>

#include <exception>
#include <utility>

namespace pelicast {

namespace {

const char *nameOf(SendResult result)
{
    switch (result) {
    case SendResult::NotConnected: return "not connected";
    case SendResult::Sent: return "sent";
    case SendResult::Failed: return "failed";
    case SendResult::Withdrawn: return "given back";
    }
    return "?";
}

} // namespace

SendRun::SendRun(MessageTransport &transport, RecipientLists &lists, const ActivityLog &log,
                 QObject *parent)
    : QObject(parent), m_transport(transport), m_lists(lists), m_log(log)
{
    using namespace std::chrono_literals;
    m_retryWaits = {30s, 2min, 10min};
    m_rateTimer.setSingleShot(true);
    connect(&m_rateTimer, &QTimer::timeout, this, [this] { post(&SendRun::nextAddress); });
    m_retryTimer.setSingleShot(true);
    connect(&m_retryTimer, &QTimer::timeout, this, &SendRun::onRetryTimer);
    m_graceTimer.setSingleShot(true);
    m_graceTimer.setInterval(StopGrace);
    connect(&m_graceTimer, &QTimer::timeout, this, &SendRun::cutSend);
    connect(&m_transport, &MessageTransport::roomForMore, this, [this] {
        if (m_active && m_loopPrepared)
            post(&SendRun::nextAddress);
    });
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

void SendRun::start(const MessageDraft &draft, const ServerSettings &settings)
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
    m_senderRefusals = 0;
    m_ending = Ending::Done;
    m_unavailable = {};
    m_error.clear();
    try {
        if (m_journal)
            m_journal->open();
        emit aboutToStart();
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

void SendRun::requestStop()
{
    m_stopRequested = true;
    m_log.AddLog(QStringLiteral("Stopping..."));
    startGrace();
    withdrawQueued();
    wakeIfWaiting();
}

void SendRun::requestStopQuietly()
{
    m_stopRequested = true;
    startGrace();
    withdrawQueued();
    wakeIfWaiting();
}

void SendRun::stopNow()
{
    m_stopRequested = true;
    withdrawQueued();
    cutSend();
    wakeIfWaiting();
}

// A stop ends the run after the messages in progress: those waiting behind them on their
// connections come back unsent and stay in All.
void SendRun::withdrawQueued()
{
    if (m_active && m_loopPrepared)
        m_transport.withdrawQueued();
}

// With nothing in flight the run may be only waiting (for a retry, or for the rate limit):
// the stop is honoured now rather than when the wait ends.
void SendRun::wakeIfWaiting()
{
    if (m_active && m_loopPrepared && m_inFlight.isEmpty()
        && (!m_waiting.isEmpty() || m_rateTimer.isActive()))
        post(&SendRun::nextAddress);
}

void SendRun::startGrace()
{
    if (!m_inFlight.isEmpty() && !m_graceTimer.isActive())
        m_graceTimer.start();
}

// Every send still waiting on its server is cut off; one whose result is already on its
// way is left to that result.
void SendRun::cutSend()
{
    m_graceTimer.stop();
    const QList<QString> addresses = m_inFlight.keys();
    for (const QString &address : addresses) {
        const auto flight = m_inFlight.find(address);
        if (flight == m_inFlight.end() || flight->cut)
            continue;
        const bool cut = m_transport.abortSend(address);
        if (const auto again = m_inFlight.find(address); again != m_inFlight.end())
            again->cut = cut;
    }
}

void SendRun::prepare(const MessageDraft &draft, const ServerSettings &settings)
{
    m_transport.PrepareMessage(draft, settings);
    // Every copy carries these files: the user sees which, before the first goes.
    for (const InlinePicture &picture : m_transport.pictures())
        m_log.AddLog(QStringLiteral("Picture in every message: ") + InlinePictures::describe(picture));
    m_transport.setHandOverCheck([self = QPointer<SendRun>(this)](const QString &address,
                                                                  const QByteArray &messageId) {
        return !self || self->onHandOver(address, messageId);
    });
    m_retries = std::clamp(settings.ServerRetries, 0, MaxServerRetries);
    m_perDay = std::clamp(settings.ServerMessagesPerDay, 0, MaxMessagesPerDay);
    const int perMinute = std::clamp(settings.ServerMessagesPerMinute, 0, MaxMessagesPerMinute);
    m_handOverIntervalNs = perMinute ? 60'000'000'000LL / perMinute : 0;
    m_nextHandOverNs = 0;
    m_clock.start();
    m_dealtWith = 0;
    m_loopPrepared = true;
    m_lists.MainTable.GoFirst();
    m_total = m_lists.MainTable.AddressCount();
    qCDebug(lcRun) << "run prepared for" << m_total << "addresses";
    emit started(m_total);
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
    if (m_inFlight.size() >= std::max(1, m_transport.capacity()))
        return;
    const int inHand = int(m_inFlight.size() + m_waiting.size() + m_ready.size());
    if (m_ready.isEmpty() && inHand >= all.AddressCount())
        return; // every address left is in flight or waiting for its retry
    if (dailyLimitReached())
        return nextAddress();
    if (!mayHandOverNow())
        return;
    const QString address = takeAddress();
    m_inFlight.insert(address, {});
    sendAddress(address);
    if (m_inFlight.size() < std::max(1, m_transport.capacity()))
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
    if (m_journal && !m_journal->recordSending(address))
        throw Error(m_journal->error());
    qCDebug(lcRun) << "handing over" << address;
    // A stop that came while the address was read still gets its grace.
    if (m_stopRequested)
        startGrace();
    QPointer<SendRun> self(this);
    const quint64 generation = m_generation;
    try {
        // The record's other fields go with the address: a message may show them.
        const Recipient recipient = m_lists.MainTable.recipient(address);
        m_transport.SendToRecipient(recipient, [self, generation, address](const Delivery &delivery) {
            if (self && self->m_generation == generation && self->m_inFlight.contains(address))
                self->guarded([&] { self->onSendResult(address, delivery); });
        });
    } catch (...) {
        m_inFlight.remove(address);
        throw;
    }
}

bool SendRun::onHandOver(const QString &address, const QByteArray &messageId)
{
    const auto flight = m_inFlight.find(address);
    if (flight == m_inFlight.end())
        return true; // not the run's send
    if (m_journal && !m_journal->recordHandedOver(address, messageId))
        return false; // held back: what is not recorded must not be sent
    flight->handedOver = true;
    return true;
}

void SendRun::onSendResult(const QString &address, const Delivery &delivery)
{
    const Flight flight = m_inFlight.take(address);
    if (m_inFlight.isEmpty())
        m_graceTimer.stop();
    qCDebug(lcRun).noquote() << delivery.address << ":" << nameOf(delivery.result)
                             << delivery.reason.toString()
                             << (delivery.reason.permanent ? "(permanent)" : "")
                             << (flight.cut ? "(cut off)" : "");
    Delivery settled = delivery;
    bool dealtWith = true;
    if (flight.cut) {
        if (!settleCutSend(address, flight.handedOver, settled))
            return post(&SendRun::nextAddress); // "Aborted!", as after any stop
    } else {
        switch (delivery.result) {
        case SendResult::Withdrawn:
            // Nothing of it was sent: first in line again, or left in All by a stop.
            m_ready.prepend(address);
            return nextAddress();
        case SendResult::NotConnected:
            // The address stays in All, first in line for the next run; the messages still
            // in flight on other connections are answered first.
            m_ending = Ending::Unavailable;
            m_unavailable = delivery.reason;
            m_givingUp = true;
            return nextAddress();
        case SendResult::Sent:
            m_senderRefusals = 0;
            if (m_dailyLimit)
                m_dailyLimit->noteSent();
            JournalledMove::make(
                JournalledMove::sent(address, QDateTime::currentSecsSinceEpoch()), m_lists,
                m_journal);
            break;
        case SendResult::Failed:
            // Held back because the journal had failed: nothing was sent.
            if (m_journal && m_journal->hasFailed() && !flight.handedOver)
                throw Error(m_journal->error());
            if (concernsSender(delivery.reason)) {
                // Not the recipient's fault: never Error for this reply at once, and the run
                // stops once it has come for several addresses in a row.
                if (++m_senderRefusals >= SenderRefusalsToStop) {
                    stopForTheSender(address, delivery.reason);
                    dealtWith = false;
                    break;
                }
                dealtWith = !retryLater(address, delivery, true);
            } else {
                m_senderRefusals = 0;
                dealtWith = !retryLater(address, delivery);
            }
            if (dealtWith && mayBeRetried(delivery.reason)) // the transport logs the others
                m_log.AddLog(QStringLiteral("Send Fail: ") + address);
            if (dealtWith)
                moveToError(address, delivery.reason);
            break;
        }
    }
    // A record that could not be written ends the run once the address has moved.
    if (m_journal && m_journal->hasFailed())
        throw Error(m_journal->error());
    if (dealtWith)
        emit addressDone(settled);
    if (dealtWith)
        emit progress(++m_dealtWith, m_total);
    // The result comes from the event loop already (the transport never answers inside
    // its own call), so the next address is taken at once rather than one more turn of
    // the loop later.
    nextAddress();
}

// A send cut off by a stop: before the hand-over the address stays in All; after it the
// message may have been delivered, so it goes to Error with that reason.
bool SendRun::settleCutSend(const QString &address, bool handedOver, Delivery &delivery)
{
    if (!handedOver) {
        m_log.AddLog(QStringLiteral("Send stopped: %1 stays in All").arg(address));
        return false;
    }
    m_log.AddLog(QStringLiteral("Send stopped: %1 moved to Error: %2")
                     .arg(address, handedOverReason()));
    delivery.result = SendResult::Failed;
    delivery.reason = FailureReason{0, handedOverReason(), true}; // never retried
    moveToError(address, delivery.reason);
    return true;
}

// A temporary failure with retries left: the address stays in All and is handed over again
// after its wait. The journal says so, so that a replay leaves it in All too.
bool SendRun::retryLater(const QString &address, const Delivery &delivery, bool evenPermanent)
{
    if ((delivery.reason.permanent && !evenPermanent) || m_retries == 0 || m_retryWaits.isEmpty())
        return false;
    const int failures = ++m_failures[address];
    if (failures > m_retries)
        return false;
    const auto wait = m_retryWaits.at(std::min<qsizetype>(failures, m_retryWaits.size()) - 1);
    if (m_journal)
        m_journal->recordDeferred(address, delivery.reason.toString());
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

// ServerMessagesPerDay: the messages of the last 24 hours and those in flight fill the day.
// The run then hands out no more, and says when the oldest of the day leaves it.
bool SendRun::dailyLimitReached()
{
    if (!m_perDay || !m_dailyLimit
        || m_dailyLimit->sentInLastDay() + int(m_inFlight.size()) < m_perDay)
        return false;
    const QString when = QDateTime::fromSecsSinceEpoch(m_dailyLimit->nextRoomAt())
                             .toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    const QString why = QStringLiteral("the daily limit of %1 messages is reached; sending can "
                                       "go on at %2")
                            .arg(m_perDay)
                            .arg(when);
    stopHandingOut(FailureReason{0, why, false});
    return true;
}

// A limit or the server's refusals end the run as Unavailable: no further address, the rest
// in All, and the reason in the log and in finished().
void SendRun::stopHandingOut(const FailureReason &why)
{
    m_log.AddLog(QStringLiteral("Stopped: ") + why.text + QStringLiteral("; the rest stays in All"));
    m_ending = Ending::Unavailable;
    m_unavailable = why;
    m_givingUp = true;
    withdrawQueued();
}

// The server has refused the sender (its rate, quota, login or reputation) several times in
// a row: every further address would meet the same. The run hands out no more; this address
// stays in All with those waiting for a retry, and the journal says so, so that a replay
// leaves it there too.
void SendRun::stopForTheSender(const QString &address, const FailureReason &reason)
{
    if (m_journal)
        m_journal->recordDeferred(address, reason.toString());
    const QString why = QStringLiteral("%1 refusals in a row concern the sender, not the "
                                       "recipients: %2")
                            .arg(SenderRefusalsToStop)
                            .arg(reason.toString());
    stopHandingOut(FailureReason{0, why, reason.permanent});
}

// The Error list keeps why: the server's reply or ours, and whether a retry could mend it.
void SendRun::moveToError(const QString &address, const FailureReason &reason)
{
    JournalledMove::make(JournalledMove::failed(address, reason.toString(), reason.permanent),
                         m_lists, m_journal);
}

void SendRun::endRun(std::optional<QString> error)
{
    if (!m_active)
        return;
    ++m_generation;
    m_rateTimer.stop();
    m_retryTimer.stop();
    m_graceTimer.stop();
    m_inFlight.clear();
    m_waiting.clear();
    m_ready.clear();
    m_transport.setHandOverCheck({});
    m_transport.withdrawQueued();
    if (m_journal)
        m_journal->sync();
    if (std::exchange(m_loopPrepared, false)) {
        attempt(error, [this] {
            m_lists.MainTable.GoFirst();
            emit progress(0, m_total);
        });
    }
    // After an error the connection stays as it is; the next run goes on with it.
    if (!error) {
        attempt(error, [this] {
            if (m_transport.hasOpenConnection())
                m_transport.closeConnection();
        });
    }

    attempt(error, [this] { emit aboutToFinish(); });

    // The error is the observers' to show, after finished(): a modal box opened here would
    // hold up finished() for as long as the user leaves it open.
    if (error) {
        m_ending = Ending::Error;
        m_error = *error;
    } else {
        m_log.AddLog(QStringLiteral("DONE."));
    }
    m_active = false;
    qCDebug(lcRun) << "run ended:" << m_ending;
    const QString detail = m_ending == Ending::Error         ? m_error
                           : m_ending == Ending::Unavailable ? m_unavailable.toString()
                                                             : QString();
    emit finished(m_ending, detail);
}

} // namespace pelicast
