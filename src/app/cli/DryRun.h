#pragma once

#include <QObject>
#include <QString>

#include <optional>

namespace pelicast {
class ActivityLog;
class Mailer;
class RecipientList;
class SendRunView;
struct MessageDraft;
struct ServerSettings;
}

namespace pelicast::cli {

// `send --dry-run OUTDIR`: every address of All, in order, gets its personalised message
// written to OUTDIR as a mail program saves one (the n-th address to n.eml, six digits:
// 000001.eml, ...), and the log reads as a run's: "Sending to ... " and "Send Success: "
// (or "Send Fail: " when the message cannot be built, e.g. an unreadable attachment), then
// "DONE.". Nothing connects, and no list changes.
//
// Like the send run it takes one address per event-loop step, so that a stop request
// ("Stopping...") is honoured before the next address ("Aborted!"). An error that ends it
// (the port text, a file that cannot be written) goes to the view's showError, without
// "DONE.".
class DryRun : public QObject
{
    Q_OBJECT
public:
    DryRun(Mailer &mailer, const RecipientList &all, const ActivityLog &log, SendRunView &view,
           QObject *parent = nullptr);

    // The output folder is created when missing.
    void start(const MessageDraft &draft, const ServerSettings &settings, const QString &outDir);
    void AbortSendBtn1Click();

    static QString fileName(int number); // "000001.eml"

Q_SIGNALS:
    void finished();

private:
    void step();
    void writeMessage(int number, const QByteArray &message);
    void end(const std::optional<QString> &error);

    Mailer &m_mailer;
    const RecipientList &m_all;
    const ActivityLog &m_log;
    SendRunView &m_view;
    QString m_outDir;
    int m_next = 0;
    bool m_stopRequested = false;
};

} // namespace pelicast::cli
