#pragma once

#include "delivery/ActivityLog.h"
#include "delivery/DailyLimit.h"
#include "delivery/MessageTransport.h"
#include "recipients/RecipientLists.h"

#include <QEventLoop>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace pelicast {
class AccessTokenSource;
class SendRun;
class TerminationSignal;
}

namespace pelicast::cli {

class SendFolder;

// One `send` from start to exit code: the send run on the folder's draft, settings and
// lists, its log on standard output, and the lists written back however it ends. A dry run
// is the same run with the files transport, on a copy of All: the folder's lists stay as
// they are.
//
// Before the run, a journal left by a run that was killed is replayed and the lists saved;
// the run starts only when the lists and its journal can be written.
//
// Ctrl+C (or SIGTERM, SIGHUP) asks the run to stop, as the window's Stop / Disconnect
// button does: "Stopping...", the send in hand finishes (or is cut off when the server
// stays silent for SendRun::StopGrace), "Aborted!". A second one cuts the send off at
// once: its address stays in All, or goes to Error when its message had already gone to
// the server; the lists are written and the command fails.
//
// The progress is a bar on standard error (when that is a terminal), and the error that
// ended a run goes to standard error as the window's error box shows it.
//
// Exit code 0 when the run dealt with every address of All ("DONE.", All empty) and the
// lists were written; 3 when it ended with addresses left in All (no connection, a refused
// login, a stop), why and how many on standard error; 1 when it could not start, an error
// ended it or the lists could not be written.
class SendSession : public QObject
{
    Q_OBJECT
public:
    // dryRunDir: write the messages there instead of sending (the lists stay as they are).
    // tokens: where an OAuth2 login takes its token.
    SendSession(SendFolder &folder, std::optional<QString> dryRunDir,
                std::shared_ptr<AccessTokenSource> tokens = {}, QObject *parent = nullptr);
    ~SendSession() override;

    int exec();

private:
    void startUp();
    void onTerminationSignal();
    void letConnectionsClose();
    void copyAllForDryRun();
    void followRun();
    QString leftInAllText(int left) const;

    SendFolder &m_folder;
    std::optional<QString> m_dryRunDir;
    std::shared_ptr<AccessTokenSource> m_tokens;
    ActivityLog m_log;
    DailyLimit m_dailyLimit; // what the sent log says was sent in the last 24 hours
    std::unique_ptr<MessageTransport> m_transport;
    RecipientLists m_dryRunLists;
    SendRun *m_run = nullptr;
    TerminationSignal *m_signal = nullptr;
    QEventLoop m_loop;
    int m_signals = 0;
    bool m_endedAtOnce = false;
    bool m_waitingForClose = false;
};

} // namespace pelicast::cli
