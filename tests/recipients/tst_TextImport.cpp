/*
 * Tests the import of addresses from a text file into the All list (MainTable) through TextImport.
 * Prompts are scripted and the recipients page is a fake, and each test checks the stored rows,
 * the counters, the signals and the page state left behind. A Fixture opens the lists and writes
 * the input bytes into a temporary folder. It queues answers for the clear question and the file
 * dialog, then runs the import until it stops. The data-driven reading test covers line ends, the
 * 0x1A end mark, byte-order marks, text encodings, the 100-character cut, dropped zeros and the
 * reasons CSV, and checks each result survives a database round trip. Other tests cover status
 * while running, aborts, the owning handler, early ends and errors.
 */
#include "recipients/AbortFlag.h"
#include "recipients/DatabaseReader.h"
#include "recipients/DatabaseWriter.h"
#include "recipients/RecipientLists.h"
#include "recipients/TextFileCommands.h"
#include "recipients/TextImport.h"
#include "support/FakeRecipientsPage.h"
#include "support/ScriptedPrompts.h"

#include <QBuffer>
#include <QSignalSpy>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

using namespace pelicast;
using pelicast::test::FakeRecipientsPage;
using pelicast::test::ScriptedPrompts;

namespace {

// What the list holds, from its stored bytes (a QString round trip through fromUtf8() would
// hide a leading byte-order mark).
QStringList rows(const RecipientList &list)
{
    QStringList out;
    for (int i = 0; i < list.count(); ++i) {
        const QByteArrayView utf8 = list.addressUtf8At(i);
        out << (utf8.startsWith("\xef\xbb\xbf") ? QChar(0xfeff) + QString::fromUtf8(utf8.sliced(3))
                                                  : QString::fromUtf8(utf8));
    }
    return out;
}

// The text with its byte-order mark in a UTF-16 or UTF-32 encoding.
QByteArray encoded(QStringConverter::Encoding encoding, const QString &text)
{
    // WriteBom puts the byte-order mark in front of the text, which every row built with this
    // helper expects.
    QStringEncoder encoder(encoding, QStringConverter::Flag::WriteBom);
    return encoder(text);
}

// The list written as a database file and read back into a fresh list.
QStringList savedAndLoaded(const RecipientList &list)
{
    QByteArray bytes;
    QBuffer out(&bytes);
    out.open(QIODevice::WriteOnly);
    // Writes into memory only; no file is involved in the round trip.
    DatabaseWriter::write(list, out);
    RecipientList again(QStringLiteral("MainTableIndex"));
    again.OpenList();
    QBuffer in(&bytes);
    in.open(QIODevice::ReadOnly);
    // Reading back into a second list shows that each imported address, whether cut, marked or
    // holding tabs, keeps its exact bytes through the database format.
    DatabaseReader(in, again).read();
    return rows(again);
}

// Tests compare whole status strings, so this must match the text the import shows character for
// character.
QString status(int read, int duplicates)
{
    return QStringLiteral("Imported: %1 /Dublicates: %2").arg(read).arg(duplicates);
}

// The program's objects around one import, with All in file order so that a test sees the
// lines in the order they were stored.
struct Fixture
{
    RecipientLists lists;
    FakeRecipientsPage page;
    ScriptedPrompts prompts;
    AbortFlag abort;
    QTemporaryDir dir;
    // Collects the text of every failed signal; most tests expect it to stay empty.
    QStringList errors;
    // Counts finished signals; verifyCleanedUp requires exactly one per run.
    int finishedCount = 0;

    Fixture()
    {
        // The load is begun and finished with nothing in it, so every test starts from an empty
        // All unless it appends rows itself.
        lists.openAll();
        lists.MainTable.beginLoad(false);
        lists.MainTable.finishLoad();
    }

    QString write(const QByteArray &bytes, const QString &name = QStringLiteral("in.txt"))
    {
        const QString path = dir.filePath(name);
        QFile f(path);
        // A short write would make every later comparison meaningless, so the test process stops
        // at once.
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
            qFatal("cannot write the test file");
        return path;
    }

