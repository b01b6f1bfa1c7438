// Messages read back by Python's email parser (policy default): encoded words, file names,
// unsubscribe headers, the plain-text alternative and inline pictures, as a strict reader
// and a real server see them.
#include "common/Error.h"
#include "delivery/ActivityLog.h"
#include "delivery/SmtpTransport.h"
#include "delivery/MessageFactory.h"
#include "delivery/ServerSettings.h"
#include "delivery/TestSend.h"
#include "draft/MessageDraft.h"
#include "message/HtmlText.h"
#include "support/AiosmtpdPeer.h"
#include "support/PythonReader.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

using namespace pelicast;
using namespace pelicast::test;

namespace {

// Reads a literal as UTF-8; every row below whose text is not ASCII goes through it.
QString u8(const char *text)
{
    return QString::fromUtf8(text);
}

// The sender that every test starts from. A test changes only the field it is about, such as Name,
// ServerPort or UnsubscribeLink, on its own copy.
ServerSettings senderSettings()
{
    ServerSettings s;
    s.Server = "127.0.0.1";
    s.Name = "Pelicast Test";
    s.Email = "news@example.org";
    return s;
}

// A one-line plain-text draft in a single-byte charset. Tests switch on HTML, the text
// alternative, attachments or a body folder on their own copy.
MessageDraft plainDraft()
{
    MessageDraft d;
    d.HTML = false;
    d.EncodingComboIndex = 11; // windows-1251
    d.Subject = "Hello";
    d.Body = {"Hi"};
    return d;
}

// The message as the dry run writes it, for one stored list entry.
QByteArray composed(const MessageDraft &draft, const ServerSettings &settings,
                    const QString &address)
{
    // Uses a fresh factory for each call, so one case's settings cannot carry into the next.
    // prepare takes the draft and settings, then saved builds the copy for one address. An Error
    // thrown by either step reaches the caller, which the refusal tests rely on.
    MessageFactory factory;
    factory.prepare(draft, settings);
    return factory.saved(Recipient(address)).toByteArray();
}

// Keeps the header block through the CR LF that ends its last field, so the last field ends like
// all the others and searches for a field inside the head still work.
QByteArray rawHead(const QByteArray &message)
{
    return message.left(message.indexOf("\r\n\r\n") + 2);
}

// The reader's report lists leaf parts in order, so nested multiparts show only as their leaves,
// as the expected type lists below show.
QJsonArray parts(const QJsonObject &report)
{
    return report.value("parts").toArray();
}

// Tests compare this whole list, so a missing, extra or reordered part fails.
QStringList partTypes(const QJsonObject &report)
{
    QStringList types;
    for (const QJsonValue &part : parts(report))
        types << part.toObject().value("content_type").toString();
    return types;
}

// Returns the first part of that type, or an empty object when there is none. Its values then read
// as empty strings and fail the comparisons that follow.
QJsonObject partOfType(const QJsonObject &report, const QString &type)
{
    for (const QJsonValue &part : parts(report)) {
        if (part.toObject().value("content_type").toString() == type)
            return part.toObject();
    }
    return {};
}

void writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(data);
}

} // namespace

// m_dir is one temporary folder for the whole test object. Attachments and pictures written by
// different tests sit side by side in it until the object is destroyed.
class TestMessageReadBack : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;

