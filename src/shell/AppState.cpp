#include "shell/AppState.h"

#include "common/Error.h"
#include "common/Prompts.h"
#include "draft/BodyFile.h"
#include "draft/MessageDraft.h"
#include "recipients/DatabaseFile.h"
#include "shell/DamagedFile.h"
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

QList<AppState::ListFile> AppState::listFiles() const
{
    return {{m_data.MainTable, AllFile},
            {m_data.SuccessTable, SuccessFile},
            {m_data.ErrorTable, ErrorFile}};
}

QString AppState::quitWithoutSavingText()
{
    return QStringLiteral("The lists, the message or the settings could not be saved.\n\n"
                          "Quit without saving them?");
}

// --- start-up --------------------------------------------------------------------------

void AppState::startUp(MessageDraft &draft, ServerSettings &settings, const StartUpHooks &hooks)
{
    LoadSettings(filePath(settingsFileName()), draft, settings);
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
    const QString path = filePath(name);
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
    const QString path = filePath(BodyFile);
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
    const QString path = filePath(name);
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
        m_prompts.error(standardErrorText(errorText(e)));
        if (m_saveFailed && m_prompts.confirmYesNo(quitWithoutSavingText())) {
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
    for (const ListFile &file : listFiles()) {
        makeRoomFor(file.name);
        SaveDatabaseFile(file.list, filePath(file.name));
    }
    makeRoomFor(BodyFile);
    writeBodyFile(filePath(BodyFile), draft.Body);
    SaveSettings(filePath(settingsFileName()), draft, settings);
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