    // Answers the question (asked only when All holds something) and the dialog, runs the
    // import to its end.
    void import(Answer answer, const std::optional<QString> &path, TextImport *reuse = nullptr)
    {
        // The clear question is queued only when All has rows. After Cancel no file answer is
        // queued, because the import must end before the dialog.
        const bool asked = lists.MainTable.count() > 0;
        if (asked)
            prompts.answer(answer);
        if (!asked || answer != Answer::Cancel)
            prompts.answerFile(path);
        TextImport own(lists, page, prompts, abort);
        // A caller passes its own import when it needs linesRead() or duplicates() after the run;
        // otherwise the local one is used.
        TextImport &import = reuse ? *reuse : own;
        // The connections are made before start(), so a failed or finished signal sent from inside
        // start() on an early end is still counted.
        QObject::connect(&import, &TextImport::failed,
                         [this](const QString &text) { errors << text; });
        QObject::connect(&import, &TextImport::finished, [this] { ++finishedCount; });
        // The wait runs only after a true start(). QTRY spins the event loop, which is where the
        // lines are read, for up to 20 seconds.
        if (import.start())
            QTRY_VERIFY_WITH_TIMEOUT(!import.isRunning(), 20000);
        QVERIFY(!prompts.ranDry);
    }

    // The state every way out of a started import leaves behind.
    void verifyCleanedUp() const
    {
        QVERIFY(!page.abortVisible);
        QCOMPARE(page.statusText, QString());
        QVERIFY(lists.DataSource1.isViewLinkEnabled());
        // The count label must show the final row count of All.
        QCOMPARE(page.countLabel, QString::number(lists.MainTable.count()));
        QCOMPARE(finishedCount, 1);
    }
};

} // namespace

