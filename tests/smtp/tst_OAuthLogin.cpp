/*
 * Drives SmtpTransport through whole OAuth2 logins against ScriptedSmtpServer, whose script lists
 * the S: lines it sends and the C: lines it expects, where a trailing * matches whatever follows.
 * FakeTokenSource hands out the listed tokens in turn and records whether each request was a
 * renewal. Each login case checks the delivery result, the decoded AUTH initial responses, the
 * renewals and the activity-log lines. Two more cases check that debug output hides the token and
 * that a control character in the login stops the exchange before any AUTH is sent.
 */
#include "delivery/ActivityLog.h"
#include "delivery/SmtpTransport.h"
#include "delivery/ServerSettings.h"
#include "draft/MessageDraft.h"
#include "support/FakeTokenSource.h"
#include "support/ScriptedSmtpServer.h"

#include <QtTest>

using namespace pelicast;
using pelicast::test::FakeTokenSource;
using pelicast::test::ScriptedSmtpServer;

namespace {

const QString ann = QStringLiteral("ann@example.org");

// The opening every script starts with: the greeting, the EHLO, and a two-line reply whose last
// line advertises the given mechanisms.
QStringList greeting(const QString &auth)
{
    return {"S: 220 fake.test ESMTP", "C: EHLO *", "S: 250-fake.test", "S: 250 " + auth};
}

// As the large providers' submission servers answer: commands may be pipelined, but only
// once logged in.
QStringList pipeliningGreeting(const QString &auth)
{
    return {"S: 220 fake.test ESMTP", "C: EHLO *", "S: 250-fake.test", "S: 250-PIPELINING",
            "S: 250 " + auth};
}

// The envelope and data exchange for one message after a successful login.
const QStringList transaction{"C: MAIL FROM:<sender@example.org>", "S: 250 OK",
                              "C: RCPT TO:<ann@example.org>",    "S: 250 OK",
                              "C: DATA",                         "S: 354 go ahead",
                              "C: <message>",                    "S: 250 queued"};
// The client's QUIT, then the connection closing.
const QStringList quit{"C: QUIT", "closed"};

// The server's error challenge: base64 of {"status":"401","schemes":"bearer"}.
const QString challenge = QString::fromLatin1(
    QByteArray(R"({"status":"401","schemes":"bearer"})").toBase64());

// The expected OAUTHBEARER initial response: a GS2 header with the authzid, then host, port and
// auth fields, each ended by ^A, plus a final ^A. %PORT% is filled in once the port is known.
QByteArray bearer(const QByteArray &authzid, const QByteArray &token)
{
    return "n,a=" + authzid + ",\x01host=127.0.0.1\x01port=%PORT%\x01" "auth=Bearer " + token
           + "\x01\x01";
}

// The expected XOAUTH2 response: user and auth fields, each ended by ^A, plus a final ^A.
QByteArray xoauth2(const QByteArray &user, const QByteArray &token)
{
    return "user=" + user + "\x01" "auth=Bearer " + token + "\x01\x01";
}

// The two activity lines that begin every connection.
const QStringList connected{"Connecting...127.0.0.1:%PORT%", "Connected Successfully!"};

} // namespace

Q_DECLARE_METATYPE(pelicast::SendResult)

