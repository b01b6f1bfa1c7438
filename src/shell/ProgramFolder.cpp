#include "shell/ProgramFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryFile>

namespace pelicast {

QString ProgramFolder::path()
{
    const QString programDir = QCoreApplication::applicationDirPath();
    const QString userDir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (isInstalled(programDir) && !userDir.isEmpty()) {
        QDir().mkpath(userDir); // a failure shows when the first file is written
        return QDir(userDir).absolutePath();
    }
    return choose(programDir, userDir);
}

QString ProgramFolder::installMarker()
{
#ifdef PELICAST_INSTALL_MARKER
    return QStringLiteral(PELICAST_INSTALL_MARKER);
#else
    return QString();
#endif
}

bool ProgramFolder::isInstalled(const QString &programDir)
{
    const QString marker = installMarker();
    return !marker.isEmpty() && !programDir.isEmpty()
           && QFileInfo(QDir(programDir).filePath(marker)).isFile();
}

QString ProgramFolder::choose(const QString &programDir, const QString &fallbackDir)
{
    if (!programDir.isEmpty() && canCreateFilesIn(programDir))
        return QDir(programDir).absolutePath();
    if (!fallbackDir.isEmpty() && QDir().mkpath(fallbackDir) && canCreateFilesIn(fallbackDir))
        return QDir(fallbackDir).absolutePath();
    // Nowhere to write: keep reading the program's own files; a close reports the failure.
    return QDir(programDir).absolutePath();
}

bool ProgramFolder::canCreateFilesIn(const QString &dir)
{
    QTemporaryFile probe(QDir(dir).filePath(QStringLiteral(".pelicast-probe-XXXXXX")));
    return probe.open();
}

} // namespace pelicast
