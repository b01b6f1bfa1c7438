/*
 * Tests OAuthAccount against a local FakeAuthorizationServer that records each token request and
 * can be told the lifetime it grants and which refresh tokens are revoked. The sign-in test plays
 * the browser: it takes the URL that openBrowser emits, checks the PKCE and state parameters,
 * tells the server the challenge and sends the code back to the account's loopback listener with a
 * plain network request. The renewal tests seed a refresh token and call fetchToken twice through
 * fetch, which waits on the event loop for the callback. Further tests cover the randomness of
 * state, an account never signed in and a provider that refuses connections.
 */
#include "shell/OAuthAccount.h"
#include "support/FakeAuthorizationServer.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QtTest>

using namespace pelicast;
using pelicast::test::FakeAuthorizationServer;

namespace {

// Builds the account's endpoints from the server's URLs with the scope mail send and the extra
// authorization parameter access_type=offline, both of which the sign-in test expects in the
// browser URL.
OAuthAccount::Endpoints endpointsOf(const FakeAuthorizationServer &server)
{
    return {server.authorizationUrl(), server.tokenUrl(), QStringLiteral("mail send"),
            {{QStringLiteral("access_type"), QStringLiteral("offline")}}};
}

// The outcome of one fetchToken call: done tells whether the callback ran, and token and error are
// what it passed.
struct Fetched
{
    bool done = false;
    QString token;
    QString error;
};

// Asks for a token and waits for the answer, which must come from the event loop.
Fetched fetch(OAuthAccount &account, bool renew)
{
    // Shared ownership keeps the result alive for the callback even when fetch has already
    // returned after a timeout.
    auto got = std::make_shared<Fetched>();
    account.fetchToken(renew, [got](const QString &token, const QString &error) {
        *got = {true, token, error};
    });
    // A callback run before fetchToken returns is turned into an error text, so the test's
    // comparisons fail and show it.
    if (got->done)
        return {true, {}, QStringLiteral("answered inside the call")};
    // Processes events for up to 10 seconds; a timeout returns done false with an error text.
    if (!QTest::qWaitFor([&] { return got->done; }, 10000))
        return {false, {}, QStringLiteral("no answer")};
    return *got;
}

} // namespace

