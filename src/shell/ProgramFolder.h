#pragma once

#include <QString>

namespace pelicast {

// The folder of the settings and state files: the folder of the running program file, never
// the working directory. An installed program (see isInstalled) uses the user's own data
// folder instead, and so does a program whose folder it may not write to, so that it can
// still save its state and close.
class ProgramFolder
{
public:
    // The folder for this run (created when it is the user's data folder).
    static QString path();

    // Whether the program in programDir was installed (cmake --install, the package): the
    // installation leaves a marker file at a fixed place relative to its program folder.
    // Decided by the marker rather than by whether the folder can be written: root may
    // write to /usr/bin, yet each user's state belongs in that user's folder. A program
    // run from its build folder, or copied to a folder of its own, has no marker.
    static bool isInstalled(const QString &programDir);
    // The marker's path relative to the program folder; empty when the build knows of no
    // installation.
    static QString installMarker();

    // programDir when files can be created in it, otherwise fallbackDir (created if needed);
    // programDir again when neither can be written.
    static QString choose(const QString &programDir, const QString &fallbackDir);

    // Whether a new file can be created in dir (tried for real, so read-only mounts and
    // access rules all count, for root too).
    static bool canCreateFilesIn(const QString &dir);
};

} // namespace pelicast
