/*
 * Drives the OAuth2 part of the Settings tab: it enables fields by the chosen authentication entry
 * and keeps one OAuthAccount, reused while oauthAccountKey of the settings is unchanged. signIn
 * and tokenSourceFor both go through accountFor, so a sign-in and the runs after it share one
 * account and its tokens. A new refresh token is written into the settings page, and the key is
 * then recomputed from the page.
 */
#include "ui/SignInControls.h"

#include "shell/OAuthProviders.h"
#include "ui/SettingsPageControls.h"
#include "ui_TMainForm.h"

#include <QDesktopServices>

#include <initializer_list>

namespace pelicast {

SignInControls::SignInControls(Ui::TMainForm &ui, SettingsPageControls &page, QObject *parent)
    : QObject(parent), ui(ui), m_page(page)
{
}

SignInControls::~SignInControls() = default;

void SignInControls::authTypeChanged()
{
    const std::optional<Authentication> auth = authenticationOf(ui.cboAuthType->currentIndex());
    const bool oauth = auth && isOAuth2(*auth);
    const bool other = auth == Authentication::OAuth2Other;
    // The list is spelled out because its pointers are of different widget types, which a plain
    // braced list cannot deduce.
    for (QWidget *w : std::initializer_list<QWidget *>{ui.editClientId, ui.editClientSecret,
                                                       ui.btnSignIn})
        w->setEnabled(oauth);
    for (QWidget *w : {ui.editAuthorizationUrl, ui.editTokenUrl, ui.editScope})
        w->setEnabled(other);
    // The password means nothing to an OAuth2 login.
    ui.Edit16->setEnabled(!oauth);
}

std::shared_ptr<OAuthAccount> SignInControls::accountFor(const ServerSettings &settings)
{
    if (m_account && m_key == oauthAccountKey(settings))
        return m_account;
    std::shared_ptr<OAuthAccount> account = makeOAuthAccount(settings);
    OAuthAccount *raw = account.get();
    // The raw pointer lets the handler ignore a signal from an account that has since been
    // replaced in m_account.
    connect(raw, &OAuthAccount::refreshTokenChanged, this, [this, raw](const QString &token) {
        if (raw != m_account.get())
            return;
        m_page.setRefreshToken(token);
        // The key is taken after the token is stored, so a later accountFor with the page's
        // settings matches this account.
        m_key = oauthAccountKey(m_page.settings());
    });
    connect(raw, &OAuthAccount::openBrowser, this, [this](const QUrl &url) {
        ui.lblSignIn->setText(tr("Waiting for the browser..."));
        QDesktopServices::openUrl(url);
    });
    connect(raw, &OAuthAccount::signedIn, this, [this] { ui.lblSignIn->setText(tr("Signed in.")); });
    connect(raw, &OAuthAccount::signInFailed, this,
            [this](const QString &why) { ui.lblSignIn->setText(tr("Not signed in: %1").arg(why)); });
    m_account = account;
    m_key = oauthAccountKey(settings);
    return account;
}

void SignInControls::signIn(const ServerSettings &settings)
{
    accountFor(settings)->signIn();
}

std::shared_ptr<AccessTokenSource> SignInControls::tokenSourceFor(const ServerSettings &settings)
{
    const std::optional<Authentication> auth = authenticationOf(settings.ServerAuthComboIndex);
    // An unknown or non-OAuth2 index returns null without creating or replacing the kept account.
    if (!auth || !isOAuth2(*auth))
        return nullptr;
    return accountFor(settings);
}

} // namespace pelicast
