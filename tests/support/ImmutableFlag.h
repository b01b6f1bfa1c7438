#pragma once

#include <QFile>
#include <QString>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace pelicast::test {

// The immutable flag: the one thing that keeps even root from removing, renaming or adding
// a file (set on a folder: any file in it). False where the file system or the user's
// rights do not allow it; a test then skips.
inline bool setImmutable(const QString &path, bool on)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK);
    if (fd < 0)
        return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return done;
}

// Clears the flag again when the test ends, whichever way.
struct ImmutableWhileInScope
{
    QString path;
    bool set = false;
    explicit ImmutableWhileInScope(QString p) : path(std::move(p)), set(setImmutable(path, true)) {}
    ~ImmutableWhileInScope()
    {
        if (set)
            setImmutable(path, false);
    }
};

} // namespace pelicast::test
