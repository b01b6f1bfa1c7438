// The "Settings" tab shows ServerSettings and gives them back, an index from the settings
// file that names no entry included.
#include "shell/TDataModule1.h"
#include "support/ScriptedPrompts.h"
#include "ui/TMainForm.h"

#include <QtTest>
#include <QtWidgets>

using namespace pelicast;

// Each test builds its own TMainForm over these two members. So one TDataModule1 and one set of
// scripted prompts serve every test of this class.
class TestSettingsTab : public QObject
{
    Q_OBJECT
    TDataModule1 lists;
    test::ScriptedPrompts prompts;

private Q_SLOTS:
    // Lists are opened once, before any test builds a form over them.
    void initTestCase() { lists.openAll(); }

    // 0 and 1 name entries of the authentication list and are shown as is. 7 and -3 name none, so
    // the list shows no entry (-1), yet the read index must still come back unchanged.
    void roundTrip_data()
    {
        QTest::addColumn<int>("authIndex");
        QTest::addColumn<int>("shown");
        QTest::newRow("none") << 0 << 0;
        QTest::newRow("simple login") << 1 << 1;
        QTest::newRow("past the end") << 7 << -1;
        QTest::newRow("negative") << -3 << -1;
    }
    // Every field given to setServerSettings comes back from serverSettings as given. The password
    // field is masked and has a show/hide toggle action.
    void roundTrip()
    {
        QFETCH(int, authIndex);
        QFETCH(int, shown);
        TMainForm form(lists, &prompts);
        ServerSettings s;
        s.Server = "smtp.example.com";
        // A port that is no number must come back as the same text, not be parsed or dropped.
        s.ServerPort = "2525x";
        s.ServerAuthComboIndex = authIndex;
        s.ServerLogin = "jo";
        s.ServerPWD = "pa ss";
        s.Name = "Jo Raz";
        s.Email = "jo@example.com";
        s.ServerSecurity = "1";
        s.ServerAcceptAnyCertificate = true;
        s.UnsubscribeLink = "https://example.com/u?e=%EMAIL%";
        s.ServerConnections = 5;
        s.ServerMessagesPerMinute = 120;
        s.ServerRetries = 0;
        s.ServerMessagesPerConnection = 100;
        s.ServerMessagesPerDay = 2000;
        form.setServerSettings(s);
        // The index shown: authIndex itself for a valid entry, -1 for one out of range.
        QCOMPARE(form.findChild<QComboBox *>("cboAuthType")->currentIndex(), shown);
        QCOMPARE(form.findChild<QLineEdit *>("editUnsubscribeLink")->text(), s.UnsubscribeLink);
        QCOMPARE(form.findChild<QLineEdit *>("Edit16")->text(), QStringLiteral("pa ss"));
        // Masked, as the client secret is, until the field's toggle shows it.
        auto *password = form.findChild<QLineEdit *>("Edit16");
        QCOMPARE(password->echoMode(), QLineEdit::Password);
        // The toggle is an action owned by the password field and named Edit16Show. Each trigger
        // flips the echo mode, so two triggers restore masking.
        auto *show = password->findChild<QAction *>("Edit16Show");
        QVERIFY(show);
        show->trigger();
        QCOMPARE(password->echoMode(), QLineEdit::Normal);
        show->trigger();
        QCOMPARE(password->echoMode(), QLineEdit::Password);

        const ServerSettings back = form.serverSettings();
        QCOMPARE(back.Server, s.Server);
        QCOMPARE(back.ServerPort, s.ServerPort);
        // Nothing was picked, so the index read from the settings goes back, even 7 or -3, which
        // the list shows as no entry.
        QCOMPARE(back.ServerAuthComboIndex, authIndex);
        QCOMPARE(back.ServerLogin, s.ServerLogin);
        QCOMPARE(back.ServerPWD, s.ServerPWD);
        QCOMPARE(back.Name, s.Name);
        QCOMPARE(back.Email, s.Email);
        QCOMPARE(back.ServerSecurity, "1");
        QVERIFY(back.ServerAcceptAnyCertificate);
        QCOMPARE(back.UnsubscribeLink, s.UnsubscribeLink);
        QCOMPARE(back.ServerConnections, 5);
        QCOMPARE(back.ServerMessagesPerMinute, 120);
        QCOMPARE(back.ServerRetries, 0);
        QCOMPARE(back.ServerMessagesPerConnection, 100);
        QCOMPARE(back.ServerMessagesPerDay, 2000);

        // Once the user picks an entry, that entry is what goes back.
        form.findChild<QComboBox *>("cboAuthType")->setCurrentIndex(1);
        // A real pick replaces the kept out-of-range index.
        QCOMPARE(form.serverSettings().ServerAuthComboIndex, 1);
    }

