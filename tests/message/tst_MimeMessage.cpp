/*
 * Checks the MIME composer and its helpers byte by byte: choice of charset and transfer encoding,
 * header fields and their folding, the Date field and the local clock behind it, the 7bit test,
 * the UTF-8 encoder, addresses as parsed and as sent, attachments in multipart/mixed,
 * quoted-printable, and SMTP dot-stuffing both whole and in chunks. Most tests compose from
 * Fixture's minimal OutgoingMessage with one field changed, then undo the encodings with the
 * helpers here. Parsed splits and unfolds the header, while decodeWords and decodeQuotedPrintable
 * recover raw bytes, so expected values are given as bytes in the target charset. LocalZone
 * changes TZ for the clock tests and restores it when it goes out of scope.
 */
#include "common/Error.h"
#include "message/CharsetEncoder.h"
#include "message/LocalClock.h"
#include "message/MailAddress.h"
#include "message/MimeComposer.h"
#include "message/MimeEncoding.h"
#include "message/MimeHeaders.h"
#include "message/OutgoingMessage.h"
#include "smtp/SmtpDataWriter.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

using namespace pelicast;

namespace {

QString u8(const char *text)
{
    return QString::fromUtf8(text);
}

// Sets the local time zone for as long as it lives.
class LocalZone
{
public:
    // Records whether TZ was set, and its old value, before setting the new one, so the destructor
    // can restore the value or unset TZ again.
    explicit LocalZone(const char *tz) : m_had(qEnvironmentVariableIsSet("TZ")), m_old(qgetenv("TZ"))
    {
        qputenv("TZ", tz);
    }
    ~LocalZone()
    {
        if (m_had)
            qputenv("TZ", m_old);
        else
            qunsetenv("TZ");
    }
    // Changes the zone during a test; the destructor still restores what was saved at
    // construction.
    void set(const char *tz) { qputenv("TZ", tz); }

private:
    bool m_had;
    QByteArray m_old;
};

// A composed message cut into its unfolded header fields and its body.
struct Parsed
{
    QList<std::pair<QByteArray, QByteArray>> fields; // name, unfolded value
    QByteArrayList headerLines;                      // as written, folded
    QByteArray body;

    // Splits at the first empty line; without one, the whole text is the head and the body is
    // empty. Continuation lines that start with a blank or tab are appended to the previous field
    // together with that blank, so unfolding removes only the CR LF. Values are trimmed once all
    // their lines are joined.
    explicit Parsed(const QByteArray &message)
    {
        const qsizetype end = message.indexOf("\r\n\r\n");
        const QByteArray head = end < 0 ? message : message.left(end);
        body = end < 0 ? QByteArray() : message.mid(end + 4);
        // Splitting on LF leaves the CR on each line. headerLines keeps it, which the length
        // checks allow for, and the loop chops it from its own copy.
        headerLines = head.split('\n');
        for (QByteArray line : headerLines) {
            if (line.endsWith('\r'))
                line.chop(1);
            if ((line.startsWith(' ') || line.startsWith('\t')) && !fields.isEmpty())
                fields.last().second += line;
            else
                fields.append({line.left(line.indexOf(':')), line.mid(line.indexOf(':') + 1)});
        }
        for (auto &f : fields)
            f.second = f.second.trimmed();
    }
    // Returns the first field of that name, compared without regard to letter case, or an empty
    // array when there is none.
    QByteArray value(const QByteArray &name) const
    {
        for (const auto &f : fields) {
            if (f.first.compare(name, Qt::CaseInsensitive) == 0)
                return f.second;
        }
        return {};
    }
    // Lets tests prove that a field appears exactly once, or not at all.
    int count(const QByteArray &name) const
    {
        int n = 0;
        for (const auto &f : fields)
            n += f.first.compare(name, Qt::CaseInsensitive) == 0;
        return n;
    }
};

// "=" followed by CR LF is a soft break and produces nothing. Otherwise the two characters after
// "=" are read as hex, so "a=3Db" gives "a=b".
QByteArray decodeQuotedPrintable(const QByteArray &text)
{
    QByteArray out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) != '=') {
            out += text.at(i);
        } else if (text.mid(i + 1, 2) == "\r\n") {
            i += 2;
        } else {
            out += char(text.mid(i + 1, 2).toInt(nullptr, 16));
            i += 2;
        }
    }
    return out;
}

// The raw bytes and charset of the encoded words of a header value; plain text otherwise.
std::pair<QByteArray, QByteArray> decodeWords(const QByteArray &value)
{
    // Matches only the base64 form of encoded words.
    static const QRegularExpression word(QStringLiteral("=\\?([^?]+)\\?B\\?([^?]*)\\?="));
    QByteArray charset;
    QByteArray raw;
    auto it = word.globalMatch(QString::fromLatin1(value));
    // Without an encoded word, the charset is empty and the value itself is returned as the bytes.
    if (!it.hasNext())
        return {QByteArray(), value};
    // Joins the decoded bytes of all words before any charset is applied, so a multi-byte
    // character split across two words comes back whole. The charset kept is the last word's, and
    // text between words is ignored.
    while (it.hasNext()) {
        const auto m = it.next();
        charset = m.captured(1).toLatin1();
        raw += QByteArray::fromBase64(m.captured(2).toLatin1());
    }
    return {charset, raw};
}

