/*
 * Drives SmtpTransport against local fake SMTP servers and checks what reaches them, what the
 * transport logs and what each send reports. Each test builds a Fixture, which wires an
 * ActivityLog into the transport and fills a draft and server settings, then calls PrepareMessage
 * before any send, since that is where settings, charset and port are taken. SmtpSinkServer
 * accepts mail and records messages and commands per connection, while ScriptedSmtpServer plays a
 * fixed exchange and reports where the client left it. Sends are awaited through sendAndWait,
 * because results arrive through the Qt event loop rather than from inside the call.
 */
#include "common/Error.h"
#include "delivery/ActivityLog.h"
#include "delivery/SmtpTransport.h"
#include "delivery/MessageFactory.h"
#include "delivery/ServerSettings.h"
#include "draft/MessageDraft.h"
#include "message/OutgoingMessage.h"
#include "smtp/SmtpClient.h"
#include "support/ScriptedSmtpServer.h"
#include "support/SendAndWait.h"
#include "support/SmtpSinkServer.h"

#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

using namespace pelicast;
using pelicast::test::ScriptedSmtpServer;
using pelicast::test::SmtpSinkServer;

// QFETCH and addColumn need SendResult registered as a metatype, because the data-driven tests
// below carry it as a column.
Q_DECLARE_METATYPE(pelicast::SendResult)

namespace {

// Members are built in declaration order, so activity exists before mailer takes a reference to
// it; moving activity below mailer would hand the transport an unconstructed log.
struct Fixture
{
    QStringList log;
    ActivityLog activity;
    SmtpTransport mailer{activity};
    MessageDraft draft;
    ServerSettings settings;

    explicit Fixture(quint16 port)
    {
        // The sink captures this, so a Fixture must stay where it was built; a copy would keep
        // appending to the original's log.
        activity.setSink([this](const QString &line) { log << line; });
        // Every SMTP stage gets 10 seconds, half of the 20000 ms that send waits for a result.
        mailer.setTimeouts(SmtpTimeouts::all(std::chrono::seconds(10)));
        draft.Subject = "Hello %NAME%";
        // The lower-case %name% line checks that only the exact upper-case macro is replaced; the
        // tests expect that line to arrive unchanged.
        draft.Body = {"Dear %NAME%,", "%name% stays"};
        draft.HTML = false;
        settings.Server = "127.0.0.1";
        settings.ServerPort = QString::number(port);
        settings.Email = "sender@example.org";
    }
    // Waits up to 20000 ms for the outcome of sending to address.
    std::optional<SendResult> send(const QString &address)
    {
        return test::sendAndWait(mailer, address, 20000);
    }
};

} // namespace

