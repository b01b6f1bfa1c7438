#pragma once

#include "smtp/SendResult.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QMultiMap>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>

namespace pelicast {

class ActivityLog;
class DailyLimit;
class MessageTransport;
class ProgressJournal;
class RecipientList;
struct MessageDraft;
struct RecipientLists;
struct ServerSettings;

// The send run: every address of All gets its own message and moves to Success or Error.
// The messages go through a transport (SMTP, or the dry run's files); the run itself never
// knows which, and keeps the reason of every failure with the result it receives.
//
// It runs on the UI thread as a small state machine and never blocks or spins a nested
// event loop: start() tells its observers, prepares the message and returns; from
// then on the run moves on from the event loop, and the event loop runs while the
// transport works on each message. A result comes from the event loop (never inside the
// hand-over), and the step that takes it also moves the address and hands the next one
// over, so that a message costs one turn of the loop and no more.
// The run knows no window: it tells its observers what happens through its signals, and
// they decide what to show. finished() is emitted once per run, always from the event loop
// (never inside start()), after aboutToFinish() and the closing log line; it says how
// the run ended.
//
// Order of one run:
//   start         aboutToStart(): the observers hold still what the run relies on (nothing
//                 may move All's current record or change a list while a send is in
//                 flight);
//   preparation   PrepareMessage, All to its first record; started(total) with All's count;
//   per address   stop check, read All's first address, hand the message to the
//                 transport, (event loop until its result), move the address to Success or
//                 Error (addressDone), progress(done, total), then at once the next
//                 address's stop check (the transport closes a connection after its tenth
//                 message itself);
//   end           All to its first record and progress(0, total) (once the loop was
//                 prepared); close the connection (not after an error). A transport that
//                 gives up (no connection, a refused login) ends the run with the address
//                 in All;
//   wind-up       aboutToFinish(): the observers give back what they held; "DONE." (not
//                 after an error); finished().
// An error anywhere ends the run where it arose; it never leaves this class as an
// exception, and an observer that throws from aboutToStart(), progress() or aboutToFinish()
// ends the run with its error the same way. finished() then says Ending::Error with the
// error's text, for the observer to show once finished() has gone out.
//
// With a journal, every step is recorded before the run moves on: the address about to be
// sent, the moment its message is handed to the server, and its outcome (see
// ProgressJournal). A record that cannot be written ends the run with its error; the
// addresses in hand then stay in All unless they were sent.
//
// A transport with a capacity above one (several connections) gets up to that many
// addresses at once, each the next of All that is not yet in hand; each moves when its own
// result arrives, and such a transport closes its connections itself. A stop, or a
// transport that gives up, hands out no further address and ends the run once the messages
// in flight are answered. A limit of messages per minute spaces the hand-overs evenly.
// A temporary failure (a 4xx reply, a connection lost before the message was handed over)
// leaves the address in All and hands it over again after a growing wait, up to
// ServerRetries times; the run's end waits for these, a stop ends the wait and leaves them
// in All. Only a permanent failure, or a temporary one after the last retry, goes to Error.
//
// A stop (the buttons, the window's close) lets the sends in flight finish, but waits for
// a silent server no longer than StopGrace: each send still waiting is then cut off. Its
// address stays in All when the message had not been handed over; after that it may have
// been delivered, and it goes to Error (handedOverReason()) rather than back to All.
class SendRun : public QObject
{
    Q_OBJECT
public:
    enum class Ending {
        Done,        // All is empty: every address was dealt with
        Stopped,     // a stop request was honoured ("Aborted!")
        Unavailable, // the transport gave up ("Can't connect", a refused login)
        Error,       // an error ended the run; error() says which
    };
    Q_ENUM(Ending)

    // All three must outlive the run object.
    SendRun(MessageTransport &transport, RecipientLists &lists, const ActivityLog &log,
            QObject *parent = nullptr);
    ~SendRun() override;

    // Starts a run with the draft and the settings as they stand now (both are copied by
    // PrepareMessage before this returns). Ignored while a run is active.
    void start(const MessageDraft &draft, const ServerSettings &settings);

    // True from start() until just before finished() is emitted. While it is true the
    // window does not close under the run: it calls requestStopQuietly(), refuses the close,
    // and closes (and saves) when finished() arrives. The run then ends after the send in
    // flight, at the latest StopGrace later.
    bool isActive() const { return m_active; }

    // A stop request is honoured before the next address of a run; a send in flight gets
    // StopGrace to finish. Only the run that honours it clears it, so a request that finds
    // no further address ends the next run that finds one.
    bool StopRequested() const { return m_stopRequested; }
    // Sets the request without a log line: for the window's deferred close.
    void requestStopQuietly();
    // A second request to end: the sends in flight are cut off now, without the grace.
    void stopNow();

    // How long a stop waits for the server to finish the sends in flight.
    static constexpr std::chrono::milliseconds StopGrace{10000};
    // StopGrace unless a test sets a shorter one (before start()).
    void setStopGrace(std::chrono::milliseconds grace) { m_graceTimer.setInterval(grace); }

    // Where the run records its progress; none by default. Must outlive the run object;
    // opened by start() when it is not open yet.
    void setJournal(ProgressJournal *journal) { m_journal = journal; }