// The SMTP login with an OAuth2 token, whole conversations against a scripted server. The
// server matches the AUTH lines by their start only; the test decodes what followed and
// compares it byte for byte, since the port is known only once the server listens.
class TestOAuthLogin : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void login_data()
    {
        QTest::addColumn<QString>("login");
        QTest::addColumn<QStringList>("tokens");
        QTest::addColumn<QStringList>("script");
        QTest::addColumn<QList<QByteArray>>("responses"); // decoded, in order
        QTest::addColumn<QList<bool>>("renewals");
        QTest::addColumn<SendResult>("result");
        QTest::addColumn<QStringList>("log");

        // The log lines of a sent message; mid(1) drops "Sending to" when a case already logged it
        // before reconnecting.
        const QStringList sent{"Sending to ... " + ann, "Send Success: " + ann, "Disconnected!"};

        // In the authzid, = becomes =3D and , becomes =2C. OAUTHBEARER wins when both mechanisms
        // are offered, and every script expects an RSET before AUTH.
        QTest::newRow("OAUTHBEARER preferred, its authzid escaped")
            << "ann=lee,x@example.org" << QStringList{"tok-1"}
            << greeting("AUTH LOGIN XOAUTH2 OAUTHBEARER")
                   + QStringList{"C: RSET", "S: 250 OK", "C: AUTH OAUTHBEARER *", "S: 235 ok"}
                   + transaction + quit
            << QList<QByteArray>{bearer("ann=3Dlee=2Cx@example.org", "tok-1")}
            << QList<bool>{false} << SendResult::Sent << connected + sent;
        // The AUTH= spelling of the capability line is read as well.
        QTest::newRow("XOAUTH2 when it is the one offered")
            << "ann@example.org" << QStringList{"tok-1"}
            << greeting("AUTH=LOGIN XOAUTH2")
                   + QStringList{"C: RSET", "S: 250 OK", "C: AUTH XOAUTH2 *", "S: 235 ok"}
                   + transaction + quit
            << QList<QByteArray>{xoauth2("ann@example.org", "tok-1")} << QList<bool>{false}
            << SendResult::Sent << connected + sent;
        // After the 334 error challenge the client sends an empty line, gets 535, quits,
        // reconnects and asks for a renewed token. The message goes out on the second connection,
        // so "Sending to" is logged once.
        QTest::newRow("XOAUTH2 token refused: empty line, renewed on a new connection")
            << "ann@example.org" << QStringList{"tok-1", "tok-2"}
            << greeting("AUTH XOAUTH2")
                   + QStringList{"C: RSET", "S: 250 OK", "C: AUTH XOAUTH2 *", "S: 334 " + challenge,
                                 "C: ", "S: 535 5.7.8 token expired"}
                   + quit + greeting("AUTH XOAUTH2")
                   + QStringList{"C: RSET", "S: 250 OK", "C: AUTH XOAUTH2 *", "S: 235 ok"}
                   + transaction + quit
            << QList<QByteArray>{xoauth2("ann@example.org", "tok-1"),
                                 xoauth2("ann@example.org", "tok-2")}
            << QList<bool>{false, true} << SendResult::Sent
            << connected + QStringList{"Sending to ... " + ann, "Disconnected!"} + connected
                   + sent.mid(1);
        // For OAUTHBEARER the client answers the challenge with one ^A, AQ== in base64. A refusal
        // after renewal ends in NotConnected and a log line asking the user to sign in again.
        QTest::newRow("OAUTHBEARER refused twice: ^A, then sign in again")
            << "ann@example.org" << QStringList{"tok-1", "tok-2"}
            << greeting("AUTH OAUTHBEARER")
                   + QStringList{"C: RSET", "S: 250 OK", "C: AUTH OAUTHBEARER *",
                                 "S: 334 " + challenge, "C: AQ==", "S: 535 5.7.8 no"}
                   + quit + greeting("AUTH OAUTHBEARER")
                   + QStringList{"C: RSET", "S: 250 OK", "C: AUTH OAUTHBEARER *",
                                 "S: 334 " + challenge, "C: AQ==", "S: 535 5.7.8 no"}
                   + quit
            << QList<QByteArray>{bearer("ann@example.org", "tok-1"),
                                 bearer("ann@example.org", "tok-2")}
            << QList<bool>{false, true} << SendResult::NotConnected
            << connected + QStringList{"Sending to ... " + ann, "Disconnected!"} + connected
                   + QStringList{"Login refused by the server: 535 5.7.8 no (the account's "
                                 "sign-in is no longer accepted: sign in again on the Settings "
                                 "page)",
                                 "Disconnected!"};
        // AUTH and its 235 come before MAIL FROM in the script, so the login must not be pipelined
        // with the transaction.
        QTest::newRow("PIPELINING offered: OAUTHBEARER before any transaction")
            << "ann@example.org" << QStringList{"tok-1"}
            << pipeliningGreeting("AUTH OAUTHBEARER")
                   + QStringList{"C: RSET", "S: 250 OK", "C: AUTH OAUTHBEARER *", "S: 235 ok"}
                   + transaction + quit
            << QList<QByteArray>{bearer("ann@example.org", "tok-1")} << QList<bool>{false}
            << SendResult::Sent << connected + sent;
        QTest::newRow("PIPELINING offered: XOAUTH2 before any transaction")
            << "ann@example.org" << QStringList{"tok-1"}
            << pipeliningGreeting("AUTH XOAUTH2")
                   + QStringList{"C: RSET", "S: 250 OK", "C: AUTH XOAUTH2 *", "S: 235 ok"}
                   + transaction + quit
            << QList<QByteArray>{xoauth2("ann@example.org", "tok-1")} << QList<bool>{false}
            << SendResult::Sent << connected + sent;
        QTest::newRow("PIPELINING offered: token refused, renewed, then the message")
            << "ann@example.org" << QStringList{"tok-1", "tok-2"}
            << pipeliningGreeting("AUTH XOAUTH2")
                   + QStringList{"C: RSET", "S: 250 OK", "C: AUTH XOAUTH2 *", "S: 334 " + challenge,
                                 "C: ", "S: 535 5.7.8 token expired"}
                   + quit + pipeliningGreeting("AUTH XOAUTH2")
                   + QStringList{"C: RSET", "S: 250 OK", "C: AUTH XOAUTH2 *", "S: 235 ok"}
                   + transaction + quit
            << QList<QByteArray>{xoauth2("ann@example.org", "tok-1"),
                                 xoauth2("ann@example.org", "tok-2")}
            << QList<bool>{false, true} << SendResult::Sent
            << connected + QStringList{"Sending to ... " + ann, "Disconnected!"} + connected
                   + sent.mid(1);
        // Only LOGIN and PLAIN are offered: one token request, no AUTH sent, and no renewal
        // despite the second token.
        QTest::newRow("no OAuth2 mechanism offered: no second try")
            << "ann@example.org" << QStringList{"tok-1", "tok-2"}
            << greeting("AUTH LOGIN PLAIN") + QStringList{"C: RSET", "S: 250 OK"} + quit
            << QList<QByteArray>{} << QList<bool>{false} << SendResult::NotConnected
            << connected + QStringList{"Sending to ... " + ann,
                                       "Login refused by the server: no OAuth2 login offered "
                                       "(OAUTHBEARER or XOAUTH2)",
                                       "Disconnected!"};
        // An empty token list gives no token, so no AUTH goes out and the log says so.
        QTest::newRow("no token to be had: nothing sent")
            << "ann@example.org" << QStringList{}
            << greeting("AUTH XOAUTH2") + quit << QList<QByteArray>{} << QList<bool>{false}
            << SendResult::NotConnected
            << connected + QStringList{"Sending to ... " + ann,
                                       "Login refused by the server: no token", "Disconnected!"};
    }

    void login()
    {
        QFETCH(QString, login);
        QFETCH(QStringList, tokens);
        QFETCH(QStringList, script);
        QFETCH(QList<QByteArray>, responses);
        QFETCH(QList<bool>, renewals);
        QFETCH(SendResult, result);
        QFETCH(QStringList, log);

        // The server already listens here, so its port can go into the settings.
        ScriptedSmtpServer server(script);
        const QString port = QString::number(server.port());
        QStringList lines;
        ActivityLog activity;
        activity.setSink([&](const QString &line) { lines << line; });
        SmtpTransport mailer(activity);
        // Kept as a shared pointer so renewals can be read after the run.
        auto source = std::make_shared<FakeTokenSource>(tokens);
        mailer.setTokenSource(source);

        ServerSettings settings;
        settings.Server = "127.0.0.1";
        settings.ServerPort = port;
        settings.ServerAuthComboIndex = int(Authentication::OAuth2Other);
        settings.ServerLogin = login;
        settings.Email = "sender@example.org";
        mailer.PrepareMessage(MessageDraft(), settings);

        std::optional<SendResult> got;
        mailer.SendToRecipient(Recipient(ann), [&](const Delivery &d) { got = d.result; });
        // Waits up to ten seconds for the delivery callback.
        QTRY_VERIFY_WITH_TIMEOUT(got.has_value(), 10000);
        QCOMPARE(*got, result);
        // A successful send leaves the connection open; closing it plays the QUIT that ends the
        // script.
        if (mailer.hasOpenConnection())
            mailer.closeConnection();
        // succeeded means every script line was matched; on failure the message shows where the
        // script stopped.
        QTRY_VERIFY2_WITH_TIMEOUT(server.succeeded(),
                                  qPrintable(server.failure() + " / " + server.position()),
                                  10000);

        QList<QByteArray> sentResponses;
        // The third word of each AUTH line is the base64 initial response. Continuation lines such
        // as AQ== do not start with AUTH, so they are not collected.
        for (const QString &line : server.clientLines()) {
            if (line.startsWith("AUTH "))
                sentResponses << QByteArray::fromBase64(line.section(u' ', 2).toLatin1());
        }
        // The expected bytes get the real port only now.
        for (QByteArray &r : responses)
            r.replace("%PORT%", port.toLatin1());
        QCOMPARE(sentResponses, responses);
        QCOMPARE(source->renewals, renewals);
        for (QString &line : log)
            line.replace("%PORT%", port);
        QCOMPARE(lines, log);
    }

    // The debug output of pelicast.smtp shows the conversation, never the token.
    void debugOutputShowsNoToken()
    {
        // Static because the handler must be a capture-less lambda, which converts to a plain
        // function pointer.
        static QStringList messages;
        messages.clear();
        // Turns on debug output for this category only, and the handler keeps only that category's
        // messages.
        QLoggingCategory::setFilterRules(QStringLiteral("pelicast.smtp.debug=true"));
        const QtMessageHandler previous = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext &context, const QString &text) {
                if (QByteArray(context.category) == "pelicast.smtp")
                    messages << text;
            });
        // Restores the previous handler and filter rules when the function returns, even after a
        // failed check.
        const auto restore = qScopeGuard([previous] {
            qInstallMessageHandler(previous);
            QLoggingCategory::setFilterRules(QString());
        });

        ScriptedSmtpServer server(greeting("AUTH XOAUTH2")
                                  + QStringList{"C: RSET", "S: 250 OK", "C: AUTH XOAUTH2 *",
                                                "S: 235 ok"}
                                  + transaction + quit);
        ActivityLog activity;
        SmtpTransport mailer(activity);
        mailer.setTokenSource(std::make_shared<FakeTokenSource>(QStringList{"ya29.secret"}));
        ServerSettings settings;
        settings.Server = "127.0.0.1";
        settings.ServerPort = QString::number(server.port());
        settings.ServerAuthComboIndex = int(Authentication::OAuth2Microsoft);
        settings.ServerLogin = "ann@example.org";
        settings.Email = "sender@example.org";
        mailer.PrepareMessage(MessageDraft(), settings);
        std::optional<SendResult> got;
        mailer.SendToRecipient(Recipient(ann), [&](const Delivery &d) { got = d.result; });
        QTRY_VERIFY_WITH_TIMEOUT(got.has_value(), 10000);
        QCOMPARE(*got, SendResult::Sent);
        mailer.closeConnection();
        QTRY_VERIFY_WITH_TIMEOUT(server.succeeded(), 10000);

        const QString all = messages.join(u'\n');
        // The debug log shows a marker where the credentials would be.
        QVERIFY2(all.contains("<credentials>"), qPrintable(all));
        // Neither the raw token nor the whole base64 response may appear.
        const QByteArray encoded = xoauth2("ann@example.org", "ya29.secret").toBase64();
        QVERIFY2(!all.contains("ya29.secret") && !all.contains(QString::fromLatin1(encoded)),
                 qPrintable(all));
    }

    // A ^A in the user name would end the field early and smuggle in another one.
    void controlCharactersNeverReachTheWire()
    {
        // The script has no AUTH line, so the login must be refused before anything is sent and
        // the session must go straight to QUIT.
        ScriptedSmtpServer server(greeting("AUTH XOAUTH2") + QStringList{"C: RSET", "S: 250 OK"}
                                  + quit);
        ActivityLog activity;
        SmtpTransport mailer(activity);
        mailer.setTokenSource(std::make_shared<FakeTokenSource>(QStringList{"tok-1"}));
        ServerSettings settings;
        settings.Server = "127.0.0.1";
        settings.ServerPort = QString::number(server.port());
        settings.ServerAuthComboIndex = int(Authentication::OAuth2Google);
        // A ^A in the login followed by a second auth field.
        settings.ServerLogin = "ann@example.org\x01" "auth=Bearer other";
        settings.Email = "sender@example.org";
        mailer.PrepareMessage(MessageDraft(), settings);
        std::optional<SendResult> got;
        mailer.SendToRecipient(Recipient(ann), [&](const Delivery &d) { got = d.result; });
        QTRY_VERIFY_WITH_TIMEOUT(got.has_value(), 10000);
        QCOMPARE(*got, SendResult::NotConnected);
        QTRY_VERIFY2_WITH_TIMEOUT(server.succeeded(), qPrintable(server.position()), 10000);
    }
};

QTEST_GUILESS_MAIN(TestOAuthLogin)
#include "tst_OAuthLogin.moc"
