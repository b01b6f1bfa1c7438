#pragma once

#include "draft/MessageDraft.h"
#include "mailing/ServerSettings.h"
#include "recipients/RecipientLists.h"

#include <QString>

#include <array>
#include <utility>

namespace pelicast::cli {

// A folder of the window's state, as `send` works on it: the settings file, the three
// lists ("db.sdb", "db_success.sdb", "db_error.sdb") and the body ("body.dat"). Files that
// do not exist leave their part empty (the settings at their defaults), as at the window's
// start. Only the lists are written back; the draft and the settings are read only.
class SendFolder
{
public:
    explicit SendFolder(const QString &dir);

    // Throws pelicast::Error, its text prefixed with the file it concerns.
    void load();
    // Writes all three lists (each through a temporary file), also when one fails; throws
    // the first failure.
    void saveLists();

    QString filePath(const QString &name) const;
    // Each list with its file name.
    std::array<std::pair<RecipientList *, QString>, 3> listFiles();

    QString dir;
    MessageDraft draft;
    ServerSettings settings;
    RecipientLists lists;
};

} // namespace pelicast::cli