    // The count of the last 24 hours that ServerMessagesPerDay limits; none by default (no
    // limit then). Must outlive the run object; every message the run sends is noted in it.
    // Once the day is full the run hands out no more addresses: it ends as Unavailable,
    // the rest in All, saying when it can go on.
    void setDailyLimit(DailyLimit *limit) { m_dailyLimit = limit; }

    // The waits before the first, second, ... retry of an address; the last one repeats.
    // 30 s, 2 min and 10 min unless a test sets shorter ones.
    void setRetryWaits(const QList<std::chrono::milliseconds> &waits) { m_retryWaits = waits; }

    // How the last run ended, and (for Unavailable) why the transport gave up.
    Ending ending() const { return m_ending; }
    FailureReason unavailableReason() const { return m_unavailable; }
    // The text of the error that ended the last run (Ending::Error), as the error's own
    // text (Error::text()): the standard error display adds the full stop. Empty otherwise.
    QString error() const { return m_error; }

public Q_SLOTS:
    // The user's stop (the Stop / Disconnect buttons, Ctrl+C): sets the request and logs
    // "Stopping...".
    void requestStop();

Q_SIGNALS:
    // A run begins, before its message is prepared: whatever could change the lists or
    // All's current record must hold still from here until aboutToFinish(). A run whose
    // preparation fails still gets its aboutToFinish() and finished().
    void aboutToStart();
    // The message is prepared and All is at its first record: total addresses to deal with.
    void started(int total);
    // done of total addresses have been dealt with; done is 0 again once the run ends (when
    // it got as far as started()).
    void progress(int done, int total);
    // One address has been moved to Success or Error; the delivery says why.
    void addressDone(const pelicast::Delivery &delivery);
    // The run is over: what aboutToStart() held may move again. Before the closing "DONE."
    // and before finished().
    void aboutToFinish();
    // How the run ended (ending()); detail is error() for Ending::Error, the reason the
    // transport gave up for Ending::Unavailable, empty otherwise. Every ending but
    // Ending::Error logged "DONE." first.
    void finished(pelicast::SendRun::Ending ending, const QString &detail);

private:
    void prepare(const MessageDraft &draft, const ServerSettings &settings);
    void nextAddress();
    bool mayHandOverNow();
    QString takeAddress();
    void sendAddress(const QString &address);
    void onSendResult(const QString &address, const Delivery &delivery);
    bool settleCutSend(const QString &address, bool handedOver, Delivery &delivery);
    // evenPermanent: a refusal that concerns the sender is retried even when it is a 5xx.
    bool retryLater(const QString &address, const Delivery &delivery, bool evenPermanent = false);
    void stopForTheSender(const QString &address, const FailureReason &reason);
    bool dailyLimitReached();
    void stopHandingOut(const FailureReason &why);
    void startRetryTimer();
    void onRetryTimer();
    bool onHandOver(const QString &address, const QByteArray &messageId);
    void startGrace();
    void withdrawQueued();
    void cutSend();
    void moveToError(const QString &address, const FailureReason &reason);
    void wakeIfWaiting();
    void endRun(std::optional<QString> error = std::nullopt);

    void post(void (SendRun::*step)());
    void post(std::function<void()> step);
    template<typename F> void guarded(F &&step);
    template<typename F> void attempt(std::optional<QString> &error, F &&step);

    MessageTransport &m_transport;
    RecipientLists &m_lists;
    const ActivityLog &m_log;

    bool m_stopRequested = false;
    bool m_active = false;
    bool m_loopPrepared = false; // All has been moved to its first record
    quint64 m_generation = 0;    // steps and results of an ended run are dropped
    int m_dealtWith = 0;
    int m_total = 0;             // All's count when the run was prepared
    bool m_givingUp = false;     // the transport gave up: no further address

    // Addresses of All in hand, all of them ahead of the rest of All: handed over, waiting
    // for their retry, or ready to be retried.
    struct Flight
    {
        bool handedOver = false; // the message has gone to the server
        bool cut = false;        // the send was cut off by a stop
    };
    QHash<QString, Flight> m_inFlight; // handed to the transport, result not in yet
    QMultiMap<qint64, QString> m_waiting; // by the time their wait ends
    QTimer m_retryTimer;
    QList<QString> m_ready;
    QHash<QString, int> m_failures; // temporary failures so far, per address
    int m_retries = 3;
    // Refusals that concern the sender (concernsSender), in a row; successes and other
    // failures start the count again.
    int m_senderRefusals = 0;
    static constexpr int SenderRefusalsToStop = 3;
    QList<std::chrono::milliseconds> m_retryWaits;

    qint64 m_handOverIntervalNs = 0; // 0: no limit
    qint64 m_nextHandOverNs = 0;
    QElapsedTimer m_clock;
    QTimer m_rateTimer;

    Ending m_ending = Ending::Done;
    FailureReason m_unavailable;
    QString m_error;
    ProgressJournal *m_journal = nullptr;
    DailyLimit *m_dailyLimit = nullptr;
    int m_perDay = 0; // ServerMessagesPerDay; 0: no limit
    QTimer m_graceTimer;
};

} // namespace pelicast