class TestSmtpTransport : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Rows cover text, empty input, a decimal and a value past the int range; each must be
    // rejected with the same message.
    void portMustBeAnInteger_data()
    {
        QTest::addColumn<QString>("port");
        QTest::newRow("word") << "smtp";
        QTest::newRow("empty") << "";
        QTest::newRow("decimal point") << "25.0";
        QTest::newRow("too big for an integer") << "99999999999";
    }
    void portMustBeAnInteger()
    {
        QFETCH(QString, port);
        // Fixture(25) sets the port that must survive the failed call.
        Fixture f(25);
        f.settings.Name = "New Name";
        f.settings.Server = "mail.example.org";
        f.settings.ServerPort = port;
        // Index 1 selects LOGIN authentication, as the check below shows.
        f.settings.ServerAuthComboIndex = 1;
        try {
            f.mailer.PrepareMessage(f.draft, f.settings);
            QFAIL("no error");
        } catch (const Error &e) {
            // The error quotes the raw text, so the empty row expects a pair of bare quotes.
            QCOMPARE(e.text(), "'" + port + "' is not a valid integer value");
        }
        // The fields before the port have taken effect; the port keeps its old value.
        QCOMPARE(f.mailer.factory().message().FromName, "New Name");
        QCOMPARE(f.mailer.smtpSettings().host, "mail.example.org");
        QCOMPARE(f.mailer.smtpSettings().authentication, SmtpSettings::Authentication::Login);
        QCOMPARE(f.mailer.smtpSettings().port, 25);
        // PrepareMessage writes nothing to the activity log, even when it fails.
        QVERIFY(f.log.isEmpty());
    }

    // Checks how PrepareMessage maps draft and settings onto the outgoing message and SMTP
    // settings, and which values survive an index outside its table.
    void preparedFields()
    {
        Fixture f(2525);
        // With EncodingInternal false the charset comes from the free-text box, so KOI8-U is taken
        // verbatim.
        f.draft.EncodingInternal = false;
        f.draft.EncodingEditBox = "KOI8-U";
        f.draft.HTML = true;
        f.draft.Priority = 1;
        f.settings.ServerAuthComboIndex = 1;
        f.mailer.PrepareMessage(f.draft, f.settings);
        // m refers to the factory's message, so the later charset check reads the result of the
        // second PrepareMessage, not a snapshot.
        const OutgoingMessage &m = f.mailer.factory().message();
        QCOMPARE(m.CharSet(), "KOI8-U");
        QCOMPARE(m.ContentType, "text/html");
        QCOMPARE(m.Priority, 1);
        QCOMPARE(f.mailer.smtpSettings().port, 2525);

        // An authentication index that names no entry keeps the previous run's type.
        f.settings.ServerAuthComboIndex = 5;
        f.draft.EncodingInternal = true;
        // Index -1 lies outside the charset table; the check below expects windows-1251 for it.
        f.draft.EncodingComboIndex = -1;
        f.mailer.PrepareMessage(f.draft, f.settings);
        QCOMPARE(f.mailer.smtpSettings().authentication, SmtpSettings::Authentication::Login);
        QCOMPARE(m.CharSet(), "windows-1251");
        // Index 0 turns authentication off.
        f.settings.ServerAuthComboIndex = 0;
        f.mailer.PrepareMessage(f.draft, f.settings);
        QCOMPARE(f.mailer.smtpSettings().authentication, SmtpSettings::Authentication::None);
        // 2 to 4 are the OAuth2 entries.
        f.settings.ServerAuthComboIndex = 4;
        f.mailer.PrepareMessage(f.draft, f.settings);
        QCOMPARE(f.mailer.smtpSettings().authentication, SmtpSettings::Authentication::OAuth2);
    }

    // Every recipient gets his own name; the draft keeps its macros; one connection, one
    // EHLO and one login serve every message until it is closed.
    void personalisedCopiesOnOneConnection()
    {
        // The sink is told to require a login with these credentials, matching the settings below.
        SmtpSinkServer server;
        server.requireLogin("user", "pw");
        Fixture f(server.port());
        f.settings.ServerAuthComboIndex = 1;
        f.settings.ServerLogin = "user";
        f.settings.ServerPWD = "pw";
        // A copy of the draft, compared after sending, shows that personalisation works on the
        // outgoing copy and leaves the draft's macros in place.
        const MessageDraft before = f.draft;
        f.mailer.PrepareMessage(f.draft, f.settings);

        // One address with a name, one without, and one whose name is the macro itself; the last
        // checks that inserted text is not expanded again.
        const QStringList addresses{"Ann <ann@example.org>", "bo@example.org",
                                    "%NAME% <x@example.org>"};
        for (const QString &a : addresses)
            QCOMPARE(f.send(a), SendResult::Sent);
        QVERIFY(f.mailer.hasOpenConnection());
        f.mailer.closeConnection();
        QVERIFY(!f.mailer.hasOpenConnection());
        f.mailer.closeConnection(); // nothing when closed: no second "Disconnected!"
        QCOMPARE(f.draft.Subject, before.Subject);
        QCOMPARE(f.draft.Body, before.Body);

        const QList<SmtpSinkServer::Message> got = server.messages();
        QCOMPARE(got.size(), 3);
        const QStringList names{"Ann ", "", "%NAME% "};
        for (int i = 0; i < 3; ++i) {
            QVERIFY(got[i].data.contains("\r\nSubject: Hello " + names[i].toUtf8() + "\r\n")
                    || (names[i].isEmpty() && got[i].data.contains("\r\nSubject: Hello \r\n")));
            QVERIFY(got[i].data.contains("\r\n\r\nDear " + names[i].toUtf8() + ",\r\n%name% stays"));
            // connection counts from 1, so every copy went out over the first connection, logged
            // in as user.
            QCOMPARE(got[i].connection, 1);
            QCOMPARE(got[i].login, "user");
        }
        // Sink commands are prefixed with their connection number, so these count EHLO and AUTH on
        // connection 1 only.
        int ehlo = 0, auth = 0;
        for (const QString &c : server.commands()) {
            ehlo += c.startsWith("1 EHLO ");
            auth += c.startsWith("1 AUTH ");
        }
        QCOMPARE(ehlo, 1);
        QCOMPARE(auth, 1);
        // QUIT reaches the sink through the event loop after closeConnection returns, so the count
        // is polled.
        QTRY_COMPARE(server.quitCount(), 1);

        const QString at = "127.0.0.1:" + f.settings.ServerPort;
        // One Connecting/Connected pair serves three sends, and a single Disconnected comes from
        // the first closeConnection.
        QCOMPARE(f.log, (QStringList{"Connecting..." + at, "Connected Successfully!",
                                     "Sending to ... Ann <ann@example.org>",
                                     "Send Success: Ann <ann@example.org>",
                                     "Sending to ... bo@example.org", "Send Success: bo@example.org",
                                     "Sending to ... %NAME% <x@example.org>",
                                     "Send Success: %NAME% <x@example.org>", "Disconnected!"}));
    }

    // After closeConnection the next send opens a second connection and must log in on it again,
    // since the earlier login belonged to the closed one.
    void secondConnectionAuthenticatesAgain()
    {
        SmtpSinkServer server;
        server.requireLogin("user", "pw");
        Fixture f(server.port());
        f.settings.ServerAuthComboIndex = 1;
        f.settings.ServerLogin = "user";
        f.settings.ServerPWD = "pw";
        f.mailer.PrepareMessage(f.draft, f.settings);
        QCOMPARE(f.send("a@example.org"), SendResult::Sent);
        f.mailer.closeConnection();
        QCOMPARE(f.send("b@example.org"), SendResult::Sent);
        QCOMPARE(server.messages().at(1).connection, 2);
        QCOMPARE(server.messages().at(1).login, "user");
    }

    // A connection that outlives its run (one that ended in an error keeps it) serves the
    // next run, whose settings decide the login: a login it now asks for happens on that
    // connection, and credentials never go out on it in clear when the run wants TLS.
    void openConnectionLogsInAsTheNextRunSays_data()
    {
        QTest::addColumn<QString>("security");
        QTest::addColumn<QStringList>("secondSend");
        QTest::addColumn<SendResult>("result");
        QTest::addColumn<QString>("lastError");
        // The script answers AUTH LOGIN with two 334 prompts and expects the client's two replies
        // and a 235 before MAIL, all on the open connection.
        QTest::newRow("login asked for")
            << "0"
            << QStringList{"C: RSET", "S: 250 ok", "C: AUTH LOGIN", "S: 334 VXNlcm5hbWU6",
                           "C: dXNlcg==", "S: 334 UGFzc3dvcmQ6", "C: cHc=", "S: 235 ok",
                           "C: MAIL FROM:*", "S: 250 ok", "C: RCPT TO:*", "S: 250 ok",
                           "C: DATA", "S: 354 go", "C: <message>", "S: 250 ok"}
            << SendResult::Sent << "";
        // Security 1 asks for STARTTLS, which this server never offered; with a login wanted, the
        // client must send QUIT instead of credentials, and the send fails.
        QTest::newRow("STARTTLS asked for on a plain connection")
            << "1" << QStringList{"C: RSET", "S: 250 ok", "C: QUIT", "closed"}
            << SendResult::Failed << "credentials are never sent without TLS";
    }
    void openConnectionLogsInAsTheNextRunSays()
    {
        QFETCH(QString, security);
        QFETCH(QStringList, secondSend);
        QFETCH(SendResult, result);
        QFETCH(QString, lastError);
        // The first run's exchange: one EHLO that offers AUTH LOGIN but not STARTTLS, then a
        // message without login; the row's lines continue on the same connection, each message
        // starting with RSET.
        ScriptedSmtpServer server(QStringList{"S: 220 fake", "C: EHLO *", "S: 250-fake",
                                              "S: 250 AUTH LOGIN", "C: RSET", "S: 250 ok",
                                              "C: MAIL FROM:*", "S: 250 ok", "C: RCPT TO:*",
                                              "S: 250 ok", "C: DATA", "S: 354 go",
                                              "C: <message>", "S: 250 ok"}
                                  + secondSend);
        Fixture f(server.port());
        f.mailer.PrepareMessage(f.draft, f.settings);
        QCOMPARE(f.send("a@example.org"), SendResult::Sent);
        // The new settings are prepared while the first connection is still open; they, not that
        // connection's history, decide the login.
        f.settings.ServerSecurity = security;
        f.settings.ServerAuthComboIndex = 1;
        f.settings.ServerLogin = "user";
        f.settings.ServerPWD = "pw";
        f.mailer.PrepareMessage(f.draft, f.settings);
        QCOMPARE(f.send("b@example.org"), result);
        QCOMPARE(f.mailer.lastError(), lastError);
        // The script must be played to its end; on failure the message names the line where it
        // stopped.
        QTRY_VERIFY2(server.succeeded(), qPrintable(server.failure() + " at " + server.position()));
        // Both rows stay on the single connection: neither reconnects to log in or to start TLS.
        QCOMPARE(server.connectionCount(), 1);
    }

    void serverClosingWhileIdleIsNoticed()
    {
        // After the first message the server sends 421 and drops the link unprompted, then expects
        // a fresh greeting and EHLO on the next connection.
        ScriptedSmtpServer server({"S: 220 fake", "C: EHLO *", "S: 250 fake", "C: RSET",
                                   "S: 250 ok", "C: MAIL FROM:*", "S: 250 ok", "C: RCPT TO:*",
                                   "S: 250 ok", "C: DATA", "S: 354 go", "C: <message>",
                                   "S: 250 ok", "S: 421 closing", "drop", "S: 220 again",
                                   "C: EHLO *", "S: 250 fake", "C: RSET", "S: 250 ok",
                                   "C: MAIL FROM:*", "S: 250 ok", "C: RCPT TO:*", "S: 250 ok",
                                   "C: DATA", "S: 354 go", "C: <message>", "S: 250 ok"});
        Fixture f(server.port());
        f.mailer.PrepareMessage(f.draft, f.settings);
        QCOMPARE(f.send("a@example.org"), SendResult::Sent);
        // The drop is noticed while no send is running, so the log entry appears asynchronously.
        QTRY_COMPARE(f.log.count("Disconnected!"), 1); // logged when the close comes
        QVERIFY(!f.mailer.hasOpenConnection());
        // The closed link is not reused: this send reconnects and succeeds.
        QCOMPARE(f.send("b@example.org"), SendResult::Sent);
        QTRY_VERIFY2(server.succeeded(), qPrintable(server.failure()));
        // Entries 0 to 3 belong to the first send; entries 4 to 6 show the disconnect followed by
        // the reconnect.
        QCOMPARE(f.log.mid(4, 3), (QStringList{"Disconnected!", "Connecting...127.0.0.1:"
                                                  + f.settings.ServerPort,
                                              "Connected Successfully!"}));
    }

    // A message far larger than what the socket is given at once goes out whole, dots
    // stuffed where lines start with one, copy after copy on one connection.
    void largeMessageGoesOutInChunks()
    {
        SmtpSinkServer server;
        QTemporaryDir dir;
        const QString path = dir.filePath("big.bin");
        // 3 * 1024 * 1024 + 5 = 3145733 bytes leaves 2 bytes over a multiple of 3, so the Base64
        // ends with padding; the formula fills the buffer with varied byte values.
        QByteArray data(3 * 1024 * 1024 + 5, Qt::Uninitialized);
        for (qsizetype i = 0; i < data.size(); ++i)
            data[i] = char(i * 131 + i / 7);
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(data), data.size());
        }
        Fixture f(server.port());
        // One line starts with a dot and one holds only a dot; unstuffed, the latter would end
        // DATA early, and the sink's copy must still match the draft.
        f.draft.Body = {".first line", "Dear %NAME%,", "."};
        f.draft.Attachments = {path};
        f.mailer.PrepareMessage(f.draft, f.settings);
        const QStringList addresses{"Ann <a@example.org>", "b@example.org"};
        for (const QString &a : addresses)
            QCOMPARE(f.send(a), SendResult::Sent);
        const QList<SmtpSinkServer::Message> got = server.messages();
        QCOMPARE(got.size(), 2);
        for (const SmtpSinkServer::Message &m : got) {
            QCOMPARE(m.connection, 1);
            QVERIFY(m.data.contains("\r\n\r\n.first line\r\nDear "));
            QVERIFY(m.data.contains(",\r\n.\r\n--=_Pelicast_"));
            // The attachment data starts after the blank line that follows its filename header and
            // ends at the next boundary line.
            const qsizetype start = m.data.indexOf("\r\n\r\n", m.data.indexOf("filename=")) + 4;
            const qsizetype end = m.data.indexOf("\r\n--", start);
            // start > 4 rejects a missing blank line, where indexOf's -1 plus 4 would give 3.
            QVERIFY(start > 4 && end > start);
            // fromBase64 in its default mode skips the CR LF breaks between encoded lines, so the
            // whole payload compares to the original bytes.
            QCOMPARE(QByteArray::fromBase64(m.data.mid(start, end - start)), data);
        }
    }

    // Once the attachment is gone every send fails, and each failure closes the connection; the
    // next send reconnects before failing again.
    void deletedAttachmentFailsEverySend()
    {
        SmtpSinkServer server;
        QTemporaryDir dir;
        const QString path = dir.filePath("gone.txt");
        {
            QFile file(path);
            // An empty file is enough; only its presence matters for the first send.
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        Fixture f(server.port());
        f.draft.Attachments = {path};
        f.mailer.PrepareMessage(f.draft, f.settings);
        QCOMPARE(f.send("a@example.org"), SendResult::Sent);
        QVERIFY(QFile::remove(path));
        QCOMPARE(f.send("b@example.org"), SendResult::Failed);
        QCOMPARE(f.send("c@example.org"), SendResult::Failed);
        QCOMPARE(server.messages().size(), 1);
        // mid(2) skips the first Connecting/Connected pair.
        QCOMPARE(f.log.mid(2), (QStringList{"Sending to ... a@example.org",
                                            "Send Success: a@example.org",
                                            "Sending to ... b@example.org", "Send Fail: b@example.org",
                                            "Disconnected!",
                                            "Connecting...127.0.0.1:" + f.settings.ServerPort,
                                            "Connected Successfully!",
                                            "Sending to ... c@example.org", "Send Fail: c@example.org",
                                            "Disconnected!"}));
    }

    void nonAsciiMailboxNeedsSmtpUtf8_data()
    {
        QTest::addColumn<bool>("offered");
        QTest::addColumn<SendResult>("result");
        QTest::newRow("offered") << true << SendResult::Sent;
        QTest::newRow("not offered: fails before MAIL") << false << SendResult::Failed;
    }
    void nonAsciiMailboxNeedsSmtpUtf8()
    {
        QFETCH(bool, offered);
        QFETCH(SendResult, result);
        SmtpSinkServer server;
        // Whether the sink offers SMTPUTF8 in its EHLO reply decides the row.
        server.setOffersSmtpUtf8(offered);
        Fixture f(server.port());
        f.mailer.PrepareMessage(f.draft, f.settings);
        // Non-ASCII characters appear both in the local part and in the domain.
        QCOMPARE(f.send(QString::fromUtf8("Jörg <jörg@bücher.example>")), result);
        // Without SMTPUTF8 the send must fail before any MAIL command reaches the sink.
        const bool mailSent = std::any_of(server.commands().cbegin(), server.commands().cend(),
                                          [](const QString &c) { return c.startsWith("1 MAIL"); });
        QCOMPARE(mailSent, offered);
        if (offered) {
            // The recipient goes out with the domain in its ASCII xn-- form while the local part
            // stays UTF-8, and MAIL FROM carries the SMTPUTF8 parameter.
            QCOMPARE(server.messages().first().to,
                     QList<QByteArray>{QString::fromUtf8("jörg@xn--bcher-kva.example").toUtf8()});
            QVERIFY(server.commands().contains("1 MAIL FROM:<sender@example.org> SMTPUTF8"));
        }
    }

    void connectionRefused()
    {
        QTcpServer closed; // a port that nobody listens on any more
        // Port 0 lets the system pick a free port; closing right after leaves a port where
        // connections are refused.
        QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
        const quint16 port = closed.serverPort();
        closed.close();
        Fixture f(port);
        f.mailer.PrepareMessage(f.draft, f.settings);
        std::optional<SendResult> called;
        QList<Delivery> deliveries;
        // The callback overload reports a Delivery, carrying address and result, through the event
        // loop.
        f.mailer.SendToRecipient(Recipient("Ann <a@example.org>"), [&](const Delivery &d) {
            called = d.result;
            deliveries << d;
        });
        QVERIFY(deliveries.isEmpty()); // never from inside the call
        QVERIFY(QTest::qWaitFor([&] { return !deliveries.isEmpty(); }, 20000));
        QCOMPARE(called, SendResult::NotConnected);
        // The wait gives a duplicate callback time to arrive before the count is checked.
        QTest::qWait(50); // a second result would come from the event loop too
        QCOMPARE(deliveries.size(), 1);
        QCOMPARE(deliveries.first().address, "Ann <a@example.org>");
        QCOMPARE(deliveries.first().result, SendResult::NotConnected);
        const QString at = "127.0.0.1:" + f.settings.ServerPort;
        // A refused connection logs three lines and no Disconnected, since no connection was made.
        QCOMPARE(f.log, (QStringList{"Connecting..." + at, "Can't connect to: " + at,
                                     "Connection failed: could not connect: Connection refused"}));
        // The copy was personalised although nothing was sent.
        QCOMPARE(f.mailer.factory().message().Subject, "Hello Ann ");
    }

    void portOutOfRangeNeverConnects()
    {
        SmtpSinkServer server;
        Fixture f(0);
        // 65536 + the real port would reach the server if the number were cut to 16 bits.
        f.settings.ServerPort = QString::number(65536 + server.port());
        // With the server on port 40000 the setting is 105536, and 105536 - 65536 = 40000, so
        // truncation would land on the server.
        f.mailer.PrepareMessage(f.draft, f.settings);
        // PrepareMessage accepts the number since it is a valid integer; only the send rejects it,
        // and the server sees no connection.
        QCOMPARE(f.send("a@example.org"), SendResult::NotConnected);
        QCOMPARE(server.connectionCount(), 0);
    }

    // Text the server sends after its 220 to STARTTLS came in the clear; it must never be
    // taken as if it had come through TLS.
    void plainTextAfterStartTlsRefused()
    {
        // The 220 reply to STARTTLS arrives together with a further EHLO reply; the script then
        // expects the client to close without going on.
        ScriptedSmtpServer server({"S: 220 fake", "C: EHLO *", "S: 250-fake", "S: 250 STARTTLS",
                                   "C: STARTTLS", "S: 220 go ahead\r\n250-fake\r\n250 AUTH LOGIN",
                                   "closed"});
        Fixture f(server.port());
        f.settings.ServerSecurity = "1";
        f.mailer.PrepareMessage(f.draft, f.settings);
        // Failing during the TLS upgrade counts as NotConnected, not Failed.
        QCOMPARE(f.send("a@example.org"), SendResult::NotConnected);
        QCOMPARE(f.mailer.lastError(), "plain-text data after STARTTLS");
        QTRY_VERIFY2(server.succeeded(), qPrintable(server.failure()));
    }
};

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication whose event loop the sockets and QTRY
// waits need; the moc include supplies the meta-object of the Q_OBJECT class defined here.
QTEST_GUILESS_MAIN(TestSmtpTransport)
#include "tst_SmtpTransport.moc"
