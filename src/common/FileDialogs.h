#pragma once

#include "common/Prompts.h"

namespace pelicast {

// Every file dialog of the program, described in one place. The address import and the
// message's Open look alike, as do the address export and the message's Save; each kind of
// file remembers its own folder.
struct FileDialogs
{
    FileDialogSpec OpenDatabase;  // database Open
    FileDialogSpec SaveDatabase;  // database Save
    FileDialogSpec ImportDlg;     // address import
    FileDialogSpec ExportDlg;     // address export
    FileDialogSpec OpenDlg;       // message Open
    FileDialogSpec SaveDlg;       // message Save
    FileDialogSpec AttachmentDlg; // message attachments
};

// The dialogs as the program shows them.
const FileDialogs &fileDialogs();

} // namespace pelicast
