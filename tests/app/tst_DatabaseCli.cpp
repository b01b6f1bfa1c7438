/*
 * Runs the command-line tool's db actions as a separate process through runCli and checks its exit
 * code, standard output and standard error byte for byte. Input files go into one temporary
 * directory shared by every test. They are written either as raw bytes through file() or through
 * the program's own list saving through savedList(). A file that a command produces is often
 * checked by passing it back through "db dump" or "db info". Across the rows, exit 0 is success, 1
 * a failure to read, write or import, and 2 a usage error.
 */
#include "CliProcess.h"

#include "recipients/DatabaseFile.h"
#include "recipients/ListReasons.h"
#include "recipients/RecipientList.h"
#include "support/SendFolderFiles.h"
#include "support/WorkedExample.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace pelicast;
using pelicast::test::workedExample;

namespace {

// The same file with its second address also "first entry".
QByteArray duplicateExample()
{
    // The worked example's first 117 bytes are kept and one more record is appended, so loading
    // the result meets two equal addresses under a unique index.
    QByteArray bytes = workedExample.left(117);
    bytes += QByteArray::fromHex("01" "0202" "08" "060b666972737420656e747279" "00" "00");
    return bytes;
}

} // namespace

// pelicast-cli db: dump, info, from-text and to-text on good and damaged files, and the
// usage errors.
class TestDatabaseCli : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;

    // Truncates any earlier file of the same name, which matters because several tests reuse names
    // such as "example.sdb" and "cut.sdb" with different bytes. A _data function writes its files
    // while its table is built, just before its test runs. A failed or short write aborts the
    // whole run with qFatal, so no test reads stale data.
    QString file(const QString &name, const QByteArray &bytes)
    {
        const QString path = m_dir.filePath(name);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }

    // A file written by the program itself, from a list in file order.
    QString savedList(const QString &name, const QString &indexName, const QStringList &addresses)
    {
        const QString path = m_dir.filePath(name);
        pelicast::test::saveList(path, indexName, addresses);
        return path;
    }

