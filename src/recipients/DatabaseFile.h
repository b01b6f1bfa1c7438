#pragma once

#include <QString>

namespace pelicast {

class BusyStatus;
class RecipientList;
struct DatabaseFileInfo;

// Writes the whole list to a database file, replacing the file. A plain file is written under
// a temporary name and put in place at the end, so a failure leaves an existing file whole;
// a device, a FIFO, a symbolic link or a hard-linked file is written as SaveTarget says.
// Errors: "Cannot create file "<path>". <reason>" (the reason "Disk full …" when there is
// no room, also for the copy a hard-linked file keeps of its old content), "Stream write
// error" (": disk full" added when it is; "… kept in "<copy>"" added when the old content of a
// file written in place could not be put back).
void SaveDatabaseFile(RecipientList &list, const QString &path);

// Reads a database file into the list, replacing its records (see DatabaseReader for the
// list's state after a failure). Errors: "Cannot open file "<path>". <reason>", "Stream
// read error", "Invalid stream format", "Invalid property value", "Unknown field type
// (<name>)", "Field 'Address' not found", "Duplicate index value. Operation aborted.".
// busy, when given, hears of every record read.
void LoadDatabaseFile(RecipientList &list, const QString &path, BusyStatus *busy = nullptr);

// LoadDatabaseFile that also describes the file (its version, definitions and record
// counts) into info; after a failure info holds what was read up to it.
void InspectDatabaseFile(RecipientList &list, const QString &path, DatabaseFileInfo &info);

} // namespace pelicast