// Each slot builds its own Fixture, so lists, files and abort flags never carry over between
// tests.
class TestTextImport : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void readingRules_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("expected");
        // Counts every line read, duplicates included; readingRules derives the duplicate count as
        // this minus the stored rows.
        QTest::addColumn<int>("linesRead");

        const QStringList abc{"a@x", "b@x", "c@x"};
        QTest::newRow("LF") << QByteArray("a@x\nb@x\nc@x\n") << abc << 3;
        QTest::newRow("CR LF") << QByteArray("a@x\r\nb@x\r\nc@x\r\n") << abc << 3;
        QTest::newRow("mixed") << QByteArray("a@x\r\nb@x\nc@x\r\n") << abc << 3;
        QTest::newRow("no final line end") << QByteArray("a@x\nb@x\r\nc@x") << abc << 3;
        // The CRs inside "a\r@x" and before the CR LF are dropped, and the final "b@x\r" is read
        // as "b@x"; two lines in all.
        QTest::newRow("lone CRs dropped inside a line")
            << QByteArray("a\r@x\r\r\nb@x\r") << QStringList{"a@x", "b@x"} << 2;
        // Thirty ten-digit numbers joined only by CRs form one 300-character line, cut to the
        // first ten numbers.
        QByteArray crLines;
        for (int i = 0; i < 30; ++i)
            crLines += QByteArray::number(1000000000 + i) + '\r';
        QString joined = QString::fromLatin1(crLines).remove(u'\r');
        QTest::newRow("CR alone ends no line: one line, cut to 100")
            << crLines << QStringList{joined.left(100)} << 1;
        // The literal is split so that "\x1a" does not swallow the hex digit c. Reading stops at
        // 0x1A, so c@x and d@x are never read.
        QTest::newRow("0x1A ends the file")
            << QByteArray("a@x\nb@x\x1a" "c@x\nd@x\n") << QStringList{"a@x", "b@x"} << 2;
        // The line holding only 0x1A is not counted as read: linesRead stays 1 and b@x is lost.
        QTest::newRow("0x1A at a line start")
            << QByteArray("a@x\r\n\x1a\r\nb@x\r\n") << QStringList{"a@x"} << 1;
        QTest::newRow("empty file") << QByteArray() << QStringList{} << 0;
        QTest::newRow("only 0x1A") << QByteArray("\x1a" "a@x\n") << QStringList{} << 0;
        // The lines "", "", "a@x" and "" give 4 reads, with "" stored once and 2 duplicates.
        QTest::newRow("empty lines: the first is an address, the others duplicates")
            << QByteArray("\n\r\na@x\n\n") << QStringList{"", "a@x"} << 4;
        // A CR at the very end still yields one empty address, unlike the CR inside a line above.
        QTest::newRow("a lone CR is an empty line")
            << QByteArray("\r") << QStringList{""} << 1;
        // Addresses are never trimmed, and the comparison is case-sensitive, as the next row
        // shows.
        QTest::newRow("white space kept")
            << QByteArray("a@x \na@x\n\ta@x\n a@x\t\n")
            << QStringList{"a@x ", "a@x", "\ta@x", " a@x\t"} << 4;
        QTest::newRow("letter case counts")
            << QByteArray("a@x\nA@x\na@x\n") << QStringList{"a@x", "A@x"} << 3;
        const QByteArray longLine = QByteArray(150, 'l');
        QTest::newRow("over-long line cut to 100")
            << longLine + "\nb@x\n" << QStringList{QString(100, u'l'), "b@x"} << 2;
        const QByteArray u = QByteArray("\xc3\xbc");        // one character, two bytes
        const QByteArray g = QByteArray("\xf0\x9d\x84\x9e"); // one character, four bytes
        // Three lines: 100 ü, the same again (a duplicate), and 101 four-byte characters cut to
        // 100 code points, which is 400 bytes and 200 UTF-16 units.
        QTest::newRow("characters, not bytes, count to 100")
            << u.repeated(100) + "\n" + u.repeated(100) + "\n" + g.repeated(101) + "\n"
            << QStringList{QString::fromUtf8(u.repeated(100)), QString::fromUtf8(g.repeated(100))}
            << 3;
        // A 3 MiB line is cut to 100 characters, and its CR LF still ends it, so b@x follows.
        const QByteArray hugeLine = QByteArray(3 * 1024 * 1024, 'h') + "@x";
        QTest::newRow("a line longer than any read buffer")
            << QByteArray("a@x\n") + hugeLine + "\r\nb@x"
            << QStringList{"a@x", QString(100, u'h'), "b@x"} << 3;
        QTest::newRow("UTF-8 byte-order mark dropped")
            << QByteArray("\xef\xbb\xbf" "a@x\na@x\n") << QStringList{"a@x"} << 2;
        QTest::newRow("UTF-8 byte-order mark alone") << QByteArray("\xef\xbb\xbf")
                                                     << QStringList{} << 0;
        QTest::newRow("UTF-8 byte-order mark inside a line stays")
            << QByteArray("a@x\n\xef\xbb\xbf" "b@x\n")
            << QStringList{"a@x", QString(QChar(0xfeff)) + "b@x"} << 2;
        QTest::newRow("UTF-8, and Latin-1 for a line that is not UTF-8")
            << QByteArray("Zo\xc3\xab <z@x>\nJos\xe9 <j@x>\nZo\xeb <z@x>\n")
            << QStringList{QString::fromUtf8("Zo\xc3\xab <z@x>"),
                           QString::fromUtf8("Jos\xc3\xa9 <j@x>")}
            << 3;
        // Four lines: the third repeats the first, and the last has no line end and a character
        // outside the BMP. All four encodings must give the same three rows.
        const QString text = QString::fromUtf8("Zo\xc3\xab <z@x>\r\nb@x\nZo\xc3\xab <z@x>\n\xf0\x9d\x84\x9e@x");
        const QStringList decoded{QString::fromUtf8("Zo\xc3\xab <z@x>"), "b@x",
                                  QString::fromUtf8("\xf0\x9d\x84\x9e@x")};
        QTest::newRow("UTF-16 LE with its mark") << encoded(QStringConverter::Utf16LE, text) << decoded << 4;
        QTest::newRow("UTF-16 BE with its mark") << encoded(QStringConverter::Utf16BE, text) << decoded << 4;
        QTest::newRow("UTF-32 LE with its mark") << encoded(QStringConverter::Utf32LE, text) << decoded << 4;
        QTest::newRow("UTF-32 BE with its mark") << encoded(QStringConverter::Utf32BE, text) << decoded << 4;
        QTest::newRow("UTF-16: U+001A ends the file")
            << encoded(QStringConverter::Utf16LE, "a@x\nb@x\x1a\nc@x") << QStringList{"a@x", "b@x"} << 2;
        // A trailing odd byte is half a UTF-16 unit and becomes a line holding one replacement
        // character.
        QTest::newRow("UTF-16 cut inside a unit")
            << encoded(QStringConverter::Utf16LE, "a@x\n") + 'b'
            << QStringList{"a@x", QString(QChar::ReplacementCharacter)} << 2;
        QTest::newRow("UTF-16 line longer than any read buffer")
            << encoded(QStringConverter::Utf16BE, "a@x\n" + QString(600'000, u'h') + "\nb@x")
            << QStringList{"a@x", QString(100, u'h'), "b@x"} << 3;
        // The first line ends in a stray E9, so the whole line is read byte by byte. C3 A9 gives
        // two characters plus 98 x, 100 in all, while the valid second line gives é plus 99 x.
        const QByteArray longStart = QByteArray("\xc3\xa9") + QByteArray(5000, 'x');
        QTest::newRow("a long line is UTF-8 only if all of it is")
            << longStart + "\xe9\n" + longStart + "\n"
            << QStringList{QString::fromUtf8("\xc3\x83\xc2\xa9") + QString(98, u'x'),
                           QString::fromUtf8("\xc3\xa9") + QString(99, u'x')}
            << 2;
        // The explicit length 18 keeps the embedded zeros. "\0a@x" and "a@x\0" both become a@x, so
        // 4 lines are read and 3 stored.
        QTest::newRow("zeros dropped from a line")
            << QByteArray("a\0x\na\0y\n\0a@x\na@x\0\n", 18)
            << QStringList{"ax", "ay", "a@x"} << 4;
        // The reasons export (CSV under its header): the address column, unquoted.
        const QByteArray header("address,reason,failure\r\n");
        // The header is not counted, so 5 lines are read. Doubled quotes become one, commas inside
        // quotes stay, and the tab after the unquoted x@y stays.
        QTest::newRow("reasons export: its address column")
            << header + "a@x,550 no,permanent\r\n\"b,c@x\",\"4\"\"51, later\",temporary\r\n"
                        "\"\"\"Jo\"\" <j@x>\",,\r\nx@y\t,550\\tno,permanent\r\nd@x,,\r\n"
            << QStringList{"a@x", "b,c@x", "\"Jo\" <j@x>", "x@y\t", "d@x"} << 5;
        // The header matches in any letter case, and a row with no comma is taken whole as the
        // address.
        QTest::newRow("reasons export: header in another case, LF line ends")
            << QByteArray("Address,Reason,Failure\nA@x,r,permanent\nb@x\n")
            << QStringList{"A@x", "b@x"} << 2;
        // The quoted CR LF is stored as LF alone, and the two physical lines count as one read.
        QTest::newRow("reasons export: a quoted address over two lines")
            << header + "\"a@x\r\nfake\",,\r\nb@x,,\r\n" << QStringList{"a@x\nfake", "b@x"} << 2;
        QTest::newRow("reasons export: the file ends inside a quoted address")
            << header + "b@x,,\r\n\"a@x" << QStringList{"b@x", "a@x"} << 2;
        // Only the address column decides duplicates; the differing reasons are ignored.
        QTest::newRow("reasons export: an address twice is a duplicate")
            << header + "a@x,r1,permanent\r\na@x,r2,temporary\r\n" << QStringList{"a@x"} << 2;
        QTest::newRow("reasons export in UTF-16")
            << encoded(QStringConverter::Utf16LE, "address,reason,failure\r\n\"q\"\"@x\",r,permanent")
            << QStringList{"q\"@x"} << 1;
        // The header is recognised only on the first line. Later rows are stored as plain text,
        // quotes and commas included.
        QTest::newRow("the header only counts as the first line")
            << QByteArray("a@x\naddress,reason,failure\n\"b@x\",,\n")
            << QStringList{"a@x", "address,reason,failure", "\"b@x\",,"} << 3;
        // The length 7 keeps the embedded zero units, which are dropped just as zero bytes are in
        // UTF-8.
        QTest::newRow("UTF-16 zeros dropped")
            << encoded(QStringConverter::Utf16LE, QString::fromUtf16(u"a\0x\na\0y", 7))
            << QStringList{"ax", "ay"} << 2;
    }
    void readingRules()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, expected);
        QFETCH(int, linesRead);
        Fixture f;
        TextImport import(f.lists, f.page, f.prompts, f.abort);
        // The import is passed in so its counters can be read after the run.
        f.import(Answer::No, f.write(bytes), &import);
        QCOMPARE(f.errors, QStringList());
        // An empty All has nothing to clear: the file dialog is the only question.
        QCOMPARE(f.prompts.asked, QStringList{"open: Text files|*.txt|All Files |*.*"});
        QCOMPARE(rows(f.lists.MainTable), expected);
        QCOMPARE(import.linesRead(), linesRead);
        QCOMPARE(import.duplicates(), linesRead - expected.size());
        QCOMPARE(savedAndLoaded(f.lists.MainTable), expected);
        f.verifyCleanedUp();
        // With nothing stored, the only status text ever set is the final clear.
        if (expected.isEmpty()) // nothing stored: the status text was never set
            QCOMPARE(f.page.statusTexts, QStringList{QString()});
    }

    void statusAndStateWhileItRuns()
    {
        Fixture f;
        f.lists.MainTable.AppendAddress("old@x");
        QSignalSpy resets(&f.lists.DataSource1, &QAbstractItemModel::modelReset);
        QSignalSpy inserts(&f.lists.DataSource1, &QAbstractItemModel::rowsInserted);
        QStringList seen;
        // Empty texts come from the clear at the end and are skipped. Each other text records the
        // page state at that moment.
        f.page.onStatusText = [&](const QString &text) {
            if (text.isEmpty())
                return;
            seen << QStringLiteral("%1 abort=%2 link=%3 count=%4")
                        .arg(text)
                        .arg(f.page.abortVisible)
                        .arg(f.lists.DataSource1.isViewLinkEnabled())
                        .arg(f.lists.MainTable.count());
        };
        // Answering No keeps old@x. The file's old@x then counts as a duplicate just like the
        // repeated a@x, giving 4 read and 2 duplicates.
        f.import(Answer::No, f.write("a@x\r\na@x\r\nold@x\r\nb@x\r\n"));

        QCOMPARE(f.prompts.asked, (QStringList{"warning, default No: Clear database before importing ?",
                                               "open: Text files|*.txt|All Files |*.*"}));
        QCOMPARE(f.prompts.dialogs.value(0).filter, QStringLiteral("Text files|*.txt|All Files |*.*"));
        // One status text per stored line; none for a duplicate.
        QCOMPARE(seen, (QStringList{status(1, 0) + " abort=1 link=0 count=2",
                                    status(4, 2) + " abort=1 link=0 count=3"}));
        QCOMPARE(f.page.statusTexts.last(), QString());
        // The Abort button is shown once when the file opens and hidden once at the end.
        QCOMPARE(f.page.abortVisibility, (QList<bool>{true, false}));
        QCOMPARE(rows(f.lists.MainTable), (QStringList{"old@x", "a@x", "b@x"}));
        // The grid is reset once at the end instead of following every line.
        QCOMPARE(resets.count(), 1);
        // No row-insert signal fires while the view link is off, even though two rows are added.
        QCOMPARE(inserts.count(), 0);
        QCOMPARE(f.errors, QStringList());
        f.verifyCleanedUp();
        QCOMPARE(f.page.countLabel, QStringLiteral("3"));
    }

    void abort_data()
    {
        QTest::addColumn<int>("abortAfterStored"); // 0: requested before the import
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("before the first line") << 0 << QStringList{"keep@x"};
        QTest::newRow("in the middle") << 2 << QStringList{"keep@x", "a@x", "b@x"};
    }
    // Abort is triggered when the status shows a given count: at 2, a@x and b@x are stored and c@x
    // and d@x are never read. A request made before start stores nothing.
    void abort()
    {
        QFETCH(int, abortAfterStored);
        QFETCH(QStringList, expected);
        Fixture f;
        f.lists.MainTable.AppendAddress("keep@x");
        if (abortAfterStored == 0)
            f.abort.request();
        // The status text is set right before the window's events would run: a click on
        // Abort lands there.
        f.page.onStatusText = [&](const QString &text) {
            if (text == status(abortAfterStored, 0))
                abortImportOrExport(f.abort);
        };
        f.import(Answer::No, f.write("a@x\nb@x\nc@x\nd@x\n"));
        QCOMPARE(rows(f.lists.MainTable), expected);
        QVERIFY(!f.abort.isRequested()); // the loop that honoured it cleared it
        QCOMPARE(f.errors, QStringList());
        f.verifyCleanedUp();
    }

    void abortClickedWhileTheEventLoopRuns()
    {
        // A file far longer than one slice: the event loop must get control back before the
        // end, so that a queued click is seen.
        Fixture f;
        QByteArray bytes;
        const int total = 400000;
        for (int i = 0; i < total; ++i)
            bytes += "recipient" + QByteArray::number(i) + "@example.org\r\n";
        const QString path = f.write(bytes);
        f.prompts.answerFile(path); // All is empty: no question before the dialog
        TextImport import(f.lists, f.page, f.prompts, f.abort);
        QSignalSpy finished(&import, &TextImport::finished);
        QVERIFY(import.start());
        QCOMPARE(import.linesRead(), 0); // nothing is read before the event loop runs
        QVERIFY(f.page.abortVisible);    // but the Abort button shows from the open on
        // A zero-delay timer makes the request run only once control returns to the event loop,
        // between slices of reading.
        QTimer::singleShot(0, [&] { f.abort.request(); });
        QVERIFY(finished.wait(20000));
        QVERIFY(import.linesRead() > 0);
        // Some lines but not all must be read, which shows the request was seen mid-file.
        QVERIFY(import.linesRead() < total);
        // Every generated address is distinct, so the stored count equals the lines read.
        QCOMPARE(f.lists.MainTable.count(), int(import.linesRead()));
        QVERIFY(!f.abort.isRequested());
        QCOMPARE(finished.count(), 1);
    }

    void requestAfterTheLastLineStopsTheNextImport()
    {
        Fixture f;
        const QString path = f.write("a@x\nb@x\n");
        // The request comes with the last status, after the loop has checked the flag for the last
        // time.
        f.page.onStatusText = [&](const QString &text) {
            if (text == status(2, 0))
                f.abort.request();
        };
        f.import(Answer::No, path);
        QCOMPARE(rows(f.lists.MainTable), (QStringList{"a@x", "b@x"}));
        QVERIFY(f.abort.isRequested()); // pending: no loop looked at it

        Fixture next;
        // A flag left set makes the next import read nothing, and that import clears it.
        next.abort.request();
        TextImport import(next.lists, next.page, next.prompts, next.abort);
        next.import(Answer::No, path, &import);
        QCOMPARE(import.linesRead(), 0);
        QVERIFY(!next.abort.isRequested());
    }

    void handlerOwnsTheImportAndReportsItsError()
    {
        Fixture f;
        const QString folder = f.dir.filePath("folder.txt");
        QVERIFY(QDir().mkdir(folder));
        QObject window;
        QStringList shown;
        auto onError = [&](const QString &text) { shown << text; };

        // A folder can be opened as a path, but the first read fails.
        f.prompts.answerFile(folder); // opens, then fails on the first read
        QPointer<TextImport> running =
            importAddresses(f.lists, f.page, f.prompts, f.abort, &window, onError);
        QVERIFY(running);
        QTRY_VERIFY(!running); // deleted once finished
        QCOMPARE(shown, QStringList{"File access denied"});

        f.prompts.answerFile(std::nullopt);
        // A cancelled dialog gives no import. After the deferred deletes run, nothing is left
        // parented to the window, and no new error is shown.
        QVERIFY(!importAddresses(f.lists, f.page, f.prompts, f.abort, &window, onError));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(window.children().isEmpty());
        QCOMPARE(shown.size(), 1);
    }

    void endsBeforeReading_data()
    {
        QTest::addColumn<Answer>("answer");
        QTest::addColumn<bool>("chooseMissingFile"); // else the dialog is cancelled
        QTest::addColumn<int>("left");
        QTest::addColumn<QString>("countLabel");
        // When All is not cleared, the count label is never refreshed and keeps the fake page's
        // initial text "unset".
        QTest::newRow("Cancel") << Answer::Cancel << false << 2 << "unset";
        // Yes clears All before the dialog, so Cancel still leaves it empty with the label at 0.
        QTest::newRow("Yes, then Cancel in the dialog") << Answer::Yes << false << 0 << "0";
        // A missing file ends the import quietly: no error is reported and the finished signal is
        // still sent once.
        QTest::newRow("Yes, then a missing file") << Answer::Yes << true << 0 << "0";
        QTest::newRow("No, then Cancel in the dialog") << Answer::No << false << 2 << "unset";
        QTest::newRow("No, then a missing file") << Answer::No << true << 2 << "unset";
    }
    void endsBeforeReading()
    {
        QFETCH(Answer, answer);
        QFETCH(bool, chooseMissingFile);
        QFETCH(int, left);
        QFETCH(QString, countLabel);
        Fixture f;
        f.lists.MainTable.AppendAddress("a@x");
        f.lists.MainTable.AppendAddress("b@x");
        f.import(answer, chooseMissingFile ? std::optional(f.dir.filePath("missing.txt"))
                                           : std::nullopt);
        QCOMPARE(f.lists.MainTable.count(), left);
        QCOMPARE(f.page.countLabel, countLabel);
        QCOMPARE(f.errors, QStringList());
        QCOMPARE(f.finishedCount, 1);
        // The file was never opened: the Abort button and the status panel were not touched.
        QVERIFY(f.page.abortVisibility.isEmpty());
        QVERIFY(f.page.statusTexts.isEmpty());
        QVERIFY(f.lists.DataSource1.isViewLinkEnabled());
    }

    void errorsEndTheImportAfterTheCleanup_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("asFolder");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QStringList>("expected");
        const QString head = QString(100, u'x');
        // All already holds 100 x. The cut line equals that address, which raises the error
        // instead of counting a duplicate, and b@x is never read.
        QTest::newRow("a cut line equal to an address in All")
            << QByteArray("a@x\n") + QByteArray(100, 'x') + "tail\nb@x\n" << false
            << "Duplicate index value. Operation aborted." << QStringList{head, "a@x"};
        // The second 120-character line cuts to the same 100 y as the first, raises the error, and
        // b@x is lost.
        QTest::newRow("an over-long line twice in the file")
            << QByteArray("a@x\n") + QByteArray(120, 'y') + "\n" + QByteArray(120, 'y')
                   + "\nb@x\n"
            << false << "Duplicate index value. Operation aborted."
            << QStringList{head, "a@x", QString(100, u'y')};
        QTest::newRow("a folder") << QByteArray() << true << "File access denied"
                                  << QStringList{head};
    }
    void errorsEndTheImportAfterTheCleanup()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, asFolder);
        QFETCH(QString, error);
        QFETCH(QStringList, expected);
        Fixture f;
        f.lists.MainTable.AppendAddress(QString(100, u'x'));
        QString path = f.write(bytes);
        // The folder path replaces the written empty file, which is then unused.
        if (asFolder) {
            path = f.dir.filePath("folder.txt");
            QVERIFY(QDir().mkdir(path));
        }
        TextImport import(f.lists, f.page, f.prompts, f.abort);
        // The error box comes after the cleanup and the count refresh.
        QObject::connect(&import, &TextImport::failed, [&] {
            QVERIFY(!f.page.abortVisible);
            QCOMPARE(f.page.statusText, QString());
            QVERIFY(f.lists.DataSource1.isViewLinkEnabled());
            QCOMPARE(f.page.countLabel, QString::number(expected.size()));
        });
        f.import(Answer::No, path, &import);
        QCOMPARE(f.errors, QStringList{error});
        QCOMPARE(rows(f.lists.MainTable), expected);
        f.verifyCleanedUp();
    }
};

// Runs with a QCoreApplication and no widgets; the moc include is needed because the test class is
// declared in this source file.
QTEST_GUILESS_MAIN(TestTextImport)
#include "tst_TextImport.moc"
