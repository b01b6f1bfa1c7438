#pragma once

#include <QString>

namespace pelicast {

// Puts a folder's entries on the disk (fsync of the folder): a file created, renamed over
// another or removed there is only sure to survive a power cut once its folder is synced.
// False, with errno set, when it cannot be (a file system that does not sync folders says
// EINVAL, which counts as done).
bool syncFolder(const QString &folder);

// The folder of a path, synced.
bool syncFolderOf(const QString &path);

} // namespace pelicast