    // The OAuth2 fields go back as shown, the refresh token (no control of its own) with
    // them, and each entry enables what it uses.
    void oauthEntries_data()
    {
        // Per authentication entry: whether the client fields and sign-in button are enabled, and
        // whether the endpoint fields are.
        QTest::addColumn<int>("authIndex");
        QTest::addColumn<bool>("clientFields");
        QTest::addColumn<bool>("endpointFields");
        QTest::newRow("simple login") << 1 << false << false;
        QTest::newRow("Google") << 2 << true << false;
        QTest::newRow("Microsoft") << 3 << true << false;
        // Only index 4 enables the token URL field. Indexes 2 and 3 enable the client fields and
        // sign-in but leave the endpoints disabled.
        QTest::newRow("other") << 4 << true << true;
    }
    void oauthEntries()
    {
        QFETCH(int, authIndex);
        QFETCH(bool, clientFields);
        QFETCH(bool, endpointFields);
        TMainForm form(lists, &prompts);
        ServerSettings s;
        s.ServerAuthComboIndex = authIndex;
        s.OAuthClientID = "id-1";
        s.OAuthClientSecret = "secret-1";
        s.OAuthAuthorizationURL = "https://auth.example.com/a";
        s.OAuthTokenURL = "https://auth.example.com/t";
        s.OAuthScope = "smtp offline";
        s.OAuthRefreshToken = "rt-1";
        s.SecretsInKeyring = true;
        form.setServerSettings(s);
        QCOMPARE(form.findChild<QLineEdit *>("editClientId")->isEnabled(), clientFields);
        QCOMPARE(form.findChild<QPushButton *>("btnSignIn")->isEnabled(), clientFields);
        QCOMPARE(form.findChild<QLineEdit *>("editTokenUrl")->isEnabled(), endpointFields);
        // The password field is enabled exactly when the client fields are not.
        QCOMPARE(form.findChild<QLineEdit *>("Edit16")->isEnabled(), !clientFields);

        const ServerSettings back = form.serverSettings();
        QCOMPARE(back.ServerAuthComboIndex, authIndex);
        QCOMPARE(back.OAuthClientID, s.OAuthClientID);
        QCOMPARE(back.OAuthClientSecret, s.OAuthClientSecret);
        QCOMPARE(back.OAuthAuthorizationURL, s.OAuthAuthorizationURL);
        QCOMPARE(back.OAuthTokenURL, s.OAuthTokenURL);
        QCOMPARE(back.OAuthScope, s.OAuthScope);
        // The refresh token has no control, yet it must survive the round trip with the fields
        // that are shown.
        QCOMPARE(back.OAuthRefreshToken, "rt-1");
        QVERIFY(back.SecretsInKeyring);
    }

    // A security value that names no entry is neither shown as one nor given back as
    // one: the list shows none and the value goes back as read, for the run to refuse.
    void unknownSecurityShowsNoEntry_data()
    {
        // None of these values is "0", "1" or "2", the security entries the other tests use. The
        // empty value gets the row name "empty".
        QTest::addColumn<QString>("security");
        for (const char *value : {"3", "-1", "STARTTLS", "tls", ""})
            QTest::newRow(*value ? value : "empty") << value;
    }
    void unknownSecurityShowsNoEntry()
    {
        QFETCH(QString, security);
        TMainForm form(lists, &prompts);
        auto *list = form.findChild<QComboBox *>("cboSecurity");
        ServerSettings s;
        s.ServerSecurity = "2";
        form.setServerSettings(s); // a shown entry must not linger
        s.ServerSecurity = security;
        // Accept-any is set true, yet with no valid security entry its checkbox must stay
        // disabled.
        s.ServerAcceptAnyCertificate = true;
        form.setServerSettings(s);
        QCOMPARE(list->currentIndex(), -1);
        QVERIFY(!form.findChild<QCheckBox *>("chkAcceptAnyCertificate")->isEnabled());
        // The unknown value goes back exactly as read, empty string included.
        QCOMPARE(form.serverSettings().ServerSecurity, security);

        list->setCurrentIndex(1);
        // Picking entry 1 gives back "1": the value is the entry's index as text, as "2" selects
        // index 2 elsewhere.
        QCOMPARE(form.serverSettings().ServerSecurity, "1");
    }

    // The accept-any-certificate checkbox is enabled only when security index 1 or 2 is chosen, by
    // the user or through setServerSettings. A new form and index 0 leave it disabled.
    void certificateChoiceOnlyWithSecurity()
    {
        TMainForm form(lists, &prompts);
        auto *security = form.findChild<QComboBox *>("cboSecurity");
        auto *accept = form.findChild<QCheckBox *>("chkAcceptAnyCertificate");
        QVERIFY(!accept->isEnabled());
        security->setCurrentIndex(1);
        QVERIFY(accept->isEnabled());
        security->setCurrentIndex(2);
        QVERIFY(accept->isEnabled());
        security->setCurrentIndex(0);
        QVERIFY(!accept->isEnabled());
        ServerSettings s;
        s.ServerSecurity = "2";
        form.setServerSettings(s);
        QVERIFY(accept->isEnabled());
    }
};

QTEST_MAIN(TestSettingsTab)
#include "tst_SettingsTab.moc"
