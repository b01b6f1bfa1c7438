#include "common/Error.h"
#include "message/MailAddress.h"
#include "message/MimeComposer.h"
#include "message/OutgoingMessage.h"
#include "message/ProcessTextUnit.h"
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

// The copy with what is random in every message (its Message-ID, its boundaries) made the
// same, so that two compositions of one message compare equal.
QByteArray comparable(const MessageText &message)
{
    QByteArrayList lines = message.toByteArray().split('\n');
    const qsizetype removed = lines.removeIf(
        [](const QByteArray &l) { return l.startsWith("Message-ID: <"); });
    if (removed != 1)
        return "no single Message-ID in:\n" + message.toByteArray();
    static const QRegularExpression boundary(QStringLiteral("=_Pelicast_[A-Za-z0-9]{24}"));
    return QString::fromLatin1(lines.join('\n')).replace(boundary, "=_BOUNDARY").toLatin1();
}

void setRunFields(OutgoingMessage &m, const QString &charset, bool extras)
{
    m.FromName = "Pelicast Test";
    m.FromAddress = "sender@example.org";
    m.ContentType = "text/html";
    m.setCharSet(charset);
    if (extras) {
        m.TextAlternative = true;
        m.UnsubscribeLink = "mailto:off@example.org?subject=%EMAIL% https://example.org/u/%EMAIL%";
    }
}

void personalise(OutgoingMessage &m, const QString &subject, const QString &address)
{
    m.Subject = ExpandNameInText(address, subject);
    m.Recipients = MailAddress::parseList(address);
}

QByteArray fileContent(char seed)
{
    QByteArray data(100 * 1024, Qt::Uninitialized);
    for (qsizetype i = 0; i < data.size(); ++i)
        data[i] = char(i * 31 + i / 1000 + seed);
    return data;
}

bool writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// The decoded content of every attachment part of a copy, and where its bytes are held.
QList<std::pair<QByteArray, quintptr>> attachmentsOf(const MessageText &copy)
{
    QList<std::pair<QByteArray, quintptr>> out;
    for (const QByteArray &piece : copy.pieces()) {
        if (piece.startsWith("Content-Type: application/octet-stream"))
            out.append({QByteArray::fromBase64(piece.mid(piece.indexOf("\r\n\r\n") + 4)),
                        quintptr(piece.constData())});
    }
    return out;
}

} // namespace

