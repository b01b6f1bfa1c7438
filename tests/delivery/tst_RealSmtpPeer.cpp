/*
 * Integration tests that drive the program's SMTP sending against real servers and check what
 * those servers received. One server is an aiosmtpd peer that reports each message as a JSON
 * object: parsed headers, parts, login, envelope and header recipients. The other is a Postfix
 * peer whose delivered messages and log are read directly. Each test starts its own peer, builds
 * ServerSettings for its port with settingsFor, and then sends in one of two ways: single
 * addresses through Sender's SmtpTransport, or whole runs through SendRun over RecipientLists. It
 * then compares the activity log lines with the server's view. initTestCase makes one certificate
 * and key in a temporary directory that the TLS cases share, and the Postfix tests skip themselves
 * when that peer cannot run.
 */
#include "delivery/ActivityLog.h"
#include "delivery/SmtpTransport.h"
#include "delivery/SmtpConnectionPool.h"
#include "support/SendAndWait.h"
#include "delivery/SendRun.h"
#include "delivery/ServerSettings.h"
#include "draft/MessageDraft.h"
#include "recipients/RecipientLists.h"
#include "smtp/SmtpClient.h"
#include "support/AiosmtpdPeer.h"
#include "support/FakeTokenSource.h"
#include "support/ListRows.h"
#include "support/NumberedRecipients.h"
#include "support/PostfixPeer.h"

#include <QJsonArray>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QtTest>

using namespace pelicast;
using pelicast::test::AiosmtpdPeer;

namespace {

// Decodes a UTF-8 literal, so the Cyrillic and umlaut test strings become the same QString values
// the program produces and the peer reports.
QString u8(const char *text)
{
    return QString::fromUtf8(text);
}

// The report lists headers as [name, value] pairs; the name match ignores case and the first match
// wins. An absent header gives an empty string, so the isEmpty checks below cannot tell a missing
// header from an empty one.
QString header(const QJsonObject &report, const QString &name)
{
    for (const QJsonValue &pair : report.value("headers").toArray()) {
        if (pair.toArray().at(0).toString().compare(name, Qt::CaseInsensitive) == 0)
            return pair.toArray().at(1).toString();
    }
    return {};
}

// Part bytes travel base64-encoded inside the JSON report, since raw binary cannot sit in a JSON
// string; decoding restores the exact bytes for comparison with the file written.
QByteArray partBytes(const QJsonObject &part)
{
    return QByteArray::fromBase64(part.value("bytes").toString().toLatin1());
}

// A SmtpTransport with its log lines, and a helper that waits for one send's result.
struct Sender
{
    // Every line the ActivityLog emits is appended here in order, so a test can compare the whole
    // sequence or count single lines.
    QStringList log;
    ActivityLog activity;
    // The transport takes the log at construction, which works only because activity is declared,
    // and so initialised, before mailer.
    SmtpTransport mailer{activity};

    Sender()
    {
        activity.setSink([this](const QString &line) { log << line; });
        // Each SMTP wait in the transport is 20 s, shorter than the 30 s the helpers below wait
        // for a result.
        mailer.setTimeouts(SmtpTimeouts::all(std::chrono::seconds(20)));
    }
    // A send run of the addresses, put in All, to its end; how it ended, none when it did not.
    std::optional<SendRun::Ending> run(RecipientLists &lists, const QStringList &all,
                                       const ServerSettings &settings)
    {
        // The lists are opened first, and the addresses then go into MainTable, the All list a run
        // takes its addresses from.
        lists.openAll();
        for (const QString &a : all)
            lists.MainTable.AppendAddress(a);
        SendRun run(mailer, lists, activity);
        // The spy exists before start, so a finished signal emitted during start is still
        // recorded.
        QSignalSpy finished(&run, &SendRun::finished);
        run.start(MessageDraft(), settings);
        // An empty result means the run did not finish within 30 s; only a finished run has an
        // ending to report.
        if (!finished.wait(30000))
            return std::nullopt;
        return run.ending();
    }
    std::optional<SendResult> send(const QString &address)
    {
        // Waits up to 30 s for this one send; on timeout the result is empty, so a QCOMPARE
        // against a SendResult fails instead of hanging.
        return test::sendAndWait(mailer, address, 30000);
    }
};

ServerSettings settingsFor(quint16 port)
{
    // Loopback server, with the port kept as text. The password has spaces and a non-ASCII letter,
    // and the sender's name is Cyrillic, so credentials and the From display name must both be
    // encoded correctly. Authentication index 1 is what the refused-login test sees end in a LOGIN
    // attempt.
    ServerSettings s;
    s.Server = "127.0.0.1";
    s.ServerPort = QString::number(port);
    s.ServerAuthComboIndex = 1;
    s.ServerLogin = "pelicast";
    s.ServerPWD = u8("pa ss wörd");
    s.Name = u8("Пеликан Тест");
    s.Email = "sender@example.org";
    return s;
}

// A plain-text letter with the recipient's name in its subject and first line.
MessageDraft personalLetter()
{
    MessageDraft draft;
    draft.Subject = "Hello %NAME%";
    draft.Body = {"Dear %NAME%,", "news."};
    draft.HTML = false;
    return draft;
}

} // namespace

