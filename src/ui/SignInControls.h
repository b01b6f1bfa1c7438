#pragma once

#include "delivery/ServerSettings.h"

#include <QObject>

#include <memory>

namespace Ui {
class TMainForm;
}

namespace pelicast {

class AccessTokenSource;
class OAuthAccount;
class SettingsPageControls;

// The OAuth2 part of the "Settings" tab: which fields the chosen entry needs, the "Sign in"
// button, and the account whose tokens the runs use. The account is kept while the
// settings name the same one, so that its access token serves one run after the other.
class SignInControls : public QObject
{
    Q_OBJECT
public:
    SignInControls(Ui::TMainForm &ui, SettingsPageControls &page, QObject *parent = nullptr);
    ~SignInControls() override;

    // Enables what the chosen Authentication entry uses.
    void authTypeChanged();
    // Opens the browser at the provider; throws Error when the settings are incomplete.
    void signIn(const ServerSettings &settings);
    // Where a run with these settings takes its token; none without OAuth2.
    std::shared_ptr<AccessTokenSource> tokenSourceFor(const ServerSettings &settings);

private:
    std::shared_ptr<OAuthAccount> accountFor(const ServerSettings &settings);

    Ui::TMainForm &ui;
    SettingsPageControls &m_page;
    std::shared_ptr<OAuthAccount> m_account;
    QString m_key;
};

} // namespace pelicast
