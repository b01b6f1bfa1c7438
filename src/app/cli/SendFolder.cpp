#include "SendFolder.h"

#include "Console.h"

#include "common/Error.h"
#include "draft/BodyFile.h"
#include "recipients/DatabaseFile.h"
#include "shell/SettingsFile.h"

#include <QDir>
#include <QFileInfo>

namespace pelicast::cli {

namespace {

const QString bodyFile = QStringLiteral("body.dat");

// The file's own error, said of the file: a state folder holds several.
template<typename F> void aboutFile(const QString &path, F &&operation)
{
    try {
        operation();
    } catch (const Error &e) {
        throw Error(QDir::toNativeSeparators(path) + QStringLiteral(": ") + e.text());
    }
}

} // namespace

SendFolder::SendFolder(const QString &folder) : dir(QDir(folder).absolutePath())
{
}

QString SendFolder::take()
{
    if (!QFileInfo(dir).isDir())
        return QStringLiteral("Folder not found: \"%1\"").arg(QDir::toNativeSeparators(dir));
    switch (m_lock.tryLock()) {
    case FolderLock::Result::Locked:
        break;
    case FolderLock::Result::HeldByOther:
        return FolderLock::heldByOtherText(dir, m_lock.holder());
    case FolderLock::Result::Unavailable:
        // Without the lock the command could not keep the window off its lists, and a
        // folder without a lock file will not take the lists written back either.
        return m_lock.unavailableText();
    }
    removeLeftoverTempFiles(dir);
    QStringList errors;
    for (const QString &line : restoreUnfinishedSaves(dir, errors))
        Console::instance().err(line);
    return errors.value(0);
}

QString SendFolder::filePath(const QString &name) const
{
    return QDir(dir).filePath(name);
}

void SendFolder::load()
{
    LoadSettings(filePath(settingsFileName()), draft, settings);
    lists.openAll();
    for (const ListFiles::File &file : files.files()) {
        const QString path = filePath(file.name);
        if (QFileInfo::exists(path))
            aboutFile(path, [&] { LoadDatabaseFile(file.list, path); });
    }
    const QString body = filePath(bodyFile);
    draft.BodyFolder = QFileInfo(body).absolutePath();
    if (QFileInfo::exists(body))
        aboutFile(body, [&] { draft.Body = readBodyFile(body); });
}

void SendFolder::saveLists()
{
    QString current;
    try {
        files.save([&](const QString &name) { current = filePath(name); });
    } catch (const Error &e) {
        throw Error(QDir::toNativeSeparators(current) + QStringLiteral(": ") + e.text());
    }
}

} // namespace pelicast::cli
