#include "SendSession.h"

#include "CommandLine.h"
#include "Console.h"
#include "DryRun.h"
#include "SendFolder.h"

#include "common/Error.h"
#include "mailing/JournalReplay.h"
#include "mailing/SendRun.h"
#include "mailing/SmtpClient.h"
#include "shell/TerminationSignal.h"

#include <QAbstractSocket>
#include <QDeadlineTimer>
#include <QTimer>

#include <algorithm>

namespace pelicast::cli {

namespace {

// Longest wait for the last connection's QUIT to go out.
constexpr int CloseWaitMs = 5000;

} // namespace

SendSession::SendSession(SendFolder &folder, std::optional<QString> dryRunDir, QObject *parent)
    : QObject(parent), m_folder(folder), m_dryRunDir(std::move(dryRunDir))
{
}

SendSession::~SendSession() = default;

int SendSession::exec()
{
    m_log.setSink([this](const QString &line) { onLogLine(line); });
    m_signal = new TerminationSignal(this);
    connect(m_signal, &TerminationSignal::requested, this, &SendSession::onTerminationSignal);

    try {
        startUp();
    } catch (const Error &e) {
        return failure(e.text());
    }

    if (m_dryRunDir) {
        m_dryRun = new DryRun(m_mailer, m_folder.lists.MainTable, m_log, m_view, this);
        connect(m_dryRun, &DryRun::finished, &m_loop, &QEventLoop::quit);
        m_dryRun->start(m_folder.draft, m_folder.settings, *m_dryRunDir);
    } else {
        m_run = new SendRun(m_mailer, m_folder.lists, m_log, m_view, this);
        m_run->setJournal(&m_folder.files.journal());
        connect(m_run, &SendRun::finished, &m_loop, &QEventLoop::quit);
        m_run->Button2Click(m_folder.draft, m_folder.settings);
    }
    m_loop.exec();
    Console::instance().endProgress();
    if (!m_endedAtOnce)
        letConnectionsClose();

    if (m_endedAtOnce)
        Console::instance().err(QStringLiteral("Interrupted."));
    if (m_run) {
        try {
            m_folder.saveLists();
        } catch (const Error &e) {
            return failure(e.text());
        }
    }
    return m_doneLogged && !m_endedAtOnce && !m_view.errorShown() ? ExitSuccess : ExitFailure;
}

// A connection closed at the end of the run says QUIT on its way out, and the socket sends
// it from the event loop. The window's loop goes on running; ours would end first.
void SendSession::letConnectionsClose()
{
    const auto closing = [this] {
        const QList<QAbstractSocket *> sockets = m_mailer.SMTP().findChildren<QAbstractSocket *>();
        return std::any_of(sockets.begin(), sockets.end(), [](const QAbstractSocket *socket) {
            return socket->state() != QAbstractSocket::UnconnectedState;
        });
    };
    QDeadlineTimer deadline(CloseWaitMs);
    QTimer poll;
    poll.setInterval(20);
    QEventLoop loop;
    QObject::connect(m_signal, &TerminationSignal::requested, &loop, &QEventLoop::quit);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (!closing() || deadline.hasExpired())
            loop.quit();
    });
    if (closing()) {
        poll.start();
        loop.exec();
    }
}

// A run that was killed is completed first. A dry run only looks: it sends to the
// addresses a run would send to, and leaves the files as they are.
void SendSession::startUp()
{
    ListFiles &files = m_folder.files;
    if (m_dryRunDir) {
        if (files.hasJournal())
            replayJournal(ProgressJournal::read(files.journal().path()), m_folder.lists, m_log);
        return;
    }
    files.recover(m_log);
    files.checkBeforeRun();
}

void SendSession::onLogLine(const QString &line)
{
    Console::instance().out(line);
    if (line == u"DONE.")
        m_doneLogged = true;
}

void SendSession::onTerminationSignal()
{
    if (++m_signals == 1) {
        if (m_run)
            m_run->AbortSendBtn1Click();
        else if (m_dryRun)
            m_dryRun->AbortSendBtn1Click();
        return;
    }
    m_endedAtOnce = true;
    if (m_run && m_run->isActive()) {
        // The send in flight is cut off now; the run still settles its address, so that
        // one whose message went to the server is not sent again.
        m_run->stopNow();
        return;
    }
    m_loop.quit();
}

} // namespace pelicast::cli
