#include "mailing/SendRun.h"

#include "common/Error.h"
#include "mailing/ActivityLog.h"
#include "mailing/JournalReplay.h"
#include "mailing/LogCategories.h"
#include "mailing/MessageTransport.h"
#include "mailing/ProgressJournal.h"
#include "mailing/SendRunView.h"
#include "recipients/ListReasons.h"
#include "recipients/RecipientLists.h"

#include <QPointer>

#include <exception>
#include <utility>

namespace pelicast {

namespace {

// A connection carries at most this many messages before it is closed and opened anew.
constexpr int MessagesPerConnection = 10;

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
    m_graceTimer.setSingleShot(true);
    m_graceTimer.setInterval(StopGrace);
    connect(&m_graceTimer, &QTimer::timeout, this, &SendRun::cutSend);
}

SendRun::~SendRun() = default;

void SendRun::post(void (SendRun::*step)())
{
    QMetaObject::invokeMethod(
        this, [this, step] { guarded([this, step] { (this->*step)(); }); },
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
    m_awaitingResult = false;
    m_ending = Ending::Done;
    m_unavailable = {};
    try {
        if (m_journal)
            m_journal->open();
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
    startGrace();
}

void SendRun::requestStop()
{
    m_stopRequested = true;
    startGrace();
}

void SendRun::stopNow()
{
    m_stopRequested = true;
    cutSend();
}

void SendRun::startGrace()
{
    if (m_awaitingResult && !m_graceTimer.isActive())
        m_graceTimer.start();
}

void SendRun::cutSend()
{
    m_graceTimer.stop();
    if (!m_awaitingResult || m_cut)
        return;
    m_cut = m_transport.abortSend(); // false when the result is already on its way
}

void SendRun::lockDown()
{
    m_view.showStatisticsTab();
    m_view.setStopButtonsVisible(true);
    m_view.setMessageTabEnabled(false);
    m_view.setListGridsEnabled(false);
    m_view.setListTabHandlerAttached(false);
    m_view.lockListCommands();
    m_view.setSettingsTabEnabled(false);
    m_view.setSendEnabled(false);
}

void SendRun::prepare(const MessageDraft &draft, const ServerSettings &settings)
{
    m_transport.prepare(draft, settings);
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
    if (m_stopRequested) {
        m_stopRequested = false;
        m_log.AddLog(QStringLiteral("Aborted!"));
        m_ending = Ending::Stopped;
        return endRun();
    }
    m_address = all.Address();
    post(&SendRun::sendAddress);
}

void SendRun::sendAddress()
{
    if (m_journal && !m_journal->recordSending(m_address))
        throw Error(m_journal->error());
    m_handedOver = false;
    m_cut = false;
    m_transport.setHandOverCheck([self = QPointer<SendRun>(this)](const QString &address) {
        return !self || self->onHandOver(address);
    });
    m_awaitingResult = true;
    qCDebug(lcRun) << "handing over" << m_address;
    // A stop that came while the address was read still gets its grace.
    if (m_stopRequested)
        startGrace();
    QPointer<SendRun> self(this);
    try {
        m_transport.deliver(m_address, [self](const Delivery &delivery) {
            if (self && self->m_awaitingResult) {
                self->m_awaitingResult = false;
                self->guarded([&] { self->onSendResult(delivery); });
            }
        });
    } catch (...) {
        m_awaitingResult = false;
        throw;
    }
}

bool SendRun::onHandOver(const QString &address)
{
    if (address != m_address)
        return true; // not the run's send
    if (m_journal && !m_journal->recordHandedOver(address))
        return false; // held back: what is not recorded must not be sent
    m_handedOver = true;
    return true;
}

void SendRun::onSendResult(const Delivery &delivery)
{
    qCDebug(lcRun).noquote() << delivery.address << ":" << nameOf(delivery.result)
                             << delivery.reason.toString()
                             << (delivery.reason.permanent ? "(permanent)" : "");
    m_graceTimer.stop();
    const bool cut = std::exchange(m_cut, false);
    Delivery settled = delivery;
    if (!(cut ? settleCutSend(settled) : settle(settled))) {
        if (cut)
            return post(&SendRun::nextAddress); // "Aborted!", as after any stop
        // The address stays in All, first in line for the next run.
        m_ending = Ending::Unavailable;
        m_unavailable = delivery.reason;
        return endRun();
    }
    if (m_journal && m_journal->hasFailed())
        throw Error(m_journal->error());
    // The Error list keeps why: the server's reply or ours.
    if (settled.result == SendResult::Failed && !settled.reason.isEmpty()) {
        ListReasons::setReason(m_lists.ErrorTable, m_address,
                               {settled.reason.toString(), settled.reason.permanent});
    }
    emit addressDone(settled);

    // Failed sends count too: the connection they closed does not restart the count.
    if (++m_sincePeriodicClose == MessagesPerConnection) {
        m_sincePeriodicClose = 0;
        if (m_transport.hasOpenConnection())
            m_transport.closeConnection();
    }
    m_view.RefreshRecipientCount();
    m_view.setProgressPosition(++m_dealtWith);
    post(&SendRun::nextAddress);
}

// Moves the address in hand as the result says; false when it stays in All. A record
// that cannot be written leaves the journal failed, which ends the run once the address
// has moved.
bool SendRun::settle(const Delivery &delivery)
{
    switch (delivery.result) {
    case SendResult::NotConnected:
        return false;
    case SendResult::Sent:
        if (m_journal)
            m_journal->recordSent(m_address);
        moveAddressTo(m_lists.SuccessTable);
        return true;
    case SendResult::Failed:
        // Held back because the journal had failed: nothing was sent.
        if (m_journal && m_journal->hasFailed() && !m_handedOver)
            throw Error(m_journal->error());
        if (m_journal)
            m_journal->recordFailed(m_address, delivery.reason.toString());
        moveAddressTo(m_lists.ErrorTable);
        return true;
    }
    return false;
}

// A send cut off by a stop: before the hand-over the address stays in All; after it the
// message may have been delivered, so it goes to Error with that reason.
bool SendRun::settleCutSend(Delivery &delivery)
{
    if (!m_handedOver) {
        m_log.AddLog(QStringLiteral("Send stopped: %1 stays in All").arg(m_address));
        return false;
    }
    m_log.AddLog(QStringLiteral("Send stopped: %1 moved to Error: %2")
                     .arg(m_address, handedOverReason()));
    if (m_journal)
        m_journal->recordFailed(m_address, handedOverReason());
    moveAddressTo(m_lists.ErrorTable);
    delivery.result = SendResult::Failed;
    delivery.reason = FailureReason{0, handedOverReason(), true}; // never retried
    return true;
}

void SendRun::moveAddressTo(RecipientList &target)
{
    RecipientList &all = m_lists.MainTable;
    // The lock-down keeps every other command off All, so its current record is still the
    // address just sent. Should something have moved it all the same, find the address
    // again rather than delete another one.
    if (all.Address() == m_address || all.FindAddress(m_address))
        all.DeleteCurrent();
    all.GoFirst();
    // A duplicate throws here, after the delete: the address then lives on only in the
    // target list that already held it.
    target.AppendAddress(m_address);
}

void SendRun::endRun(std::optional<QString> error)
{
    if (!m_active)
        return;
    m_awaitingResult = false;
    m_graceTimer.stop();
    m_transport.setHandOverCheck({});
    if (m_journal)
        m_journal->sync();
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
