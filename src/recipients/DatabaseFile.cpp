#include "recipients/DatabaseFile.h"

#include "common/Error.h"
#include "common/SaveTarget.h"
#include "recipients/DatabaseFileInfo.h"
#include "recipients/DatabaseReader.h"
#include "recipients/DatabaseWriter.h"
#include "recipients/ListErrors.h"
#include "recipients/RecipientList.h"
#include "recipients/TaggedValueFormat.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>

namespace pelicast {

namespace {

QString fullPath(const QString &path)
{
    return QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
}

void readDatabaseFile(RecipientList &list, const QString &path, DatabaseFileInfo *info,
                      BusyStatus *busy = nullptr)
{
    if (!list.IsOpen())
        throw Error(closedDatasetText());
    // Opened for reading only. A writer of this program replaces the file by renaming a
    // finished one over it, so a read never sees a file half-written.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        throw Error(QStringLiteral("Cannot open file \"%1\". %2")
                        .arg(fullPath(path), file.errorString()));
    }
    DatabaseReader reader(file, list);
    if (info)
        reader.describeInto(*info);
    reader.reportTo(busy);
    reader.read();
}

// "Stream write error", saying when the disk is full and where the old content went when
// it could not be put back.
QString writeFailureText(const SaveTarget &target, int error)
{
    QString text = streamWriteErrorText();
    if (isOutOfRoom(error))
        text += QStringLiteral(": disk full");
    if (!target.keptCopy().isEmpty()) {
        text += QStringLiteral(". The old content is kept in \"%1\"")
                    .arg(QDir::toNativeSeparators(target.keptCopy()));
    }
    return text;
}

} // namespace

void SaveDatabaseFile(RecipientList &list, const QString &path)
{
    if (!list.IsOpen())
        throw Error(closedDatasetText());
    SaveTarget target(path);
    if (!target.open()) {
        throw Error(QStringLiteral("Cannot create file \"%1\". %2")
                        .arg(fullPath(path), target.errorString()));
    }
    try {
        DatabaseWriter::write(list, target.device());
    } catch (const Error &) {
        const int error = errno; // of the write the writer found short
        target.cancel();
        throw Error(writeFailureText(target, error));
    } catch (...) {
        target.cancel();
        throw;
    }
    if (!target.commit())
        throw Error(writeFailureText(target, target.systemError()));
}

void LoadDatabaseFile(RecipientList &list, const QString &path, BusyStatus *busy)
{
    readDatabaseFile(list, path, nullptr, busy);
}

void InspectDatabaseFile(RecipientList &list, const QString &path, DatabaseFileInfo &info)
{
    info = DatabaseFileInfo();
    readDatabaseFile(list, path, &info);
}

} // namespace pelicast