// A run's composer makes each copy from the parts it prepared once; every copy must be the
// very message the draft, personalised whole for its address, gives.
class TestMessageCopies : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void copyIsTheDraftPersonalisedWhole_data()
    {
        QTest::addColumn<QString>("charset");
        QTest::addColumn<bool>("extras"); // a plain-text alternative and unsubscribe links
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QStringList>("body");
        QTest::addColumn<QStringList>("addresses"); // one copy each, in this order

        const QStringList names{"Ann <ann@example.org>", "bob@example.org",
                                "\"Cy, Jr.\" <cy@example.org>", u8("Jörg <jörg@bücher.example>")};
        QTest::newRow("name in the subject and the lines")
            << "UTF-8" << false << "News for %NAME%"
            << QStringList{"<p>Dear %NAME%,</p>", "no name here", "%NAME%%NAME% and %NAME%",
                           "ends with %NAME%"}
            << names;
        QTest::newRow("every personalised piece: alternative and unsubscribe links too")
            << "UTF-8" << true << u8("Für %NAME%")
            << QStringList{"<p>Dear <b>%NAME%</b>,</p>", "<p>&lt;%NAME%&gt; &amp; more</p>"}
            << names;
        QTest::newRow("a body without macros, the same for all")
            << "windows-1251" << true << "Hi %NAME%" << QStringList{u8("Привет!"), "", "Bye"}
            << QStringList{u8("Жора <g@example.org>"), "x@example.org", u8("Jörg <j@example.org>")};
        QTest::newRow("a macro cut by a line end, lower case, in the name")
            << "UTF-8" << false << "%name% %NAME" << QStringList{"%NA", "ME% %name% %NAME%"}
            << QStringList{"%NAME% <odd@example.org>", "Ann <ann@example.org>"};
        QTest::newRow("line breaks inside lines")
            << "UTF-8" << false << "Hi"
            << QStringList{"one\rtwo %NAME%\r", "\nthree%NAME%\r\nfour"}
            << QStringList{"Ann <a@example.org>", "b@example.org", "Ann\r <c@example.org>"};
        QTest::newRow("a name with a line break")
            << "UTF-8" << false << "Hi %NAME%" << QStringList{"Dear %NAME%", "more"}
            << QStringList{"Ann\r\nBcc: x@evil.example <a@example.org>", "Bob\n <b@example.org>"};
        QTest::newRow("a name the charset cannot hold: UTF-8 for that copy only")
            << "windows-1251" << false << "Hello" << QStringList{u8("Здравствуйте, %NAME%!")}
            << QStringList{u8("Анна <a@example.org>"), u8("李 <li@example.org>"),
                           u8("Анна <a@example.org>")};
        QTest::newRow("no charset: ASCII, or UTF-8 for a name that is not")
            << "" << false << "Hi %NAME%" << QStringList{"Dear %NAME%"}
            << QStringList{"Ann <a@example.org>", u8("Zoë <z@example.org>"), "b@example.org"};
        QTest::newRow("no charset: a subject that is not ASCII makes the body UTF-8")
            << "" << false << u8("Grüße, %NAME%") << QStringList{"Dear %NAME%", "plain"}
            << QStringList{"Ann <a@example.org>", "b@example.org"};
        QTest::newRow("no charset: a body that is not ASCII, names that are")
            << "" << false << "Hi" << QStringList{u8("Grüße, %NAME%")}
            << QStringList{"Ann <a@example.org>", "b@example.org"};
        QTest::newRow("UTF-8 under a name of its own")
            << "utf8" << false << u8("Für %NAME%") << QStringList{u8("Liebe %NAME%, ü")}
            << QStringList{u8("Zoë <z@example.org>"), "Ann <a@example.org>"};
        QTest::newRow("a subject that decides the charset of a fixed body")
            << "iso-8859-1" << false << "%NAME%" << QStringList{u8("Grüße")}
            << QStringList{u8("Ärger <a@example.org>"), u8("Ωmega <o@example.org>"),
                           "Plain <p@example.org>"};
        QTest::newRow("a charset ICU does not know")
            << "x-unknown-charset" << false << "Hi %NAME%" << QStringList{u8("Grüße, %NAME%")}
            << QStringList{"Ann <a@example.org>"};
        // Halves of a pair on either side of a macro pair up with a name's other halves.
        const QString high(QChar(0xD83D)), low(QChar(0xDE00));
        QTest::newRow("surrogate halves beside the macros")
            << "UTF-8" << false << "Hi" << QStringList{high + "%NAME%" + low, u8("😀 %NAME% 😀")}
            << QStringList{low + "x" + high + "<a@example.org>", "Ann <b@example.org>",
                           low + " <c@example.org>"};
        QTest::newRow("a stateful charset")
            << "UTF-7" << false << "Hi %NAME%"
            << QStringList{u8("Grüße, %NAME%!"), "+ok", u8("ü%NAME%ü")}
            << QStringList{u8("Jörg <j@example.org>"), "b@example.org", u8("Ö <o@example.org>")};
    }
    void copyIsTheDraftPersonalisedWhole()
    {
        QFETCH(QString, charset);
        QFETCH(bool, extras);
        QFETCH(QString, subject);
        QFETCH(QStringList, body);
        QFETCH(QStringList, addresses);
        const QDateTime now(QDate(2025, 3, 4), QTime(9, 5), QTimeZone(3600));

        OutgoingMessage run;
        setRunFields(run, charset, extras);
        MimeComposer composer;
        composer.prepare(run, body);
        for (const QString &address : addresses) {
            personalise(run, subject, address);
            const SmtpEnvelope copy = composer.composeCopy(Recipient(address), true, now);

            OutgoingMessage whole;
            setRunFields(whole, charset, extras);
            personalise(whole, subject, address);
            QStringList lines = body;
            whole.Body = ExpandNameInLines(address, lines);
            const SmtpEnvelope expected = MimeComposer::compose(whole, true, now);

            QCOMPARE(copy.recipients, expected.recipients);
            QCOMPARE(copy.sender, expected.sender);
            QCOMPARE(copy.smtpUtf8, expected.smtpUtf8);
            QCOMPARE(comparable(copy.message), comparable(expected.message));
        }
    }

    // An attachment is read and encoded once for all copies (of every composer), but looked
    // at for each: a change reaches the next copy, a file gone fails it.
    void attachmentEncodedOnceAndSharedWhileUnchanged()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("offer.pdf");
        QByteArray content = fileContent(0);
        QVERIFY(writeFile(path, content));

        OutgoingMessage run;
        setRunFields(run, "UTF-8", false);
        run.Attachments = {path, path};
        MimeComposer composer;
        composer.prepare(run, {"Dear %NAME%"});
        const auto copyFor = [&](const QString &address) {
            personalise(run, "Hi", address);
            return attachmentsOf(composer.composeCopy(Recipient(address), false).message);
        };

        // Just written: a change within the same tick of the file times would not show, so
        // the file is read again for every copy until it has settled.
        auto first = copyFor("a@example.org");
        auto second = copyFor("b@example.org");
        QCOMPARE(first.size(), 2);
        QCOMPARE(second.size(), 2);
        QCOMPARE(first.at(0).first, content);
        QCOMPARE(second.at(1).first, content);
        QVERIFY(first.at(0).second != second.at(0).second);

        QTest::qSleep(1100);
        first = copyFor("c@example.org");
        second = copyFor("d@example.org");
        QCOMPARE(second.at(0).first, content);
        QCOMPARE(second.at(0).second, first.at(0).second);
        QCOMPARE(second.at(1).second, first.at(0).second); // the same file twice: one part
        MimeComposer otherConnection;
        otherConnection.prepare(run, {"Dear %NAME%"});
        QCOMPARE(attachmentsOf(otherConnection.composeCopy(Recipient(), false).message).at(0).second,
                 first.at(0).second);

        content = fileContent(1); // the same size, other bytes
        QVERIFY(writeFile(path, content));
        QCOMPARE(copyFor("e@example.org").at(1).first, content);

        QVERIFY(QFile::remove(path));
        personalise(run, "Hi", "f@example.org");
        try {
            composer.composeCopy(Recipient(), false);
            QFAIL("a copy without its attachment");
        } catch (const Error &e) {
            QCOMPARE(e.text(), "cannot read attachment: " + path);
        }
    }

    // A copy on its way to the wire keeps the file as it was when the copy was made: a change
    // on disk meanwhile goes whole into the next copy and never into the one being written.
    void fileChangedWhileACopyIsWrittenIsNotMixedIn()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("offer.pdf");
        const QByteArray before = fileContent(0);
        QVERIFY(writeFile(path, before));
        QTest::qSleep(1100); // settled: the part is shared, not read again for every copy

        OutgoingMessage run;
        setRunFields(run, "UTF-8", false);
        run.Attachments = {path};
        MimeComposer composer;
        composer.prepare(run, {"Dear %NAME%"});
        personalise(run, "Hi", "a@example.org");
        SmtpDataWriter writer(composer.composeCopy(Recipient(), false).message);
        QByteArray wire = writer.next(4096); // the first chunk is out when the file changes

        const QByteArray after = fileContent(7);
        QVERIFY(writeFile(path, after));
        personalise(run, "Hi", "b@example.org");
        const SmtpEnvelope next = composer.composeCopy(Recipient(), false);
        while (!writer.atEnd())
            wire += writer.next(4096);

        QCOMPARE(attachmentsOf(next.message).at(0).first, after);
        const qsizetype start = wire.indexOf("\r\n\r\n", wire.indexOf("filename=")) + 4;
        const qsizetype end = wire.indexOf("\r\n--", start);
        QVERIFY(start > 4 && end > start);
        QCOMPARE(QByteArray::fromBase64(wire.mid(start, end - start)), before);
    }
};

QTEST_GUILESS_MAIN(TestMessageCopies)
#include "tst_MessageCopies.moc"
