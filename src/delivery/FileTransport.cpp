/*
 * Writes the dry run's messages to files instead of sending them. PrepareMessage resets the
 * counter, has the factory check the draft and settings as an SMTP run would, and then empties the
 * folder of earlier messages. Each SendToRecipient numbers the next message, builds it through the
 * factory and saves it under that number. Results come back through the event loop, in the same
 * order of calls and callbacks as with a sending transport.
 */
#include "delivery/FileTransport.h"

#include "common/Error.h"
#include "common/LogCategories.h"
#include "delivery/SmtpTransport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

#include <optional>

namespace pelicast {

namespace {

// Error texts show the path absolute and with the platform's separators, so a relative folder
// setting still names one place.
QString nativeAbsolute(const QString &path)
{
    return QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
}

} // namespace

FileTransport::FileTransport(const ActivityLog &log, QString folder, QObject *parent)
    : MessageTransport(parent), m_log(log), m_folder(std::move(folder))
{
}

QString FileTransport::fileName(int number)
{
    // Field width 6 with zero padding: 7 gives 000007.eml, while 1234567 keeps all its digits as
    // 1234567.eml, which is why isMessageFileName accepts six digits or more.
    return QStringLiteral("%1.eml").arg(number, 6, 10, QLatin1Char('0'));
}

bool FileTransport::isMessageFileName(const QString &name)
{
    static const QRegularExpression pattern(QStringLiteral("^[0-9]{6,}\\.eml$"));
    return pattern.match(name).hasMatch();
}

void FileTransport::PrepareMessage(const MessageDraft &draft, const ServerSettings &settings)
{
    // Reset before the checks, so numbering restarts at 000001 for each prepared run, even when
    // preparation then throws.
    m_written = 0;
    // The settings are checked as a run over SMTP checks them: the dry run is its rehearsal.
    SmtpTransport::prepareAsForARun(m_factory, draft, settings);
    // The folder is touched only after the settings and draft passed, so a refused draft leaves
    // earlier messages in place.
    prepareFolder();
}

void FileTransport::prepareFolder()
{
    if (!QDir().mkpath(m_folder))
        throw Error(QStringLiteral("Cannot create folder \"%1\"").arg(nativeAbsolute(m_folder)));

    // Everything is looked at before anything goes: a folder that is refused keeps its
    // earlier messages too.
    const QFileInfoList entries = QDir(m_folder).entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &entry : entries) {
        // A symbolic link or a subfolder is refused even under a message name: only plain files
        // that fileName() could have written pass.
        if (entry.isSymLink() || !entry.isFile() || !isMessageFileName(entry.fileName())) {
            throw Error(QStringLiteral("The folder \"%1\" holds \"%2\", which is not a message of "
                                       "an earlier dry run: choose an empty folder")
                            .arg(nativeAbsolute(m_folder), entry.fileName()));
        }
    }
    // Deleting starts only after every entry passed; a failed delete stops here and leaves the
    // remaining earlier messages.
    for (const QFileInfo &entry : entries) {
        QFile file(entry.filePath());
        if (!file.remove()) {
            throw Error(QStringLiteral("Cannot delete file \"%1\". %2")
                            .arg(nativeAbsolute(entry.filePath()), file.errorString()));
        }
    }
    qCDebug(lcFiles) << "dry-run folder" << m_folder << "ready," << entries.size()
                     << "earlier messages removed";
}

void FileTransport::SendToRecipient(const Recipient &recipient, DeliveryCallback done)
{
    const QString &address = recipient.address;
    // Numbered before the message is built, so a message that fails to build still uses up its
    // number: after a failure at the second address, the third goes to 000003.eml and 000002.eml
    // never appears.
    const int number = ++m_written;
    m_log.AddLog(QStringLiteral("Sending to ... ") + address);
    Delivery delivery{address, SendResult::Sent, {}};
    std::optional<MessageText> message;
    try {
        // A build error (an unreadable attachment, say) becomes a Failed delivery carrying the
        // error's text instead of leaving this method.
        message = m_factory.saved(recipient);
    } catch (const Error &e) {
        delivery.result = SendResult::Failed;
        delivery.reason = {0, e.text(), true};
    }
    if (message) {
        // A write error throws out of SendToRecipient here, before the success line is logged and
        // before any callback is queued.
        write(number, *message);
        m_log.AddLog(QStringLiteral("Send Success: ") + address);
    } else {
        m_log.AddLog(QStringLiteral("Send Fail: ") + address);
    }
    // Queued so that the callback runs from the event loop after this call returns; delivery is
    // captured by value because the locals are gone by then.
    QMetaObject::invokeMethod(
        this,
        [done = std::move(done), delivery] {
            if (done)
                done(delivery);
        },
        Qt::QueuedConnection);
}

void FileTransport::write(int number, const MessageText &message)
{
    const QString path = QDir(m_folder).filePath(fileName(number));
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves no partial .eml behind.
    QSaveFile file(path);
    bool written = file.open(QIODevice::WriteOnly);
    // Once one write falls short, the && skips the rest, and commit is never reached.
    for (const QByteArray &piece : message.pieces())
        written = written && file.write(piece) == piece.size();
    if (!written || !file.commit()) {
        throw Error(QStringLiteral("Cannot create file \"%1\". %2")
                        .arg(nativeAbsolute(path), file.errorString()));
    }
    qCDebug(lcFiles) << "wrote" << path << message.size() << "bytes";
}

} // namespace pelicast
