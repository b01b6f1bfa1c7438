#include "shell/AppState.h"

#include "common/Error.h"
#include "common/Prompts.h"
#include "delivery/ActivityLog.h"
#include "delivery/ServerSettings.h"
#include "draft/BodyFile.h"
#include "draft/MessageDraft.h"
#include "recipients/DatabaseFile.h"
#include "recipients/RecipientLists.h"
#include "shell/DamagedFile.h"
#include "shell/DialogFolderSettings.h"
#include "shell/SettingsFile.h"

#include <QDir>
#include <QFileInfo>

#include <exception>

namespace pelicast {

// Spelled out: the order in which the constants of two files are made is not defined.
const QString AppState::AllFile = QStringLiteral("db.sdb");
const QString AppState::SuccessFile = QStringLiteral("db_success.sdb");
const QString AppState::ErrorFile = QStringLiteral("db_error.sdb");
const QString AppState::BodyFile = QStringLiteral("body.dat");

AppState::AppState(RecipientLists &lists, const ActivityLog &log, Prompts &prompts,
                   const QString &folder)
    : m_lists(lists), m_log(log), m_prompts(prompts), m_folder(folder), m_listFiles(lists, folder)
{
}

QString AppState::filePath(const QString &name) const
{
    return QDir(m_folder).filePath(name);
}

QString AppState::readPath(const QString &name) const
{
    return m_readFolder.isEmpty() ? filePath(name) : QDir(m_readFolder).filePath(name);
}

QString AppState::quitWithoutSavingText(const QStringList &unsaved, const QString &reason)
{
    QStringList paths;
    for (const QString &path : unsaved)
        paths << QDir::toNativeSeparators(path);
    return QStringLiteral("These files could not be saved:\n%1\n\n%2\n\n"
                          "Quit without saving them?")
        .arg(paths.join(u'\n'), standardErrorText(reason));
}

// --- start-up --------------------------------------------------------------------------

void AppState::startUp(MessageDraft &draft, ServerSettings &settings, const StartUpHooks &hooks)
{
    removeLeftoverTempFiles(m_folder);
    restoreUnfinished();
    LoadSettings(readPath(settingsFileName()), draft, settings);
    if (m_dialogFolders)
        LoadDialogFolders(readPath(settingsFileName()), *m_dialogFolders);
    for (const ListFiles::File &file : m_listFiles.files())
        loadList(file.list, file.name);
    loadBody(draft);
    try {
        const QString setAside =
            m_listFiles.recover(m_log, [this](const QString &name) { makeRoomFor(name); });
        if (!setAside.isEmpty())
            m_prompts.message(setAside);
    } catch (const std::exception &e) {
        // The journal stays for the close's save, or the next start, to complete.
        m_prompts.error(standardErrorText(errorText(e)));
    }
    try {
        m_dailyLimit.loadSentLog(m_listFiles.sentLog().path());
    } catch (const std::exception &e) {
        m_log.AddLog(QStringLiteral("The daily limit counts from now: ") + errorText(e));
    }

    for (const auto *hook : {&hooks.showLoadedState, &hooks.charsetHandlers,
                             &hooks.listTabChanged, &hooks.startLogoTimer})
        if (*hook)
            (*hook)();
}

// A save in place that a kill cut short left the old content beside the file: it goes back
// before anything is read, and the log says so.
void AppState::restoreUnfinished()
{
    QStringList errors;
    const QString folder = m_readFolder.isEmpty() ? m_folder : m_readFolder;
    for (const QString &line : restoreUnfinishedSaves(folder, errors))
        m_log.AddLog(line);
    for (const QString &error : errors)
        m_prompts.error(standardErrorText(error));
}

void AppState::loadList(RecipientList &list, const QString &name)
{
    list.OpenList();
    const QString path = readPath(name);
    if (!QFileInfo::exists(path))
        return;
    try {
        LoadDatabaseFile(list, path);
    } catch (const std::exception &e) {
        // The list keeps what was read before the failure.
        setAsideAndReport(name, errorText(e));
    }
}

void AppState::loadBody(MessageDraft &draft)
{
    const QString path = readPath(BodyFile);
    draft.BodyFolder = QFileInfo(path).absolutePath();
    if (!QFileInfo::exists(path))
        return;
    try {
        draft.Body = readBodyFile(path);
    } catch (const std::exception &e) {
        setAsideAndReport(BodyFile, errorText(e));
    }
}

void AppState::setAsideAndReport(const QString &name, const QString &error)
{
    const QString path = readPath(name);
    const QString keptAs = DamagedFile::setAside(path);
    if (keptAs.isEmpty())
        m_notSetAside.insert(name);
    m_prompts.error(DamagedFile::errorText(error, path, keptAs));
}

// --- shutdown --------------------------------------------------------------------------

bool AppState::closeQuery(const MessageDraft &draft, const ServerSettings &settings)
{
    if (m_closed)
        return true; // everything was written and the lists are closed: nothing to redo
    try {
        saveAll(draft, settings);
    } catch (const std::exception &e) {
        m_saveError = errorText(e);
        m_prompts.error(standardErrorText(m_saveError));
        if (m_saveFailed
            && m_prompts.confirmYesNo(quitWithoutSavingText(pathsInSaveOrder().mid(m_written), m_saveError), Answer::No)) {
            m_closed = true;
            return true;
        }
        m_saveFailed = true;
        return false;
    }

    // Only now that every file is safely written may the lists go.
    for (const ListFiles::File &file : m_listFiles.files())
        file.list.CloseList();
    m_closed = true;
    return true;
}

QStringList AppState::pathsInSaveOrder() const
{
    QStringList paths;
    for (const ListFiles::File &file : m_listFiles.inSaveOrder())
        paths << filePath(file.name);
    return paths << filePath(BodyFile) << filePath(settingsFileName());
}

void AppState::saveAll(const MessageDraft &draft, const ServerSettings &settings)
{
    // A failure leaves unsaved the file in hand and those after it.
    const QStringList paths = pathsInSaveOrder();
    m_written = 0;
    m_listFiles.save([&](const QString &name) {
        m_written = paths.indexOf(filePath(name));
        makeRoomFor(name);
    });
    m_written = paths.indexOf(filePath(BodyFile));
    makeRoomFor(BodyFile);
    writeBodyFile(filePath(BodyFile), draft.Body);
    m_written = paths.indexOf(filePath(settingsFileName()));
    SaveSettings(filePath(settingsFileName()), draft, settings);
    if (m_dialogFolders)
        SaveDialogFolders(filePath(settingsFileName()), *m_dialogFolders);
    m_written = paths.size();
}

// A damaged file that could not be moved aside at start-up is never replaced: it is moved
// now, or the close stops here.
void AppState::makeRoomFor(const QString &name)
{
    if (!m_notSetAside.contains(name))
        return;
    const QString path = filePath(name);
    if (QFileInfo::exists(path) && DamagedFile::setAside(path).isEmpty())
        throw Error(QStringLiteral("\"%1\" could not be read at start and cannot be moved "
                                   "aside; it is not replaced")
                        .arg(QDir::toNativeSeparators(path)));
    m_notSetAside.remove(name);
}

} // namespace pelicast
