/*
 * Writes each address's personalised message to a folder instead of sending it. start() prepares
 * the Mailer and the output folder, then queues step(). Each step() takes one address of m_all,
 * writes its file and queues itself again, until the list ends or a stop request is seen. end()
 * resets the progress, reports the error or "DONE." and emits finished(). m_next is the cursor
 * into the list that these steps share.
 */
#include "DryRun.h"

#include "common/Error.h"
#include "mailing/ActivityLog.h"
#include "mailing/Mailer.h"
#include "mailing/SendRunView.h"
#include "recipients/RecipientList.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

namespace pelicast::cli {

DryRun::DryRun(Mailer &mailer, const RecipientList &all, const ActivityLog &log,
               SendRunView &view, QObject *parent)
    : QObject(parent), m_mailer(mailer), m_all(all), m_log(log), m_view(view)
{
}

QString DryRun::fileName(int number)
{
    // The number is padded with zeros to six decimal digits, so 7 gives "000007.eml"; a number of
    // seven or more digits is printed in full.
    return QStringLiteral("%1.eml").arg(number, 6, 10, QLatin1Char('0'));
}

void DryRun::start(const MessageDraft &draft, const ServerSettings &settings,
                   const QString &outDir)
{
    m_outDir = outDir;
    // Reset here so that a second start() on the same object begins again at the first address.
    m_next = 0;
    std::optional<QString> error;
    try {
        m_mailer.PrepareMessage(draft, settings);
        if (!QDir().mkpath(outDir)) {
            throw Error(QStringLiteral("Cannot create folder \"%1\"")
                            .arg(QDir::toNativeSeparators(QFileInfo(outDir).absoluteFilePath())));
        }
        m_view.setProgressMaximum(m_all.count());
        m_view.setProgressPosition(0);
    } catch (const Error &e) {
        // A failure here is only recorded; the queued call below turns it into end(), so
        // finished() is never emitted before start() returns.
        error = e.text();
    }
    // Ended or stepped from the event loop, never inside start(), as a send run is.
    QMetaObject::invokeMethod(
        this, [this, error] { error ? end(error) : step(); }, Qt::QueuedConnection);
}

void DryRun::AbortSendBtn1Click()
{
    m_stopRequested = true;
    m_log.AddLog(QStringLiteral("Stopping..."));
}

void DryRun::step()
{
    if (m_next >= m_all.count())
        return end(std::nullopt);
    if (m_stopRequested) {
        m_stopRequested = false;
        m_log.AddLog(QStringLiteral("Aborted!"));
        return end(std::nullopt);
    }
    const QString address = m_all.addressAt(m_next);
    // The pre-increment makes file numbers one-based: the address at index 0 gets number 1 and the
    // file "000001.eml".
    const int number = ++m_next;
    m_log.AddLog(QStringLiteral("Sending to ... ") + address);
    std::optional<QByteArray> message;
    try {
        message = m_mailer.composeMessage(address);
    } catch (const Error &) {
        m_log.AddLog(QStringLiteral("Send Fail: ") + address);
    }
    if (message) {
        try {
            writeMessage(number, *message);
        } catch (const Error &e) {
            return end(e.text());
        }
        m_log.AddLog(QStringLiteral("Send Success: ") + address);
    }
    m_view.setProgressPosition(number);
    // Queued rather than looped, so the event loop can deliver AbortSendBtn1Click between two
    // addresses.
    QMetaObject::invokeMethod(this, &DryRun::step, Qt::QueuedConnection);
}

void DryRun::writeMessage(int number, const QByteArray &message)
{
    const QString path = QDir(m_outDir).filePath(fileName(number));
    QSaveFile file(path);
    // QSaveFile writes to a temporary file and replaces the target only on commit(), so a failed
    // or short write leaves no partial .eml behind.
    if (!file.open(QIODevice::WriteOnly) || file.write(message) != message.size()
        || !file.commit()) {
        throw Error(QStringLiteral("Cannot create file \"%1\". %2")
                        .arg(QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath()),
                             file.errorString()));
    }
}

void DryRun::end(const std::optional<QString> &error)
{
    m_view.setProgressPosition(0);
    if (error)
        m_view.showError(*error);
    else
        m_log.AddLog(QStringLiteral("DONE."));
    emit finished();
}

} // namespace pelicast::cli
