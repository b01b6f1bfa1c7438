/*
 * Builds the table of every file-dialog spec once and returns that same const instance on every
 * call. The two database dialogs share one filter and the "sdb" suffix. Import and export are
 * copies of the message Open and Save specs that differ only in their FileKind, so each of them
 * remembers its own folder.
 */
#include "common/FileDialogs.h"

namespace pelicast {

const FileDialogs &fileDialogs()
{
    // A function-local static set up by a lambda runs on the first call only, and C++ makes that
    // initialisation thread-safe.
    static const FileDialogs dialogs = [] {
        const QString databaseFilter = QStringLiteral("Pelicast DataBase|*.sdb|All Files|*.*");
        FileDialogs d;
        d.OpenDatabase = {QString(), databaseFilter, QStringLiteral("sdb"), false,
                          FileKind::Lists};
        d.SaveDatabase = {QStringLiteral("Save"), databaseFilter, QStringLiteral("sdb"), false,
                          FileKind::Lists};
        // "All Files " with its trailing blank is the entry's name as the dialog shows it.
        d.OpenDlg = {QString(), QStringLiteral("Text files|*.txt|All Files |*.*"), QString(),
                     false, FileKind::Bodies};
        d.SaveDlg = {QStringLiteral("Save"), QStringLiteral("Text files|*.txt|All files|*.*"),
                     QStringLiteral("txt"), true, FileKind::Bodies};
        // Copying first and then changing the kind keeps the two filters and flags identical.
        d.ImportDlg = d.OpenDlg;
        d.ImportDlg.kind = FileKind::AddressTexts;
        d.ExportDlg = d.SaveDlg;
        d.ExportDlg.kind = FileKind::AddressTexts;
        d.AttachmentDlg = {QString(), QStringLiteral("All files|*.*"), QString(), false,
                           FileKind::Attachments};
        return d;
    }();
    return dialogs;
}

} // namespace pelicast
