/*
 * Drives SmtpTransport against a local SmtpSinkServer and checks what actually reaches the wire. A
 * Fixture routes ActivityLog lines into a list and fills a draft and settings that point at the
 * sink's port. Its send() prepares the message, sends to one recipient, waits for the result and
 * closes the connection. It then copies the log, the server's commands, messages and connection
 * count into a Wire. The tests cover four things: how stored entries parse, either into RCPT lines
 * or into a refusal before any connection; settings that PrepareMessage refuses by throwing Error;
 * texts that must arrive folded or encoded; and the domain in the Message-ID. unsafe() is the
 * shared check on the raw bytes of a received message.
 */
#include "common/Error.h"
#include "delivery/ActivityLog.h"
#include "delivery/SmtpTransport.h"
#include "delivery/ServerSettings.h"
#include "draft/MessageDraft.h"
#include "support/SmtpSinkServer.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace pelicast;
using pelicast::test::SmtpSinkServer;

namespace {

QString u8(const char *text)
{
    // Decodes the literal explicitly as UTF-8, so test rows can carry non-ASCII text such as
    // accented names.
    return QString::fromUtf8(text);
}

// What a send of one stored text did, read from the server's side of the wire.
struct Wire
{
    // Stays empty when no result arrives within the wait in send().
    std::optional<SendResult> result;
    // The fixture's activity log as it stood when send() finished.
    QStringList log;
    QStringList commands; // without the connection numbers
    QList<SmtpSinkServer::Message> messages;
    // Counted by the server, so an entry refused before the wire leaves 0 here.
    int connections = 0;
};

struct Fixture
{
    SmtpSinkServer server;
    ActivityLog activity;
    QStringList log;
    // Declared after activity because members are constructed in declaration order and the
    // transport is built with activity.
    SmtpTransport mailer{activity};
    MessageDraft draft;
    ServerSettings settings;

    Fixture()
    {
        // Every activity line lands in log, which send() copies into each Wire.
        activity.setSink([this](const QString &line) { log << line; });
        // Ten seconds for every timeout, in line with the 10000 ms waits in send().
        mailer.setTimeouts(SmtpTimeouts::all(std::chrono::seconds(10)));
        draft.Subject = QStringLiteral("Hello %NAME%");
        draft.Body = {QStringLiteral("Hi")};
        settings.Server = QStringLiteral("127.0.0.1");
        settings.ServerPort = server.portText();
        settings.Name = QStringLiteral("Pelicast Test");
        settings.Email = QStringLiteral("sender@example.org");
    }

    Wire send(const QString &entry)
    {
        Wire wire;
        // Runs on each send, so changes a test makes to draft or settings after construction take
        // effect. Any Error it throws for refused settings leaves send() without a Wire.
        mailer.PrepareMessage(draft, settings);
        mailer.SendToRecipient(Recipient(entry), [&](const Delivery &d) { wire.result = d.result; });
        // The connection is closed only when a result arrived and the transport still holds one.
        // An entry refused before the wire has no connection to close.
        if (QTest::qWaitFor([&] { return wire.result.has_value(); }, 10000) && mailer.hasOpenConnection())
            mailer.closeConnection();
        // The server has seen the QUIT once it has seen the connection close.
        if (!QTest::qWaitFor([&] { return server.openConnections() == 0; }, 10000))
            qWarning("the server still holds a connection open");
        wire.log = log;
        // section(u' ', 1) drops the first blank-separated field and keeps the rest, so "2 QUIT"
        // becomes "QUIT".
        for (const QString &c : server.commands())
            wire.commands << c.section(u' ', 1);
        wire.messages = server.messages();
        wire.connections = server.connectionCount();
        return wire;
    }
};

// Why a message cannot go on the wire as it is; empty when it can: CR and LF only as line
// ends, no NUL, no line over 998 octets, and no header field but the composer's own.
QString unsafe(const QByteArray &message)
{
    // NUL is checked first, over the whole message, before the line scan.
    if (message.contains('\0'))
        return "NUL";
    qsizetype lineStart = 0;
    for (qsizetype i = 0; i < message.size(); ++i) {
        // mid(i + 1, 1) is used instead of at(i + 1) so that a CR as the very last byte compares
        // against an empty array and counts as bare, rather than reading past the end.
        if (message.at(i) == '\r' && message.mid(i + 1, 1) != "\n")
            return "bare CR at " + QString::number(i);
        if (message.at(i) != '\n')
            continue;
        // The i == 0 test keeps at(i - 1) in range when the message starts with LF.
        if (i == 0 || message.at(i - 1) != '\r')
            return "bare LF at " + QString::number(i);
        // The length excludes CR LF. For "ab\r\n" with lineStart 0, the LF sits at i = 3, giving 3
        // - 1 - 0 = 2 octets, so a line of exactly 998 octets passes.
        if (i - 1 - lineStart > 998)
            return "line of " + QString::number(i - 1 - lineStart) + " octets";
        lineStart = i + 1;
    }
    static const QByteArrayList known{"Date", "From", "To", "Subject", "Message-ID",
                                      "MIME-Version", "X-Mailer", "X-Priority",
                                      "Content-Type", "Content-Transfer-Encoding"};
    // The header block ends at the first empty line; without one, indexOf gives -1 and the whole
    // message is checked as headers. Splitting on LF leaves a CR on each line. That CR is cut off
    // with the name at the colon, but it makes a colon-less line fail the check.
    for (const QByteArray &line : message.left(message.indexOf("\r\n\r\n")).split('\n')) {
        // Lines that start with a blank continue a folded field and are skipped. Every other line
        // must name one of the known fields before its colon.
        if (!line.startsWith(' ') && !known.contains(line.left(line.indexOf(':'))))
            return "header line " + QString::fromLatin1(line);
    }
    return {};
}

} // namespace

