#pragma once

#include "delivery/JournalReplay.h"
#include "delivery/ProgressJournal.h"
#include "delivery/SentLog.h"

#include <QList>
#include <QString>

#include <functional>

namespace pelicast {

class ActivityLog;
class RecipientList;
struct RecipientLists;

// The three list files of a state folder ("db.sdb", "db_success.sdb", "db_error.sdb") and
// the send run's journal beside them, shared by the window and the command line.
//
// The lists are written Success and Error first, All last: a run moves addresses out of
// All, so a save cut short after any file leaves each moved address in All or in two
// lists, never in none, and the journal, which goes only once all three are written,
// sorts it out at the next start.
class ListFiles
{
public:
    struct File
    {
        RecipientList &list;
        QString name;
    };

    static const QString AllFile;     // "db.sdb"
    static const QString SuccessFile; // "db_success.sdb"
    static const QString ErrorFile;   // "db_error.sdb"

    ListFiles(RecipientLists &lists, const QString &folder);

    QString filePath(const QString &name) const;
    // All, Success, Error: the order they are read in.
    QList<File> files() const;
    // Success, Error, All.
    QList<File> inSaveOrder() const;

    ProgressJournal &journal() { return m_journal; }
    bool hasJournal() const;
    // What was sent, beside the lists: each save adds the messages its journal saw sent.
    SentLog &sentLog() { return m_sentLog; }

    // Called once the lists are loaded. Replays a journal left by a run that did not end
    // with its lists saved, saves the lists and removes the journal; nothing when there is
    // none. The journal stays when the save fails (its error is thrown), so that the next
    // start tries again. A journal written against other lists than these (replaced since)
    // is not replayed: it is renamed "db.journal.unmatched-<date>-<time>" and the returned
    // text says so (empty otherwise). Throws, touching nothing, when the journal is not a
    // plain file, cannot be read, cannot be moved aside, or cannot be removed once applied.
    QString recover(const ActivityLog &log,
                    const std::function<void(const QString &)> &beforeSave = {});
    // The dry run's look: the journal replayed onto the lists in memory when it belongs to
    // them, nothing saved, moved or removed; the text says when it does not belong.
    QString replayWithoutSaving(const ActivityLog &log);

    // Writes the lists in their save order, stopping at the first failure (thrown), then
    // removes the journal. beforeSave runs before each file is written. The journal hears
    // of the save before and after (see JournalOutcomes), so that a save cut short still
    // matches it. A journal that cannot be removed afterwards is marked done and left for
    // the next start to report. The messages the journal saw sent go to the sent log once
    // the lists are written; a sent log that cannot be written costs no save.
    void save(const std::function<void(const QString &name)> &beforeSave = {});

    // Before a run: each list file can be replaced and the journal can be written (it is
    // opened). Throws pelicast::Error saying which file cannot, before anything is sent.
    void checkBeforeRun();

private:
    QString setAside(const JournalOutcomes &outcomes);
    void removeAppliedJournal();
    void addToSentLog();

    RecipientLists &m_lists;
    QString m_folder;
    ProgressJournal m_journal;
    SentLog m_sentLog;
};

// The state files whose saves leave a temporary file behind when the program is killed
// in the middle (the lists, the body, the settings).
QStringList savedStateFileNames();

// Removes the temporary files that killed saves of the state files left in folder: only
// names a save creates, "<state file>.<six letters and digits>". Returns the names removed.
QStringList removeLeftoverTempFiles(const QString &folder);

// Puts back the old content of each state file in folder whose write in place (a hard-linked
// file) did not finish, from the copy the write kept beside it (see SaveTarget). Returns a
// line for each file restored, naming it; a copy that cannot be put back adds its error to
// errors and stays.
QStringList restoreUnfinishedSaves(const QString &folder, QStringList &errors);

} // namespace pelicast