// A minimal message with one recipient. compose returns only the message bytes, not the envelope;
// smtpUtf8 is passed on to the composer, and with false a non-ASCII local part throws.
struct Fixture
{
    OutgoingMessage message;
    Fixture()
    {
        message.FromName = "Pelicast Test";
        message.FromAddress = "sender@example.org";
        message.Recipients = {{"Ann", "ann@example.org"}};
        message.Subject = "Hello";
        message.Body = {"Hi"};
    }
    QByteArray compose(bool smtpUtf8 = false)
    {
        return MimeComposer::compose(message, smtpUtf8).message.toByteArray();
    }
};

} // namespace

class TestMimeMessage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Expected bytes are in the charset the message declares, after the transfer encoding is
    // undone. The rows cover the whole message switching to UTF-8 when subject or body cannot be
    // held, a charset the encoder does not know, kept letter case, and the 998-octet line limit.
    void charsetOfTheText_data()
    {
        QTest::addColumn<QString>("charset");
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QStringList>("body");
        QTest::addColumn<QByteArray>("label");     // the charset parameter, "" for none
        QTest::addColumn<QByteArray>("encoding");  // Content-Transfer-Encoding
        QTest::addColumn<QByteArray>("bodyBytes"); // after the transfer encoding is undone
        QTest::addColumn<QByteArray>("subjectBytes");

        const QString privet = u8("Привет");
        const QByteArray privet1251 = "\xcf\xf0\xe8\xe2\xe5\xf2";
        QTest::newRow("Cyrillic in windows-1251")
            << "windows-1251" << privet << QStringList{privet, "ok"} << QByteArray("windows-1251")
            << QByteArray("quoted-printable") << privet1251 + "\r\nok" << privet1251;
        QTest::newRow("ASCII in windows-1251 is 7bit")
            << "windows-1251" << "Hi" << QStringList{"Hi", "there"}
            << QByteArray("windows-1251") << QByteArray("7bit") << QByteArray("Hi\r\nthere")
            << QByteArray("Hi");
        // windows-1251 cannot hold the Japanese characters, so both the body and the subject
        // switch to UTF-8 and the label follows.
        QTest::newRow("body that windows-1251 cannot hold: all UTF-8")
            << "windows-1251" << privet << QStringList{privet + u8(" 日本 €")}
            << QByteArray("UTF-8") << QByteArray("quoted-printable")
            << (privet + u8(" 日本 €")).toUtf8() << privet.toUtf8();
        QTest::newRow("subject that windows-1251 cannot hold: all UTF-8")
            << "windows-1251" << u8("日本") << QStringList{privet} << QByteArray("UTF-8")
            << QByteArray("quoted-printable") << privet.toUtf8() << u8("日本").toUtf8();
        // With no charset and ASCII text, no charset parameter is written; non-ASCII text then
        // goes out as UTF-8.
        QTest::newRow("no charset, ASCII: none declared")
            << "" << "Hi" << QStringList{"Hi"} << QByteArray() << QByteArray("7bit")
            << QByteArray("Hi") << QByteArray("Hi");
        QTest::newRow("no charset, not ASCII: UTF-8")
            << "" << "Hi" << QStringList{u8("Grüße")} << QByteArray("UTF-8")
            << QByteArray("quoted-printable") << u8("Grüße").toUtf8() << QByteArray("Hi");
        QTest::newRow("unknown charset declared as typed, text in UTF-8")
            << "x-made-up" << u8("Grüße") << QStringList{u8("Grüße")} << QByteArray("x-made-up")
            << QByteArray("quoted-printable") << u8("Grüße").toUtf8() << u8("Grüße").toUtf8();
        QTest::newRow("typed name keeps its letter case")
            << "Iso-8859-1" << u8("Grüße") << QStringList{u8("Grüße")}
            << QByteArray("Iso-8859-1") << QByteArray("quoted-printable")
            << QByteArray("Gr\xfc\xdf" "e") << QByteArray("Gr\xfc\xdf" "e");
        QTest::newRow("UTF-7 ends in its initial state")
            << "UTF-7" << "x" << QStringList{u8("ü")} << QByteArray("UTF-7") << QByteArray("7bit")
            << QByteArray("+APw-") << QByteArray("x");
        QTest::newRow("Shift_JIS")
            << "Shift_JIS" << u8("日本") << QStringList{u8("日本")} << QByteArray("Shift_JIS")
            << QByteArray("quoted-printable") << QByteArray("\x93\xfa\x96\x7b")
            << QByteArray("\x93\xfa\x96\x7b");
        QTest::newRow("line of 998 octets is 7bit")
            << "windows-1251" << "x" << QStringList{QString(998, u'a')}
            << QByteArray("windows-1251") << QByteArray("7bit") << QByteArray(998, 'a')
            << QByteArray("x");
        QTest::newRow("line of 999 octets is quoted-printable")
            << "windows-1251" << "x" << QStringList{QString(999, u'a')}
            << QByteArray("windows-1251") << QByteArray("quoted-printable")
            << QByteArray(999, 'a') << QByteArray("x");
        // A lone CR, a lone LF and CR LF inside one body line all become CR LF; the result is
        // ASCII, so it stays 7bit.
        QTest::newRow("line breaks inside a line become CR LF")
            << "UTF-8" << "x" << QStringList{"a\rb\nc\r\nd"} << QByteArray("UTF-8")
            << QByteArray("7bit") << QByteArray("a\r\nb\r\nc\r\nd") << QByteArray("x");
        // An empty body list still declares the charset and gives an empty 7bit body.
        QTest::newRow("empty body") << "UTF-8" << "x" << QStringList{} << QByteArray("UTF-8")
                                    << QByteArray("7bit") << QByteArray() << QByteArray("x");
    }
    void charsetOfTheText()
    {
        QFETCH(QString, charset);
        QFETCH(QString, subject);
        QFETCH(QStringList, body);
        QFETCH(QByteArray, label);
        QFETCH(QByteArray, encoding);
        QFETCH(QByteArray, bodyBytes);
        QFETCH(QByteArray, subjectBytes);

        Fixture f;
        f.message.setCharSet(charset);
        f.message.Subject = subject;
        f.message.Body = body;
        f.message.ContentType = "text/html";
        const Parsed mail(f.compose());

        const QByteArray type = mail.value("Content-Type");
        // An empty label means a bare "text/html", with no charset parameter.
        QCOMPARE(type, label.isEmpty() ? QByteArray("text/html") : "text/html; charset=" + label);
        QCOMPARE(mail.value("Content-Transfer-Encoding"), encoding);
        const QByteArray decoded =
            encoding == "7bit" ? mail.body : decodeQuotedPrintable(mail.body);
        QCOMPARE(decoded, bodyBytes);
        const auto [wordCharset, rawSubject] = decodeWords(mail.value("Subject"));
        QCOMPARE(rawSubject, subjectBytes);
        // For an unknown or missing charset, the encoded words must name UTF-8, the encoding their
        // bytes are really in.
        if (!wordCharset.isEmpty()) // encoded words name the charset of their bytes
            QCOMPARE(wordCharset, label.isEmpty() || label == "x-made-up" ? "UTF-8" : label);
    }

    // parseList keeps the quoted comma inside the display name, and the IDN domain is written in
    // ACE. A stored Priority of 4 is written as X-Priority 5. Two compositions must get different
    // Message-IDs, each ending in the sender's domain.
    void headers()
    {
        Fixture f;
        f.message.Priority = 4;
        f.message.Recipients = MailAddress::parseList(u8("\"Lee, Ann\" <ann@example.org>, bo@bücher.example"));
        const QByteArray raw = f.compose();
        const Parsed mail(raw);
        QVERIFY(QRegularExpression(QStringLiteral("^\\w{3}, \\d{2} \\w{3} \\d{4} \\d{2}:\\d{2}:\\d{2} [+-]\\d{4}$"))
                    .match(QString::fromLatin1(mail.value("Date"))).hasMatch());
        QCOMPARE(mail.value("From"), "Pelicast Test <sender@example.org>");
        QCOMPARE(mail.value("To"), "\"Lee, Ann\" <ann@example.org>, bo@xn--bcher-kva.example");
        QCOMPARE(mail.value("MIME-Version"), "1.0");
        QCOMPARE(mail.value("X-Mailer"), "Pelicast 3.0");
        QCOMPARE(mail.value("X-Priority"), "5");
        QVERIFY(mail.value("Message-ID").startsWith('<'));
        QVERIFY(mail.value("Message-ID").endsWith("@example.org>"));
        QVERIFY(Parsed(f.compose()).value("Message-ID") != mail.value("Message-ID"));
        for (const char *once : {"Date", "From", "To", "Subject", "Message-ID", "X-Priority"})
            QCOMPARE(mail.count(once), 1);
        // The body follows the empty line directly, with no CR LF appended.
        QVERIFY(raw.endsWith("\r\n\r\nHi"));
    }

    // The Date field from fixed moments: zero padding, both signs of the offset, minutes of
    // an offset, the turn of a year.
    void dateField_data()
    {
        QTest::addColumn<QDateTime>("when");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("UTC") << QDateTime(QDate(2025, 3, 4), QTime(9, 5, 0), QTimeZone::utc())
                             << QByteArray("Tue, 04 Mar 2025 09:05:00 +0000");
        QTest::newRow("east, with minutes")
            << QDateTime(QDate(2024, 12, 31), QTime(23, 59, 59), QTimeZone(5 * 3600 + 45 * 60))
            << QByteArray("Tue, 31 Dec 2024 23:59:59 +0545");
        QTest::newRow("west") << QDateTime(QDate(2026, 1, 1), QTime(0, 0, 7), QTimeZone(-3 * 3600 - 30 * 60))
                              << QByteArray("Thu, 01 Jan 2026 00:00:07 -0330");
    }
    // A 5 h 45 min east offset is written "+0545" and 3 h 30 min west "-0330". Days, hours,
    // minutes and seconds are zero-padded to two digits.
    void dateField()
    {
        QFETCH(QDateTime, when);
        QFETCH(QByteArray, expected);
        QCOMPARE(MimeHeaders::date(when), expected);
    }

    // The composer's clock: the local time at the local offset (here three and a half hours
    // west of UTC), also on its second call, which reuses the offset within the second.
    void currentTimeIsLocal()
    {
        // In POSIX TZ strings a positive offset lies west of UTC, so "PCT+03:30" means an offset
        // of −12600 seconds.
        LocalZone zone("PCT+03:30");
        LocalClock clock; // a fresh one: no offset that earlier tests left behind
        for (int i = 0; i < 2; ++i) {
            const QDateTime local = QDateTime::currentDateTime();
            const QDateTime now = clock.now();
            // msecsTo compares instants, so the offsets of the two values do not matter; 1000 ms
            // allows for the time between the calls.
            QVERIFY(qAbs(local.msecsTo(now)) < 1000);
            QCOMPARE(now.offsetFromUtc(), -(3 * 3600 + 30 * 60));
        }
        const QDateTime composers = MimeComposer::currentTime();
        QVERIFY(qAbs(QDateTime::currentDateTimeUtc().msecsTo(composers)) < 1000);
    }

    // The offset is kept for a second after it was looked up and looked up again after
    // that, or as soon as the clock goes back; the instant is always the one asked for.
    void offsetIsKeptForASecond_data()
    {
        QTest::addColumn<int>("laterMs");
        QTest::addColumn<int>("offset");
        const int west = -(3 * 3600 + 30 * 60);
        const int east = 5 * 3600 + 45 * 60;
        QTest::newRow("same moment") << 0 << west;
        QTest::newRow("within the second") << 999 << west;
        QTest::newRow("a second later") << 1000 << east;
        QTest::newRow("an hour later") << 3600 * 1000 << east;
        QTest::newRow("clock went back") << -1 << east;
    }
    // The first call looks up the west offset, then TZ moves to 5 h 45 min east, which the clock
    // sees only when it looks up again. At +999 ms the cached −12600 s is still used; at +1000 ms,
    // or 1 ms back, the offset becomes +20700 s.
    void offsetIsKeptForASecond()
    {
        QFETCH(int, laterMs);
        QFETCH(int, offset);
        LocalZone zone("PCT+03:30");
        LocalClock clock;
        const QDateTime first(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);
        QCOMPARE(clock.at(first).offsetFromUtc(), -(3 * 3600 + 30 * 60));
        zone.set("PCT-05:45");
        const QDateTime then = first.addMSecs(laterMs);
        const QDateTime seen = clock.at(then);
        QCOMPARE(seen.offsetFromUtc(), offset);
        // QDateTime equality compares instants, so the value must be the moment asked for,
        // whatever offset it carries.
        QCOMPARE(seen, then);
    }

    // Whether a body can go out as 7bit, with the odd byte at every position of an
    // eight-byte word and the line limit just met or just passed.
    void sevenBit_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("expected");
        QTest::newRow("empty") << QByteArray() << true;
        // Tab and form feed are allowed controls, and a CR LF pair is a line end.
        QTest::newRow("tab and form feed") << QByteArray("a\tb\x0c c\r\nnext line") << true;
        // Every place in and around the blocks of eight and sixteen bytes, and in the tail.
        for (int at : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 15, 16, 17, 23, 24, 31, 32, 38, 39}) {
            const QByteArray plain(40, 'x');
            QTest::addRow("8-bit byte at %d", at) << QByteArray(plain).insert(at, '\xe9') << false;
            QTest::addRow("NUL at %d", at) << QByteArray(plain).insert(at, '\0') << false;
            QTest::addRow("lone LF at %d", at) << QByteArray(plain).insert(at, '\n') << false;
            // A CR followed by 'x' instead of LF is a bare CR.
            QTest::addRow("bare CR at %d", at) << QByteArray(plain).insert(at, "\rx") << false;
            QTest::addRow("CR LF at %d", at) << QByteArray(plain).insert(at, "\r\n") << true;
        }
        QTest::newRow("CR at the end") << QByteArray("abcdefghij\r") << false;
        const QByteArray limit(998, 'a'), over(999, 'a');
        // Both lines are exactly 998 octets, which the limit allows; 999 octets, before a CR LF or
        // at the end, fail.
        QTest::newRow("998 then CR LF") << limit + "\r\n" + limit << true;
        QTest::newRow("999 before CR LF") << "b\r\n" + over + "\r\nb" << false;
        QTest::newRow("999 at the end") << "b\r\n" + over << false;
    }
    void sevenBit()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, expected);
        QCOMPARE(MimeEncoding::isSevenBit(text), expected);
    }

    // UTF-8 in any spelling of its name: well-formed text in its one UTF-8 form, a lone
    // surrogate refused as by every other charset that cannot hold a character.
    void utf8Encoder_data()
    {
        // Both spellings of the name must give the same bytes as QString::toUtf8. A surrogate
        // without its partner must make encode return no value rather than bytes.
        QTest::addColumn<QString>("charset");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("expected");
        QTest::addColumn<bool>("encodes");
        const QString mixed = u8("Grüße, 日本 \xF0\x9F\x98\x80!");
        QTest::newRow("UTF-8") << "UTF-8" << mixed << mixed.toUtf8() << true;
        QTest::newRow("utf8") << "utf8" << mixed << mixed.toUtf8() << true;
        QTest::newRow("lone high surrogate") << "UTF-8" << QString(u'a') + QChar(0xD800) + u'b' << QByteArray() << false;
        QTest::newRow("lone low surrogate at the end")
            << "UTF-8" << QStringLiteral("ab") + QChar(0xDC00) << QByteArray() << false;
    }
    void utf8Encoder()
    {
        QFETCH(QString, charset);
        QFETCH(QString, text);
        QFETCH(QByteArray, expected);
        QFETCH(bool, encodes);
        const CharsetEncoder encoder(charset);
        // The encoder must recognise the charset in either spelling.
        QVERIFY(encoder.isKnown());
        const std::optional<QByteArray> bytes = encoder.encode(text);
        QCOMPARE(bytes.has_value(), encodes);
        if (encodes)
            QCOMPARE(*bytes, expected);
    }

    // An empty address list composes without throwing, with no envelope recipients and no To
    // field.
    void noRecipientNoToHeader()
    {
        Fixture f;
        f.message.Recipients = MailAddress::parseList("");
        const SmtpEnvelope env = MimeComposer::compose(f.message, false);
        QVERIFY(env.recipients.isEmpty());
        QCOMPARE(Parsed(env.message.toByteArray()).count("To"), 0);
    }

    // Nothing typed by a user may start a header line of its own.
    void noHeaderInjection()
    {
        QTemporaryDir dir;
        // The attachment's own file name carries CR LF and a Bcc line.
        const QString evilFile = dir.filePath("x\r\nBcc: file@evil.example.txt");
        QFile file(evilFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("data");
        file.close();

        Fixture f;
        f.message.Subject = "Hi\r\nBcc: subject@evil.example";
        f.message.FromName = "Eve\nBcc: name@evil.example";
        f.message.Recipients = MailAddress::parseList("\"A\r\nBcc: to@evil.example\" <a@example.org>");
        f.message.Attachments = {evilFile};
        const QByteArray raw = f.compose();
        // No line may start with Bcc and every line break must be CR LF, whichever field the text
        // came from.
        QVERIFY(!raw.contains("\nBcc"));
        for (const QByteArray &line : raw.split('\n')) {
            QVERIFY2(!line.startsWith("Bcc"), line.constData());
            QVERIFY2(line.isEmpty() || line.endsWith('\r'), "bare LF");
        }

        // Attachments are cleared, so any throw below comes from the addresses.
        f.message.Attachments.clear();
        // An envelope address that smuggles an SMTP command after CR LF must make compose throw; a
        // sender address with a LF must do the same.
        f.message.Recipients = {{"", "a@example.org>\r\nRCPT TO:<evil@example.org"}};
        QVERIFY_THROWS_EXCEPTION(Error, f.compose());
        f.message.Recipients = {{"", "a@example.org"}};
        f.message.FromAddress = "me@example.org\nX: y";
        QVERIFY_THROWS_EXCEPTION(Error, f.compose());
    }

    void folding_data()
    {
        QTest::addColumn<QString>("subject");
        QTest::newRow("long ASCII") << QString("word ").repeated(40).trimmed();
        QTest::newRow("long non-ASCII") << u8("Привет, мир! ").repeated(12).trimmed();
        QTest::newRow("one very long ASCII word") << QString(300, u'x');
        // As plain text, decodeWords below would decode it and the comparison would fail. This row
        // therefore passes only when the composer puts the whole subject in encoded words.
        QTest::newRow("looks like an encoded word") << "=?UTF-8?B?SGk=?= is not one";
        QTest::newRow("blanks kept") << "a  b   c";
        QTest::newRow("mixed astral") << u8("ok 😀 ").repeated(20);
    }
    void folding()
    {
        QFETCH(QString, subject);
        Fixture f;
        f.message.setCharSet("UTF-8");
        f.message.Subject = subject;
        const Parsed mail(f.compose());
        for (const QByteArray &line : mail.headerLines)
            QVERIFY2(line.size() <= 78 + 1, line.constData()); // + the CR
        const QByteArray value = mail.value("Subject");
        const auto [charset, raw] = decodeWords(value);
        // A plain field must unfold to exactly the subject. Folding may add only line breaks
        // before existing blanks, so "a  b   c" keeps its runs of blanks.
        if (charset.isEmpty()) {
            // Unfolding a plain field gives the text back.
            QCOMPARE(QString::fromLatin1(value), subject);
        } else {
            QCOMPARE(QString::fromUtf8(raw), subject);
            // Splitting the unfolded value at blanks isolates each encoded word, and each must fit
            // in 75 characters.
            for (const QByteArray &word : value.split(' '))
                QVERIFY(word.size() <= 75);
        }
    }

    void attachments()
    {
        QTemporaryDir dir;
        QByteArray binary;
        // 7 and 256 share no factor, so i * 7 % 256 reaches every byte value within each 256
        // steps.
        for (int i = 0; i < 3000; ++i)
            binary += char(i * 7 % 256);
        const QString plain = dir.filePath("report.bin");
        const QString accented = dir.filePath(u8("Grüße – ein sehr langer Dateiname für die Zeile.pdf"));
        for (const QString &path : {plain, accented}) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(binary);
        }
        Fixture f;
        // A body line that starts like the boundary prefix, and a line holding only a dot, test
        // that the boundary differs from any body text.
        f.message.Body = {"--=_Pelicast_ looks like a boundary", "."};
        f.message.Attachments = {plain, accented};
        const QByteArray raw = f.compose();
        const Parsed mail(raw);
        const QByteArray type = mail.value("Content-Type");
        QVERIFY(type.startsWith("multipart/mixed; boundary=\""));
        // Takes what lies between the quotes: everything after the first '"', minus the closing
        // one.
        const QByteArray boundary = type.mid(type.indexOf('"') + 1).chopped(1);
        QVERIFY(!boundary.isEmpty());

        QByteArrayList parts;
        const QByteArray delimiter = "\r\n--" + boundary;
        // Cuts the body at each "\r\n--" + boundary. The piece before the first cut is the
        // preamble, and the last piece starts with the "--" that closes the multipart.
        for (qsizetype from = 0;;) {
            const qsizetype at = mail.body.indexOf(delimiter, from);
            parts << mail.body.mid(from, at < 0 ? -1 : at - from);
            if (at < 0)
                break;
            from = at + delimiter.size();
        }
        QCOMPARE(parts.size(), 5); // preamble, text, two files, and the closing "--"
        QVERIFY(parts.last().startsWith("--\r\n"));
        // mid(2) drops the CR LF that ends the boundary line, so Parsed sees the part's header
        // first.
        QVERIFY(Parsed(parts[1].mid(2)).body.startsWith("--=_Pelicast_ looks like"));

        const Parsed first(parts[2].mid(2));
        QCOMPARE(first.value("Content-Type"), "application/octet-stream; name=\"report.bin\"");
        QCOMPARE(first.value("Content-Transfer-Encoding"), "base64");
        QCOMPARE(first.value("Content-Disposition"), "attachment; filename=\"report.bin\"");
        // Base64 lines of at most 76 characters, plus the CR kept by the split.
        for (const QByteArray &line : first.body.split('\n'))
            QVERIFY(line.size() <= 77);
        QCOMPARE(QByteArray::fromBase64(first.body), binary);

        const Parsed second(parts[3].mid(2));
        // The name parameter may be RFC 2231 encoded or an ASCII fallback with '_' for non-ASCII
        // letters; either is accepted.
        QVERIFY(second.value("Content-Type").contains("name*0*=UTF-8''Gr%C3%BC%C3%9Fe") ||
                second.value("Content-Type").contains("name=\"Gr__e"));
        QByteArray joined; // the RFC 2231 segments, in order
        const QByteArray disposition = second.value("Content-Disposition");
        // Joining the segment values in order rebuilds one RFC 2231 value: charset, empty
        // language, then percent-encoded UTF-8. mid(7) drops the "UTF-8''" prefix.
        QRegularExpression segment(QStringLiteral("filename\\*(\\d+)\\*=([^;]*)"));
        for (auto it = segment.globalMatch(QString::fromLatin1(disposition)); it.hasNext();)
            joined += it.next().captured(2).toLatin1();
        QVERIFY(joined.startsWith("UTF-8''"));
        QCOMPARE(QString::fromUtf8(QByteArray::fromPercentEncoding(joined.mid(7))),
                 QFileInfo(accented).fileName());
        QCOMPARE(QByteArray::fromBase64(second.body), binary);
    }

    void unreadableAttachmentFails()
    {
        Fixture f;
        // A path that does not exist must make compose throw rather than send without the file.
        f.message.Attachments = {QDir::temp().filePath("pelicast-no-such-file.bin")};
        QVERIFY_THROWS_EXCEPTION(Error, f.compose());
    }

    // Without SMTPUTF8, a non-ASCII local part cannot be sent and compose throws. With it, the
    // envelope is marked, the local part goes as raw UTF-8 and the domain still goes in ACE.
    void smtpUtf8ForNonAsciiLocalPart()
    {
        Fixture f;
        f.message.Recipients = {{"", u8("jörg@bücher.example")}};
        QVERIFY_THROWS_EXCEPTION(Error, f.compose(false));
        const SmtpEnvelope env = MimeComposer::compose(f.message, true);
        QVERIFY(env.smtpUtf8);
        QCOMPARE(env.recipients, QList<QByteArray>{u8("jörg@xn--bcher-kva.example").toUtf8()});
    }

    // A comment in parentheses is dropped, as is a source route before ':'. Entries that are empty
    // after splitting at commas are skipped, so a list of only commas gives no mailboxes.
    void addressList_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("addresses");
        QTest::newRow("name and address") << "Zud Iva <zud@iva.example>" << QStringList{"Zud Iva"}
                                          << QStringList{"zud@iva.example"};
        QTest::newRow("bare") << " zud@iva.example " << QStringList{""}
                              << QStringList{"zud@iva.example"};
        QTest::newRow("two, comma-separated")
            << "A <a@x.example>, b@y.example" << QStringList{"A", ""}
            << QStringList{"a@x.example", "b@y.example"};
        QTest::newRow("quoted name with a comma")
            << "\"Iva, Zud\" <zud@iva.example>" << QStringList{"Iva, Zud"}
            << QStringList{"zud@iva.example"};
        QTest::newRow("escaped quote in a name")
            << "\"Zud \\\"Z\\\" Iva\" <z@i.example>" << QStringList{"Zud \"Z\" Iva"}
            << QStringList{"z@i.example"};
        QTest::newRow("comment skipped") << "z@i.example (Zud, Iva)" << QStringList{""}
                                         << QStringList{"z@i.example"};
        QTest::newRow("source route dropped") << "<@relay.example:z@i.example>"
                                              << QStringList{""} << QStringList{"z@i.example"};
        QTest::newRow("empty entries give none") << " , ,, " << QStringList{} << QStringList{};
        QTest::newRow("empty text gives none") << "" << QStringList{} << QStringList{};
    }
    void addressList()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, names);
        QFETCH(QStringList, addresses);
        QStringList gotNames, gotAddresses;
        for (const Mailbox &box : MailAddress::parseList(text)) {
            gotNames << box.name;
            gotAddresses << box.address;
        }
        QCOMPARE(gotNames, names);
        QCOMPARE(gotAddresses, addresses);
    }

    // An empty wire column marks an address that toWire must refuse with an Error. ASCII keeps its
    // letter case, and needsSmtpUtf8 is expected only for the non-ASCII local part.
    void wireAddress_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QByteArray>("wire"); // empty: refused
        QTest::addColumn<bool>("smtpUtf8");
        QTest::newRow("ASCII as it is") << "Zud@Iva.Example" << QByteArray("Zud@Iva.Example") << false;
        QTest::newRow("IDN domain in ACE") << u8("z@bücher.example")
                                           << QByteArray("z@xn--bcher-kva.example") << false;
        QTest::newRow("non-ASCII local part") << u8("jörg@x.example")
                                              << u8("jörg@x.example").toUtf8() << true;
        QTest::newRow("quoted local part with blank") << "\"a b\"@x.example"
                                                      << QByteArray("\"a b\"@x.example") << false;
        QTest::newRow("domain literal") << "a@[192.0.2.1]" << QByteArray("a@[192.0.2.1]") << false;
        QTest::newRow("CR LF refused") << "a@x\r\nDATA" << QByteArray() << false;
        QTest::newRow("blank refused") << "a@x.example b@y.example" << QByteArray() << false;
        QTest::newRow("angle refused") << "a@x.example>" << QByteArray() << false;
        QTest::newRow("empty domain refused") << "a@" << QByteArray() << false;
    }
    void wireAddress()
    {
        QFETCH(QString, address);
        QFETCH(QByteArray, wire);
        QFETCH(bool, smtpUtf8);
        if (wire.isEmpty()) {
            QVERIFY_THROWS_EXCEPTION(Error, MailAddress::toWire(address));
            return;
        }
        const WireAddress got = MailAddress::toWire(address);
        QCOMPARE(got.bytes, wire);
        QCOMPARE(got.needsSmtpUtf8, smtpUtf8);
    }

    void quotedPrintable_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("encoded");
        QTest::newRow("equals sign") << QByteArray("a=b") << QByteArray("a=3Db");
        // A blank or tab at a line end is encoded, so it survives transports that strip trailing
        // whitespace.
        QTest::newRow("blank before a line end")
            << QByteArray("a \r\nb\t") << QByteArray("a=20\r\nb=09");
        QTest::newRow("8-bit") << QByteArray("\xfc") << QByteArray("=FC");
        QTest::newRow("lone CR and LF escaped") << QByteArray("a\rb\nc") << QByteArray("a=0Db=0Ac");
        // An 80-byte line becomes 75 bytes plus "=" (76 characters), a soft break, then the
        // remaining 5.
        QTest::newRow("soft breaks at 76")
            << QByteArray(80, 'a') << QByteArray(75, 'a') + "=\r\n" + QByteArray(5, 'a');
    }
    void quotedPrintable()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, encoded);
        const QByteArray got = MimeEncoding::quotedPrintable(text);
        QCOMPARE(got, encoded);
        // Decoding the output must also give the input back.
        QCOMPARE(decodeQuotedPrintable(got), text);
    }

    void quotedPrintableLongRoundTrip()
    {
        QByteArray text;
        // 5000 bytes run through all 256 byte values nineteen times and more, so every byte passes
        // through the encoder and back.
        for (int i = 0; i < 5000; ++i)
            text += char(i % 256);
        const QByteArray got = MimeEncoding::quotedPrintable(text);
        for (const QByteArray &line : got.split('\n'))
            QVERIFY(line.size() <= 77);
        QCOMPARE(decodeQuotedPrintable(got), text);
    }

    // The DATA block always ends with "." on its own line after a CR LF, which is added when the
    // message lacks one, and each line starting with '.' gets one more. Bare LF and a final lone
    // CR become CR LF, while a CR inside a line stays. For example "a\n.b\r\n" gives
    // "a\r\n..b\r\n.\r\n".
    void dotStuffing_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QByteArray>("data");
        QTest::newRow("empty") << QByteArray() << QByteArray(".\r\n");
        QTest::newRow("leading dot doubled") << QByteArray(".a\r\nb") << QByteArray("..a\r\nb\r\n.\r\n");
        QTest::newRow("lone dot line") << QByteArray("a\r\n.\r\nb\r\n")
                                       << QByteArray("a\r\n..\r\nb\r\n.\r\n");
        QTest::newRow("dots at the start and in the middle")
            << QByteArray(".a\r\n..b\r\nc\r\n") << QByteArray("..a\r\n...b\r\nc\r\n.\r\n");
        QTest::newRow("bare LF ends a line too")
            << QByteArray("a\n.b\r\n") << QByteArray("a\r\n..b\r\n.\r\n");
        QTest::newRow("dot inside a line untouched") << QByteArray("a.b\r\n")
                                                     << QByteArray("a.b\r\n.\r\n");
        QTest::newRow("CR inside a line kept") << QByteArray("a\rb\r\n.\r\r\n")
                                               << QByteArray("a\rb\r\n..\r\r\n.\r\n");
        QTest::newRow("last line ends in a CR alone") << QByteArray("a\r\n.b\r")
                                                      << QByteArray("a\r\n..b\r\n.\r\n");
        QTest::newRow("blank lines and a bare LF first") << QByteArray("\n\r\n.")
                                                         << QByteArray("\r\n\r\n..\r\n.\r\n");
    }
    void dotStuffing()
    {
        QFETCH(QByteArray, message);
        QFETCH(QByteArray, data);
        QCOMPARE(SmtpDataWriter::dataBlock(message), data);
    }
    // The same bytes however the message is cut into pieces and however small the chunks
    // it is handed out in: a CR LF, or a line's first dot, may fall on either side of a cut.
    void dotStuffingInChunks_data() { dotStuffing_data(); }
    void dotStuffingInChunks()
    {
        QFETCH(QByteArray, message);
        QFETCH(QByteArray, data);
        // Cuts the message into two pieces at every position, the first empty when cut is 0. It
        // then drains a writer with budgets of 1, 2, 5 and 1024, and the joined chunks must equal
        // the one-shot dataBlock output.
        for (qsizetype cut = 0; cut <= message.size(); ++cut) {
            MessageText pieces;
            pieces.append(message.left(cut));
            pieces.append(message.mid(cut));
            for (const qsizetype budget : {qsizetype(1), qsizetype(2), qsizetype(5), qsizetype(1024)}) {
                SmtpDataWriter writer(pieces);
                QByteArray out;
                for (int chunks = 0; !writer.atEnd(); ++chunks) {
                    // Caps the loop, so a writer that never reaches atEnd fails instead of
                    // hanging.
                    QVERIFY(chunks <= message.size() + 1);
                    const QByteArray chunk = writer.next(budget);
                    // Every call made before atEnd must return some bytes.
                    QVERIFY(!chunk.isEmpty());
                    out += chunk;
                }
                // Once at the end, next must return nothing.
                QVERIFY(writer.next(budget).isEmpty());
                // The failure text names the cut and the budget, and percent-encodes the output so
                // CR and LF stay visible.
                QVERIFY2(out == data, qPrintable(QStringLiteral("cut at %1, chunks of %2: %3")
                                                     .arg(cut)
                                                     .arg(budget)
                                                     .arg(QString::fromLatin1(out.toPercentEncoding()))));
            }
        }
    }
};

QTEST_GUILESS_MAIN(TestMimeMessage)
#include "tst_MimeMessage.moc"
