#pragma once

#include "common/Prompts.h"

namespace pelicast {

// Every file dialog of the program, described in one place. The address import and the
// message's Open share one dialog, the address export and the message's Save another.
struct FileDialogs
{
    FileDialogSpec OpenDatabase;  // database Open
    FileDialogSpec SaveDatabase;  // database Save
    FileDialogSpec OpenDlg;       // address import and message Open
    FileDialogSpec SaveDlg;       // address export and message Save
    FileDialogSpec AttachmentDlg; // message attachments
};

// The dialogs as the program shows them.
const FileDialogs &fileDialogs();

} // namespace pelicast
