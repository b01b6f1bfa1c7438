#pragma once

#include <QString>

namespace pelicast {

class DialogFolders;

// The dialogs' last folders in the settings file, section [Folders], one key per kind of
// file. Reading never fails (a missing key leaves the kind unknown). Writing adds or
// updates only the kinds known, so a file without them stays byte for byte as it was
// until a dialog has been used; throws Error "Unable to write to <full path>".
void LoadDialogFolders(const QString &path, DialogFolders &folders);
void SaveDialogFolders(const QString &path, const DialogFolders &folders);

} // namespace pelicast
