#include "delivery/ServerSettings.h"
#include "draft/MessageDraft.h"
#include "shell/SettingsFile.h"
#include "support/FakeAuthorizationServer.h"
#include "support/ScriptedSmtpServer.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace pelicast;
using namespace pelicast::test;

namespace {

// pelicast-cli beside the test's own servers, which need the test's event loop while it
// works. Without a D-Bus session it finds no keyring, and keeps secrets in the file.
class Cli
{
public:
    explicit Cli(const QStringList &arguments)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("DBUS_SESSION_BUS_ADDRESS");
        m_process.setProcessEnvironment(env);
        m_process.start(QStringLiteral(PELICAST_CLI), arguments);
    }
    ~Cli()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }
    QString out()
    {
        m_out += m_process.readAllStandardOutput();
        return QString::fromUtf8(m_out);
    }
    QString err()
    {
        m_err += m_process.readAllStandardError();
        return QString::fromUtf8(m_err);
    }
    // The exit code, or -1 when it did not end in time.
    int waitForEnd()
    {
        if (!QTest::qWaitFor([&] { return m_process.state() == QProcess::NotRunning; }, 30000))
            return -1;
        out();
        err();
        return m_process.exitCode();
    }

private:
    QProcess m_process;
    QByteArray m_out;
    QByteArray m_err;
};

} // namespace

// The sign-in from a terminal and the sends that use it, against a token endpoint and an
// SMTP server of the test's own: login, a send that renews the token and logs in with it,
// and a send after the provider has revoked the sign-in.
class TestOAuthCli : public QObject
{
    Q_OBJECT
    QTemporaryDir dir;

    void writeSettings(const FakeAuthorizationServer &auth, quint16 smtpPort)
    {
        ServerSettings s;
        s.Server = "127.0.0.1";
        s.ServerPort = QString::number(smtpPort);
        s.ServerAuthComboIndex = int(Authentication::OAuth2Other);
        s.ServerLogin = "ann@example.org";
        s.Email = "sender@example.org";
        s.OAuthClientID = "client-1";
        s.OAuthAuthorizationURL = auth.authorizationUrl().toString();
        s.OAuthTokenURL = auth.tokenUrl().toString();
        s.OAuthScope = "smtp";
        SaveSettings(dir.filePath("Pelicast.ini"), MessageDraft(), s);
    }

    ServerSettings readSettings()
    {
        MessageDraft draft;
        ServerSettings s;
        LoadSettings(dir.filePath("Pelicast.ini"), draft, s);
        return s;
    }

    static QStringList testSend(const QByteArray &token)
    {
        const QByteArray response = "user=ann@example.org\x01" "auth=Bearer " + token + "\x01\x01";
        return {"S: 220 fake.test ESMTP", "C: EHLO *", "S: 250-fake.test", "S: 250 AUTH XOAUTH2",
                "C: RSET", "S: 250 OK", "C: AUTH XOAUTH2 " + QString::fromLatin1(response.toBase64()),
                "S: 235 ok", "C: MAIL FROM:<sender@example.org>", "S: 250 OK",
                "C: RCPT TO:<bob@example.org>", "S: 250 OK", "C: DATA", "S: 354 go ahead",
                "C: <message>", "S: 250 queued", "C: QUIT", "closed"};
    }

private Q_SLOTS:
    void loginThenSendThenRevoked()
    {
        FakeAuthorizationServer auth;
        ScriptedSmtpServer smtp(testSend("at-2")
                                + QStringList{"S: 220 fake.test ESMTP", "C: EHLO *",
                                              "S: 250-fake.test", "S: 250 AUTH XOAUTH2",
                                              "C: QUIT", "closed"});
        writeSettings(auth, smtp.port());

        Cli login({"login", "--dir", dir.path()});
        QVERIFY(QTest::qWaitFor([&] { return login.out().contains("Waiting for the browser"); }, 20000));
        const QString url = login.out().split('\n').filter("http://127.0.0.1").value(0).trimmed();
        const QUrlQuery asked{QUrl(url)};
        QCOMPARE(asked.queryItemValue("client_id"), "client-1");
        auth.challenge = asked.queryItemValue("code_challenge");
        QUrl back(asked.queryItemValue("redirect_uri", QUrl::FullyDecoded));
        back.setQuery("code=" + QUrl::toPercentEncoding(auth.code) + "&state="
                      + QUrl::toPercentEncoding(asked.queryItemValue("state", QUrl::FullyDecoded)));
        QNetworkAccessManager browser;
        std::unique_ptr<QNetworkReply> page(browser.get(QNetworkRequest(back)));
        QCOMPARE(login.waitForEnd(), 0);
        QVERIFY2(login.out().contains("Signed in."), qPrintable(login.out() + login.err()));
        // No keyring here: the file keeps the token, and the user is told so.
        QVERIFY2(login.out().contains("kept in"), qPrintable(login.out()));
        QCOMPARE(readSettings().OAuthRefreshToken, "rt-1");

        // A new process holds no access token: it renews one, and logs in with it.
        Cli send({"send", "--dir", dir.path(), "--test", "bob@example.org"});
        QCOMPARE(send.waitForEnd(), 0);
        QVERIFY2(smtp.failure().isEmpty(), qPrintable(smtp.failure() + " / " + smtp.position()));
        QCOMPARE(auth.requests.last().queryItemValue("grant_type"), "refresh_token");

        auth.revoked << "rt-1";
        Cli refused({"send", "--dir", dir.path(), "--test", "bob@example.org"});
        QCOMPARE(refused.waitForEnd(), 1);
        QVERIFY2(refused.out().contains("Login refused by the server: sign in again"),
                 qPrintable(refused.out()));
        QTRY_VERIFY2_WITH_TIMEOUT(smtp.succeeded(), qPrintable(smtp.failure() + " / " + smtp.position()), 10000);
        // The revoked sign-in is forgotten, so that the next send asks for a new one at once.
        QCOMPARE(readSettings().OAuthRefreshToken, QString());
        Cli again({"send", "--dir", dir.path()});
        QCOMPARE(again.waitForEnd(), 1);
        QVERIFY2(again.err().contains("Not signed in to the OAuth2 account: run \"pelicast-cli login\""),
                 qPrintable(again.err()));
    }
};

QTEST_GUILESS_MAIN(TestOAuthCli)
#include "tst_OAuthCli.moc"
