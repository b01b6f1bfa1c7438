/*
 * Moves the dialogs' remembered folders between DialogFolders and the [Folders] section of the
 * settings file, one key per kept file kind.
 */
#include "shell/DialogFolderSettings.h"

#include "common/DialogFolders.h"
#include "common/Error.h"
#include "shell/IniFile.h"

#include <QFileInfo>

namespace pelicast {

namespace {
const QString foldersSection = QStringLiteral("Folders");
} // namespace

void LoadDialogFolders(const QString &path, DialogFolders &folders)
{
    IniFile ini;
    // A failed load leaves an empty profile, so every kind then gets the empty default.
    ini.load(path);
    for (FileKind kind : DialogFolders::Kept)
        folders.setFolder(kind, ini.readString(foldersSection, DialogFolders::key(kind), {}));
}

void SaveDialogFolders(const QString &path, const DialogFolders &folders)
{
    if (folders.isEmpty())
        return;
    IniFile ini;
    // Reading first keeps the file's other lines; an existing file that cannot be read is not
    // replaced.
    if (!ini.load(path))
        throw Error(
            QStringLiteral("Unable to write to %1").arg(QFileInfo(path).absoluteFilePath()));
    for (FileKind kind : DialogFolders::Kept)
        if (!folders.folder(kind).isEmpty())
            ini.writeString(foldersSection, DialogFolders::key(kind), folders.folder(kind));
    ini.save(path);
}

} // namespace pelicast