// QTest::addColumn and QFETCH need these types registered as metatypes to carry them in data rows.
Q_DECLARE_METATYPE(pelicast::SendResult)
Q_DECLARE_METATYPE(pelicast::test::AiosmtpdPeer::Mode)

// Messages sent to Debian's aiosmtpd and read back by Python's email parser: what a real
// server and a strict reader make of what the program writes.
class TestRealSmtpPeer : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    // Paths filled in by initTestCase and handed to the peer in each security row.
    QString m_certificate;
    QString m_key;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY2(AiosmtpdPeer::makeCertificate(m_dir.path(), &m_certificate, &m_key),
                 "openssl could not make a certificate");
        QVERIFY2(QSslSocket::supportsSsl(), "Qt has no TLS backend");
    }

    void personalisedMessagesThroughALogin()
    {
        AiosmtpdPeer peer;
        // The peer runs without TLS and accepts only the login and password that settingsFor
        // sends.
        QVERIFY2(peer.start(AiosmtpdPeer::Mode::Plain, "pelicast", u8("pa ss wörd")),
                 qPrintable(peer.errorText()));

        QByteArray binary;
        // 70000 bytes from a mixing formula, spanning many byte values and many encoded lines;
        // e.g. i=7 gives (917 + 1) % 256 = 150.
        for (int i = 0; i < 70000; ++i)
            binary += char((i * 131 + i / 7) % 256);
        const QString binaryPath = m_dir.filePath("data.bin");
        const QString namedPath = m_dir.filePath(u8("Отчёт für 2025.pdf"));
        for (const QString &path : {binaryPath, namedPath}) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // The second file holds lines made only of dots, which must come back byte for byte.
            file.write(path == binaryPath ? binary : QByteArray("%PDF-1.4\r\n.\r\n..\n"));
        }

        MessageDraft draft;
        draft.Subject = u8("Привет, %NAME%!");
        // A body line starting with a dot and an empty line must both survive SMTP transmission
        // unchanged.
        draft.Body = {u8("<p>Здравствуйте, %NAME%</p>"), ".a dot line", "", "end"};
        draft.HTML = true;
        // The expected charsets below are windows-1251 for the two Cyrillic names and UTF-8 for
        // the message to Jürgen, whose ü windows-1251 cannot encode.
        draft.EncodingComboIndex = 11; // windows-1251
        // Priority 0 is expected to appear as the header X-Priority: 1.
        draft.Priority = 0;
        draft.Attachments = {binaryPath, namedPath};
        // A copy to prove that preparing and personalising three messages leaves the draft's
        // subject and body as written.
        const MessageDraft before = draft;

        Sender s;
        // The message is prepared once; each send below then personalises it for its address.
        s.mailer.PrepareMessage(draft, settingsFor(peer.port()));
        // The third entry holds two recipients, the first with a quoted display name containing a
        // comma, so splitting the entry must respect the quotes.
        const QStringList addresses{u8("Иван Петров <ivan@example.org>"),
                                    u8("Jürgen <j@example.org>"),
                                    "\"Lee, Ann\" <ann@example.org>, bo@example.org"};
        for (const QString &address : addresses)
            QCOMPARE(s.send(address), SendResult::Sent);
        // Closing here gives the single "Disconnected!" line checked at the end of the test.
        s.mailer.closeConnection();
        QCOMPARE(draft.Subject, before.Subject);
        QCOMPARE(draft.Body, before.Body);

        // Reports arrive asynchronously from the peer process, so the count is polled for up to 10
        // s.
        QTRY_COMPARE_WITH_TIMEOUT(peer.reports().size(), 3, 10000);
        // Expected %NAME% values: each display part including the space before its "<".
        const QStringList names{u8("Иван Петров "), u8("Jürgen "), "\"Lee, Ann\" "};
        const QStringList charsets{"windows-1251", "UTF-8", "windows-1251"};
        for (int i = 0; i < 3; ++i) {
            const QJsonObject r = peer.reports().at(i);
            QVERIFY2(!r.contains("parse_error"), qPrintable(r.value("parse_error").toString()));
            QCOMPARE(r.value("defects").toArray(), QJsonArray());
            // No header line longer than 78 characters, the line length email headers should keep
            // to.
            QVERIFY(r.value("longest_header_line").toInt() <= 78);
            QCOMPARE(r.value("login").toString(), "pelicast");
            QCOMPARE(r.value("mail_from").toString(), "sender@example.org");
            QCOMPARE(r.value("subject").toString(), u8("Привет, ") + names.at(i) + "!");
            QCOMPARE(r.value("from").toArray(),
                     (QJsonArray{u8("Пеликан Тест"), "sender@example.org"}));
            QCOMPARE(header(r, "X-Mailer"), "Pelicast 3.0");
            QCOMPARE(header(r, "X-Priority"), "1");
            QCOMPARE(header(r, "MIME-Version"), "1.0");
            QVERIFY(!header(r, "Date").isEmpty());
            QVERIFY(!header(r, "Message-ID").isEmpty());
            QCOMPARE(r.value("content_type").toString(), "multipart/mixed");

            const QJsonArray parts = r.value("parts").toArray();
            // The HTML text followed by the two attachments, in the order they were added to the
            // draft.
            QCOMPARE(parts.size(), 3);
            const QJsonObject text = parts.at(0).toObject();
            QCOMPARE(text.value("content_type").toString(), "text/html");
            QCOMPARE(text.value("charset").toString(), charsets.at(i));
            // Line endings are normalised to LF before comparing, so the check covers content and
            // not CRLF handling.
            QCOMPARE(text.value("text").toString().replace("\r\n", "\n"),
                     u8("<p>Здравствуйте, ") + names.at(i) + "</p>\n.a dot line\n\nend");
            const QJsonObject first = parts.at(1).toObject();
            QCOMPARE(first.value("content_type").toString(), "application/octet-stream");
            QCOMPARE(first.value("disposition").toString(), "attachment");
            QCOMPARE(first.value("filename").toString(), "data.bin");
            QCOMPARE(partBytes(first), binary);
            const QJsonObject second = parts.at(2).toObject();
            QCOMPARE(second.value("filename").toString(), u8("Отчёт für 2025.pdf"));
            QCOMPARE(partBytes(second), QByteArray("%PDF-1.4\r\n.\r\n..\n"));
        }
        // Envelope recipients carry bare addresses; the two-recipient entry yields two RCPT TO
        // addresses.
        QCOMPARE(peer.reports().at(0).value("rcpt_tos").toArray(), QJsonArray{"ivan@example.org"});
        QCOMPARE(peer.reports().at(2).value("rcpt_tos").toArray(),
                 (QJsonArray{"ann@example.org", "bo@example.org"}));
        // The To header, as parsed, keeps the quoted name without quotes and an empty name for the
        // bare address.
        QCOMPARE(peer.reports().at(2).value("to").toArray(),
                 (QJsonArray{QJsonArray{"Lee, Ann", "ann@example.org"},
                             QJsonArray{"", "bo@example.org"}}));
        // One connection for the three, opened and closed once.
        QCOMPARE(s.log.count("Connected Successfully!"), 1);
        QCOMPARE(s.log.count("Disconnected!"), 1);
    }

    // A wrong password costs one login, not one per address: the run ends at the first
    // refusal and every address waits in All for a run with the right one.
    void refusedLoginEndsTheRun()
    {
        AiosmtpdPeer peer;
        // The peer accepts only "right", and the settings below send "wrong".
        QVERIFY2(peer.start(AiosmtpdPeer::Mode::Plain, "pelicast", "right"),
                 qPrintable(peer.errorText()));
        Sender s;
        ServerSettings settings = settingsFor(peer.port());
        settings.ServerPWD = "wrong";
        RecipientLists lists;
        const QStringList all{"a@example.org", "b@example.org", "c@example.org"};
        const std::optional<SendRun::Ending> ending = s.run(lists, all, settings);
        QVERIFY(ending);
        // The transport's error carries the server's 535 reply code.
        QVERIFY2(s.mailer.lastError().startsWith("login refused: 535"),
                 qPrintable(s.mailer.lastError()));

        const QString server = "127.0.0.1:" + settings.ServerPort;
        // The full log shows only the first address tried before the run stops after the refusal.
        QCOMPARE(s.log, (QStringList{"Connecting..." + server, "Connected Successfully!",
                                     "Sending to ... a@example.org",
                                     "Login refused by the server: 535 5.7.8 Authentication "
                                     "credentials invalid",
                                     "Disconnected!", "DONE."}));
        // The run ends as Unavailable: every address stays in All, and none is moved to Success or
        // Error.
        QCOMPARE(*ending, SendRun::Ending::Unavailable);
        QCOMPARE(test::rows(lists.MainTable), all);
        QVERIFY(test::rows(lists.SuccessTable).isEmpty());
        QVERIFY(test::rows(lists.ErrorTable).isEmpty());
        // The log shows the one connection, and a connection logs in once at most.
        QTRY_COMPARE(peer.authAttempts(), QStringList{"LOGIN"});
        // The refused login leaves the peer with no message.
        QVERIFY(peer.reports().isEmpty());
    }

    // Postfix offers PIPELINING and, with one recipient of an entry refused, still answers
    // DATA with 354. What the client sends then becomes a message to the other recipient:
    // the entry fails and nothing reaches anyone (a lone "." delivered an empty message),
    // while the next address is delivered on a new connection.
    void partialRefusalDeliversNothingThroughPostfix()
    {
        // An empty reason means the Postfix peer can run here; otherwise the test is skipped with
        // that reason.
        if (const QString why = test::PostfixPeer::unavailableReason(); !why.isEmpty())
            QSKIP(qPrintable(why));
        test::PostfixPeer postfix;
        QVERIFY2(postfix.start(), qPrintable(postfix.errorText()));
        ServerSettings settings = settingsFor(postfix.port());
        settings.ServerAuthComboIndex = 0;
        settings.ServerRetries = 0;
        const MessageDraft draft = personalLetter();
        Sender s;
        RecipientLists lists;
        // One entry with two recipients, of which the second is the one refused.
        const QString entry = "Ann <ann@example.org>, refused@example.org";
        lists.openAll();
        for (const QString &a : {entry, QStringLiteral("Bo <bo@example.org>")})
            lists.MainTable.AppendAddress(a);
        SendRun run(s.mailer, lists, s.activity);
        QSignalSpy finished(&run, &SendRun::finished);
        run.start(draft, settings);
        QVERIFY(finished.wait(30000));
        // The entry fails as a whole, while Bo, the next address, succeeds.
        QCOMPARE(test::rows(lists.ErrorTable), QStringList{entry});
        QCOMPARE(test::rows(lists.SuccessTable), QStringList{"Bo <bo@example.org>"});
        // Postfix delivers asynchronously, so the count is polled for up to 20 s.
        QTRY_COMPARE_WITH_TIMEOUT(postfix.delivered().size(), 1, 20000);
        // Postfix saw the first transaction end without its message.
        QTRY_VERIFY_WITH_TIMEOUT(postfix.log().contains("lost connection after DATA"), 10000);
        QTest::qWait(1000); // a message delivered late would show up by now
        const QList<QByteArray> delivered = postfix.delivered();
        QCOMPARE(delivered.size(), 1);
        // The delivered message is Bo's own, with LF line endings as Postfix stores it, and
        // personalised with his name.
        QVERIFY2(delivered.first().contains("\nTo: Bo <bo@example.org>\n")
                     && delivered.first().contains("\nDear Bo ,\n"),
                 delivered.first().constData());
    }

    // One round trip a message against Postfix: each message's "." is followed at once by
    // the next address's commands, over two connections that each close after their tenth
    // message. Every address gets exactly one message, its own.
    void pipelinedRunThroughPostfix()
    {
        if (const QString why = test::PostfixPeer::unavailableReason(); !why.isEmpty())
            QSKIP(qPrintable(why));
        test::PostfixPeer postfix;
        QVERIFY2(postfix.start(), qPrintable(postfix.errorText()));
        ServerSettings settings = settingsFor(postfix.port());
        settings.ServerAuthComboIndex = 0;
        // Two connections, used through a pool rather than the single transport of Sender.
        settings.ServerConnections = 2;
        const MessageDraft draft = personalLetter();
        ActivityLog activity;
        SmtpConnectionPool pool(activity);
        pool.setTimeouts(SmtpTimeouts::all(std::chrono::seconds(20)));
        RecipientLists lists;
        lists.openAll();
        // Twenty-five numbered recipients, whose To headers start with "Reader " followed by a
        // two-digit number.
        const QStringList all = test::recipients(1, 25);
        for (const QString &a : all)
            lists.MainTable.AppendAddress(a);
        SendRun run(pool, lists, activity);
        QSignalSpy finished(&run, &SendRun::finished);
        run.start(draft, settings);
        QVERIFY(finished.wait(60000));
        QCOMPARE(test::rows(lists.SuccessTable), all);
        QTRY_COMPARE_WITH_TIMEOUT(postfix.delivered().size(), 25, 30000);
        QStringList greeted;
        for (const QByteArray &m : postfix.delivered()) {
            // Each delivered message must have a To header for a numbered reader.
            const int at = m.indexOf("\nTo: Reader ");
            QVERIFY2(at > 0, m.constData());
            // "\nTo: Reader " is 12 characters long, so the next two bytes are the number, e.g.
            // "07".
            const QByteArray n = m.mid(at + 12, 2);
            // The greeting must carry the same number as the To header, so each message is the one
            // made for its own recipient.
            QVERIFY2(m.contains("\nDear Reader " + n + " ,\n"), m.constData());
            greeted << QString::fromLatin1(n);
        }
        greeted.sort();
        QCOMPARE(greeted.size(), 25);
        QCOMPARE(greeted.first(), "01");
        QCOMPARE(greeted.last(), "25");
        // Twenty-five entries, no duplicates, and both range ends present: no address got two
        // messages or another's.
        QCOMPARE(greeted.removeDuplicates(), 0);
    }

    // A provider's submission server that offers PIPELINING and wants an OAuth2 login: the
    // login comes before any command of a transaction, then the messages go pipelined.
    void oauthLoginWithPipelining_data()
    {
        QTest::addColumn<QString>("mechanism");
        QTest::addColumn<QStringList>("tokens");
        QTest::addColumn<QStringList>("attempts");
        // Each row gives the mechanism the server offers, the tokens the fake source hands out in
        // order, and the auth attempts the server should log. In the third row "expired" is
        // refused, since the server takes only "tok", and the retry with "tok" succeeds.
        QTest::newRow("XOAUTH2") << "XOAUTH2" << QStringList{"tok"} << QStringList{"XOAUTH2"};
        QTest::newRow("OAUTHBEARER")
            << "OAUTHBEARER" << QStringList{"tok"} << QStringList{"OAUTHBEARER"};
        QTest::newRow("XOAUTH2, expired token renewed")
            << "XOAUTH2" << QStringList{"expired", "tok"} << QStringList{"XOAUTH2", "XOAUTH2"};
    }
    void oauthLoginWithPipelining()
    {
        QFETCH(QString, mechanism);
        QFETCH(QStringList, tokens);
        QFETCH(QStringList, attempts);

        AiosmtpdPeer peer;
        // The peer accepts only the token "tok", offers the row's mechanism, and offers
        // PIPELINING.
        peer.setExtraArguments({"--token", "tok", "--oauth", mechanism, "--pipelining"});
        QVERIFY2(peer.start(AiosmtpdPeer::Mode::Plain), qPrintable(peer.errorText()));
        Sender s;
        s.mailer.setTokenSource(std::make_shared<test::FakeTokenSource>(tokens));
        ServerSettings settings = settingsFor(peer.port());
        // The OAuth2 authentication choice, with the account name as the login the server reports.
        settings.ServerAuthComboIndex = int(Authentication::OAuth2Other);
        settings.ServerLogin = "ann@example.org";
        RecipientLists lists;
        const QStringList all{"a@example.org", "b@example.org", "c@example.org"};
        const std::optional<SendRun::Ending> ending = s.run(lists, all, settings);
        QVERIFY(ending);

        // On failure the whole activity log is shown, joined on one line.
        QVERIFY2(test::rows(lists.SuccessTable) == all, qPrintable(s.log.join(" | ")));
        QVERIFY(test::rows(lists.MainTable).isEmpty());
        QVERIFY(test::rows(lists.ErrorTable).isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(peer.reports().size(), 3, 10000);
        for (const QJsonObject &r : peer.reports())
            QCOMPARE(r.value("login").toString(), "ann@example.org");
        // The attempts list shows how many logins each row needed.
        QCOMPARE(peer.authAttempts(), attempts);
    }

    void security_data()
    {
        // Columns: the peer's TLS mode, the ServerSecurity value, whether the certificate is added
        // as a trusted CA, whether any certificate is accepted, and the expected result.
        QTest::addColumn<AiosmtpdPeer::Mode>("mode");
        QTest::addColumn<int>("security");
        QTest::addColumn<bool>("trusted");
        QTest::addColumn<bool>("acceptAny");
        QTest::addColumn<SendResult>("result");
        using M = AiosmtpdPeer::Mode;
        // In these rows, security 1 pairs with the STARTTLS peer and 2 with the peer that uses TLS
        // from the first byte.
        QTest::newRow("STARTTLS, trusted certificate")
            << M::StartTls << 1 << true << false << SendResult::Sent;
        QTest::newRow("SSL/TLS, trusted certificate")
            << M::Tls << 2 << true << false << SendResult::Sent;
        QTest::newRow("STARTTLS, self-signed refused")
            << M::StartTls << 1 << false << false << SendResult::NotConnected;
        QTest::newRow("SSL/TLS, self-signed refused")
            << M::Tls << 2 << false << false << SendResult::NotConnected;
        QTest::newRow("STARTTLS, self-signed accepted on request")
            << M::StartTls << 1 << false << true << SendResult::Sent;
        QTest::newRow("SSL/TLS, self-signed accepted on request")
            << M::Tls << 2 << false << true << SendResult::Sent;
        QTest::newRow("STARTTLS asked for, server without it")
            << M::Plain << 1 << true << false << SendResult::NotConnected;
        // With security 0 against a server that needs STARTTLS, a connection is made but the send
        // fails, and no login is sent in clear.
        QTest::newRow("no security with a STARTTLS-only server: no login in clear")
            << M::StartTls << 0 << true << false << SendResult::Failed;
    }
    void security()
    {
        QFETCH(AiosmtpdPeer::Mode, mode);
        QFETCH(int, security);
        QFETCH(bool, trusted);
        QFETCH(bool, acceptAny);
        QFETCH(SendResult, result);

        AiosmtpdPeer peer;
        QVERIFY2(peer.start(mode, "pelicast", u8("pa ss wörd"), m_certificate, m_key),
                 qPrintable(peer.errorText()));
        Sender s;
        // The self-signed certificate is trusted only as an extra CA given to the transport;
        // untrusted rows rely on acceptAny alone.
        if (trusted)
            s.mailer.setExtraCaCertificates(QSslCertificate::fromPath(m_certificate));
        ServerSettings settings = settingsFor(peer.port());
        settings.ServerSecurity = QString::number(security);
        settings.ServerAcceptAnyCertificate = acceptAny;
        MessageDraft draft;
        draft.Subject = "Secure %NAME%";
        draft.Body = {"body"};
        s.mailer.PrepareMessage(draft, settings);
        const std::optional<SendResult> got = s.send("Ann <ann@example.org>");
        // On failure the message shows the log, the transport's last error and the peer's error
        // together.
        QVERIFY2(got == result, qPrintable(s.log.join(" | ") + " / "
                                           + s.mailer.lastError() + " / "
                                           + peer.errorText()));
        // Closing an open connection lets the peer finish its transaction before its report is
        // read.
        if (s.mailer.hasOpenConnection())
            s.mailer.closeConnection();

        if (result == SendResult::Sent) {
            QTRY_COMPARE_WITH_TIMEOUT(peer.reports().size(), 1, 10000);
            const QJsonObject r = peer.reports().first();
            // A delivered message must have arrived over TLS.
            QVERIFY(r.value("tls").toBool());
            QCOMPARE(r.value("login").toString(), "pelicast");
            // The subject ends with the space that comes with the name "Ann ".
            QCOMPARE(r.value("subject").toString(), "Secure Ann ");
        } else {
            QVERIFY(peer.reports().isEmpty());
        }
        // Every row, failing or not, must show no authentication attempt made before TLS.
        QCOMPARE(peer.authWithoutTls(), QStringList());
    }
};

// A test runner without GUI; the moc include is needed because the Q_OBJECT class is declared in
// this source file.
QTEST_GUILESS_MAIN(TestRealSmtpPeer)
#include "tst_RealSmtpPeer.moc"
