#include "common/FileDialogs.h"

namespace pelicast {

const FileDialogs &fileDialogs()
{
    static const FileDialogs dialogs = [] {
        const QString databaseFilter = QStringLiteral("Pelicast DataBase|*.sdb|All Files|*.*");
        FileDialogs d;
        d.OpenDatabase = {QString(), databaseFilter, QStringLiteral("sdb"), false};
        d.SaveDatabase = {QStringLiteral("Save"), databaseFilter, QStringLiteral("sdb"), false};
        // "All Files " with its trailing blank is the entry's name as the dialog shows it.
        d.OpenDlg = {QString(), QStringLiteral("Text files|*.txt|All Files |*.*"), QString(),
                     false};
        d.SaveDlg = {QStringLiteral("Save"), QStringLiteral("Text files|*.txt|All files|*.*"),
                     QStringLiteral("txt"), true};
        d.AttachmentDlg = {QString(), QStringLiteral("All files|*.*"), QString(), false};
        return d;
    }();
    return dialogs;
}

} // namespace pelicast
