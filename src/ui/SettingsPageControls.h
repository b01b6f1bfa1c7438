#pragma once

#include "delivery/ServerSettings.h"

namespace Ui {
class TMainForm;
}

namespace pelicast {

// The "Settings" tab's controls and the ServerSettings fields they show, both ways, from
// one table: a new setting is one row there and one control in the form.
class SettingsPageControls
{
public:
    explicit SettingsPageControls(Ui::TMainForm &ui);

    // A choice whose value names no entry of its list (an authentication index of 7, a
    // security of "tls") shows no entry.
    void show(const ServerSettings &settings);
    // What the controls hold. A list that shows no entry gives back the value last shown,
    // unchanged, so that a save keeps it and a run can name it.
    ServerSettings settings() const;
    // The refresh token of a sign-in, kept with the settings shown.
    void setRefreshToken(const QString &token) { m_shown.OAuthRefreshToken = token; }

private:
    Ui::TMainForm &ui;
    ServerSettings m_shown;
};

} // namespace pelicast
