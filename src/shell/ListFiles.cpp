#include "shell/ListFiles.h"

#include "common/Error.h"
#include "common/SaveTarget.h"
#include "recipients/DatabaseFile.h"
#include "recipients/RecipientLists.h"
#include "shell/SettingsFile.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

namespace pelicast {

const QString ListFiles::AllFile = QStringLiteral("db.sdb");
const QString ListFiles::SuccessFile = QStringLiteral("db_success.sdb");
const QString ListFiles::ErrorFile = QStringLiteral("db_error.sdb");

ListFiles::ListFiles(RecipientLists &lists, const QString &folder)
    : m_lists(lists), m_folder(folder),
      m_journal(QDir(folder).filePath(ProgressJournal::fileName()))
{
}

QString ListFiles::filePath(const QString &name) const
{
    return QDir(m_folder).filePath(name);
}

QList<ListFiles::File> ListFiles::files() const
{
    return {{m_lists.MainTable, AllFile},
            {m_lists.SuccessTable, SuccessFile},
            {m_lists.ErrorTable, ErrorFile}};
}

QList<ListFiles::File> ListFiles::inSaveOrder() const
{
    return {{m_lists.SuccessTable, SuccessFile},
            {m_lists.ErrorTable, ErrorFile},
            {m_lists.MainTable, AllFile}};
}

bool ListFiles::hasJournal() const
{
    return QFileInfo::exists(m_journal.path());
}

void ListFiles::recover(const ActivityLog &log,
                        const std::function<void(const QString &)> &beforeSave)
{
    if (!hasJournal())
        return;
    const QList<JournalRecord> records = ProgressJournal::read(m_journal.path());
    if (!records.isEmpty()) {
        replayJournal(records, m_lists, log);
        save(beforeSave);
    }
    m_journal.remove();
}

void ListFiles::save(const std::function<void(const QString &)> &beforeSave)
{
    for (const File &file : inSaveOrder()) {
        if (beforeSave)
            beforeSave(file.name);
        SaveDatabaseFile(file.list, filePath(file.name));
    }
    m_journal.remove();
}

void ListFiles::checkBeforeRun()
{
    for (const File &file : inSaveOrder()) {
        const QString path = filePath(file.name);
        // The same steps as the save, given up before anything is replaced.
        QSaveFile probe(path);
        if (!probe.open(QIODevice::WriteOnly)) {
            throw Error(QStringLiteral("Sending has not started: \"%1\" cannot be written. %2")
                            .arg(QDir::toNativeSeparators(path), probe.errorString()));
        }
        probe.cancelWriting();
    }
    try {
        m_journal.open();
    } catch (const Error &e) {
        throw Error(QStringLiteral("Sending has not started: ") + e.text());
    }
}

QStringList savedStateFileNames()
{
    return {ListFiles::AllFile, ListFiles::SuccessFile, ListFiles::ErrorFile,
            QStringLiteral("body.dat"), settingsFileName()};
}

QStringList restoreUnfinishedSaves(const QString &folder, QStringList &errors)
{
    QStringList restored;
    for (const QString &name : savedStateFileNames()) {
        const QString path = QDir(folder).filePath(name);
        const QString copy = SaveTarget::oldContentPath(path);
        try {
            if (SaveTarget::restoreUnfinished(path)) {
                restored << QStringLiteral("\"%1\" was restored from \"%2\": its last save did "
                                           "not finish")
                                .arg(QDir::toNativeSeparators(path),
                                     QDir::toNativeSeparators(copy));
            }
        } catch (const Error &e) {
            errors << e.text();
        }
    }
    return restored;
}

QStringList removeLeftoverTempFiles(const QString &folder)
{
    QStringList names;
    for (const QString &name : savedStateFileNames())
        names << QRegularExpression::escape(name);
    // QSaveFile names its temporary file after the target with six random letters and
    // digits. A suffix of lower-case letters only or digits only is more likely a copy the
    // user made ("db.sdb.backup", "db.sdb.201201") and is left alone.
    static const QRegularExpression leftover(
        QStringLiteral("^(%1)\\.(?![a-z]{6}$)(?![0-9]{6}$)[A-Za-z0-9]{6}$").arg(names.join(u'|')));
    QStringList removed;
    const QDir dir(folder);
    for (const QFileInfo &entry : dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (entry.isSymLink() || !entry.isFile() || !leftover.match(entry.fileName()).hasMatch())
            continue;
        if (QFile::remove(entry.filePath()))
            removed << entry.fileName();
    }
    return removed;
}

} // namespace pelicast
