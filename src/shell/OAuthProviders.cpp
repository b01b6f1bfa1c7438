/*
 * Turns the server settings into an OAuth2 account. The endpoints and scope are fixed for the
 * Google and Microsoft entries, and for any other OAuth2 entry they are the typed addresses,
 * checked first. makeOAuthAccount builds its account on oauthEndpoints and then gives it the
 * stored refresh token. oauthAccountKey joins every field that shapes the account into one string,
 * for comparison.
 */
#include "shell/OAuthProviders.h"

#include "common/Error.h"

#include <QHostAddress>

namespace pelicast {

namespace {

// Tokens travel over TLS only; a plain address is accepted on this machine alone.
QUrl checkedUrl(const QString &text, const QString &name)
{
    // StrictMode makes malformed text invalid instead of having Qt repair it, so the check below
    // sees what was typed.
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    const bool loopback = url.host() == QLatin1String("localhost")
                          || QHostAddress(url.host()).isLoopback();
    if (!url.isValid() || url.host().isEmpty()
        || !(url.scheme() == QLatin1String("https")
             || (url.scheme() == QLatin1String("http") && loopback)))
        throw Error(QStringLiteral("The %1 on the Settings page is not an https:// address: \"%2\"")
                        .arg(name, text));
    return url;
}

} // namespace

OAuthAccount::Endpoints oauthEndpoints(const ServerSettings &settings)
{
    // An index that authenticationOf does not know gives no value and is refused the same way as a
    // non-OAuth2 entry.
    const std::optional<Authentication> auth = authenticationOf(settings.ServerAuthComboIndex);
    if (!auth || !isOAuth2(*auth))
        throw Error(QStringLiteral("The Authentication on the Settings page is not OAuth2"));
    if (settings.OAuthClientID.trimmed().isEmpty())
        throw Error(QStringLiteral("The Client ID on the Settings page is empty: register the "
                                   "program with the provider first"));
    OAuthAccount::Endpoints e;
    switch (*auth) {
    case Authentication::OAuth2Google:
        e.authorization = QUrl(QStringLiteral("https://accounts.google.com/o/oauth2/v2/auth"));
        e.token = QUrl(QStringLiteral("https://oauth2.googleapis.com/token"));
        e.scope = QStringLiteral("https://mail.google.com/");
        // Without these Google gives a refresh token only at the first consent.
        e.extraParameters.insert(QStringLiteral("access_type"), QStringLiteral("offline"));
        e.extraParameters.insert(QStringLiteral("prompt"), QStringLiteral("consent"));
        break;
    case Authentication::OAuth2Microsoft:
        e.authorization = QUrl(
            QStringLiteral("https://login.microsoftonline.com/common/oauth2/v2.0/authorize"));
        e.token = QUrl(QStringLiteral("https://login.microsoftonline.com/common/oauth2/v2.0/token"));
        e.scope = QStringLiteral("https://outlook.office.com/SMTP.Send offline_access");
        break;
    default:
        // Authorization is checked before Token, so its error is the one reported when both are
        // wrong; simplified() turns "  a\n b " into "a b".
        e.authorization = checkedUrl(settings.OAuthAuthorizationURL, QStringLiteral("Authorization URL"));
        e.token = checkedUrl(settings.OAuthTokenURL, QStringLiteral("Token URL"));
        e.scope = settings.OAuthScope.simplified();
        break;
    }
    return e;
}

std::shared_ptr<OAuthAccount> makeOAuthAccount(const ServerSettings &settings)
{
    // The endpoints are worked out before the account exists, so a settings error leaves nothing
    // built; the client ID is trimmed, the secret is not.
    auto account = std::make_shared<OAuthAccount>(oauthEndpoints(settings),
                                                  settings.OAuthClientID.trimmed(),
                                                  settings.OAuthClientSecret);
    account->setRefreshToken(settings.OAuthRefreshToken);
    return account;
}

QString oauthAccountKey(const ServerSettings &settings)
{
    // Raw values are used, so a new refresh token or a change in spacing alone gives a new key;
    // the NUL separator keeps ("ab","c") apart from ("a","bc").
    return QStringList{QString::number(settings.ServerAuthComboIndex), settings.OAuthClientID,
                       settings.OAuthClientSecret, settings.OAuthAuthorizationURL,
                       settings.OAuthTokenURL, settings.OAuthScope, settings.OAuthRefreshToken}
        .join(QChar(0));
}

} // namespace pelicast
