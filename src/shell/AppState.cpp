#include "shell/AppState.h"

#include "common/Error.h"
#include "common/Prompts.h"
#include "draft/BodyFile.h"
#include "draft/MessageDraft.h"
#include "recipients/DatabaseFile.h"
#include "shell/DamagedFile.h"
#include "shell/DialogFolderSettings.h"
#include "shell/ServerSettings.h"
#include "shell/SettingsFile.h"
#include "shell/TDataModule1.h"

#include <QDir>
#include <QFileInfo>

#include <exception>

namespace pelicast {

const QString AppState::AllFile = QStringLiteral("db.sdb");
const QString AppState::SuccessFile = QStringLiteral("db_success.sdb");
const QString AppState::ErrorFile = QStringLiteral("db_error.sdb");
const QString AppState::BodyFile = QStringLiteral("body.dat");

AppState::AppState(TDataModule1 &data, Prompts &prompts, const QString &folder)
    : m_data(data), m_prompts(prompts), m_folder(folder)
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

QList<AppState::ListFile> AppState::listFiles() const
{
    return {{m_data.MainTable, AllFile},
            {m_data.SuccessTable, SuccessFile},
            {m_data.ErrorTable, ErrorFile}};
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
    LoadSettings(readPath(settingsFileName()), draft, settings);
    if (m_dialogFolders)
        LoadDialogFolders(readPath(settingsFileName()), *m_dialogFolders);
    for (const ListFile &file : listFiles())
        loadList(file.list, file.name);
    loadBody(draft);

    for (const auto *hook : {&hooks.showLoadedState, &hooks.charsetHandlers,
                             &hooks.pageControl2Change, &hooks.startLogoTimer})
        if (*hook)
            (*hook)();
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
        setAsideAndReport(name, QString::fromUtf8(e.what()));
    }
}

void AppState::loadBody(MessageDraft &draft)
{
    const QString path = readPath(BodyFile);
    if (!QFileInfo::exists(path))
        return;
    try {
        draft.Body = readBodyFile(path);
    } catch (const std::exception &e) {
        setAsideAndReport(BodyFile, QString::fromUtf8(e.what()));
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
        m_saveError = QString::fromUtf8(e.what());
        m_prompts.error(standardErrorText(m_saveError));
        if (m_saveFailed
            && m_prompts.confirmYesNo(quitWithoutSavingText(m_unsaved, m_saveError), Answer::No)) {
            m_closed = true;
            return true;
        }
        m_saveFailed = true;
        return false;
    }

    // Only now that every file is safely written may the lists go.
    for (const ListFile &file : listFiles())
        file.list.CloseList();
    m_closed = true;
    return true;
}

void AppState::saveAll(const MessageDraft &draft, const ServerSettings &settings)
{
    // In the order they are written: a failure leaves the file in hand and those after it.
    m_unsaved.clear();
    for (const ListFile &file : listFiles())
        m_unsaved << filePath(file.name);
    m_unsaved << filePath(BodyFile) << filePath(settingsFileName());

    for (const ListFile &file : listFiles()) {
        makeRoomFor(file.name);
        SaveDatabaseFile(file.list, filePath(file.name));
        m_unsaved.removeFirst();
    }
    makeRoomFor(BodyFile);
    writeBodyFile(filePath(BodyFile), draft.Body);
    m_unsaved.removeFirst();
    SaveSettings(filePath(settingsFileName()), draft, settings);
    if (m_dialogFolders)
        SaveDialogFolders(filePath(settingsFileName()), *m_dialogFolders);
    m_unsaved.removeFirst();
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
