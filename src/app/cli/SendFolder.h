#pragma once

#include "delivery/ServerSettings.h"
#include "draft/MessageDraft.h"
#include "recipients/RecipientLists.h"
#include "shell/FolderLock.h"
#include "shell/ListFiles.h"

#include <QString>


namespace pelicast::cli {

// A folder of the window's state, as `send` works on it: the settings file, the three
// lists ("db.sdb", "db_success.sdb", "db_error.sdb") and the body ("body.dat"). Files that
// do not exist leave their part empty (the settings at their defaults), as at the window's
// start. Only the lists are written back; the draft and the settings are read only.
// Beside the lists lives the send run's journal (see ListFiles).
class SendFolder
{
public:
    explicit SendFolder(const QString &dir);

    // Takes the folder for this command before anything is read: it must exist, and no
    // window or other command may hold it (the lock lasts as long as this object). What
    // killed saves left behind is removed, and a save in place that a kill cut short is put
    // back, a line on standard error saying so. Returns the failure's text; empty once the
    // folder is this command's.
    QString take();
    // Throws pelicast::Error, its text prefixed with the file it concerns.
    void load();
    // Writes the three lists (each through a temporary file), Success and Error before
    // All, then removes the journal; stops at the first failure and throws it, the journal
    // kept.
    void saveLists();

    QString filePath(const QString &name) const;

    QString dir;
    MessageDraft draft;
    ServerSettings settings;
    RecipientLists lists;
    ListFiles files{lists, dir};

private:
    FolderLock m_lock{dir};
};

} // namespace pelicast::cli
