#include "shell/OAuthAccount.h"

#include <QCryptographicHash>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QOAuth2AuthorizationCodeFlow>
#include <QOAuthHttpServerReplyHandler>
#include <QRandomGenerator>

namespace pelicast {

// The flow with a way back from a failed token request: Qt leaves it "refreshing" for ever.
class TokenFlow : public QOAuth2AuthorizationCodeFlow
{
public:
    using QOAuth2AuthorizationCodeFlow::QOAuth2AuthorizationCodeFlow;
    void resetStatus(Status status) { setStatus(status); }
};

// Qt's handler drops the answer of a token request that failed with an HTTP error (the
// provider's 400 "invalid_grant" for a revoked refresh token among them) with a warning
// and nothing else; this one reports it.
class LoopbackReplyHandler : public QOAuthHttpServerReplyHandler
{
    Q_OBJECT
public:
    using QOAuthHttpServerReplyHandler::QOAuthHttpServerReplyHandler;

    void networkReplyFinished(QNetworkReply *reply) override
    {
        if (reply->error() == QNetworkReply::NoError)
            return QOAuthHttpServerReplyHandler::networkReplyFinished(reply);
        const QJsonObject body = QJsonDocument::fromJson(reply->readAll()).object();
        const QString error = body.value(QLatin1String("error")).toString();
        if (error.isEmpty())
            emit tokenRequestFailed(QString(), reply->errorString(), true);
        else
            emit tokenRequestFailed(error, body.value(QLatin1String("error_description")).toString(),
                                    false);
    }

Q_SIGNALS:
    void tokenRequestFailed(const QString &error, const QString &description, bool network);
};

namespace {

// Tokens with less than this left are renewed before a login rather than risk its refusal.
constexpr qint64 renewalMarginSecs = 60;

QString base64Url(const QByteArray &bytes)
{
    return QString::fromLatin1(
        bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// RFC 7636: 32 random bytes, 43 characters of the unreserved set.
QString newCodeVerifier()
{
    QByteArray bytes(32, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(bytes.data()),
                                          bytes.size() / 4);
    return base64Url(bytes);
}

// RFC 6749 10.12: a value nobody can guess. Qt's own is 8 characters from a generator
// seeded with the clock; this one is 128 bits of the system's random source, 22
// characters of the unreserved set.
QString newState()
{
    QByteArray bytes(16, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(bytes.data()),
                                          bytes.size() / 4);
    return base64Url(bytes);
}

} // namespace

OAuthAccount::OAuthAccount(const Endpoints &endpoints, const QString &clientId,
                           const QString &clientSecret, QObject *parent)
    : QObject(parent), m_endpoints(endpoints)
{
    m_network = new QNetworkAccessManager(this);
    m_network->setTransferTimeout(30000);
    m_flow = new TokenFlow(m_network, this);
    m_flow->setAuthorizationUrl(endpoints.authorization);
    m_flow->setAccessTokenUrl(endpoints.token);
    m_flow->setScope(endpoints.scope);
    m_flow->setClientIdentifier(clientId);
    m_flow->setClientIdentifierSharedKey(clientSecret);
    m_flow->setModifyParametersFunction(
        [this](QAbstractOAuth::Stage stage, QMultiMap<QString, QVariant> *parameters) {
            modifyParameters(int(stage), parameters);
        });
    // Only while a sign-in waits for the browser does anything listen, and only on the
    // loopback interface (RFC 8252).
    m_handler = new LoopbackReplyHandler(QHostAddress(QHostAddress::LocalHost), 0, this);
    m_handler->close();
    m_handler->setCallbackText(
        QStringLiteral("Pelicast has received the sign-in. You may close this page."));
    m_flow->setReplyHandler(m_handler);

    connect(m_flow, &QAbstractOAuth::authorizeWithBrowser, this, &OAuthAccount::openBrowser);
    connect(m_flow, &QAbstractOAuth::statusChanged, this, [this](QAbstractOAuth::Status status) {
        if (status == QAbstractOAuth::Status::Granted)
            onGranted();
    });
    connect(m_flow, &QAbstractOAuth2::refreshTokenChanged, this,
            &OAuthAccount::refreshTokenChanged);
    connect(m_flow, &QAbstractOAuth2::error, this,
            [this](const QString &error, const QString &description, const QUrl &) {
                onTokenRequestFailed(error, description, false);
            });
    connect(m_handler, &LoopbackReplyHandler::tokenRequestFailed, this,
            &OAuthAccount::onTokenRequestFailed);
}

OAuthAccount::~OAuthAccount() = default;

QString OAuthAccount::refreshToken() const
{
    return m_flow->refreshToken();
}

void OAuthAccount::setRefreshToken(const QString &token)
{
    m_flow->setRefreshToken(token);
}

void OAuthAccount::setTransferTimeout(int ms)
{
    m_network->setTransferTimeout(ms);
}

bool OAuthAccount::hasTimeLeft() const
{
    if (m_accessToken.isEmpty())
        return false;
    // A token without a stated lifetime is used until a server refuses it.
    return !m_expiresAt.isValid()
           || QDateTime::currentDateTimeUtc().secsTo(m_expiresAt) > renewalMarginSecs;
}

void OAuthAccount::fetchToken(bool renew, Callback done)
{
    const auto later = [this, done](const QString &token, const QString &error) {
        QMetaObject::invokeMethod(this, [done, token, error] { done(token, error); },
                                  Qt::QueuedConnection);
    };
    if (!renew && hasTimeLeft())
        return later(m_accessToken, {});
    if (refreshToken().isEmpty())
        return later({}, QStringLiteral("not signed in to the OAuth2 account: sign in on the "
                                        "Settings page or with \"pelicast-cli login\""));
    m_waiting << done;
    if (m_flow->status() != QAbstractOAuth::Status::RefreshingToken)
        m_flow->refreshAccessToken();
}

void OAuthAccount::signIn()
{
    if (m_signingIn)
        return;
    if (!m_handler->isListening()
        && !m_handler->listen(QHostAddress(QHostAddress::LocalHost), 0)) {
        emit signInFailed(QStringLiteral("cannot listen on 127.0.0.1 for the browser"));
        return;
    }
    m_codeVerifier = newCodeVerifier();
    m_flow->setState(newState());
    m_signingIn = true;
    m_flow->grant();
}

void OAuthAccount::modifyParameters(int stage, QMultiMap<QString, QVariant> *parameters)
{
    using Stage = QAbstractOAuth::Stage;
    // A public client has no secret, and some providers refuse an empty one.
    if (parameters->value(QStringLiteral("client_secret")).toString().isEmpty())
        parameters->remove(QStringLiteral("client_secret"));
    // Qt 6.4 has no PKCE of its own (RFC 7636, S256).
    if (Stage(stage) == Stage::RequestingAuthorization) {
        const QByteArray hash =
            QCryptographicHash::hash(m_codeVerifier.toLatin1(), QCryptographicHash::Sha256);
        parameters->insert(QStringLiteral("code_challenge"), base64Url(hash));
        parameters->insert(QStringLiteral("code_challenge_method"), QStringLiteral("S256"));
        for (auto it = m_endpoints.extraParameters.cbegin();
             it != m_endpoints.extraParameters.cend(); ++it)
            parameters->insert(it.key(), it.value());
    } else if (Stage(stage) == Stage::RequestingAccessToken) {
        parameters->insert(QStringLiteral("code_verifier"), m_codeVerifier);
        // Qt 6.4 hands on the code as the redirect's query had it, still percent-encoded,
        // and encodes it once more: a code with "/" or "+" (as some providers' codes have)
        // would be refused.
        const QString code = parameters->value(QStringLiteral("code")).toString();
        parameters->replace(QStringLiteral("code"), QUrl::fromPercentEncoding(code.toUtf8()));
    }
}

void OAuthAccount::onGranted()
{
    m_accessToken = m_flow->token();
    m_expiresAt = m_flow->expirationAt().toUTC();
    if (m_signingIn) {
        m_signingIn = false;
        m_handler->close();
        emit signedIn();
    }
    answer(m_accessToken, {});
}

void OAuthAccount::onTokenRequestFailed(const QString &error, const QString &description,
                                        bool network)
{
    const bool refreshing = m_flow->status() == QAbstractOAuth::Status::RefreshingToken;
    m_flow->resetStatus(QAbstractOAuth::Status::NotAuthenticated);
    m_accessToken.clear();
    QString why;
    if (network) {
        why = QStringLiteral("the authorization server did not answer: ") + description;
    } else {
        why = error + (description.isEmpty() ? QString() : QStringLiteral(": ") + description);
        if (refreshing) {
            // The provider has revoked the sign-in or let it lapse: keeping it would only
            // have it refused again at every send.
            m_flow->setRefreshToken(QString());
            why = QStringLiteral("sign in again: the provider no longer accepts the stored "
                                 "sign-in (") + why + u')';
        }
    }
    if (m_signingIn) {
        m_signingIn = false;
        m_handler->close();
        emit signInFailed(why);
    }
    answer({}, why);
}

void OAuthAccount::answer(const QString &token, const QString &error)
{
    const QList<Callback> waiting = std::exchange(m_waiting, {});
    for (const Callback &done : waiting)
        done(token, error);
}

} // namespace pelicast

#include "OAuthAccount.moc"