Q_DECLARE_METATYPE(pelicast::SendResult)

// What goes on the wire for stored texts, senders, charsets, subjects and file names that
// try to put something else there.
class TestWireSafety : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Every form a stored entry takes: the RCPT lines it gives, or a failure before any
    // connection with the part that is not a mailbox named in the log.
    void entries_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<bool>("smtpUtf8");   // the server offers it
        QTest::addColumn<QStringList>("rcpt"); // empty: refused before the wire
        QTest::addColumn<QString>("part");     // the part named when refused

        QTest::newRow("bare address") << "ann@example.org" << false
                                      << QStringList{"ann@example.org"} << "";
        QTest::newRow("name and address") << "Ann Lee <ann@example.org>" << false
                                          << QStringList{"ann@example.org"} << "";
        // Text without an @ is refused, and the part named is the whole entry.
        QTest::newRow("bare text") << "justtext" << false << QStringList{} << "justtext";
        // An unquoted comma splits the entry, so "Smith" becomes a part of its own and is refused.
        // The next row quotes the name, which keeps the comma inside it.
        QTest::newRow("Last, First <a@b> unquoted")
            << "Smith, John <sj@example.net>" << false << QStringList{} << "Smith";
        QTest::newRow("quoted name with a comma")
            << "\"Smith, John\" <sj@example.net>" << false << QStringList{"sj@example.net"}
            << "";
        QTest::newRow("quoted name with escaped quotes")
            << "\"J \\\"Jo\\\" Smith\" <sj@example.net>" << false
            << QStringList{"sj@example.net"} << "";
        // Two valid parts give two RCPT lines in entry order, all within one transaction.
        QTest::newRow("two addresses: one transaction")
            << "Ann <ann@example.org>, \"Lee, Bo\" <bo@example.org>" << false
            << QStringList{"ann@example.org", "bo@example.org"} << "";
        // One bad part refuses the whole entry, although the first part is valid, and nothing is
        // sent.
        QTest::newRow("two parts, the second not an address")
            << "ann@example.org, Bo Lee" << false << QStringList{} << "Bo Lee";
        // The domain goes out in its ACE form even though the server does not offer SMTPUTF8.
        QTest::newRow("IDN domain in ACE form")
            << u8("Zoë <z@bücher.example>") << false << QStringList{"z@xn--bcher-kva.example"}
            << "";
        // The local part is non-ASCII, and only the domain has an ACE form, so this row has the
        // server offer SMTPUTF8.
        QTest::newRow("SMTPUTF8 local part") << u8("jörg@example.org") << true
                                             << QStringList{u8("jörg@example.org")} << "";
        QTest::newRow("quoted local part") << "\"a b\"@example.org" << false
                                           << QStringList{"\"a b\"@example.org"} << "";
        QTest::newRow("domain literal") << "a@[192.0.2.1]" << false
                                        << QStringList{"a@[192.0.2.1]"} << "";
        QTest::newRow("no domain") << "ann@" << false << QStringList{} << "ann@";
        QTest::newRow("dot at the end of the local part")
            << "ann.@example.org" << false << QStringList{} << "ann.@example.org";
        // The part named in the log is the address without its angle brackets.
        QTest::newRow("domain label with a blank")
            << "<ann@exa mple.org>" << false << QStringList{} << "ann@exa mple.org";
        // Inside the quotes, backslashes precede CR and LF. The entry must be refused whole, and
        // entries() expects the log to show it with CR and LF escaped.
        const QString smuggled = "\"x\\\r\\\nRCPT TO:<evil@attacker.example>\\\r\\\nX\"@example.net";
        QTest::newRow("CR LF after backslashes in quotes")
            << smuggled << false << QStringList{} << smuggled;
        // The quote opened after "<" is never closed, so the named part runs from that quote to
        // the end of the entry.
        QTest::newRow("unclosed quote in angle brackets")
            << "Bob <\"x> NOTIFY=NEVER ORCPT=rfc822;x@example.net>" << false << QStringList{}
            << "\"x> NOTIFY=NEVER ORCPT=rfc822;x@example.net>";
        QTest::newRow("NUL in the local part")
            << QString("a") + QChar(0) + "b@example.org" << false << QStringList{}
            << QString("a") + QChar(0) + "b@example.org";
        // A local part of 64 octets is accepted (next row) and one of 65 is refused.
        const QString local65 = QString(65, u'a') + "@example.org";
        QTest::newRow("local part of 65 octets") << local65 << false << QStringList{} << local65;
        QTest::newRow("local part of 64 octets")
            << QString(64, u'a') + "@example.org" << false
            << QStringList{QString(64, u'a') + "@example.org"} << "";
        // 2 for "a@", plus 63 + 1 + 63 + 1 + 63 + 1 + 61, makes 255 octets. Each label stays
        // within 63, so only the total length is at stake.
        const QString long255 = "a@" + QString(63, u'b') + '.' + QString(63, u'c') + '.'
                                + QString(63, u'd') + '.' + QString(61, u'e');
        QTest::newRow("address of 255 octets") << long255 << false << QStringList{} << long255;
        // A single label of 64 octets is refused although the address as a whole is short.
        QTest::newRow("label of 64 octets")
            << "a@" + QString(64, u'b') + ".example" << false << QStringList{}
            << "a@" + QString(64, u'b') + ".example";
    }
    void entries()
    {
        QFETCH(QString, entry);
        QFETCH(bool, smtpUtf8);
        QFETCH(QStringList, rcpt);
        QFETCH(QString, part);

        // A fresh fixture for each row, so the server's counts and the log start empty.
        Fixture f;
        f.server.setOffersSmtpUtf8(smtpUtf8);
        const Wire wire = f.send(entry);
        if (rcpt.isEmpty()) {
            QCOMPARE(wire.result, SendResult::Failed);
            // A refused entry must fail with no connection at all, not just without a RCPT.
            QCOMPARE(wire.connections, 0);
            // The log shows the stored text on one line, its control characters escaped.
            QString shown = entry;
            QString shownPart = part;
            for (QString *t : {&shown, &shownPart})
                t->replace("\r", "\\r").replace("\n", "\\n").replace(QChar(0), "\\0");
            // Exactly one log line, which names both the stored text and the part refused.
            QCOMPARE(wire.log, QStringList{"Send Fail: " + shown + " (not an e-mail address: "
                                           + shownPart + ")"});
            return;
        }
        QCOMPARE(wire.result, SendResult::Sent);
        QStringList sentTo;
        for (const QString &c : wire.commands) {
            if (c.startsWith("RCPT TO:"))
                sentTo << c.mid(9).chopped(1);
        }
        QCOMPARE(sentTo, rcpt);
        QCOMPARE(wire.messages.size(), 1);
        // Accepted entries must still produce a message that passes unsafe().
        QCOMPARE(unsafe(wire.messages.first().data), QString());
    }

    // Settings that cannot go on the wire stop the run before any connection, naming the
    // setting.
    void settingsRefused_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("charset");
        QTest::addColumn<QString>("error");
        const QString emailError = "The sender's E-mail on the Settings page is ";
        QTest::newRow("empty sender") << "" << "UTF-8" << emailError + "empty";
        QTest::newRow("sender that is a name") << "Pelicast" << "UTF-8"
                                               << emailError + "not an e-mail address: \"Pelicast\"";
        // The expected text keeps the backslash and shows the CR as \r, so the error stays on one
        // line.
        QTest::newRow("sender with a CR in quotes")
            << "\"me\\\rX\"@example.com" << "UTF-8"
            << emailError + "not an e-mail address: \"\"me\\\\rX\"@example.com\"";
        const QString longSender = QString(1990, u'a') + "@example.org";
        // 1990 letters plus the 12 characters of "@example.org" make 2002.
        QTest::newRow("sender of 2002 characters")
            << longSender << "UTF-8" << emailError + "not an e-mail address: \"" + longSender + '"';
        // The charset comes from the edit box only because settingsRefused() clears
        // EncodingInternal. In the message, its CR LF shows escaped.
        QTest::newRow("charset with CR LF")
            << "sender@example.org" << "koi8-r\r\nBcc: evil@attacker.example"
            << "The charset name on the Message page is not valid: \"koi8-r\\r\\nBcc: "
               "evil@attacker.example\"";
        QTest::newRow("charset with a blank")
            << "sender@example.org" << "koi8 r"
            << "The charset name on the Message page is not valid: \"koi8 r\"";
        QTest::newRow("charset of 41 characters")
            << "sender@example.org" << QString(41, u'x')
            << "The charset name on the Message page is not valid: \"" + QString(41, u'x') + '"';
    }
    void settingsRefused()
    {
        QFETCH(QString, email);
        QFETCH(QString, charset);
        QFETCH(QString, error);
        Fixture f;
        f.settings.Email = email;
        // Clears EncodingInternal so that the charset typed in EncodingEditBox is the one under
        // test.
        f.draft.EncodingInternal = false;
        f.draft.EncodingEditBox = charset;
        try {
            f.mailer.PrepareMessage(f.draft, f.settings);
            // Reaching this line means PrepareMessage accepted settings that should have been
            // refused.
            QFAIL("prepared");
        } catch (const Error &e) {
            QCOMPARE(e.text(), error);
        }
        // The server must have seen no connection at all, proving the refusal came before the
        // wire.
        QCOMPARE(f.server.connectionCount(), 0);
    }

    // Texts that try to start a header or a command of their own, or to make a line too
    // long, go out folded or encoded: the message reaches the server whole and safe.
    void injections_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("value");
        QTest::newRow("subject with CR LF") << "subject" << "Hi\r\nBcc: evil@attacker.example";
        // These two rows and the 2000-character sender name run far past the 998-octet line limit
        // that unsafe() checks, so they pass only if the text is folded or encoded.
        QTest::newRow("subject of 1500 blanks") << "subject" << QString(1500, u' ');
        QTest::newRow("subject of one 2000-letter word") << "subject" << QString(2000, u'x');
        QTest::newRow("subject with NUL") << "subject" << QString("a") + QChar(0) + "b";
        QTest::newRow("sender name with LF") << "name" << "Eve\nBcc: evil@attacker.example";
        QTest::newRow("sender name of 2000 characters") << "name" << QString(2000, u'N');
        QTest::newRow("file name with CR LF") << "file" << "x\r\nBcc: evil@attacker.example";
        QTest::newRow("file name of 200 blanks and letters")
            << "file" << QString(100, u' ') + QString(100, u'f');
        QTest::newRow("display name with CR LF")
            << "entry" << "\"A\r\nBcc: evil@attacker.example\" <ann@example.org>";
        QTest::newRow("custom charset name") << "charset" << "x-user-defined";
    }
    void injections()
    {
        QFETCH(QString, field);
        QFETCH(QString, value);
        // Holds the attachment whose file name is the tested text; it is removed when dir goes out
        // of scope.
        QTemporaryDir dir;
        Fixture f;
        QString entry = QStringLiteral("ann@example.org");
        if (field == "subject") {
            f.draft.Subject = value;
        } else if (field == "name") {
            f.settings.Name = value;
        } else if (field == "entry") {
            entry = value;
        } else if (field == "charset") {
            f.draft.EncodingInternal = false;
            f.draft.EncodingEditBox = value;
        } else {
            // The tested value becomes a real file name in dir, so it reaches the message through
            // the attachment. If the file system refuses the name, QVERIFY stops the row.
            QFile file(dir.filePath(value));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("data");
            f.draft.Attachments = {file.fileName()};
        }
        const Wire wire = f.send(entry);
        QCOMPARE(wire.result, SendResult::Sent);
        // Exactly one RCPT: a CR LF in the display name or any other field must not add a
        // recipient.
        QCOMPARE(wire.commands.filter("RCPT").size(), 1);
        QCOMPARE(wire.messages.size(), 1);
        const QByteArray data = wire.messages.first().data;
        QCOMPARE(unsafe(data), QString());
        // No line may begin with "Bcc", since a header field of its own would start right after an
        // LF.
        QVERIFY(!data.contains("\nBcc"));
    }

    // The message is named after the sender's own domain.
    void messageIdNamesTheSendersDomain()
    {
        Fixture f;
        f.settings.Email = QStringLiteral("me@mail.example.net");
        const Wire wire = f.send(QStringLiteral("ann@example.org"));
        QCOMPARE(wire.messages.size(), 1);
        // The field must follow CR LF, so it sits at the start of a line. The capture is
        // everything between "@" and ">".
        static const QRegularExpression id(QStringLiteral("\r\nMessage-ID: <[^@>]+@([^>]+)>\r\n"));
        const QRegularExpressionMatch m = id.match(QString::fromLatin1(wire.messages.first().data));
        QVERIFY(m.hasMatch());
        // The domain part of settings.Email, exactly as given.
        QCOMPARE(m.captured(1), "mail.example.net");
    }
};

QTEST_GUILESS_MAIN(TestWireSafety)
#include "tst_WireSafety.moc"