// The account against a token endpoint of the test's own: the sign-in with PKCE and the
// loopback redirect (the test plays the browser), the renewal of the access token, and a
// refresh token that the provider has revoked.
class TestOAuthAccount : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void signInWithPkceAndLoopbackRedirect()
    {
        FakeAuthorizationServer server;
        // An empty secret makes this a public client, so the token request later must carry no
        // client_secret.
        OAuthAccount account(endpointsOf(server), "client-1", QString());
        QSignalSpy signedIn(&account, &OAuthAccount::signedIn);
        QSignalSpy failed(&account, &OAuthAccount::signInFailed);
        QSignalSpy kept(&account, &OAuthAccount::refreshTokenChanged);
        QUrl opened;
        // openBrowser is the only way the test learns the authorization URL.
        connect(&account, &OAuthAccount::openBrowser, this, [&](const QUrl &url) { opened = url; });

        account.signIn();
        // The URL may be emitted from the event loop, hence the waiting check.
        QTRY_VERIFY_WITH_TIMEOUT(opened.isValid(), 10000);
        const QUrlQuery asked(opened);
        QCOMPARE(opened.adjusted(QUrl::RemoveQuery), server.authorizationUrl());
        QCOMPARE(asked.queryItemValue("client_id"), "client-1");
        QCOMPARE(asked.queryItemValue("response_type"), "code");
        QCOMPARE(asked.queryItemValue("code_challenge_method"), "S256");
        QCOMPARE(asked.queryItemValue("access_type"), "offline");
        QCOMPARE(asked.queryItemValue("scope", QUrl::FullyDecoded), "mail send");
        const QString challenge = asked.queryItemValue("code_challenge");
        // With S256 the challenge is a SHA-256 digest of 32 bytes in unpadded base64url, which is
        // 43 characters.
        QCOMPARE(challenge.size(), 43);
        // The server is told the challenge the account sent, as a provider would learn it from the
        // browser's request.
        server.challenge = challenge;
        const QUrl redirect(asked.queryItemValue("redirect_uri", QUrl::FullyDecoded));
        QCOMPARE(redirect.scheme(), "http");
        // The redirect goes to an http listener on the IPv4 loopback address.
        QCOMPARE(redirect.host(), "127.0.0.1");

        // The browser comes back with the code, percent-encoded as a provider does.
        QUrl back = redirect;
        // The state is decoded first and encoded again, so the account gets back exactly the value
        // it generated.
        back.setQuery("code=" + QUrl::toPercentEncoding(server.code) + "&state="
                      + QUrl::toPercentEncoding(asked.queryItemValue("state", QUrl::FullyDecoded)));
        QNetworkAccessManager browser;
        std::unique_ptr<QNetworkReply> page(browser.get(QNetworkRequest(back)));
        // The listener must answer the browser with a page and no network error.
        QTRY_VERIFY_WITH_TIMEOUT(page->isFinished(), 10000);
        QCOMPARE(page->error(), QNetworkReply::NoError);
        // Waits until exactly one of signedIn and signInFailed has fired; a failure's message is
        // shown by the next check.
        QTRY_COMPARE_WITH_TIMEOUT(signedIn.size() + failed.size(), 1, 10000);
        QVERIFY2(failed.isEmpty(), failed.isEmpty() ? "" : qPrintable(failed.first().first().toString()));

        // A single token request: the exchange of the code, with no refresh after it.
        QCOMPARE(server.requests.size(), 1);
        const QUrlQuery request = server.requests.first();
        QCOMPARE(request.queryItemValue("grant_type"), "authorization_code");
        // The token request must repeat the redirect URI of the authorization request.
        QCOMPARE(request.queryItemValue("redirect_uri", QUrl::FullyDecoded),
                 asked.queryItemValue("redirect_uri", QUrl::FullyDecoded));
        QVERIFY(!request.hasQueryItem("client_secret")); // a public client sends none
        QCOMPARE(account.refreshToken(), "rt-1");
        QCOMPARE(kept.size(), 1);
        // refreshTokenChanged fires once, carrying the new refresh token for the caller to store.
        QCOMPARE(kept.first().first().toString(), "rt-1");
        QCOMPARE(account.accessToken(), "at-1");
        // The expiry lies within a minute of one hour from now.
        QVERIFY(qAbs(QDateTime::currentDateTimeUtc().secsTo(account.expiresAt()) - 3600) < 60);

        // The listener is gone with the sign-in.
        std::unique_ptr<QNetworkReply> again(browser.get(QNetworkRequest(back)));
        QTRY_VERIFY_WITH_TIMEOUT(again->isFinished(), 10000);
        // A refused connection shows the loopback port was closed once the sign-in ended.
        QCOMPARE(again->error(), QNetworkReply::ConnectionRefusedError);
    }

    // The state that ties the browser's answer to this sign-in cannot be guessed: 128 bits
    // or more in base64url, new at every sign-in.
    void signInStateIsUnguessable()
    {
        FakeAuthorizationServer server;
        QStringList states;
        // Each round uses a new account, so the two states come from separate sign-ins.
        for (int i = 0; i < 2; ++i) {
            OAuthAccount account(endpointsOf(server), "client-1", QString());
            QUrl opened;
            connect(&account, &OAuthAccount::openBrowser, this,
                    [&](const QUrl &url) { opened = url; });
            account.signIn();
            QTRY_VERIFY_WITH_TIMEOUT(opened.isValid(), 10000);
            states << QUrlQuery(opened).queryItemValue("state", QUrl::FullyDecoded);
        }
        for (const QString &state : states) {
            static const QRegularExpression base64Url(QStringLiteral("^[A-Za-z0-9_-]+$"));
            QVERIFY2(base64Url.match(state).hasMatch(), qPrintable(state));
            // Decodes the unpadded base64url text; 16 bytes are the 128 bits the state must at
            // least carry.
            const QByteArray bits = QByteArray::fromBase64(
                state.toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
            QVERIFY2(bits.size() >= 16, qPrintable(state));
        }
        QVERIFY(states.at(0) != states.at(1));
    }

    void renewal_data()
    {
        // expiresIn is the lifetime the server grants; revoke adds rt-1 to the server's revoked
        // set after the first fetch; renew is passed to the second fetch; requests counts all
        // token requests.
        QTest::addColumn<int>("expiresIn");
        QTest::addColumn<bool>("revoke");
        QTest::addColumn<bool>("renew");
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("requests");
        QTest::addColumn<QString>("refreshToken");

        // An hour left: the held token is returned and no second request is made.
        QTest::newRow("time left: the token held") << 3600 << false << false << "at-1" << "" << 1
                                                   << "rt-1";
        // Thirty seconds left counts as about to expire, so the second fetch renews; the refresh
        // token stays rt-1 and no change signal fires.
        QTest::newRow("about to expire: renewed, refresh token kept")
            << 30 << false << false << "at-2" << "" << 2 << "rt-1";
        // renew true forces a new token even with an hour left.
        QTest::newRow("refused by the server: renewed though it has time left")
            << 3600 << false << true << "at-2" << "" << 2 << "rt-1";
        // The server answers invalid_grant; the error text repeats the server's code and
        // description, the refresh token is cleared and the change is signalled.
        QTest::newRow("refresh token revoked: sign in again, and it is forgotten")
            << 30 << true << false << ""
            << "sign in again: the provider no longer accepts the stored sign-in (invalid_grant: "
               "Token has been expired or revoked.)"
            << 2 << "";
    }
    void renewal()
    {
        QFETCH(int, expiresIn);
        QFETCH(bool, revoke);
        QFETCH(bool, renew);
        QFETCH(QString, token);
        QFETCH(QString, error);
        QFETCH(int, requests);
        QFETCH(QString, refreshToken);

        FakeAuthorizationServer server;
        server.expiresIn = expiresIn;
        // With a secret the account is a confidential client and must send client_secret in its
        // token requests.
        OAuthAccount account(endpointsOf(server), "client-1", "secret-1");
        account.setRefreshToken("rt-1");
        QSignalSpy kept(&account, &OAuthAccount::refreshTokenChanged);
        // The account holds no access token yet, so the first fetch already asks the server with
        // rt-1.
        const Fetched first = fetch(account, false);
        QCOMPARE(first.token, "at-1");
        QCOMPARE(server.requests.first().queryItemValue("client_secret"), "secret-1");
        if (revoke)
            server.revoked << "rt-1";

        const Fetched second = fetch(account, renew);
        QVERIFY(second.done);
        QCOMPARE(second.token, token);
        QCOMPARE(second.error, error);
        QCOMPARE(server.requests.size(), requests);
        // The last request is a refresh_token grant in every row, also when the second fetch asked
        // nobody and the last request is still the first one.
        QCOMPARE(server.requests.last().queryItemValue("grant_type"), "refresh_token");
        QCOMPARE(account.refreshToken(), refreshToken);
        // The change signal fires only when the refresh token is forgotten.
        QCOMPARE(kept.isEmpty(), !refreshToken.isEmpty());
    }

    void notSignedInAsksNobody()
    {
        FakeAuthorizationServer server;
        OAuthAccount account(endpointsOf(server), "client-1", QString());
        const Fetched got = fetch(account, false);
        QVERIFY(got.done);
        QVERIFY(got.token.isEmpty());
        // With no refresh token the account answers with an error mentioning sign in and makes no
        // request.
        QVERIFY2(got.error.contains("sign in"), qPrintable(got.error));
        QVERIFY(server.requests.isEmpty());
    }

    // A provider out of reach is no reason to forget the sign-in.
    void unreachableProviderKeepsTheRefreshToken()
    {
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
        const quint16 port = closed.serverPort();
        // Closing the listener frees the port, so a connection to it is refused.
        closed.close();
        OAuthAccount::Endpoints endpoints;
        // Only the token endpoint is set, since a renewal needs nothing else.
        endpoints.token = QUrl(QStringLiteral("http://127.0.0.1:%1/token").arg(port));
        OAuthAccount account(endpoints, "client-1", QString());
        account.setRefreshToken("rt-1");
        const Fetched got = fetch(account, false);
        QVERIFY(got.done);
        QVERIFY(got.token.isEmpty());
        QVERIFY2(got.error.startsWith("the authorization server did not answer"), qPrintable(got.error));
        // The failure leaves the stored refresh token as it was.
        QCOMPARE(account.refreshToken(), "rt-1");
    }
};

QTEST_GUILESS_MAIN(TestOAuthAccount)
#include "tst_OAuthAccount.moc"