private Q_SLOTS:
    // Declared first, so QtTest runs it first. If python3 cannot read even the simplest message,
    // this failure explains the empty reports in the tests after it.
    void readerWorks()
    {
        const QJsonObject r = readByPython(composed(plainDraft(), senderSettings(), "a@example.org"));
        QVERIFY2(!r.isEmpty(), "python3 could not read the message");
        QCOMPARE(r.value("subject").toString(), "Hello");
    }

    // asciiName says whether the From phrase must stay free of encoded words. The first row is 80
    // characters with '.', ',' and parentheses, yet is still expected without encoded words and
    // within the line limit.
    void namesAndSubjects_data()
    {
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("asciiName");
        QTest::newRow("80 ASCII characters with specials")
            << "Hello"
            << "Dr. Alexander J. Montgomery-Smith III, Department of Applied Mathematics (Oxford)"
            << true;
        QTest::newRow("ASCII atoms") << "Hello" << "Ann Lee" << true;
        QTest::newRow("Greek name") << u8("Γεια σας") << u8("Παπαδόπουλος Γιώργος") << false;
        QTest::newRow("long Greek name")
            << "Hi" << u8("Παπαδόπουλος Γιώργος Αλέξανδρος Κωνσταντίνου Θεσσαλονίκη") << false;
        QTest::newRow("long Cyrillic subject")
            << u8("Здравствуйте! Приглашаем вас на ежегодную конференцию по вопросам "
                  "электронной почты и массовых рассылок в Санкт-Петербурге")
            << u8("Иван") << false;
        QTest::newRow("one long word")
            << u8("Донауdampfschifffahrtsgesellschaftskapitänswitwenrentenversicherungsanstalt")
            << "Ann" << true;
        // Each block has a character outside the Basic Multilingual Plane (two UTF-16 units). If
        // the subject were split into encoded words through the middle of one, the subject
        // comparison would fail.
        QTest::newRow("astral") << u8("ok 😀 ").repeated(12).trimmed() << u8("😀 Smile") << false;
    }
    void namesAndSubjects()
    {
        QFETCH(QString, subject);
        QFETCH(QString, name);
        QFETCH(bool, asciiName);
        MessageDraft draft = plainDraft();
        draft.Subject = subject;
        ServerSettings settings = senderSettings();
        settings.Name = name;
        const QByteArray message = composed(draft, settings, "to@example.org");
        const QJsonObject r = readByPython(message);
        QVERIFY(!r.isEmpty());
        // Python's parser lists anything it found wrong in "defects"; an empty list means it read
        // the message without complaint.
        QCOMPARE(r.value("defects").toArray(), QJsonArray());
        QCOMPARE(r.value("subject").toString(), subject);
        // Python keeps the blank between two encoded words of a phrase (RFC 2047 readers
        // drop it), so blanks are compared loosely; a word cut in two would still show.
        QCOMPARE(r.value("from").toArray().at(0).toString().simplified(), name.simplified());
        // 78 characters is the recommended length of a header line; the report gives the longest
        // line it saw.
        QVERIFY(r.value("longest_header_line").toInt() <= 78);

        const QByteArray head = rawHead(message);
        // Starts at "From:" (the +2 skips the CR LF) and cuts at the first '<'. This leaves only
        // the display-name part of the field, including any folded continuation lines.
        const QByteArray fromLine = head.mid(head.indexOf("\r\nFrom:") + 2).split('<').first();
        // An ASCII name must go out without encoded words, and a non-ASCII one must be encoded.
        QCOMPARE(!fromLine.contains("=?"), asciiName);
        // Matches base64 encoded words. 75 characters is the RFC 2047 limit for one encoded word,
        // delimiters included.
        static const QRegularExpression word(QStringLiteral("=\\?[^?]+\\?B\\?[^?]*\\?="));
        for (auto it = word.globalMatch(QString::fromLatin1(head)); it.hasNext();)
            QVERIFY(it.next().capturedLength() <= 75);
        // Short text goes in one encoded word, not in pieces.
        if (subject == u8("Γεια σας"))
            QVERIFY(head.contains("Subject: =?windows-1251?B?") || head.count("?B?") <= 2);
    }

    // expected is the name the reader must see. CR, LF, TAB, the C1 control U+0085 and DEL each
    // become '_'. For example "x\r\nBcc: a\tb.txt" gives "x" + "__" + "Bcc: a" + "_" + "b.txt".
    // Long and astral names come back unchanged.
    void attachmentNames_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("expected");
        const QString cyrillic = u8("Отчёт за 2025 год — итоговый вариант для совета директоров.pdf");
        QTest::newRow("long Cyrillic") << cyrillic << cyrillic;
        QTest::newRow("CR LF and TAB") << "x\r\nBcc: a\tb.txt" << "x__Bcc: a_b.txt";
        QTest::newRow("C1 and DEL") << u8("a\u0085b\x7f.txt") << "a_b_.txt";
        QTest::newRow("astral") << u8("😀😀😀😀😀😀😀😀😀😀😀😀 smile.txt") << u8("😀😀😀😀😀😀😀😀😀😀😀😀 smile.txt");
    }
    void attachmentNames()
    {
        QFETCH(QString, fileName);
        QFETCH(QString, expected);
        const QString path = m_dir.filePath(fileName);
        writeFile(path, "data");
        MessageDraft draft = plainDraft();
        draft.Attachments = {path};
        const QByteArray message = composed(draft, senderSettings(), "to@example.org");
        const QJsonObject r = readByPython(message);
        QCOMPARE(r.value("defects").toArray(), QJsonArray());
        // The attachment is read back as application/octet-stream whatever its extension.
        const QJsonObject file = partOfType(r, "application/octet-stream");
        QCOMPARE(file.value("filename").toString(), expected);
        // The report carries the part's content as base64; it must decode to the four bytes
        // written.
        QCOMPARE(QByteArray::fromBase64(file.value("bytes").toString().toLatin1()), "data");
        QVERIFY(QFileInfo::exists(path)); // the file keeps its name

        // Every RFC 2231 piece is whole UTF-8 on its own.
        static const QRegularExpression piece(QStringLiteral("filename\\*\\d+\\*=(?:UTF-8'')?([^;\\s]*)"));
        // Percent-decodes each RFC 2231 continuation on its own. Decoding to QString and back
        // gives the same bytes only when the piece holds whole UTF-8 sequences, so a Cyrillic
        // letter's two bytes split between two pieces fail here.
        for (auto it = piece.globalMatch(QString::fromLatin1(message)); it.hasNext();) {
            const QByteArray bytes = QByteArray::fromPercentEncoding(it.next().captured(1).toLatin1());
            QVERIFY2(QString::fromUtf8(bytes).toUtf8() == bytes, bytes.constData());
        }
    }

    // %EMAIL%, in either letter case, is replaced by the bare address, percent-encoded: '+'
    // becomes %2B and '@' becomes %40. Non-ASCII in the link is percent-encoded as UTF-8. Several
    // links each get their own angle brackets, joined by ", ". oneClick is true only for rows with
    // an https link.
    void unsubscribe_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("header");
        QTest::addColumn<bool>("oneClick");
        QTest::newRow("mailto") << "mailto:leave@example.org?subject=%EMAIL%"
                                << "Ann <ann+x@example.org>"
                                << "<mailto:leave@example.org?subject=ann%2Bx%40example.org>" << false;
        QTest::newRow("https, not ASCII") << u8("https://example.org/désabonner?e=%EMAIL%")
                                          << u8("Jürgen <j@example.org>")
                                          << "<https://example.org/d%C3%A9sabonner?e=j%40example.org>"
                                          << true;
        QTest::newRow("both, comma") << "mailto:u@example.org, https://example.org/u/%email%"
                                     << "b@example.org"
                                     << "<mailto:u@example.org>, <https://example.org/u/b%40example.org>"
                                     << true;
    }
    void unsubscribe()
    {
        QFETCH(QString, setting);
        QFETCH(QString, address);
        QFETCH(QString, header);
        QFETCH(bool, oneClick);
        ServerSettings settings = senderSettings();
        settings.UnsubscribeLink = setting;
        const QJsonObject r = readByPython(composed(plainDraft(), settings, address));
        QCOMPARE(r.value("defects").toArray(), QJsonArray());
        QCOMPARE(reportHeader(r, "List-Unsubscribe"), header);
        // A link list without https must carry no List-Unsubscribe-Post; the absent header then
        // reads as an empty string.
        QCOMPARE(reportHeader(r, "List-Unsubscribe-Post"),
                 oneClick ? QString("List-Unsubscribe=One-Click") : QString());
    }

    // Each setting must make composing throw rather than send a message. The cases are plain http,
    // other schemes, a line break that would start a new header, a '>' that would close the
    // bracket early, a 620-character link, and a list in which only one entry is acceptable.
    void unsubscribeRefusesOtherLinks_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::newRow("http") << "http://example.org/u";
        QTest::newRow("javascript") << "javascript:alert(1)";
        QTest::newRow("line break") << "https://example.org/u\r\nBcc: x@example.org";
        QTest::newRow("angle bracket") << "https://example.org/u>x";
        QTest::newRow("too long for a header line") << "https://example.org/" + QString(600, u'x');
        QTest::newRow("one good, one not") << "mailto:u@example.org ftp://example.org/u";
    }
    void unsubscribeRefusesOtherLinks()
    {
        QFETCH(QString, setting);
        ServerSettings settings = senderSettings();
        settings.UnsubscribeLink = setting;
        QVERIFY_THROWS_EXCEPTION(Error, composed(plainDraft(), settings, "a@example.org"));
    }

    // The limit of a header line holds after the address is in the link: a copy whose line
    // would be longer fails, the others go out with the line as it is.
    void unsubscribeLineLimitAfterTheAddress()
    {
        ServerSettings settings = senderSettings();
        settings.UnsubscribeLink = "https://example.org/u?" + QString(350, u'x');
        // Adds eight fields, 'a' to 'h'. With the 13-character address each %EMAIL% becomes 15
        // characters, so the link is 22 + 350 + 8 × 18 = 516 characters and the line stays under
        // 998.
        for (char field = 'a'; field < 'i'; ++field)
            settings.UnsubscribeLink += QStringLiteral("&%1=%EMAIL%").arg(field);
        const QByteArray message = composed(plainDraft(), settings, "a@example.org");
        const qsizetype start = message.indexOf("List-Unsubscribe: ");
        QVERIFY(start >= 0);
        QVERIFY(message.indexOf("\r\n", start) - start <= 998);
        // This address is 112 characters, or 114 once '@' is percent-encoded. The link grows to
        // 372 + 8 × 117 = 1308 characters, over the 998-octet line limit, so this copy must throw.
        const QString longAddress = QString(100, u'n') + "@example.org";
        QVERIFY_THROWS_EXCEPTION(Error, composed(plainDraft(), settings, longAddress));
    }

    // Without the alternative and without an unsubscribe link, an HTML message stays a single part
    // with no List-Unsubscribe header. A remote picture stays a link and is not embedded.
    void defaultsAddNothing()
    {
        MessageDraft draft = plainDraft();
        draft.HTML = true;
        draft.Body = {"<p><img src=\"https://example.org/x.png\"> hi</p>"};
        const QByteArray message = composed(draft, senderSettings(), "a@example.org");
        QVERIFY(!message.contains("List-Unsubscribe"));
        QVERIFY(!message.contains("multipart"));
        QVERIFY(message.contains("src=\"https://example.org/x.png\""));
    }

    void htmlToText_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("text");
        // Head, title and style are dropped, and a run of blanks and newlines inside text becomes
        // one blank. Paragraphs are separated by an empty line and <br> by a line break, always as
        // CR LF.
        QTest::newRow("paragraphs and breaks")
            << "<html><head><title>T</title><style>p{}</style></head><body>"
               "<p>One\n  two</p><p>Three<br>four</p></body></html>"
            << "One two\r\n\r\nThree\r\nfour";
        // Unordered items get "- " and ordered ones a running number; an unclosed <li> in the <ol>
        // still starts a new item.
        QTest::newRow("lists") << "<ul><li>a</li><li>b</li></ul><ol><li>x<li>y</ol>"
                               << "- a\r\n- b\r\n\r\n1. x\r\n2. y";
        // A link's address follows its text in parentheses; scripts and comments leave nothing
        // behind.
        QTest::newRow("link and entities")
            << "<p>See <a href=\"https://example.org/?a=1&amp;b=2\">our site</a> &amp; "
               "&lt;more&gt; &#233;&#x4E2D;&euro;&nbsp;!</p><script>x()</script><!-- c -->"
            << u8("See our site (https://example.org/?a=1&b=2) & <more> é中€ !");
        QTest::newRow("German newsletter")
            << "<p>Liebe Gr&uuml;&szlig;e, wir freuen uns &uuml;ber "
               "&Auml;pfel, &ouml;l &amp; N&uuml;sse &ndash; 3&nbsp;&euro;!</p>"
            << u8("Liebe Grüße, wir freuen uns über Äpfel, öl & Nüsse – 3 €!");
        QTest::newRow("French newsletter")
            << "<p>&Agrave; bient&ocirc;t&nbsp;! Caf&eacute; cr&egrave;me, "
               "na&iuml;ve &laquo;&nbsp;id&eacute;e&nbsp;&raquo;, &OElig;uvre, &ccedil;a.</p>"
            << u8("À bientôt ! Café crème, naïve « idée », Œuvre, ça.");
        QTest::newRow("Greek newsletter")
            << "<p>&Kappa;&alpha;&lambda;&eta;&mu;&epsilon;&rho;&alpha; &Sigma;&omega;&kappa;"
               "&rho;&alpha;&tau;&eta;! &alpha;&beta;&gamma; &rarr; &Omega;&zeta;&varsigma;</p>"
            << u8("Καλημερα Σωκρατη! αβγ → Ωζς");
        // References are read as browsers read them. &uuml and &copy work without a semicolon, and
        // &notit; keeps "it;" after the "not" it recognises. &#150; and &#x80; map as in
        // windows-1252, &#0; and &#x110000; become U+FFFD, and unknown names or bare ampersands
        // stay as typed.
        QTest::newRow("references as browsers read them")
            << "<p>&uuml &copy 2025 &notit; &fopf; &NotEqualTilde; &#150; &#x80; &#0; "
               "&#x110000; &#65 &bogus; & &; &#; &#xZ</p>"
            << u8("ü © 2025 ¬it; 𝕗 ≂̸ – € \ufffd \ufffd A &bogus; & &; &#; &#xZ");
        // Inside href, "&copy=" stays as typed, because a legacy reference followed by '=' in an
        // attribute is not decoded. The final "&copy" and "&uuml;" are decoded.
        QTest::newRow("references in a link's address")
            << "<p><a href=\"https://example.org/?a=1&copy=2&amp;b=&uuml;&copy\">x</a></p>"
            << u8("x (https://example.org/?a=1&copy=2&b=ü©)");
        // Nothing is appended when the text is the address itself, the address without "mailto:",
        // or when the address is only a fragment.
        QTest::newRow("a link that shows its address")
            << "<p><a href=\"https://example.org/\">https://example.org/</a> or "
               "<a href='mailto:a@example.org'>a@example.org</a> or <a href=#top>top</a></p>"
            << "https://example.org/ or a@example.org or top";
        // The text is 30 words of 5 characters. Fifteen words joined by blanks make 74 characters,
        // and a sixteenth would make 79, over 76, so the line breaks after fifteen and the
        // trailing blank is dropped.
        QTest::newRow("wrapped at 76")
            << QString("word ").repeated(30)
            << QString("word ").repeated(15).trimmed() + "\r\n"
                   + QString("word ").repeated(15).trimmed();
    }
    void htmlToText()
    {
        QFETCH(QString, html);
        QFETCH(QString, text);
        QCOMPARE(HtmlText::toPlainText(html), text);
    }

    // The text part takes the HTML part's charset. That is windows-1251 while it holds every
    // character, and UTF-8 for both parts once an entity names a character windows-1251 lacks,
    // such as &#x4E2D;.
    void textAlternative_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("charset");
        QTest::addColumn<QString>("plain");
        QTest::newRow("declared charset holds all")
            << u8("<p>Привет, %NAME%!</p><p>Пока</p>") << "windows-1251"
            << u8("Привет, Иван !\r\n\r\nПока"); // the name as %NAME% gives it
        QTest::newRow("an entity the charset lacks")
            << u8("<p>Привет &#x4E2D;</p>") << "utf-8" << u8("Привет 中");
    }
    void textAlternative()
    {
        QFETCH(QString, body);
        QFETCH(QString, charset);
        QFETCH(QString, plain);
        MessageDraft draft = plainDraft();
        draft.HTML = true;
        draft.TextAlternative = true;
        draft.Body = {body};
        // The recipient's display name is what fills %NAME% in the expected text.
        const QJsonObject r = readByPython(composed(draft, senderSettings(), u8("Иван <i@example.org>")));
        QCOMPARE(r.value("defects").toArray(), QJsonArray());
        QCOMPARE(r.value("content_type").toString(), "multipart/alternative");
        // The plain part must come before the HTML part inside multipart/alternative.
        QCOMPARE(partTypes(r), QStringList({"text/plain", "text/html"}));
        const QJsonObject text = partOfType(r, "text/plain");
        QCOMPARE(text.value("text").toString(), plain);
        QCOMPARE(text.value("charset").toString().toLower(), charset);
        QCOMPARE(partOfType(r, "text/html").value("charset").toString().toLower(), charset);
    }

    void inlinePictures()
    {
        const QByteArray png = QByteArray::fromBase64(
            "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==");
        // The picture sits in a subfolder, so its relative src must be resolved against
        // BodyFolder.
        QDir(m_dir.path()).mkpath("pics");
        writeFile(m_dir.filePath("pics/logo.png"), png);
        writeFile(m_dir.filePath("report.txt"), "report");
        MessageDraft draft = plainDraft();
        draft.HTML = true;
        draft.TextAlternative = true;
        draft.BodyFolder = m_dir.path();
        draft.Attachments = {m_dir.filePath("report.txt")};
        // The body lines hold the same local picture twice, once quoted and once unquoted, plus an
        // upper-case tag with an https source and a protocol-relative one. Only the local picture
        // is to be embedded.
        draft.Body = {"<p><img alt=\"Logo\" src=\"pics/logo.png\"> <IMG SRC='https://example.org/r.png'>",
                      "<img src=\"//cdn.example.org/n.png\">",
                      "<img src=pics/logo.png></p>"};
        const QByteArray message = composed(draft, senderSettings(), "a@example.org");
        const QJsonObject r = readByPython(message);
        QCOMPARE(r.value("defects").toArray(), QJsonArray());
        QCOMPARE(r.value("content_type").toString(), "multipart/mixed");
        // Two references to one file must give one image part. The attachment follows the related
        // part inside multipart/mixed.
        QCOMPARE(partTypes(r), QStringList({"text/plain", "text/html", "image/png", "application/octet-stream"}));
        QVERIFY(message.contains("multipart/related;"));

        const QJsonObject picture = partOfType(r, "image/png");
        QCOMPARE(QByteArray::fromBase64(picture.value("bytes").toString().toLatin1()), png);
        QCOMPARE(picture.value("disposition").toString(), "inline");
        static const QRegularExpression contentId(QStringLiteral("Content-ID: <([^>]+)>"));
        // Takes the first Content-ID in the raw message as the picture's, the only inline part
        // here.
        const QString id = contentId.match(QString::fromLatin1(message)).captured(1);
        QVERIFY(!id.isEmpty());
        const QString html = partOfType(r, "text/html").value("text").toString();
        // Both references, whatever their quoting, must become the same double-quoted cid: URL.
        QCOMPARE(html.count("src=\"cid:" + id + "\""), 2);
        QVERIFY(html.contains("SRC='https://example.org/r.png'"));
        QVERIFY(html.contains("src=\"//cdn.example.org/n.png\""));
        QVERIFY(!html.contains("logo.png"));
    }

    void missingPictureStopsTheRun()
    {
        MessageDraft draft = plainDraft();
        draft.HTML = true;
        draft.BodyFolder = m_dir.path();
        draft.Body = {"<img src=\"missing.png\">"};
        MessageFactory factory;
        // prepare itself must refuse the body, so a run stops before any copy is built. The error
        // text must carry the native form of the full path.
        try {
            factory.prepare(draft, senderSettings());
            QFAIL("a missing picture was accepted");
        } catch (const Error &e) {
            QVERIFY2(e.text().contains(QDir::toNativeSeparators(m_dir.filePath("missing.png"))),
                     qPrintable(e.text()));
        }
        draft.HTML = false; // a text body has no pictures
        factory.prepare(draft, senderSettings());
    }

    // Unsubscribe headers, the alternative and a picture through a real server, by Send Test.
    void testSendThroughARealServer()
    {
        // A local SMTP server on a port of its own choosing, which goes into ServerPort. Each
        // message it accepts comes back as a report of Python's reading.
        AiosmtpdPeer peer;
        QVERIFY2(peer.start(AiosmtpdPeer::Mode::Plain), qPrintable(peer.errorText()));
        writeFile(m_dir.filePath("dot.png"),
                  QByteArray::fromBase64("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg=="));
        MessageDraft draft = plainDraft();
        draft.HTML = true;
        draft.TextAlternative = true;
        draft.BodyFolder = m_dir.path();
        draft.Subject = u8("Тест для %NAME%");
        draft.Body = {u8("<p>Здравствуйте, %NAME%!<img src=\"dot.png\"></p>")};
        ServerSettings settings = senderSettings();
        settings.ServerPort = QString::number(peer.port());
        settings.UnsubscribeLink = "mailto:u@example.org https://example.org/u?%EMAIL%";

        QStringList lines;
        ActivityLog log;
        // Collects every activity line, so the test can check what the user would see.
        log.setSink([&](const QString &line) { lines << line; });
        SmtpTransport mailer(log);
        // Each SMTP step may take 20 seconds, less than the 30 seconds the test waits for
        // finished.
        mailer.setTimeouts(SmtpTimeouts::all(std::chrono::seconds(20)));
        TestSend test(mailer, log);
        QSignalSpy finished(&test, &TestSend::finished);
        test.start(draft, settings, u8("Иван <ivan@example.org>"));
        QVERIFY(finished.wait(30000));
        // The first argument of finished is the success flag.
        QCOMPARE(finished.first().at(0).toBool(), true);
        QCOMPARE(lines.first(), u8("Test message to Иван <ivan@example.org> (no list is changed)"));
        QVERIFY(lines.contains(u8("Send Success: Иван <ivan@example.org>")));
        QVERIFY(lines.contains("Test message sent."));

        // The server's report may arrive after finished, so the count is polled for up to ten
        // seconds.
        QTRY_COMPARE_WITH_TIMEOUT(peer.reports().size(), 1, 10000);
        const QJsonObject r = peer.reports().first();
        QCOMPARE(r.value("defects").toArray(), QJsonArray());
        // Only the bare address goes into the envelope, not the display name.
        QCOMPARE(r.value("rcpt_tos").toArray(), QJsonArray({"ivan@example.org"}));
        QCOMPARE(r.value("subject").toString(), u8("Тест для Иван "));
        // The blank-separated setting is written comma-separated, each link in angle brackets,
        // with %EMAIL% filled by the percent-encoded address.
        QCOMPARE(reportHeader(r, "List-Unsubscribe"),
                 "<mailto:u@example.org>, <https://example.org/u?ivan%40example.org>");
        QCOMPARE(reportHeader(r, "List-Unsubscribe-Post"), "List-Unsubscribe=One-Click");
        QCOMPARE(partTypes(r), QStringList({"text/plain", "text/html", "image/png"}));
        QCOMPARE(partOfType(r, "text/plain").value("text").toString(), u8("Здравствуйте, Иван !"));
        QVERIFY(partOfType(r, "text/html").value("text").toString().contains("src=\"cid:"));
    }
};

QTEST_GUILESS_MAIN(TestMessageReadBack)
#include "tst_MessageReadBack.moc"
