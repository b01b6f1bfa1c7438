#include "SendSession.h"

#include "CommandLine.h"
#include "Console.h"
#include "SendFolder.h"

#include "common/Error.h"
#include "common/TextLines.h"
#include "delivery/FileTransport.h"
#include "delivery/SmtpTransport.h"
#include "delivery/SendRun.h"
#include "delivery/SmtpConnectionPool.h"
#include "shell/TerminationSignal.h"

#include <QTimer>

namespace pelicast::cli {

namespace {

// Longest wait for the last connection's QUIT to go out.
constexpr int CloseWaitMs = 5000;

// PELICAST_STOP_GRACE_MS, for the tests only: how long the first Ctrl+C waits for a silent
// server, in milliseconds, instead of SendRun::StopGrace. Anything but a number is ignored.
void applyStopGraceFromEnvironment(SendRun &run)
{
    bool ok = false;
    const int ms = qEnvironmentVariableIntValue("PELICAST_STOP_GRACE_MS", &ok);
    if (ok && ms >= 0)
        run.setStopGrace(std::chrono::milliseconds(ms));
}

} // namespace

SendSession::SendSession(SendFolder &folder, std::optional<QString> dryRunDir,
                         std::shared_ptr<AccessTokenSource> tokens, QObject *parent)
    : QObject(parent), m_folder(folder), m_dryRunDir(std::move(dryRunDir)),
      m_tokens(std::move(tokens))
{
}

// The run goes before the transport and the lists it works on.
SendSession::~SendSession()
{
    delete m_run;
}

int SendSession::exec()
{
    m_log.setSink([](const QString &line) { Console::instance().out(line); });
    m_signal = new TerminationSignal(this);
    connect(m_signal, &TerminationSignal::requested, this, &SendSession::onTerminationSignal);

    try {
        startUp();
    } catch (const std::exception &e) {
        return failure(errorText(e));
    }

    RecipientLists *lists = &m_folder.lists;
    if (m_dryRunDir) {
        m_transport = std::make_unique<FileTransport>(m_log, *m_dryRunDir);
        copyAllForDryRun();
        lists = &m_dryRunLists;
    } else {
        auto pool = std::make_unique<SmtpConnectionPool>(m_log);
        pool->setTokenSource(m_tokens);
        m_transport = std::move(pool);
    }
    m_run = new SendRun(*m_transport, *lists, m_log, this);
    applyStopGraceFromEnvironment(*m_run);
    if (!m_dryRunDir) {
        m_run->setJournal(&m_folder.files.journal());
        m_run->setDailyLimit(&m_dailyLimit);
    }
    followRun();
    m_run->start(m_folder.draft, m_folder.settings);
    m_loop.exec();
    Console::instance().endProgress();
    if (!m_endedAtOnce)
        letConnectionsClose();

    if (m_endedAtOnce)
        Console::instance().err(QStringLiteral("Interrupted."));
    if (!m_dryRunDir) {
        try {
            m_folder.saveLists();
        } catch (const Error &e) {
            return failure(e.text());
        }
    }
    const SendRun::Ending ending = m_run->ending();
    if (ending == SendRun::Ending::Error)
        return ExitFailure; // its error is on standard error already
    const int left = lists->MainTable.count();
    if (ending == SendRun::Ending::Done && !m_endedAtOnce && left == 0)
        return ExitSuccess;
    Console::instance().err(leftInAllText(left));
    return ExitLeftInAll;
}

// Why the run ended before All was empty, and what is left.
QString SendSession::leftInAllText(int left) const
{
    const QString rest = left == 1
                             ? QStringLiteral("1 address is still in All")
                             : QStringLiteral("%1 addresses are still in All").arg(left);
    // The server's words go to a terminal: its control characters as escapes.
    const QString why = escapeControls(m_run->unavailableReason().toString());
    if (m_run->ending() == SendRun::Ending::Unavailable && !why.isEmpty())
        return QStringLiteral("Not finished: %1. %2; send again to go on.").arg(why, rest);
    return QStringLiteral("Stopped: %1; send again to go on.").arg(rest);
}

// There are no controls to hold still: what the terminal shows is the progress, and the
// error that ended the run.
void SendSession::followRun()
{
    // The bar stays until the command ends (Console::endProgress).
    connect(m_run, &SendRun::started, this,
            [](int total) { Console::instance().setProgress(0, total); });
    connect(m_run, &SendRun::progress, this,
            [](int done, int total) { Console::instance().setProgress(done, total); });
    connect(m_run, &SendRun::finished, this,
            [this](SendRun::Ending ending, const QString &detail) {
                if (ending == SendRun::Ending::Error) {
                    Console::instance().endProgress();
                    Console::instance().err(standardErrorText(detail));
                }
                m_loop.quit();
            });
}

// The dry run moves addresses as a run does, but on a copy: the folder's lists, which are
// never written back after a dry run, keep every address where it is.
void SendSession::copyAllForDryRun()
{
    const RecipientList &all = m_folder.lists.MainTable;
    RecipientList &copy = m_dryRunLists.MainTable;
    m_dryRunLists.openAll();
    copy.beginLoad(false, all.count());
    for (int row = 0; row < all.count(); ++row)
        copy.addLoadedRecordUtf8(all.addressUtf8At(row), all.changeStatusAt(row));
    copy.finishLoad();
}

// A run that was killed is completed first; a journal of other lists is kept aside and
// the command ends there. A dry run only looks: it sends to the addresses a run would send
// to, and leaves the files as they are.
void SendSession::startUp()
{
    ListFiles &files = m_folder.files;
    if (m_dryRunDir) {
        if (const QString unmatched = files.replayWithoutSaving(m_log); !unmatched.isEmpty())
            Console::instance().err(unmatched);
        return;
    }
    // Lists replaced since a killed run may hold some of its people again: the user looks
    // before anything is sent.
    if (const QString setAside = files.recover(m_log); !setAside.isEmpty())
        throw Error(setAside + QStringLiteral(" Nothing was sent; send again to send to the "
                                              "lists as they are."));
    files.checkBeforeRun();
    // A daily limit counts what the sent log says went out in the last 24 hours; one that
    // cannot be read leaves the run unable to keep the limit, so it does not start.
    if (m_folder.settings.ServerMessagesPerDay > 0)
        m_dailyLimit.loadSentLog(files.sentLog().path());
}

// A connection closed at the end of the run says QUIT on its way out, and the socket sends
// it from the event loop. The window's loop goes on running; ours would end first.
void SendSession::letConnectionsClose()
{
    if (!m_transport->isClosing())
        return;
    QTimer deadline;
    deadline.setSingleShot(true);
    connect(&deadline, &QTimer::timeout, &m_loop, &QEventLoop::quit);
    const QMetaObject::Connection closed =
        connect(m_transport.get(), &MessageTransport::closed, &m_loop, &QEventLoop::quit);
    deadline.start(CloseWaitMs);
    m_waitingForClose = true;
    m_loop.exec();
    m_waitingForClose = false;
    disconnect(closed);
}

void SendSession::onTerminationSignal()
{
    if (m_waitingForClose) { // the run is over: a signal only cuts the wait
        m_loop.quit();
        return;
    }
    if (++m_signals == 1) {
        m_run->requestStop();
        return;
    }
    m_endedAtOnce = true;
    if (m_run->isActive()) {
        // The send in flight is cut off now; the run still settles its address, so that
        // one whose message went to the server is not sent again.
        m_run->stopNow();
        return;
    }
    m_loop.quit();
}

} // namespace pelicast::cli
