#include "shell/SettingsFile.h"

#include "common/Error.h"
#include "delivery/ServerSettings.h"
#include "draft/MessageDraft.h"
#include "shell/IniFile.h"

#include <QFileInfo>

#include <variant>

namespace pelicast {

namespace {

// One key of the file and the field it holds. The field's type says how the value is
// written (text, integer, "1"/"0"); its default is the field's own initial value, so that
// a missing key and a fresh window agree.
struct Setting
{
    const char *section;
    const char *key;
    std::variant<QString MessageDraft::*, bool MessageDraft::*, int MessageDraft::*,
                 QString ServerSettings::*, bool ServerSettings::*, int ServerSettings::*>
        field;
};

// In the order in which the keys are read and written. Index-coded settings that touch
// security (ServerSecurity) are text fields: a value the program does not know is kept as
// read and refused where it is used.
const Setting settingsTable[] = {
    {"Main", "Subject", &MessageDraft::Subject},
    {"Main", "WordWrap", &MessageDraft::WordWrap},
    {"Main", "HTML", &MessageDraft::HTML},
    {"Main", "EncodingInternal", &MessageDraft::EncodingInternal},
    {"Main", "EncodingComboIndex", &MessageDraft::EncodingComboIndex},
    {"Main", "EncodingEditBox", &MessageDraft::EncodingEditBox},
    {"Main", "TextAlternative", &MessageDraft::TextAlternative},
    {"Settings", "Server", &ServerSettings::Server},
    {"Settings", "ServerPort", &ServerSettings::ServerPort},
    {"Settings", "ServerAuthComboIndex", &ServerSettings::ServerAuthComboIndex},
    {"Settings", "ServerLogin", &ServerSettings::ServerLogin},
    {"Settings", "ServerPWD", &ServerSettings::ServerPWD},
    {"Settings", "Name", &ServerSettings::Name},
    {"Settings", "Email", &ServerSettings::Email},
    {"Settings", "ServerSecurity", &ServerSettings::ServerSecurity},
    {"Settings", "ServerAcceptAnyCertificate", &ServerSettings::ServerAcceptAnyCertificate},
    {"Settings", "UnsubscribeLink", &ServerSettings::UnsubscribeLink},
    {"Settings", "ServerConnections", &ServerSettings::ServerConnections},
    {"Settings", "ServerMessagesPerMinute", &ServerSettings::ServerMessagesPerMinute},
    {"Settings", "ServerRetries", &ServerSettings::ServerRetries},
    {"Settings", "ServerMessagesPerConnection", &ServerSettings::ServerMessagesPerConnection},
    {"Settings", "ServerMessagesPerDay", &ServerSettings::ServerMessagesPerDay},
    {"Settings", "OAuthClientID", &ServerSettings::OAuthClientID},
    {"Settings", "OAuthClientSecret", &ServerSettings::OAuthClientSecret},
    {"Settings", "OAuthAuthorizationURL", &ServerSettings::OAuthAuthorizationURL},
    {"Settings", "OAuthTokenURL", &ServerSettings::OAuthTokenURL},
    {"Settings", "OAuthScope", &ServerSettings::OAuthScope},
    {"Settings", "OAuthRefreshToken", &ServerSettings::OAuthRefreshToken},
    {"Settings", "SecretsInKeyring", &ServerSettings::SecretsInKeyring},
};

// The two structs the table's fields belong to.
template<typename Draft, typename Server> struct Fields
{
    Draft &draft;
    Server &server;

    template<typename T> auto &operator[](T MessageDraft::*field) const { return draft.*field; }
    template<typename T> auto &operator[](T ServerSettings::*field) const { return server.*field; }
};

void read(const IniFile &ini, const QString &section, const QString &key, QString &value)
{
    value = ini.readString(section, key, value);
}

void read(const IniFile &ini, const QString &section, const QString &key, int &value)
{
    value = ini.readInteger(section, key, value);
}

void read(const IniFile &ini, const QString &section, const QString &key, bool &value)
{
    value = ini.readBool(section, key, value);
}

void write(IniFile &ini, const QString &section, const QString &key, const QString &value)
{
    ini.writeString(section, key, value);
}

void write(IniFile &ini, const QString &section, const QString &key, int value)
{
    ini.writeInteger(section, key, value);
}

void write(IniFile &ini, const QString &section, const QString &key, bool value)
{
    ini.writeBool(section, key, value);
}

} // namespace

void LoadSettings(const QString &path, MessageDraft &draft, ServerSettings &settings)
{
    IniFile ini;
    ini.load(path); // an unreadable file reads as an empty one

    MessageDraft draftDefaults;
    // A folder without settings starts with a plain-text message: the editor is a plain one,
    // and what is typed there goes out as typed, line breaks and all. A settings file keeps
    // the format it has (HTML when it names none).
    if (!QFileInfo::exists(path))
        draftDefaults.HTML = false;
    const ServerSettings serverDefaults;
    const Fields<const MessageDraft, const ServerSettings> defaults{draftDefaults, serverDefaults};
    const Fields<MessageDraft, ServerSettings> fields{draft, settings};
    for (const Setting &s : settingsTable) {
        std::visit(
            [&](auto field) {
                auto &value = fields[field];
                value = defaults[field];
                read(ini, QString::fromLatin1(s.section), QString::fromLatin1(s.key), value);
            },
            s.field);
    }
}

void SaveSettings(const QString &path, const MessageDraft &draft, const ServerSettings &settings)
{
    IniFile ini;
    // Writing over a file we could not read would throw away what others keep in it.
    if (!ini.load(path))
        throw Error(
            QStringLiteral("Unable to write to %1").arg(QFileInfo(path).absoluteFilePath()));

    const Fields<const MessageDraft, const ServerSettings> fields{draft, settings};
    for (const Setting &s : settingsTable) {
        std::visit(
            [&](auto field) {
                write(ini, QString::fromLatin1(s.section), QString::fromLatin1(s.key), fields[field]);
            },
            s.field);
    }
    ini.save(path);
}

} // namespace pelicast
