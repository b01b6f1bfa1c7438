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
    // Where the state is read from and written to. They differ in one case only: the
    // program's folder holds the state of earlier runs but cannot be written, and the
    // user's data folder holds none yet. The state is then read from the program's folder
    // and saved to the user's; from the next start on, both are the user's.
    struct Folders
    {
        QString read;
        QString write;
        bool differ() const { return read != write; }
    };

    // The folders for this run (the user's data folder is created when used).
    static Folders folders();
    // The folder the state is written to in this run.
    static QString path() { return folders().write; }

    // The decision of folders(), from what was found: whether programDir takes new files
    // and whether fallbackDir exists (or could be made) and takes them.
    static Folders choose(const QString &programDir, bool programWritable,
                          const QString &fallbackDir, bool fallbackUsable);
    // Whether dir holds any of the program's state files.
    static bool holdsState(const QString &dir);
    // Said once at start-up when the folders differ.
    static QString readElsewhereText(const Folders &folders);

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
