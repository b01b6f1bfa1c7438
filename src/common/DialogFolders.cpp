/*
 * Keeps the last folder chosen for each kept kind of file in a map; `Other` and empty folders are
 * never stored, so `folder` gives empty for them.
 */
#include "common/DialogFolders.h"

#include <QFileInfo>

namespace pelicast {

void DialogFolders::setFolder(FileKind kind, const QString &folder)
{
    if (kind == FileKind::Other || folder.isEmpty())
        return;
    m_folders.insert(kind, folder);
}

void DialogFolders::remember(FileKind kind, const QString &chosenFile)
{
    // The chosen file's absolute folder is stored, e.g. "docs/a.csv" gives the current folder plus
    // "/docs".
    setFolder(kind, QFileInfo(chosenFile).absolutePath());
}

QString DialogFolders::key(FileKind kind)
{
    switch (kind) {
    case FileKind::Lists: return QStringLiteral("Lists");
    case FileKind::AddressTexts: return QStringLiteral("AddressTexts");
    case FileKind::Bodies: return QStringLiteral("Bodies");
    case FileKind::Attachments: return QStringLiteral("Attachments");
    case FileKind::Other: break;
    }
    // Reached for `Other` only.
    return QString();
}

} // namespace pelicast
