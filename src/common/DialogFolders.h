#pragma once

#include "common/Prompts.h"

#include <QMap>
#include <QString>

namespace pelicast {

// The folder each kind of file was last chosen in, so that the next dialog for that kind
// opens there. Kept in the settings file between runs.
class DialogFolders
{
public:
    // Empty when none is known yet (the dialog then opens where it likes).
    QString folder(FileKind kind) const { return m_folders.value(kind); }
    void setFolder(FileKind kind, const QString &folder);
    // The folder of a file just chosen in a dialog of that kind.
    void remember(FileKind kind, const QString &chosenFile);
    bool isEmpty() const { return m_folders.isEmpty(); }

    // The settings file's key of each kind; empty for Other, which is not kept.
    static QString key(FileKind kind);
    static constexpr FileKind Kept[] = {FileKind::Lists, FileKind::AddressTexts,
                                        FileKind::Bodies, FileKind::Attachments};

private:
    QMap<FileKind, QString> m_folders;
};

} // namespace pelicast
