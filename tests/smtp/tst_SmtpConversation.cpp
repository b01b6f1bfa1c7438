#include "delivery/ActivityLog.h"
#include "delivery/SmtpTransport.h"
#include "delivery/ServerSettings.h"
#include "draft/MessageDraft.h"
#include "smtp/SmtpTimeouts.h"
#include "support/ScriptedSmtpServer.h"

#include <QtTest>

using namespace pelicast;
using pelicast::test::ScriptedSmtpServer;

namespace {

// Default address for most rows; the log helpers below and failureReasons expect it back verbatim
// in the log lines and in Delivery::address.
const QString ann = QStringLiteral("Ann Lee <ann@example.org>");

// The start of most conversations: greeting, EHLO, and the extensions offered.
QStringList greeting(const QStringList &extensions = {})
{
    // In the rows, "S:" lines are sent by the server, "C:" lines are what the client must write,
    // and "*" stands for the rest of the EHLO/HELO line.
    QStringList s{"S: 220 fake.test ESMTP", "C: EHLO *"};
    // With no extensions the EHLO reply is a single line, so it must use "250 " rather than the
    // continuation form "250-".
    if (extensions.isEmpty())
        return s << "S: 250 fake.test";
    s << "S: 250-fake.test";
    // Every line but the last uses the SMTP continuation dash. For example, {"AUTH PLAIN LOGIN"}
    // gives "S: 250-fake.test" then "S: 250 AUTH PLAIN LOGIN"; with two extensions the first gets
    // "250-" and only the second gets "250 ".
    for (qsizetype i = 0; i < extensions.size(); ++i)
        s << (i + 1 < extensions.size() ? "S: 250-" : "S: 250 ") + extensions.at(i);
    return s;
}

// Indices of the list this returns, for the mid() cuts used by rows: 0 RSET, 1 its 250, 2 MAIL, 3
// its 250, 4 RCPT. With one recipient, 5 is the RCPT reply, 6 DATA, 7 the 354, 8 the message, 9
// the final 250. So mid(0, 5) ends at the client's RCPT and mid(0, 9) ends at the message. mid(2)
// skips the RSET pair, which auth rows put before AUTH.
QStringList transaction(const QStringList &recipients = {"ann@example.org"})
{
    QStringList s{"C: RSET", "S: 250 OK", "C: MAIL FROM:<sender@example.org>", "S: 250 OK"};
    // Each recipient gets its own RCPT command and its own 250 reply, in the order given.
    for (const QString &r : recipients)
        s << "C: RCPT TO:<" + r + ">" << "S: 250 OK";
    return s << "C: DATA" << "S: 354 go ahead" << "C: <message>" << "S: 250 queued";
}

// "closed" is the script's last entry, after the client's QUIT; rows that expect the client to
// leave without QUIT end with "closed" alone.
const QStringList quit{"C: QUIT", "closed"};

const QString b64User = QString::fromLatin1(QByteArray("user").toBase64());
const QString b64Password = QString::fromLatin1(QByteArray("s3cret").toBase64());
// The length 12 is passed explicitly because the text holds NUL bytes, which a plain C-string
// constructor would stop at. 1 + 4 ("user") + 1 + 6 ("s3cret") = 12, the SASL PLAIN form of empty
// authorization id, NUL, user, NUL, password.
const QString b64Plain = QString::fromLatin1(QByteArray("\0user\0s3cret", 12).toBase64());

// Expected log lines; "%SERVER%" stands for the server text, colon and port.
QStringList connecting() { return {"Connecting...%SERVER%", "Connected Successfully!"}; }
// The log echoes the stored address text as given, so a row with two addresses or an empty one
// passes that text here.
QStringList sending(const QString &a = ann) { return {"Sending to ... " + a}; }
QStringList sent(const QString &a = ann) { return {"Send Success: " + a, "Disconnected!"}; }
// Same shape as sent(): one verdict line for the address, then the disconnect.
QStringList sendFailed(const QString &a = ann) { return {"Send Fail: " + a, "Disconnected!"}; }
// A temporary failure is the caller's to report (a run retries it): no "Send Fail" line.
QStringList sendDeferred() { return {"Disconnected!"}; }
QStringList notConnected(const QString &why)
{
    // Unlike a finished send, a failed connection logs "Disconnected!" first and the reason last;
    // why is the text of the reply or the client error that ended it.
    return {"Disconnected!", "Can't connect to: %SERVER%", "Connection failed: " + why};
}
QStringList loginRefused(const QString &why)
{
    // Login is refused after the "Sending to" line, so rows put this after sending(), while
    // greeting failures have no sending() line at all.
    return {"Login refused by the server: " + why, "Disconnected!"};
}

} // namespace

