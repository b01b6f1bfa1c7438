#pragma once

#include <QString>

namespace pelicast {

struct MessageDraft;
struct ServerSettings;

// The settings file's name; it lives in the program folder.
inline QString settingsFileName()
{
    return QStringLiteral("Pelicast.ini");
}

// Reads the lasting part of the draft and the server settings, one key per field of the
// settings table. Never fails: an absent or unreadable file, a missing section or key, or
// an integer or boolean that is no number gives the field its default; a text key that is
// there with nothing after its "=" gives the empty text; where there is no file at all the
// message format is TEXT, not HTML. Indexes are stored as read, also outside their list,
// and ServerSecurity as its text.
// Priority, attachments and body are not in the file and are not touched.
void LoadSettings(const QString &path, MessageDraft &draft, ServerSettings &settings);

// Writes the keys of the settings table, in its order, keeping everything else in the file as it was. Either the whole
// new file is in place or the old one is left untouched. Throws Error
// "Unable to write to <full path>".
void SaveSettings(const QString &path, const MessageDraft &draft, const ServerSettings &settings);

} // namespace pelicast
