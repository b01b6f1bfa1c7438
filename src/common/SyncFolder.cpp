/*
 * Opens a folder as a read-only directory and fsyncs it, then closes it while keeping the fsync's
 * errno for the caller.
 */
#include "common/SyncFolder.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace pelicast {

bool syncFolder(const QString &folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(),
                          O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0 || errno == EINVAL;
    // Saved here because close() may overwrite errno.
    const int error = errno;
    ::close(fd);
    errno = error;
    return synced;
}

bool syncFolderOf(const QString &path)
{
    return syncFolder(QFileInfo(path).absolutePath());
}

} // namespace pelicast
