#include "shell/ListFiles.h"

#include "common/Error.h"
#include "common/SaveTarget.h"
#include "recipients/DatabaseFile.h"
#include "recipients/RecipientLists.h"
#include "shell/SettingsFile.h"

#include "common/SyncFolder.h"
#include "common/LogCategories.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace pelicast {

const QString ListFiles::AllFile = QStringLiteral("db.sdb");
const QString ListFiles::SuccessFile = QStringLiteral("db_success.sdb");
const QString ListFiles::ErrorFile = QStringLiteral("db_error.sdb");

ListFiles::ListFiles(RecipientLists &lists, const QString &folder)
    : m_lists(lists), m_folder(folder),
      m_journal(QDir(folder).filePath(ProgressJournal::fileName())),
      m_sentLog(QDir(folder).filePath(SentLog::fileName()))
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
    return ProgressJournal::exists(m_journal.path());
}

QString ListFiles::recover(const ActivityLog &log,
                           const std::function<void(const QString &)> &beforeSave)
{
    // What is saved now is what a new journal belongs to.
    m_journal.setHeader(listsPrint(m_lists));
    if (!hasJournal())
        return {};
    const JournalOutcomes outcomes(ProgressJournal::read(m_journal.path()));
    if (!outcomes.records.isEmpty()) {
        if (!outcomes.belongsTo(listsPrint(m_lists)))
            return setAside(outcomes);
        replayJournal(outcomes.records, m_lists, log);
        save(beforeSave);
    }
    removeAppliedJournal();
    return {};
}

QString ListFiles::replayWithoutSaving(const ActivityLog &log)
{
    if (!hasJournal())
        return {};
    const JournalOutcomes outcomes(ProgressJournal::read(m_journal.path()));
    if (!outcomes.belongsTo(listsPrint(m_lists))) {
        return QStringLiteral("The journal \"%1\" of an interrupted run was written for other "
                              "lists than those now in \"%2\" (%3). It is not applied.")
            .arg(QDir::toNativeSeparators(m_journal.path()), QDir::toNativeSeparators(m_folder),
                 outcomes.differences(listsPrint(m_lists)));
    }
    replayJournal(outcomes.records, m_lists, log);
    return {};
}

// Lists replaced while the journal waited (another list copied in, a backup restored):
// its outcomes say nothing true of them, and moving their addresses would put people in
// Success who were never sent to. It is kept for the user to look at.
QString ListFiles::setAside(const JournalOutcomes &outcomes)
{
    const QString differences = outcomes.differences(listsPrint(m_lists));
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString aside = m_journal.path() + QStringLiteral(".unmatched-") + stamp;
    for (int n = 2; ProgressJournal::exists(aside); ++n)
        aside = m_journal.path() + QStringLiteral(".unmatched-%1-%2").arg(stamp).arg(n);
    const QString journal = QDir::toNativeSeparators(m_journal.path());
    const QString lists = QStringLiteral("The journal \"%1\" of an interrupted run was written "
                                         "for other lists than those now in \"%2\" (%3).")
                              .arg(journal, QDir::toNativeSeparators(m_folder), differences);
    // No QFile::rename: it copies where it cannot rename, and a copy would leave the journal.
    if (std::rename(QFile::encodeName(m_journal.path()).constData(),
                    QFile::encodeName(aside).constData()) != 0) {
        throw Error(lists + QStringLiteral(" It cannot be moved aside: %1. It is not applied; "
                                           "move it out of the folder.")
                                .arg(QString::fromLocal8Bit(std::strerror(errno))));
    }
    syncFolder(m_folder);
    return lists + QStringLiteral(" It was not applied to them, so nobody was moved; it is kept "
                                  "as \"%1\".")
                       .arg(QDir::toNativeSeparators(aside));
}

// Replayed again at the next start, an applied journal would undo whatever the user has
// moved since; so the start goes no further while it is there.
void ListFiles::removeAppliedJournal()
{
    if (m_journal.remove())
        return;
    throw Error(QStringLiteral("The journal \"%1\" of an interrupted run has been applied to the "
                               "lists but cannot be removed: %2. Remove it before the next start.")
                    .arg(QDir::toNativeSeparators(m_journal.path()), m_journal.removeError()));
}

void ListFiles::save(const std::function<void(const QString &)> &beforeSave)
{
    const ListsPrint print = listsPrint(m_lists);
    const QString journal = m_journal.path();
    // Only a journal a run wrote; anything else under its name is left alone.
    const bool journalled = hasJournal() && ProgressJournal::notPlainFileText(journal).isEmpty();
    if (journalled) {
        // Should this fail (a full disk), the lists are still better saved than not; a
        // save then cut short sets the journal aside at the next start.
        try {
            m_journal.open();
        } catch (const Error &) {
        }
        m_journal.record({JournalRecord::Kind::Saving, {}, {}, print});
        m_journal.sync();
    }
    for (const File &file : inSaveOrder()) {
        if (beforeSave)
            beforeSave(file.name);
        SaveDatabaseFile(file.list, filePath(file.name));
    }
    m_journal.setHeader(print);
    if (journalled) {
        addToSentLog();
        // Done: nothing in it is replayed again, even should it stay.
        m_journal.record({JournalRecord::Kind::Lists, {}, {}, print});
        m_journal.sync();
        m_journal.remove();
    }
}

// Before the journal says the lists are saved: a kill in between adds these again at the
// next start rather than lose them.
void ListFiles::addToSentLog()
{
    try {
        m_sentLog.appendFromJournal(m_journal.path());
    } catch (const Error &e) {
        qCWarning(lcFiles).noquote() << e.text();
    }
}

void ListFiles::checkBeforeRun()
{
    if (const QString why = ProgressJournal::notPlainFileText(m_journal.path()); !why.isEmpty())
        throw Error(QStringLiteral("Sending has not started: ") + why);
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
