#include "mailing/SendRun.h"

#include "common/Error.h"
#include "mailing/ActivityLog.h"
#include "mailing/JournalReplay.h"
#include "mailing/Mailer.h"
#include "mailing/ProgressJournal.h"
#include "mailing/SmtpClient.h"
#include "mailing/SendRunView.h"
#include "recipients/RecipientLists.h"

#include <QPointer>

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

QString textOf(const std::exception &e)
{
    if (const auto *error = dynamic_cast<const Error *>(&e))
        return error->text();
    return QString::fromUtf8(e.what());
}

} // namespace

SendRun::SendRun(Mailer &mailer, RecipientLists &lists, const ActivityLog &log,
                 SendRunView &view, QObject *parent)
    : QObject(parent), m_mailer(mailer), m_lists(lists), m_log(log), m_view(view)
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
        endRun(textOf(e));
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
            error = textOf(e);
    }
}

void SendRun::Button2Click(const MessageDraft &draft, const ServerSettings &settings)
{
    if (m_active)
        return;
    m_active = true;
    m_loopPrepared = false;
    m_awaitingResult = false;
    try {
        if (m_journal)
            m_journal->open();
        lockDown();
        prepare(draft, settings);
    } catch (const std::exception &e) {
        // Ended from the event loop like every other run, so that finished() never comes
        // from inside this call.
        const QString text = textOf(e);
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
    m_cut = m_mailer.abortSend(); // false when the result is already on its way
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
    m_mailer.PrepareMessage(draft, settings);
    m_sincePeriodicClose = 0;
    m_dealtWith = 0;
    m_loopPrepared = true;
    m_lists.MainTable.GoFirst();
    const int total = m_lists.MainTable.AddressCount();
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
    m_mailer.setHandOverCheck([self = QPointer<SendRun>(this)](const QString &address) {
        return !self || self->onHandOver(address);
    });
    m_awaitingResult = true;
    // A stop that came while the address was read still gets its grace.
    if (m_stopRequested)
        startGrace();
    QPointer<SendRun> self(this);
    try {
        m_mailer.SendToRecipient(m_address, [self](SendResult result) {
            if (self && self->m_awaitingResult) {
                self->m_awaitingResult = false;
                self->guarded([&] { self->onSendResult(result); });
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

void SendRun::onSendResult(SendResult result)
{
    m_graceTimer.stop();
    const bool cut = std::exchange(m_cut, false);
    if (!(cut ? settleCutSend() : settle(result))) {
        if (!cut)
            return endRun(); // the address stays in All, first in line for the next run
        return post(&SendRun::nextAddress); // "Aborted!", as after any stop
    }
    if (m_journal && m_journal->hasFailed())
        throw Error(m_journal->error());

    // Failed sends count too: the connection they closed does not restart the count.
    if (++m_sincePeriodicClose == MessagesPerConnection) {
        m_sincePeriodicClose = 0;
        if (m_mailer.Connected())
            m_mailer.Disconnect();
    }
    m_view.RefreshRecipientCount();
    m_view.setProgressPosition(++m_dealtWith);
    post(&SendRun::nextAddress);
}

// Moves the address in hand as the result says; false when it stays in All. A record
// that cannot be written leaves the journal failed, which ends the run once the address
// has moved.
bool SendRun::settle(SendResult result)
{
    switch (result) {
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
            m_journal->recordFailed(m_address, m_mailer.SMTP().lastError());
        moveAddressTo(m_lists.ErrorTable);
        return true;
    }
    return false;
}

bool SendRun::settleCutSend()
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
    m_mailer.setHandOverCheck({});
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
            if (m_mailer.Connected())
                m_mailer.Disconnect();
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
        std::optional<QString> ignored;
        attempt(ignored, [&] { m_view.showError(*error); });
    } else {
        m_log.AddLog(QStringLiteral("DONE."));
    }
    m_active = false;
    emit finished();
}

} // namespace pelicast