// Needed so these types can be QTest columns and be fetched with QFETCH.
Q_DECLARE_METATYPE(pelicast::SendResult)
Q_DECLARE_METATYPE(pelicast::SmtpTimeouts)

// Whole conversations with a scripted server: every line the client writes, in order, the
// result of the send, and the activity log. After the result the test disconnects, as the
// send run does, so that every conversation ends with QUIT (when a connection is left).
class TestSmtpConversation : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void conversation_data()
    {
        QTest::addColumn<QStringList>("script");
        QTest::addColumn<QString>("address");
        // ServerAuthComboIndex: rows use 0 for no login and 1 for a login the client must perform.
        QTest::addColumn<int>("auth");
        QTest::addColumn<SmtpTimeouts>("timeouts");
        QTest::addColumn<SendResult>("result");
        QTest::addColumn<QStringList>("log");

        // Waits that a server that answers never reaches, and longer than the test waits
        // for the result: a row that sees a silence must have shortened the wait it is about.
        const SmtpTimeouts patient = SmtpTimeouts::all(std::chrono::minutes(1));
        // Copies patient and shortens one wait chosen by member pointer. For example,
        // shortened(&SmtpTimeouts::greeting, 500) waits 500 ms for the greeting, while every other
        // wait stays at one minute, longer than the 10000 ms the test gives the result.
        const auto shortened = [&](std::chrono::milliseconds SmtpTimeouts::*wait, int ms) {
            SmtpTimeouts t = patient;
            t.*wait = std::chrono::milliseconds(ms);
            return t;
        };
        // The greeting and the EHLO reply come late, well within their waits.
        SmtpTimeouts pausesWithin = shortened(&SmtpTimeouts::greeting, 2000);
        // Both waits are 2000 ms, far above the two 100 ms pauses in the "slow but within the
        // wait" row, so that row must still end in Sent.
        pausesWithin.command = std::chrono::milliseconds(2000);
        // Returns the new row so each entry reads as a single streamed expression.
        const auto row = [](const char *name) -> QTestData & { return QTest::newRow(name); };

        row("happy path") << greeting() + transaction() + quit << ann << 0 << patient
                          << SendResult::Sent << connecting() + sending() + sent();
        row("multi-line greeting")
            << QStringList{"S: 220-fake.test one", "S: 220-two", "S: 220 three", "C: EHLO *",
                           "S: 250 ok"} + transaction() + quit
            << ann << 0 << patient << SendResult::Sent << connecting() + sending() + sent();
        row("EHLO refused, HELO accepted")
            << QStringList{"S: 220 fake.test", "C: EHLO *", "S: 502 not here", "C: HELO *",
                           "S: 250 hello"} + transaction() + quit
            << ann << 0 << patient << SendResult::Sent << connecting() + sending() + sent();
        // After HELO is refused too, the client gives up before any transaction; the reason logged
        // is the last reply, "502 no".
        row("EHLO and HELO refused")
            << QStringList{"S: 220 fake.test", "C: EHLO *", "S: 502 no", "C: HELO *",
                           "S: 502 no"} + quit
            << ann << 0 << patient << SendResult::NotConnected << connecting() + notConnected("502 no");
        row("greeting refused")
            << QStringList{"S: 554 go away"} + quit << ann << 0 << patient
            << SendResult::NotConnected << connecting() + notConnected("554 go away");
        // The server offers both PLAIN and LOGIN and the script expects LOGIN, so LOGIN must be
        // tried first. RSET comes before AUTH, which is why the transaction is cut with mid(2).
        row("AUTH LOGIN preferred")
            << greeting({"AUTH PLAIN LOGIN"})
                   + QStringList{"C: RSET", "S: 250 OK", "C: AUTH LOGIN", "S: 334 VXNlcm5hbWU6",
                                 "C: " + b64User, "S: 334 UGFzc3dvcmQ6", "C: " + b64Password,
                                 "S: 235 ok"}
                   + transaction().mid(2) + quit
            << ann << 1 << patient << SendResult::Sent << connecting() + sending() + sent();
        // "AUTH=PLAIN" is the older form of the AUTH keyword; the client must still read PLAIN
        // from it and ignore CRAM-MD5.
        row("AUTH PLAIN when LOGIN is not offered")
            << greeting({"AUTH=PLAIN CRAM-MD5"})
                   + QStringList{"C: RSET", "S: 250 OK", "C: AUTH PLAIN " + b64Plain,
                                 "S: 235 ok"}
                   + transaction().mid(2) + quit
            << ann << 1 << patient << SendResult::Sent << connecting() + sending() + sent();
        // Auth is asked for but no usable mechanism is offered: after RSET the client must stop
        // without sending MAIL and report NotConnected.
        row("login asked for, nothing offered: no MAIL without it")
            << greeting({"8BITMIME"}) + QStringList{"C: RSET", "S: 250 OK"} + quit << ann << 1
            << patient << SendResult::NotConnected
            << connecting() + sending()
                   + loginRefused("no login mechanism offered (LOGIN or PLAIN)");
        row("login asked for, only other mechanisms offered")
            << greeting({"AUTH CRAM-MD5 XOAUTH2"}) + QStringList{"C: RSET", "S: 250 OK"} + quit
            << ann << 1 << patient << SendResult::NotConnected
            << connecting() + sending()
                   + loginRefused("no login mechanism offered (LOGIN or PLAIN)");
        // With auth 0, an offered AUTH must be ignored and the plain transaction follows.
        row("no login asked for though offered")
            << greeting({"AUTH LOGIN"}) + transaction() + quit << ann << 0 << patient
            << SendResult::Sent << connecting() + sending() + sent();
        row("login refused")
            << greeting({"AUTH LOGIN"})
                   + QStringList{"C: RSET", "S: 250 OK", "C: AUTH LOGIN", "S: 334 VXNlcm5hbWU6",
                                 "C: " + b64User, "S: 334 UGFzc3dvcmQ6", "C: " + b64Password,
                                 "S: 535 5.7.8 no"} + quit
            << ann << 1 << patient << SendResult::NotConnected
            << connecting() + sending() + loginRefused("535 5.7.8 no");
        row("AUTH LOGIN itself refused")
            << greeting({"AUTH LOGIN"})
                   + QStringList{"C: RSET", "S: 250 OK", "C: AUTH LOGIN", "S: 504 5.5.4 not now"}
                   + quit
            << ann << 1 << patient << SendResult::NotConnected
            << connecting() + sending() + loginRefused("504 5.5.4 not now");
        // A 4xx refusal of AUTH is still reported as a refused login, and no MAIL follows.
        row("AUTH PLAIN refused for a while")
            << greeting({"AUTH PLAIN"})
                   + QStringList{"C: RSET", "S: 250 OK", "C: AUTH PLAIN " + b64Plain,
                                 "S: 454 4.7.0 try later"} + quit
            << ann << 1 << patient << SendResult::NotConnected
            << connecting() + sending() + loginRefused("454 4.7.0 try later");
        row("recipient refused")
            << greeting()
                   + QStringList{"C: RSET", "S: 250 OK", "C: MAIL FROM:<sender@example.org>",
                                 "S: 250 OK", "C: RCPT TO:<ann@example.org>", "S: 550 unknown"}
                   + quit
            << ann << 0 << patient << SendResult::Failed << connecting() + sending() + sendFailed();
        // 251 ("user not local, will forward") counts as acceptance, so DATA must follow.
        row("251 is accepted for a recipient")
            << greeting()
                   + QStringList{"C: RSET", "S: 250 OK", "C: MAIL FROM:<sender@example.org>",
                                 "S: 250 OK", "C: RCPT TO:<ann@example.org>", "S: 251 forwarded",
                                 "C: DATA", "S: 354 go", "C: <message>", "S: 250 ok"} + quit
            << ann << 0 << patient << SendResult::Sent << connecting() + sending() + sent();
        row("sender refused")
            << greeting()
                   + QStringList{"C: RSET", "S: 250 OK", "C: MAIL FROM:<sender@example.org>",
                                 "S: 553 no"} + quit
            << ann << 0 << patient << SendResult::Failed << connecting() + sending() + sendFailed();
        // mid(0, 6) ends at the RCPT's 250, so the next client line must be DATA.
        row("DATA refused")
            << greeting() + transaction().mid(0, 6) + QStringList{"C: DATA", "S: 554 no"} + quit
            << ann << 0 << patient << SendResult::Failed << connecting() + sending() + sendFailed();
        // mid(0, 9) ends with the message, so the refusal comes after the final dot.
        row("message refused after the final dot")
            << greeting() + transaction().mid(0, 9) + QStringList{"S: 552 too big"} + quit
            << ann << 0 << patient << SendResult::Failed << connecting() + sending() + sendFailed();
        // One stored text with two addresses, one of them with a quoted display name that holds a
        // comma; the comma inside the quotes must not split it. Both go in a single transaction
        // with one RCPT each.
        const QString two = "Ann <ann@example.org>, \"Lee, Bo\" <bo@example.org>";
        row("two addresses in one stored text: one transaction")
            << greeting() + transaction({"ann@example.org", "bo@example.org"}) + quit << two
            << 0 << patient << SendResult::Sent << connecting() + sending(two) + sent(two);
        // Whatever follows a 354 becomes a message to the recipients the server took: after
        // a refusal in the group, the client leaves without a byte, not even "." or QUIT.
        row("pipelined: one of two addresses refused, DATA 354 all the same")
            << greeting({"PIPELINING"})
                   + QStringList{"C: RSET", "C: MAIL FROM:<sender@example.org>",
                                 "C: RCPT TO:<ann@example.org>", "C: RCPT TO:<bo@example.org>",
                                 "C: DATA", "S: 250 OK", "S: 250 OK", "S: 250 OK",
                                 "S: 550 5.1.1 no such user", "S: 354 go ahead", "closed"}
            << two << 0 << patient << SendResult::Failed
            << connecting() + sending(two) + sendFailed(two);
        // With an empty address no RCPT is sent: MAIL is followed straight by DATA, and the
        // server's 503 makes the send Failed.
        row("empty address: MAIL, then DATA, refused")
            << greeting()
                   + QStringList{"C: RSET", "S: 250 OK", "C: MAIL FROM:<sender@example.org>",
                                 "S: 250 OK", "C: DATA", "S: 503 no recipients"} + quit
            << "" << 0 << patient << SendResult::Failed
            << connecting() + sending("") + sendFailed("");
        // "drop" ends the connection at that point; before the greeting that counts as not
        // connected, with Qt's remote-closed text in the reason.
        row("dropped before the greeting") << QStringList{"drop"} << ann << 0 << patient
                                           << SendResult::NotConnected
                                           << connecting() + notConnected("connection lost: The remote host closed the connection");
        row("dropped after EHLO")
            << QStringList{"S: 220 fake.test", "C: EHLO *", "drop"} << ann << 0 << patient
            << SendResult::NotConnected << connecting() + notConnected("connection lost: The remote host closed the connection");
        // A drop once the transaction has begun is Failed but deferred: the log has no "Send Fail"
        // line.
        row("dropped at RSET")
            << greeting() + QStringList{"C: RSET", "drop"} << ann << 0 << patient
            << SendResult::Failed << connecting() + sending() + sendDeferred();
        row("dropped at RCPT")
            << greeting() + transaction().mid(0, 5) + QStringList{"drop"} << ann << 0 << patient
            << SendResult::Failed << connecting() + sending() + sendDeferred();
        // mid(0, 8) ends at the 354, so the drop comes while the message is going out; unlike the
        // earlier drops, this row expects a "Send Fail" line.
        row("dropped during the message")
            << greeting() + transaction().mid(0, 8) + QStringList{"drop"} << ann << 0 << patient
            << SendResult::Failed << connecting() + sending() + sendFailed();
        // Only the greeting wait is shortened, to 500 ms, so this row finishes well within the
        // test's 10 s.
        row("silent instead of the greeting")
            << QStringList{"closed"} << ann << 0
            << shortened(&SmtpTimeouts::greeting, 500) << SendResult::NotConnected
            << connecting() + notConnected("timed out");
        row("silent after EHLO")
            << QStringList{"S: 220 fake.test", "C: EHLO *", "closed"} << ann << 0
            << shortened(&SmtpTimeouts::command, 500)
            << SendResult::NotConnected << connecting() + notConnected("timed out");
        // mid(0, 3) ends at the client's MAIL; the silence then runs out the 500 ms mail wait. The
        // result is deferred, and the connection left open must still end with QUIT.
        row("silent after MAIL")
            << greeting() + transaction().mid(0, 3) + quit << ann << 0
            << shortened(&SmtpTimeouts::mail, 500)
            << SendResult::Failed << connecting() + sending() + sendDeferred();
        // A silence after the final dot uses the dataEnd wait and, unlike a silence after MAIL, is
        // logged as "Send Fail".
        row("silent after the final dot")
            << greeting() + transaction().mid(0, 9) + quit << ann << 0
            << shortened(&SmtpTimeouts::dataEnd, 500)
            << SendResult::Failed << connecting() + sending() + sendFailed();
        row("slow but within the wait")
            << QStringList{"pause 100", "S: 220 fake.test", "C: EHLO *", "pause 100",
                           "S: 250 ok"} + transaction() + quit
            << ann << 0 << pausesWithin << SendResult::Sent << connecting() + sending() + sent();
        // "220 " is 4 characters, and 4 + 16380 = 16384, exactly the longest reply line the client
        // accepts.
        row("reply line of 16384 characters")
            << QStringList{"S: 220 " + QString(16380, u'x'), "C: EHLO *", "S: 250 ok"}
                   + transaction() + quit
            << ann << 0 << patient << SendResult::Sent << connecting() + sending() + sent();
        // 4 + 16381 = 16385 characters, one over the limit, so the client reports a protocol error
        // and leaves without QUIT.
        row("reply line of 16385 characters")
            << QStringList{"S: 220 " + QString(16381, u'x'), "closed"} << ann << 0 << patient
            << SendResult::NotConnected << connecting() + notConnected("protocol error: reply line longer than 16384 characters");
        // The reply has no three-digit code, so the line is rejected as malformed and quoted in
        // the reason.
        row("malformed reply")
            << QStringList{"S: hello there", "closed"} << ann << 0 << patient
            << SendResult::NotConnected << connecting() + notConnected("protocol error: malformed reply line: hello there");
    }

    // Runs one conversation row: serve the script, send one draft to one address, compare the
    // result, the full activity log and, on success, the message the server received.
    void conversation()
    {
        QFETCH(QStringList, script);
        QFETCH(QString, address);
        QFETCH(int, auth);
        QFETCH(SmtpTimeouts, timeouts);
        QFETCH(SendResult, result);
        QFETCH(QStringList, log);

        ScriptedSmtpServer server(script);
        // A non-empty failure here means the server could not take the script (for example, could
        // not listen), so the row stops before sending.
        QVERIFY2(server.failure().isEmpty(), qPrintable(server.failure()));
        QStringList lines;
        ActivityLog activity;
        // Collects each activity line in order for the comparison with the expected log.
        activity.setSink([&](const QString &line) { lines << line; });
        SmtpTransport mailer(activity);
        mailer.setTimeouts(timeouts);

        MessageDraft draft;
        draft.Subject = "Hello %NAME%";
        // The leading-dot line tests DATA transparency: on success the check below expects the
        // server's stored message to hold that line back unchanged.
        draft.Body = {"Dear %NAME%,", ".a line with a leading dot", "bye"};
        ServerSettings settings;
        settings.Server = "127.0.0.1";
        settings.ServerPort = QString::number(server.port());
        settings.ServerAuthComboIndex = auth;
        settings.ServerLogin = "user";
        settings.ServerPWD = "s3cret";
        settings.Name = "Pelicast Test";
        settings.Email = "sender@example.org";
        // PrepareMessage is called before SendToRecipient, with the settings that name the
        // scripted server's port.
        mailer.PrepareMessage(draft, settings);

        std::optional<SendResult> got;
        mailer.SendToRecipient(Recipient(address), [&](const Delivery &d) { got = d.result; });
        // The callback must come later, from the event loop, never from inside SendToRecipient.
        QVERIFY(!got); // never from inside the call
        // qWaitFor spins the event loop for up to 10000 ms; every shortened wait is far below
        // that.
        QVERIFY(QTest::qWaitFor([&] { return got.has_value(); }, 10000));
        QCOMPARE(got, result);
        // Closing sends the QUIT that the script expects whenever a connection is left open; after
        // a hang-up there is nothing to close.
        if (mailer.hasOpenConnection())
            mailer.closeConnection();
        // server.position() shows how far the script got, so a mismatch names the step where the
        // conversation went wrong.
        QTRY_VERIFY2_WITH_TIMEOUT(server.succeeded(),
                                  qPrintable(server.failure() + " / " + server.position()),
                                  10000);

        for (QString &line : log)
            line.replace("%SERVER%", "127.0.0.1:" + settings.ServerPort);
        QVERIFY2(lines == log, qPrintable("got:      " + lines.join(" | ") + "\nexpected: "
                                          + log.join(" | ")));
        // Message content is checked only for sent rows, since the others never complete DATA.
        if (result == SendResult::Sent) {
            QCOMPARE(server.messages().size(), 1);
            const QByteArray message = server.messages().first();
            QVERIFY(message.contains("\r\n.a line with a leading dot\r\n"));
            // Each sent message must carry this exact X-Mailer header line.
            QVERIFY(message.contains("X-Mailer: Pelicast 3.0\r\n"));
        }
    }

    // The reason a send run receives with a failure: the reply that decided it, or ours.
    void failureReasons_data()
    {
        QTest::addColumn<QStringList>("script");
        QTest::addColumn<int>("auth");
        QTest::addColumn<SendResult>("result");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("textStart");
        // permanent is true for 5xx replies and for failures of the client's own making, false for
        // 4xx and lost connections.
        QTest::addColumn<bool>("permanent");

        // Ends at the client's RCPT, so each row only adds the server's reply to it.
        const QStringList untilRcpt = greeting() + transaction().mid(0, 5);
        QTest::newRow("recipient unknown")
            << untilRcpt + QStringList{"S: 550 5.1.1 No such user"} + quit << 0
            << SendResult::Failed << 550 << "5.1.1 No such user" << true;
        // A 450 is temporary: permanent must be false, and the text keeps only what follows the
        // code.
        QTest::newRow("mailbox busy")
            << untilRcpt + QStringList{"S: 450 4.2.1 busy"} + quit << 0 << SendResult::Failed
            << 450 << "4.2.1 busy" << false;
        QTest::newRow("message refused after the final dot")
            << greeting() + transaction().mid(0, 9) + QStringList{"S: 552 5.3.4 too big"} + quit
            << 0 << SendResult::Failed << 552 << "5.3.4 too big" << true;
        QTest::newRow("greeting refused") << QStringList{"S: 554 go away"} + quit << 0
                                          << SendResult::NotConnected << 554 << "go away" << true;
        QTest::newRow("login refused")
            << greeting({"AUTH PLAIN"})
                   + QStringList{"C: RSET", "S: 250 OK", "C: AUTH PLAIN " + b64Plain,
                                 "S: 535 5.7.8 Bad credentials"} + quit
            << 1 << SendResult::NotConnected << 535 << "5.7.8 Bad credentials" << true;
        // No reply decided this, so replyCode is 0 and the text is the client's own.
        QTest::newRow("no login mechanism")
            << greeting() + QStringList{"C: RSET", "S: 250 OK"} + quit << 1
            << SendResult::NotConnected << 0 << "no login mechanism offered" << true;
        // A lost connection also has code 0 and is not permanent; only the prefix is compared
        // since the socket's wording follows it.
        QTest::newRow("dropped at RCPT")
            << untilRcpt + QStringList{"drop"} << 0 << SendResult::Failed << 0
            << "connection lost: " << false;
    }
    // Sends to ann with default timeouts and checks the Delivery passed to the callback: the
    // address, the result, and each field of the reason.
    void failureReasons()
    {
        QFETCH(QStringList, script);
        QFETCH(int, auth);
        QFETCH(SendResult, result);
        QFETCH(int, code);
        QFETCH(QString, textStart);
        QFETCH(bool, permanent);

        ScriptedSmtpServer server(script);
        ActivityLog activity;
        SmtpTransport mailer(activity);
        ServerSettings settings;
        settings.Server = "127.0.0.1";
        settings.ServerPort = QString::number(server.port());
        settings.ServerAuthComboIndex = auth;
        settings.ServerLogin = "user";
        settings.ServerPWD = "s3cret";
        settings.Email = "sender@example.org";
        // An empty draft is enough here; only the reason is checked.
        mailer.PrepareMessage(MessageDraft(), settings);

        std::optional<Delivery> got;
        mailer.SendToRecipient(Recipient(ann), [&](const Delivery &d) { got = d; });
        QTRY_VERIFY_WITH_TIMEOUT(got.has_value(), 10000);
        QCOMPARE(got->address, ann);
        QCOMPARE(got->result, result);
        QCOMPARE(got->reason.replyCode, code);
        QVERIFY2(got->reason.text.startsWith(textStart), qPrintable(got->reason.text));
        QCOMPARE(got->reason.permanent, permanent);
        // Closes so the script's QUIT is used up before the server is checked.
        if (mailer.hasOpenConnection())
            mailer.closeConnection();
        QTRY_VERIFY2_WITH_TIMEOUT(server.succeeded(),
                                  qPrintable(server.failure() + " / " + server.position()),
                                  10000);
    }

    // The debug output of pelicast.smtp shows the conversation, but never the credentials.
    void debugOutputShowsNoCredentials_data()
    {
        QTest::addColumn<QStringList>("script");
        QTest::newRow("AUTH LOGIN")
            << greeting({"AUTH LOGIN"})
                   + QStringList{"C: RSET", "S: 250 OK", "C: AUTH LOGIN", "S: 334 VXNlcm5hbWU6",
                                 "C: " + b64User, "S: 334 UGFzc3dvcmQ6", "C: " + b64Password,
                                 "S: 235 ok"}
                   + transaction().mid(2) + quit;
        QTest::newRow("AUTH PLAIN")
            << greeting({"AUTH PLAIN"})
                   + QStringList{"C: RSET", "S: 250 OK", "C: AUTH PLAIN " + b64Plain, "S: 235 ok"}
                   + transaction().mid(2) + quit;
    }
    // Captures every pelicast.smtp debug message during an authenticated send and checks that the
    // conversation is shown while the user name and password are not.
    void debugOutputShowsNoCredentials()
    {
        QFETCH(QStringList, script);
        // static because a lambda given to qInstallMessageHandler cannot capture, so it reaches
        // the list this way; it is cleared for each row.
        static QStringList messages;
        messages.clear();
        // Debug output for the category is off unless enabled, and the test needs it on.
        QLoggingCategory::setFilterRules(QStringLiteral("pelicast.smtp.debug=true"));
        const QtMessageHandler previous =
            qInstallMessageHandler([](QtMsgType, const QMessageLogContext &context, const QString &text) {
                // Messages from other categories are dropped, not passed to the previous handler.
                if (QByteArray(context.category) == "pelicast.smtp")
                    messages << text;
            });
        // Restores the old handler and clears the filter rules on every exit, including an early
        // return from a failed QVERIFY.
        const auto restore = qScopeGuard([previous] {
            qInstallMessageHandler(previous);
            QLoggingCategory::setFilterRules(QString());
        });

        ScriptedSmtpServer server(script);
        ActivityLog activity;
        SmtpTransport mailer(activity);
        ServerSettings settings;
        settings.Server = "127.0.0.1";
        settings.ServerPort = QString::number(server.port());
        // Login is asked for, so the AUTH exchange in each row is actually logged.
        settings.ServerAuthComboIndex = 1;
        settings.ServerLogin = "user";
        settings.ServerPWD = "s3cret";
        settings.Email = "sender@example.org";
        mailer.PrepareMessage(MessageDraft(), settings);
        std::optional<Delivery> got;
        mailer.SendToRecipient(Recipient(ann), [&](const Delivery &d) { got = d; });
        QTRY_VERIFY_WITH_TIMEOUT(got.has_value(), 10000);
        QCOMPARE(got->result, SendResult::Sent);
        // Called without a hasOpenConnection check because a Sent result leaves the connection
        // open.
        mailer.closeConnection();
        QTRY_VERIFY_WITH_TIMEOUT(server.succeeded(), 10000);

        const QString all = messages.join(u'\n');
        QVERIFY2(all.contains("C: RCPT TO:<ann@example.org>"), qPrintable(all));
        QVERIFY2(all.contains("S: 235 ok"), qPrintable(all));
        // The logged AUTH lines must carry this placeholder where the encoded secrets would be.
        QVERIFY2(all.contains("<credentials>"), qPrintable(all));
        // Checks the base64 forms and also the plain password.
        for (const QString &secret : {b64User, b64Password, b64Plain, QString("s3cret")})
            QVERIFY2(!all.contains(secret), qPrintable(all));
    }

    // A connection closed with QUIT takes its leave from the event loop; closed() says when
    // it is gone, so that a program about to exit can wait for its QUIT to go out.
    void closedFollowsTheServersHangUp()
    {
        // Checks the order of events around closing: the connection is closing right after
        // closeConnection(), closed() is not emitted from inside that call, and it arrives once
        // the server has hung up.
        ScriptedSmtpServer server(greeting() + transaction() + quit);
        ActivityLog activity;
        SmtpTransport mailer(activity);
        ServerSettings settings;
        settings.Server = "127.0.0.1";
        settings.ServerPort = QString::number(server.port());
        settings.Email = "sender@example.org";
        mailer.PrepareMessage(MessageDraft(), settings);
        std::optional<Delivery> got;
        mailer.SendToRecipient(Recipient(ann), [&](const Delivery &d) { got = d; });
        QTRY_VERIFY_WITH_TIMEOUT(got.has_value(), 10000);
        // While the connection is merely open after a send, it is not closing.
        QVERIFY(!mailer.isClosing());

        QSignalSpy closed(&mailer, &MessageTransport::closed);
        mailer.closeConnection();
        QVERIFY(mailer.isClosing());
        // Zero here shows closed() is not emitted synchronously from inside closeConnection().
        QCOMPARE(closed.count(), 0);
        QVERIFY(closed.wait(10000));
        // Once closed() has been emitted the transport no longer reports closing.
        QVERIFY(!mailer.isClosing());
        QTRY_VERIFY2_WITH_TIMEOUT(server.succeeded(), qPrintable(server.failure()), 10000);
        // Exactly one emission, even after the server's script has finished.
        QCOMPARE(closed.count(), 1);
    }
};

// A core application without GUI is enough for sockets, timers and the event loop these tests use.
QTEST_GUILESS_MAIN(TestSmtpConversation)
#include "tst_SmtpConversation.moc"