private Q_SLOTS:
    // Every path comes from m_dir, which is removed with the test object; without it every later
    // write would fail.
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    // dump() compares the rows' out and err exactly: a good file prints one address a line in
    // UTF-8 on standard output, and a bad one prints one message line on standard error.
    void dump_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("out");
        QTest::addColumn<QByteArray>("err");
        QTest::newRow("worked example")
            << file("example.sdb", workedExample) << 0
            << QByteArray("first entry\nJo Raz <second one>\n") << QByteArray();
        // File order, not address order; UTF-8 out whatever the tag in the file.
        QTest::newRow("file order, non-ASCII")
            << savedList("order.sdb", "SuccessTableIndex1",
                         {"zeta@x", QString::fromUtf8("Jörg <j@x>"), "alpha@x"})
            << 0 << QByteArray("zeta@x\nJ\xc3\xb6rg <j@x>\nalpha@x\n") << QByteArray();
        // An empty list dumps nothing, not even a newline, and still exits 0.
        QTest::newRow("empty list") << savedList("empty.sdb", "ErrorTableIndex1", {}) << 0
                                    << QByteArray() << QByteArray();
        // One address a line whatever it holds: control characters come out escaped.
        QTest::newRow("control characters escaped")
            << savedList("controls.sdb", "SuccessTableIndex1",
                         {"a@x\r\nfake line", "tab\tdel\x7f@x",
                          QString::fromUtf8("nel\u0085sep\u2028@x"), "esc\x1b[31m@x"})
            << 0
            << QByteArray("a@x\\r\\nfake line\ntab\\tdel\\x7f@x\n"
                          "nel\\u0085sep\\u2028@x\nesc\\x1b[31m@x\n")
            << QByteArray();
        // A backslash is escaped as well, so that a stored "\t" and a stored tab differ.
        QTest::newRow("backslash escaped")
            << savedList("backslash.sdb", "SuccessTableIndex1",
                         {"a\\tb@x", "a\tb@x", "\\", "\\\x1b\u00fc@x"})
            << 0 << QByteArray("a\\\\tb@x\na\\tb@x\n\\\\\n\\\\\\x1b\xc3\xbc@x\n")
            << QByteArray();
        // Each failure row expects empty standard output, so dump prints nothing of a file it
        // cannot read whole, and exits 1.
        QTest::newRow("cut inside the records")
            << file("cut.sdb", workedExample.left(130)) << 1 << QByteArray()
            << QByteArray("Stream read error.\n");
        // A zero-byte file gets the same read error as a cut one, not the format error of the next
        // row.
        QTest::newRow("empty file") << file("zero.sdb", QByteArray()) << 1 << QByteArray()
                                    << QByteArray("Stream read error.\n");
        // Bytes that do not open like a list file give "Invalid stream format." instead of a read
        // error.
        QTest::newRow("a text file") << file("text.sdb", "first entry\r\nsecond\r\n") << 1
                                     << QByteArray() << QByteArray("Invalid stream format.\n");
        // The duplicate is refused while loading, so no address before it is printed either.
        QTest::newRow("equal addresses")
            << file("dup.sdb", duplicateExample()) << 1 << QByteArray()
            << QByteArray("Duplicate index value. Operation aborted.\n");
        // The path is never created, and the message embeds it as given, so the expected bytes are
        // built from the same filePath call.
        const QString missing = m_dir.filePath("missing.sdb");
        QTest::newRow("missing file")
            << missing << 1 << QByteArray()
            << QStringLiteral("Cannot open file \"%1\". No such file or directory.\n")
                   .arg(missing)
                   .toUtf8();
    }
    void dump()
    {
        QFETCH(QString, path);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, out);
        QFETCH(QByteArray, err);
        // Standard error is compared first, so a failing row shows the tool's own message before
        // any mismatch in output or exit code.
        const CliResult r = runCli({"db", "dump", path});
        QCOMPARE(r.err, err);
        QCOMPARE(r.out, out);
        QCOMPARE(r.exitCode, exitCode);
    }

    void info()
    {
        // The whole report is compared, so any change to the wording or order of its lines fails
        // here; infoOfOtherFiles checks chosen lines only.
        const CliResult r = runCli({"db", "info", file("example.sdb", workedExample)});
        QCOMPARE(r.err, QByteArray());
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(QString::fromUtf8(r.out),
                 QStringLiteral(
                     "Format version: 251\n"
                     "Fields: 1\n"
                     "  1. Address: type String, size 100, display name \"Address\", edit mask "
                     "\"\", display width 100, required no, read-only no, kind Data, default "
                     "expression \"\"\n"
                     "Indexes: 1\n"
                     "  1. MainTableIndex: fields \"Address\", display name \"MainTableIndex\", "
                     "descending no, case-insensitive no, non-maintained no, unique yes\n"
                     "Records: 2 (2 in the list)\n"
                     "  unchanged: 0\n"
                     "  changed: 0\n"
                     "  added: 2\n"
                     "  removed: 0\n"));
    }

    // A removed record is in the file and counted, but not in the list; a file of the first
    // format version has no index definitions.
    void infoOfOtherFiles_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("expectedLines");
        QByteArray removed = workedExample;
        // With that one byte changed, the expected counts move one record from added to removed,
        // and the list holds one record out of the two in the file.
        removed[119] = 3; // the second record's ChangeStatus
        QTest::newRow("a removed record")
            << removed
            << QStringList{"Records: 2 (1 in the list)", "  added: 1", "  removed: 1"};
        const QByteArray version100 = QByteArray::fromHex(
            "54504630" "01" "0607416464726573730606537472696e670264" "060741646472657373"
            "0600" "0264" "08" "08" "00"
            "01" "0603612e78" "0603622e78" "00");
        // Its expected lines show the version read from the file, the index line replaced by the
        // version note, and both records unchanged.
        QTest::newRow("format version 100")
            << version100
            << QStringList{"Format version: 100", "Indexes: none (format version below 200)",
                           "Records: 2 (2 in the list)", "  unchanged: 2"};
    }
    void infoOfOtherFiles()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, expectedLines);
        const CliResult r = runCli({"db", "info", file("other.sdb", bytes)});
        QCOMPARE(r.err, QByteArray());
        QCOMPARE(r.exitCode, 0);
        // Each expected line may stand anywhere in the report, and the rest of the report is not
        // checked; on failure the missing line and the whole output are printed.
        const QStringList lines = QString::fromUtf8(r.out).split(u'\n');
        for (const QString &line : expectedLines)
            QVERIFY2(lines.contains(line), qPrintable(line + QStringLiteral("\n---\n") + QString::fromUtf8(r.out)));
    }

    void infoOfADamagedFile()
    {
        // info reports a damaged file as dump does: nothing on standard output, the read error on
        // standard error, exit 1.
        const CliResult r = runCli({"db", "info", file("cut.sdb", workedExample.left(60))});
        QCOMPARE(r.exitCode, 1);
        QCOMPARE(r.out, QByteArray());
        QCOMPARE(r.err, QByteArray("Stream read error.\n"));
    }

    // "<missing>" stands for a file that could not be opened, so a test can check "no file
    // written" with the same compare as its content; an existing empty file reads as empty bytes
    // instead.
    QByteArray read(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }

    // The import's reading rules: LF or CR LF, a lone CR dropped, nothing from 0x1A on, an
    // empty line is an address, a line All holds already is a duplicate, 8-bit lines are
    // Latin-1. The addresses keep the text's order.
    void fromText()
    {
        // Traced: the lines read before 0x1A are b@x, a@x, b@x, an empty line, Jörg in Latin-1,
        // c@x with its lone CR dropped, and a second empty line. That is 7 lines, 2 of them
        // duplicates (b@x and the second empty line), and 5 stored. "after@x" is never read.
        const QString in = file("in.txt", "b@x\r\na@x\nb@x\n\nJ\xf6rg <j@x>\r\nc\r@x\n\n"
                                          "\x1a" "after@x\n");
        const QString out = m_dir.filePath("from-text.sdb");
        const CliResult r = runCli({"db", "from-text", in, out});
        // The count report goes to standard error, which leaves standard output empty.
        QCOMPARE(r.err, QByteArray("Imported: 7 /Dublicates: 2\n"));
        QCOMPARE(r.out, QByteArray());
        QCOMPARE(r.exitCode, 0);
        // The Latin-1 byte f6 comes back as the UTF-8 pair c3 b6, and the empty address keeps its
        // own empty line.
        QCOMPARE(runCli({"db", "dump", out}).out,
                 QByteArray("b@x\na@x\n\nJ\xc3\xb6rg <j@x>\nc@x\n"));
    }

    void fromTextNamesTheList_data()
    {
        QTest::addColumn<QStringList>("option");
        QTest::addColumn<QString>("indexName");
        // Without --list the file gets MainTableIndex, the same as --list all; the error row uses
        // the --list=error form, which is accepted as well.
        QTest::newRow("default") << QStringList{} << "MainTableIndex";
        QTest::newRow("all") << QStringList{"--list", "all"} << "MainTableIndex";
        QTest::newRow("success") << QStringList{"--list", "success"} << "SuccessTableIndex1";
        QTest::newRow("error") << QStringList{"--list=error"} << "ErrorTableIndex1";
    }
    void fromTextNamesTheList()
    {
        QFETCH(QStringList, option);
        QFETCH(QString, indexName);
        const QString out = m_dir.filePath("named.sdb");
        const CliResult r =
            runCli(QStringList{"db", "from-text", file("one.txt", "a@x\r\n"), out} + option);
        QCOMPARE(r.exitCode, 0);
        const QString info = QString::fromUtf8(runCli({"db", "info", out}).out);
        // The index name that db info prints is how the test tells which list the file was written
        // as.
        QVERIFY2(info.contains("\n  1. " + indexName + ": fields \"Address\""), qPrintable(info));
    }

    void fromTextFailures_data()
    {
        QTest::addColumn<QString>("in");
        QTest::addColumn<QByteArray>("err");
        QTest::addColumn<int>("exitCode");
        // A null kept means that no file may exist; an empty but non-null one would mean a file
        // with an empty dump.
        QTest::addColumn<QByteArray>("kept"); // the dump of the file written; null: none
        // Traced: a@x and the 100-character line are stored. The next line has 101 characters, and
        // cut to 100 it equals the line before, so the store refuses it without counting it as a
        // duplicate. The report says 3 lines read, z@x is never reached, and the file keeps the
        // two lines stored before the error.
        const QString longLine = QString(100, u'x');
        QTest::newRow("missing file") << m_dir.filePath("missing.txt")
                                      << QByteArray("File not found.\n") << 1 << QByteArray();
        // Stored cut to 100 characters, it equals the line before; the lines stored before
        // stay, as in the window.
        QTest::newRow("equal once cut")
            << file("long.txt", ("a@x\n" + longLine + "\n" + longLine + "y\nz@x\n").toUtf8())
            << QByteArray("Imported: 3 /Dublicates: 0\n"
                          "Duplicate index value. Operation aborted.\n")
            << 1 << ("a@x\n" + longLine + "\n").toUtf8();
    }
    void fromTextFailures()
    {
        QFETCH(QString, in);
        QFETCH(QByteArray, err);
        QFETCH(int, exitCode);
        const QString out = m_dir.filePath("failed.sdb");
        // Removed first, so a file left by an earlier row cannot satisfy the existence check.
        QFile::remove(out);
        QFETCH(QByteArray, kept);
        const CliResult r = runCli({"db", "from-text", in, out});
        QCOMPARE(r.err, err);
        QCOMPARE(r.exitCode, exitCode);
        // A missing input writes no file at all, while a failure part-way through an import leaves
        // a file holding what was stored before it.
        QCOMPARE(QFileInfo::exists(out), !kept.isNull());
        if (!kept.isNull())
            QCOMPARE(runCli({"db", "dump", out}).out, kept);
    }

    // A spreadsheet's CSV into a list file: the addresses in the file's order, the other
    // columns fields that "db info" shows; the reader's refusals end with exit 1 and their
    // text, a wrong option as a usage error.
    void fromCsv_data()
    {
        QTest::addColumn<QByteArray>("csv");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QByteArray>("err");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("dump"); // null: no file written
        QTest::addColumn<QString>("fields");  // in "db info"
        // Traced: b@x and a@x are imported, the second b@x is a duplicate, and the row with an
        // empty address is counted apart. Name and City become fields, and City's size of 4
        // matches "Rome", its longest kept cell.
        QTest::newRow("comma, a duplicate, a row without an address")
            << QByteArray("email,Name,City\r\nb@x,Bo,Rome\r\na@x,,\r\nb@x,B2,\r\n,No,\r\n")
            << QStringList{} << QByteArray("Imported: 2 /Dublicates: 1 /Without an address: 1\n")
            << 0 << QByteArray("b@x\na@x\n") << "3. City: type String, size 4";
        // HOME finds the header's "home" whatever its case. The report has no "without an address"
        // part when none is missing, and "work" becomes a field sized like "w@x".
        QTest::newRow("the address column named, a delimiter given")
            << QByteArray("id|work|home\n1|w@x|h@x\n") << QStringList{"--address-column", "HOME",
                                                                     "--delimiter", "|"}
            << QByteArray("Imported: 1 /Dublicates: 0\n") << 0 << QByteArray("h@x\n")
            << "work: type String, size 3";
        // The refusal quotes the header line as read and lists the names it looks for.
        QTest::newRow("no address column")
            << QByteArray("name;city\nA;B\n") << QStringList{}
            << QByteArray("The header names no address column (email, e-mail, mail or address): "
                          "name;city.\n")
            << 1 << QByteArray() << "";
        // A row with more cells than the header is refused with its line number and cell counts.
        QTest::newRow("a long row") << QByteArray("email,name\na@x,A,B\n") << QStringList{}
                                    << QByteArray("Line 2 has 3 cells, the header 2: a cell that "
                                                  "holds the delimiter (\",\") must be quoted.\n")
                                    << 1 << QByteArray() << "";
        // A two-character delimiter is a usage error: exit 2, and no file is written.
        QTest::newRow("a wrong delimiter") << QByteArray("email\na@x\n")
                                           << QStringList{"--delimiter", "ab"} << QByteArray()
                                           << 2 << QByteArray() << "";
    }
    void fromCsv()
    {
        QFETCH(QByteArray, csv);
        QFETCH(QStringList, options);
        QFETCH(QByteArray, err);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, dump);
        QFETCH(QString, fields);
        const QString out = m_dir.filePath("from-csv.sdb");
        QFile::remove(out);
        const CliResult r =
            runCli(QStringList{"db", "from-csv", file("in.csv", csv), out} + options);
        QCOMPARE(r.exitCode, exitCode);
        // A usage error's text is not pinned by this test, only its exit code.
        if (exitCode != 2)
            QCOMPARE(r.err, err);
        QCOMPARE(QFileInfo::exists(out), !dump.isNull());
        if (dump.isNull())
            return;
        QCOMPARE(runCli({"db", "dump", out}).out, dump);
        const QString info = QString::fromUtf8(runCli({"db", "info", out}).out);
        // Matched with contains, so a row may leave out the field's number, as the second row
        // does.
        QVERIFY2(info.contains(fields), qPrintable(info));
    }

    // CSV -> list file -> CSV gives the same bytes: the header, the list's order, quotes,
    // delimiters and line breaks in cells, empty cells.
    void csvRoundTrip()
    {
        // The cells cover a quoted comma, doubled quotes, a line break inside quotes and empty
        // cells, with CR LF line ends. Equal bytes after from-csv and to-csv mean to-csv quotes
        // exactly these cells and keeps the header and the row order.
        const QByteArray csv("address,Name,City\r\n"
                             "b@x,\"Smith, Bo\",Rome\r\n"
                             "a@x,,\r\n"
                             "c@x,\"say \"\"hi\"\"\",\"two\nlines\"\r\n");
        const QString list = m_dir.filePath("round.sdb");
        const QString back = m_dir.filePath("round.csv");
        QCOMPARE(runCli({"db", "from-csv", file("round-in.csv", csv), list}).exitCode, 0);
        const CliResult r = runCli({"db", "to-csv", list, back});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.err, QByteArray());
        QFile written(back);
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(written.readAll(), csv);
    }

    // A file that claims far more than it holds (a sparse tail of 200 GB) is read as what
    // it holds: nothing is sized from its claimed length.
    void hugeApparentSize_data()
    {
        QTest::addColumn<QStringList>("command");
        QTest::addColumn<QByteArray>("out");
        QTest::newRow("dump") << QStringList{"db", "dump"} << QByteArray("a@x\nb@x\n");
        QTest::newRow("info") << QStringList{"db", "info"} << QByteArray();
    }
    void hugeApparentSize()
    {
        QFETCH(QStringList, command);
        QFETCH(QByteArray, out);
        const QString path = savedList("sparse.sdb", "MainTableIndex", {"a@x", "b@x"});
        QFile file(path);
        // qint64(200) << 30 is 214748364800 bytes. Resizing an unopened file by path extends it,
        // as a hole where the file system allows sparse files, and the test is skipped where it
        // cannot.
        if (!file.resize(qint64(200) << 30))
            QSKIP("no sparse file of 200 GB here");
        // Removed before the compares, since a failing QCOMPARE returns at once and would leave
        // the 200 GB file behind.
        const CliResult r = runCli(command << path);
        QFile::remove(path);
        QCOMPARE(r.err, QByteArray());
        QCOMPARE(r.exitCode, 0);
        // The info row expects empty output, so only its success is checked, not its report.
        if (!out.isEmpty())
            QCOMPARE(r.out, out);
    }

    // A dump that cannot be written is a failure, not a silent success.
    void dumpToAFullDisk()
    {
        // Every write to /dev/full fails with "no space left". QProcess is used directly because
        // runCli cannot redirect standard output to a file.
        if (!QFileInfo::exists(QStringLiteral("/dev/full")))
            QSKIP("no /dev/full here");
        QProcess process;
        process.setStandardOutputFile(QStringLiteral("/dev/full"));
        process.start(QStringLiteral(PELICAST_CLI),
                      {"db", "dump", savedList("full.sdb", "MainTableIndex", {"a@x", "b@x"})});
        // Unlike in runCli, a timeout here fails the test instead of yielding an exit code of -1.
        QVERIFY(process.waitForFinished(60000));
        QCOMPARE(process.readAllStandardError(), QByteArray("Disk full.\n"));
        QCOMPARE(process.exitCode(), 1);
    }

    void toText_data()
    {
        QTest::addColumn<QString>("in");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("err");
        QTest::addColumn<int>("exitCode");
        // Every row writes to the same out.txt, which toText removes before each run.
        const QString out = m_dir.filePath("out.txt");
        // to-text ends each line with CR LF, where dump uses LF.
        QTest::newRow("worked example")
            << file("example.sdb", workedExample) << out
            << QByteArray("first entry\r\nJo Raz <second one>\r\n") << QByteArray() << 0;
        QTest::newRow("non-ASCII")
            << savedList("utf8.sdb", "MainTableIndex", {QString::fromUtf8("Jörg <j@x>")}) << out
            << QByteArray("J\xc3\xb6rg <j@x>\r\n") << QByteArray() << 0;
        QTest::newRow("empty list") << savedList("empty.sdb", "MainTableIndex", {}) << out
                                    << QByteArray() << QByteArray() << 0;
        // A damaged input creates no output file at all, so read() gives "<missing>".
        QTest::newRow("damaged file") << file("cut.sdb", workedExample.left(120)) << out
                                      << QByteArray("<missing>")
                                      << QByteArray("Stream read error.\n") << 1;
        // The folder is never created, and the tool reports "Invalid filename." rather than
        // creating it.
        QTest::newRow("folder missing")
            << file("example.sdb", workedExample) << m_dir.filePath("no/such/folder/out.txt")
            << QByteArray("<missing>") << QByteArray("Invalid filename.\n") << 1;
    }
    void toText()
    {
        QFETCH(QString, in);
        QFETCH(QString, out);
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, err);
        QFETCH(int, exitCode);
        // Removed first, so "<missing>" proves that this run created nothing.
        QFile::remove(out);
        const CliResult r = runCli({"db", "to-text", in, out});
        QCOMPARE(r.err, err);
        QCOMPARE(r.exitCode, exitCode);
        QCOMPARE(read(out), text);
    }

    // The reasons of an Error list's file follow their addresses only when asked for.
    void toTextWithReasons()
    {
        // The Error list is built in memory in load order; "Smith" gets no reason and so comes out
        // with empty cells.
        RecipientList list(QStringLiteral("ErrorTableIndex1"));
        list.OpenList();
        list.beginLoad(false); // file order, whatever the locale
        for (const char *a : {"a@x", "Smith", "c@x"})
            list.addLoadedRecord(QString::fromLatin1(a), RecipientList::Added);
        list.finishLoad();
        // The reason's second value decides the failure column: true writes "permanent" and false
        // writes "temporary".
        ListReasons::setReason(list, QStringLiteral("a@x"),
                               {QStringLiteral("550 5.1.1 No such user"), true});
        ListReasons::setReason(list, QStringLiteral("c@x"),
                               {QStringLiteral("451 4.3.0 Try later"), false});
        const QString in = m_dir.filePath(QStringLiteral("errors.sdb"));
        SaveDatabaseFile(list, in);
        const QString out = m_dir.filePath(QStringLiteral("reasons.txt"));

        // With --reasons the output is CSV with a header line and the columns address, reason and
        // failure.
        CliResult r = runCli({"db", "to-text", in, out, "--reasons"});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(read(out), QByteArray("address,reason,failure\r\n"
                                       "a@x,550 5.1.1 No such user,permanent\r\n"
                                       "Smith,,\r\n"
                                       "c@x,451 4.3.0 Try later,temporary\r\n"));
        // The same output file is written again without --reasons, and it holds only the
        // addresses, one a line.
        r = runCli({"db", "to-text", in, out});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(read(out), QByteArray("a@x\r\nSmith\r\nc@x\r\n"));
    }

    // The reasons as CSV keep any address and reason whole, and from-text reads the
    // address column back.
    void toTextAsCsvReadsBack()
    {
        RecipientList list(QStringLiteral("ErrorTableIndex1"));
        list.OpenList();
        list.beginLoad(false); // file order, whatever the locale
        // One address holds the CSV delimiter and the other ends with a tab.
        for (const char *a : {"a,b@x", "x@y\t"})
            list.addLoadedRecord(QString::fromLatin1(a), RecipientList::Added);
        list.finishLoad();
        ListReasons::setReason(list, QStringLiteral("a,b@x"),
                               {QStringLiteral("550 \"no\"\ttab"), true});
        const QString in = m_dir.filePath(QStringLiteral("csv.sdb"));
        SaveDatabaseFile(list, in);
        const QString out = m_dir.filePath(QStringLiteral("reasons.csv"));
        CliResult r = runCli({"db", "to-text", in, out, "--reasons"});
        QCOMPARE(r.exitCode, 0);
        // Traced: "a,b@x" is quoted for its comma. The reason is quoted, its quotes are doubled
        // and its tab is written as a backslash and t. The second address keeps its raw tab
        // unquoted, and its reason and failure cells are empty.
        QCOMPARE(read(out), QByteArray("address,reason,failure\r\n"
                                       "\"a,b@x\",\"550 \"\"no\"\"\\ttab\",permanent\r\n"
                                       "x@y\t,,\r\n"));
        const QString back = m_dir.filePath(QStringLiteral("back.sdb"));
        r = runCli({"db", "from-text", out, back});
        QCOMPARE(r.exitCode, 0);
        // from-text takes only the address column back, skipping the header line; dump prints the
        // stored tab escaped as \t.
        QCOMPARE(runCli({"db", "dump", back}).out, QByteArray("a,b@x\nx@y\\t\n"));
    }

    // retry: the temporary failures of a folder's Error go back to All, after All's own
    // addresses; the permanent ones, those without a reason and one already in All only
    // leave Error when they are temporary.
    void retryMovesTheTemporaryFailures()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        // All holds w@x, and also t3@x, which is one of Error's temporary failures.
        pelicast::test::saveList(folder.filePath("db.sdb"), "MainTableIndex", {"w@x", "t3@x"});
        RecipientList error(QStringLiteral("ErrorTableIndex1"));
        error.OpenList();
        error.beginLoad(false);
        for (const char *a : {"p1@x", "t1@x", "none@x", "t2@x", "t3@x", "p2@x"})
            error.addLoadedRecord(QString::fromLatin1(a), RecipientList::Added);
        // Error's six addresses get three temporary reasons and two permanent ones; none@x keeps
        // no reason.
        error.finishLoad();
        const StoredReason temporary{QStringLiteral("451 4.3.0 Try later"), false};
        const StoredReason permanent{QStringLiteral("550 5.1.1 No such user"), true};
        for (const char *a : {"t1@x", "t2@x", "t3@x"})
            QVERIFY(ListReasons::setReason(error, QString::fromLatin1(a), temporary));
        for (const char *a : {"p1@x", "p2@x"})
            QVERIFY(ListReasons::setReason(error, QString::fromLatin1(a), permanent));
        SaveDatabaseFile(error, folder.filePath("db_error.sdb"));

        // Traced: t1@x, t2@x and t3@x leave Error, and all three count as moved. t1@x and t2@x are
        // appended after All's own addresses, while t3@x keeps its place in All and is not added
        // twice. Error keeps p1@x, none@x and p2@x in their order.
        CliResult r = runCli({"db", "retry", "--dir", folder.path()});
        QCOMPARE(r.err, QByteArray());
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.out, QByteArray("3 addresses moved from Error to All.\n"));
        QCOMPARE(runCli({"db", "dump", folder.filePath("db.sdb")}).out,
                 QByteArray("w@x\nt3@x\nt1@x\nt2@x\n"));
        QCOMPARE(runCli({"db", "dump", folder.filePath("db_error.sdb")}).out,
                 QByteArray("p1@x\nnone@x\np2@x\n"));
        // The reasons that stay are kept.
        const QString csv = folder.filePath("reasons.csv");
        // The reasons of the addresses left in Error are still in the file after the retry.
        QCOMPARE(runCli({"db", "to-text", folder.filePath("db_error.sdb"), csv, "--reasons"})
                     .exitCode,
                 0);
        QCOMPARE(read(csv), QByteArray("address,reason,failure\r\n"
                                       "p1@x,550 5.1.1 No such user,permanent\r\n"
                                       "none@x,,\r\n"
                                       "p2@x,550 5.1.1 No such user,permanent\r\n"));

        // A second retry finds no temporary failure, moves 0 addresses and still exits 0.
        r = runCli({"db", "retry", "--dir", folder.path()});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.out, QByteArray("0 addresses moved from Error to All.\n"));
        // Only the start of the message is fixed, since the rest holds the path.
        r = runCli({"db", "retry", "--dir", folder.filePath("missing")});
        QCOMPARE(r.exitCode, 1);
        QVERIFY(r.err.startsWith("Folder not found: "));
    }

    void usage_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        // The first line is read from standard output when the exit code is 0 (help), otherwise
        // from standard error.
        QTest::addColumn<QString>("firstLine"); // of standard output (0) or error (2)
        QTest::newRow("no command") << QStringList{} << 2 << "Missing command.";
        QTest::newRow("unknown command") << QStringList{"frob"} << 2 << "Unknown command 'frob'.";
        QTest::newRow("db alone") << QStringList{"db"} << 2 << "Missing action.";
        QTest::newRow("unknown action") << QStringList{"db", "load"} << 2
                                        << "Unknown action 'load'.";
        QTest::newRow("dump without file") << QStringList{"db", "dump"} << 2
                                           << "Missing argument.";
        QTest::newRow("dump with two files") << QStringList{"db", "dump", "a", "b"} << 2
                                             << "Unexpected argument 'b'.";
        QTest::newRow("unknown option") << QStringList{"db", "info", "--frob", "a"} << 2
                                        << "Unknown option 'frob'.";
        QTest::newRow("help") << QStringList{"--help"} << 0
                              << "Usage: pelicast-cli COMMAND [ARGUMENTS]";
        QTest::newRow("dump help") << QStringList{"db", "dump", "--help"} << 0
                                   << "Usage: pelicast-cli db dump FILE";
        QTest::newRow("info help") << QStringList{"db", "info", "-h"} << 0
                                   << "Usage: pelicast-cli db info FILE";
        QTest::newRow("from-text with one file") << QStringList{"db", "from-text", "a.txt"} << 2
                                                 << "Missing argument.";
        // The --list value is checked against all, success and error, and is rejected after the
        // file arguments are complete.
        QTest::newRow("from-text, unknown list")
            << QStringList{"db", "from-text", "a.txt", "b.sdb", "--list", "sent"} << 2
            << "--list takes all, success or error, not 'sent'.";
        QTest::newRow("to-text help") << QStringList{"db", "to-text", "--help"} << 0
                                      << "Usage: pelicast-cli db to-text IN.sdb OUT.txt";
    }
    void usage()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, firstLine);
        const CliResult r = runCli(arguments);
        QCOMPARE(r.exitCode, exitCode);
        const QByteArray text = exitCode == 0 ? r.out : r.err;
        // The first line ends at the first newline; with no newline, indexOf gives -1 and left(-1)
        // keeps the whole text.
        QCOMPARE(QString::fromUtf8(text.left(text.indexOf('\n'))), firstLine);
        // The other stream must stay empty: help writes nothing to standard error, and a usage
        // error writes nothing to standard output.
        QCOMPARE(exitCode == 0 ? r.err : r.out, QByteArray());
    }
};

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication, with no GUI needed.
QTEST_GUILESS_MAIN(TestDatabaseCli)
#include "tst_DatabaseCli.moc"
