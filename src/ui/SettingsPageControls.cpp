/*
 * Maps the Settings tab's line edits, lists, check box and spin boxes onto ServerSettings fields
 * through tables of member-pointer pairs, so show and settings walk the same rows in opposite
 * directions. show stores the whole settings object before filling the controls. settings starts
 * from that stored copy and overwrites only the tabled fields, so a field without a row, such as
 * the refresh token, survives a round trip. Index-coded choices go through a pair of functions
 * instead of a plain member, turning a stored value into a list entry and back.
 */
#include "ui/SettingsPageControls.h"

#include "ui_TMainForm.h"

namespace pelicast {

namespace {

using Form = Ui::TMainForm;

// Both members are pointers to members, resolved against the form and a settings object inside the
// loops of show and settings.
struct TextField
{
    QLineEdit *Form::*control;
    QString ServerSettings::*field;
};

struct CheckField
{
    QCheckBox *Form::*control;
    bool ServerSettings::*field;
};

// A list whose entries stand for the numbers of an index-coded setting.
struct ChoiceField
{
    QComboBox *Form::*control;
    // The entry a value stands for; -1 or an index past the list for one that names none.
    int (*entryOf)(const ServerSettings &);
    // Called only with an entry of zero or more, the index the user picked.
    void (*choose)(ServerSettings &, int entry);
};

constexpr TextField textFields[] = {
    {&Form::Edit4, &ServerSettings::Server},     {&Form::Edit5, &ServerSettings::ServerPort},
    {&Form::Edit6, &ServerSettings::ServerLogin}, {&Form::Edit16, &ServerSettings::ServerPWD},
    {&Form::Edit7, &ServerSettings::Name},       {&Form::Edit8, &ServerSettings::Email},
    {&Form::editUnsubscribeLink, &ServerSettings::UnsubscribeLink},
    {&Form::editClientId, &ServerSettings::OAuthClientID},
    {&Form::editClientSecret, &ServerSettings::OAuthClientSecret},
    {&Form::editAuthorizationUrl, &ServerSettings::OAuthAuthorizationURL},
    {&Form::editTokenUrl, &ServerSettings::OAuthTokenURL},
    {&Form::editScope, &ServerSettings::OAuthScope},
};

struct NumberField
{
    QSpinBox *Form::*control;
    int ServerSettings::*field;
};

constexpr NumberField numberFields[] = {
    {&Form::spnConnections, &ServerSettings::ServerConnections},
    {&Form::spnMessagesPerMinute, &ServerSettings::ServerMessagesPerMinute},
    {&Form::spnRetries, &ServerSettings::ServerRetries},
    {&Form::spnMessagesPerConnection, &ServerSettings::ServerMessagesPerConnection},
    {&Form::spnMessagesPerDay, &ServerSettings::ServerMessagesPerDay},
};

constexpr CheckField checkFields[] = {
    {&Form::chkAcceptAnyCertificate, &ServerSettings::ServerAcceptAnyCertificate},
};

// The security row uses the enum's integer value as the list index in both directions, so the
// list's order must follow the numbering of ConnectionSecurity.
constexpr ChoiceField choiceFields[] = {
    {&Form::cboAuthType, [](const ServerSettings &s) { return s.ServerAuthComboIndex; },
     [](ServerSettings &s, int entry) { s.ServerAuthComboIndex = entry; }},
    {&Form::cboSecurity,
     [](const ServerSettings &s) {
         const std::optional<ConnectionSecurity> security = connectionSecurityOf(s.ServerSecurity);
         // A text that connectionSecurityOf does not recognise gives -1, so the list shows no
         // entry.
         return security ? int(*security) : -1;
     },
     [](ServerSettings &s, int entry) {
         s.ServerSecurity = settingText(ConnectionSecurity(entry));
     }},
};

} // namespace

SettingsPageControls::SettingsPageControls(Ui::TMainForm &ui) : ui(ui) {}

void SettingsPageControls::show(const ServerSettings &settings)
{
    m_shown = settings;
    for (const TextField &f : textFields)
        (ui.*f.control)->setText(settings.*f.field);
    for (const ChoiceField &f : choiceFields) {
        QComboBox *list = ui.*f.control;
        const int entry = f.entryOf(settings);
        // Index -1 clears the selection. An entry of 4 in a list of four is past the end and is
        // also turned into -1.
        list->setCurrentIndex(entry >= 0 && entry < list->count() ? entry : -1);
    }
    for (const CheckField &f : checkFields)
        (ui.*f.control)->setChecked(settings.*f.field);
    // A number outside the box's range shows as its nearest end.
    for (const NumberField &f : numberFields)
        (ui.*f.control)->setValue(settings.*f.field);
}

ServerSettings SettingsPageControls::settings() const
{
    // Starting from the shown copy keeps every field without a row.
    ServerSettings s = m_shown;
    for (const TextField &f : textFields)
        s.*f.field = (ui.*f.control)->text();
    for (const ChoiceField &f : choiceFields) {
        const int entry = (ui.*f.control)->currentIndex();
        // A blank list reports -1, and choose is skipped so the copied value stays.
        if (entry >= 0)
            f.choose(s, entry);
    }
    for (const CheckField &f : checkFields)
        s.*f.field = (ui.*f.control)->isChecked();
    for (const NumberField &f : numberFields)
        s.*f.field = (ui.*f.control)->value();
    return s;
}

} // namespace pelicast
