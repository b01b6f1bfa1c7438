#include "shell/TDataModule1.h"

namespace pelicast {

TDataModule1::TDataModule1()
{
    const QString databaseFilter = QStringLiteral("Pelicast DataBase|*.sdb|All Files|*.*");
    OpenDatabase = {QString(), databaseFilter, QString(), false, FileKind::Lists};
    SaveDatabase = {QStringLiteral("Save"), databaseFilter, QStringLiteral("sdb"), false,
                    FileKind::Lists};
    // "All Files " with its trailing blank is the entry's name as the dialog shows it.
    OpenDlg = {QString(), QStringLiteral("Text files|*.txt|All Files |*.*"), QString(), false,
               FileKind::Bodies};
    SaveDlg = {QStringLiteral("Save"), QStringLiteral("Text files|*.txt|All files|*.*"),
               QStringLiteral("txt"), true, FileKind::Bodies};
    AttachmentDlg = {QString(), QStringLiteral("All files|*.*"), QString(), false,
                     FileKind::Attachments};
}

} // namespace pelicast
