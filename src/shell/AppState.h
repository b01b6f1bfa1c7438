#pragma once

#include "delivery/DailyLimit.h"
#include "shell/ListFiles.h"

#include <QList>
#include <QSet>
#include <QString>

#include <functional>

namespace pelicast {

class ActivityLog;
class DialogFolders;
class Prompts;
class RecipientList;
struct RecipientLists;
struct MessageDraft;
struct ServerSettings;

// The window's own steps of start-up, run after the settings, the lists and the body have
// been loaded, in this order. Any of them may be left empty.
struct StartUpHooks
{
    std::function<void()> showLoadedState;    // fill the controls from the draft and settings
    std::function<void()> charsetHandlers;    // setCharsetFromTable, setCharsetIndex, setCustomCharset
    std::function<void()> listTabChanged;     // enabling of the list commands, count label
    std::function<void()> startLogoTimer;     // LogoCloseTimer, one tick after 1000 ms
};

// The program's state between two runs: the settings file, the three lists and the body,
// read when the main window is created and written when it closes, all in one folder.
//
// Start-up goes on past a state file that cannot be read: the file is moved aside (see
// DamagedFile) so that the next close cannot overwrite the only copy, the error box says
// where it went, and what was read before the failure stays in the list.
//
// Start-up first removes what killed saves left behind (removeLeftoverTempFiles), puts back
// the old content of a hard-linked file whose save in place was cut short (a log line names
// it; see restoreUnfinishedSaves) and, once
// the lists are read, completes a run that ended without its lists being saved: its
// journal is replayed onto them and they are saved (see ListFiles). A journal written for
// other lists is kept aside instead, and a message box says so.
//
// A close writes every file (each replaced as a whole, never half-written; the lists
// Success and Error before All, the journal removed only once all three are written) and
// only then closes the lists. When a write fails, the error is shown and the window stays open with
// everything intact; the next close tries again and, should that fail too, asks once
// whether to quit without saving. A close while a send run or an import is active is the
// window's to defer: it comes here only once the command has ended.
class AppState
{
public:
    static const QString AllFile;     // "db.sdb"
    static const QString SuccessFile; // "db_success.sdb"
    static const QString ErrorFile;   // "db_error.sdb"
    static const QString BodyFile;    // "body.dat"

    // folder: where the files live (ProgramFolder::path() in the program).
    // log: where the replay of a journal says what it moved.
    AppState(RecipientLists &lists, const ActivityLog &log, Prompts &prompts,
             const QString &folder);

    QString folder() const { return m_folder; }
    QString filePath(const QString &name) const;
    // Start-up reads the state from folder instead (see ProgramFolder::Folders); a close
    // still writes it to folder().
    void setReadFolder(const QString &folder) { m_readFolder = folder; }
    // The file dialogs' last folders, read with the settings and written back with them.
    void setDialogFolders(DialogFolders *folders) { m_dialogFolders = folders; }

    // Start-up, when the window is created: the settings, the three lists (each only when
    // its file exists), the body, then the window's hooks. Load errors are shown through
    // Prompts::error and do not stop start-up.
    void startUp(MessageDraft &draft, ServerSettings &settings, const StartUpHooks &hooks = {});

    // The send run's journal, beside the lists.
    ProgressJournal &journal() { return m_listFiles.journal(); }
    // The messages of the last 24 hours, from the sent log at start-up on.
    DailyLimit &dailyLimit() { return m_dailyLimit; }
    // Before a run: throws pelicast::Error when a list file or the journal cannot be
    // written (the journal is then open).
    void checkBeforeRun() { m_listFiles.checkBeforeRun(); }

    // At every close of the window, once nothing runs any more: writes the state and says
    // whether the window may close. Asks nothing unless a save has already failed once.
    bool closeQuery(const MessageDraft &draft, const ServerSettings &settings);

    // The question asked at a close after a failed save: the files left unsaved (full
    // paths, the failed one first) and why the first could not be written.
    static QString quitWithoutSavingText(const QStringList &unsaved, const QString &reason);

private:
    QString readPath(const QString &name) const;
    void restoreUnfinished();
    void loadList(RecipientList &list, const QString &name);
    void loadBody(MessageDraft &draft);
    void setAsideAndReport(const QString &name, const QString &error);
    void saveAll(const MessageDraft &draft, const ServerSettings &settings);
    QStringList pathsInSaveOrder() const;
    void makeRoomFor(const QString &name);

    RecipientLists &m_lists;
    const ActivityLog &m_log;
    Prompts &m_prompts;
    QString m_folder;
    ListFiles m_listFiles;
    DailyLimit m_dailyLimit;
    QString m_readFolder; // empty: m_folder
    DialogFolders *m_dialogFolders = nullptr;
    QSet<QString> m_notSetAside; // damaged files still under their own name
    bool m_saveFailed = false;
    qsizetype m_written = 0; // of pathsInSaveOrder(), by the last save
    QString m_saveError;
    bool m_closed = false;
};

} // namespace pelicast
