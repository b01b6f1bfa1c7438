/*
 * Decides which folder the settings, lists and body are read from and saved to. An installed copy,
 * with a marker file beside the program, uses the per-user data folder for both. Otherwise it uses
 * the program folder when a file can be created there, or else the user folder. In that last case,
 * the program folder is still read when only it holds state files, so existing files carry over to
 * the first save. Writability is tested by really creating a temporary file. The two-argument
 * choose picks a single folder in the same order, without the read/write split.
 */
#include "shell/ProgramFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryFile>

namespace pelicast {

ProgramFolder::Folders ProgramFolder::folders()
{
    const QString programDir = QCoreApplication::applicationDirPath();
    const QString userDir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    // An installed copy never probes for writability, and the result of mkpath is ignored.
    if (isInstalled(programDir) && !userDir.isEmpty()) {
        QDir().mkpath(userDir); // a failure shows when the first file is written
        const QString dir = QDir(userDir).absolutePath();
        return {dir, dir};
    }
    // Because of short-circuiting, the user folder is created and probed only when the program
    // folder cannot be written.
    const bool programWritable = !programDir.isEmpty() && canCreateFilesIn(programDir);
    const bool userUsable = !programWritable && !userDir.isEmpty() && QDir().mkpath(userDir)
                            && canCreateFilesIn(userDir);
    return choose(programDir, programWritable, userDir, userUsable);
}

ProgramFolder::Folders ProgramFolder::choose(const QString &programDir, bool programWritable,
                                             const QString &fallbackDir, bool fallbackUsable)
{
    const QString program = QDir(programDir).absolutePath();
    if (programWritable || !fallbackUsable) // nowhere else: a close reports the failure
        return {program, program};
    const QString fallback = QDir(fallbackDir).absolutePath();
    // Example: the program folder holds db.sdb and the user folder holds nothing, so reads come
    // from the program folder and saves go to the user folder; once a save puts a state file
    // there, later starts read from it too.
    if (!holdsState(fallback) && holdsState(program))
        return {program, fallback};
    return {fallback, fallback};
}

bool ProgramFolder::holdsState(const QString &dir)
{
    const QDir d(dir);
    for (const char *name : {"Pelicast.ini", "db.sdb", "db_success.sdb", "db_error.sdb",
                             "body.dat"})
        if (QFileInfo::exists(d.filePath(QLatin1String(name))))
            return true;
    return false;
}

QString ProgramFolder::readElsewhereText(const Folders &folders)
{
    return QStringLiteral("The program folder \"%1\" cannot be written to.\n\n"
                          "The lists, the message and the settings are read from there "
                          "this time and saved to \"%2\", where they are read from then on.")
        .arg(QDir::toNativeSeparators(folders.read), QDir::toNativeSeparators(folders.write));
}

QString ProgramFolder::installMarker()
{
#ifdef PELICAST_INSTALL_MARKER
    // This is a build-time value; without it, isInstalled is always false.
    return QStringLiteral(PELICAST_INSTALL_MARKER);
#else
    return QString();
#endif
}

bool ProgramFolder::isInstalled(const QString &programDir)
{
    const QString marker = installMarker();
    // The marker must be a regular file; a folder of that name does not count.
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
    // QTemporaryFile fills the XXXXXX with random characters, so probes do not clash; the file is
    // removed when the probe is destroyed.
    QTemporaryFile probe(QDir(dir).filePath(QStringLiteral(".pelicast-probe-XXXXXX")));
    return probe.open();
}

} // namespace pelicast
