#pragma once

#include "delivery/AccessTokenSource.h"

#include <QDateTime>
#include <QList>
#include <QMultiMap>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariant>

class QNetworkAccessManager;

namespace pelicast {

class LoopbackReplyHandler;
class TokenFlow;

// One account at an OAuth2 provider: the authorization-code sign-in with PKCE and a
// loopback redirect on 127.0.0.1, and the tokens it yields. The access token is handed to
// the SMTP login while it has more than a minute left; after that, or when the server has
// refused it, it is renewed with the refresh token. When the provider no longer accepts
// the refresh token the account forgets it: only a new sign-in helps then.
class OAuthAccount : public QObject, public AccessTokenSource
{
    Q_OBJECT
public:
    struct Endpoints
    {
        QUrl authorization;
        QUrl token;
        QString scope;
        // Added to the sign-in address (some providers give a refresh token only when asked).
        QMultiMap<QString, QVariant> extraParameters;
    };

    OAuthAccount(const Endpoints &endpoints, const QString &clientId,
                 const QString &clientSecret, QObject *parent = nullptr);
    ~OAuthAccount() override;

    QString refreshToken() const;
    void setRefreshToken(const QString &token);
    QString accessToken() const { return m_accessToken; }
    QDateTime expiresAt() const { return m_expiresAt; }

    void fetchToken(bool renew, Callback done) override;

    // Listens on 127.0.0.1 for the browser's redirect and asks for openBrowser(); ends in
    // signedIn() or signInFailed().
    void signIn();
    bool isSigningIn() const { return m_signingIn; }

    // Requests that hang are given up after this long.
    void setTransferTimeout(int ms);

Q_SIGNALS:
    void openBrowser(const QUrl &url);
    void signedIn();
    void signInFailed(const QString &why);
    // A new refresh token to keep, or an empty one when the old one is no longer good.
    void refreshTokenChanged(const QString &token);

private:
    void modifyParameters(int stage, QMultiMap<QString, QVariant> *parameters);
    void onGranted();
    void onTokenRequestFailed(const QString &error, const QString &description, bool network);
    void answer(const QString &token, const QString &error);
    bool hasTimeLeft() const;

    Endpoints m_endpoints;
    TokenFlow *m_flow = nullptr;
    LoopbackReplyHandler *m_handler = nullptr;
    QNetworkAccessManager *m_network = nullptr;
    QString m_codeVerifier;
    QString m_accessToken;
    QDateTime m_expiresAt;
    QList<Callback> m_waiting;
    bool m_signingIn = false;
};

} // namespace pelicast
