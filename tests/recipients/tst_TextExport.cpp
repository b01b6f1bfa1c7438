/*
 * Checks exportAddresses and TextExport, which write a recipient list to a text file as one
 * address per CR LF line, or as CSV with the failure reasons. Fixture opens the All, Success and
 * Error lists and fills them, answers the file dialog through ScriptedPrompts, and records
 * progress, abort-button and label calls on FakeRecipientsPage. The tests check that the export
 * writes the list of the selected tab, calls progress in a fixed pattern, turns the view link off
 * while writing and back on afterwards, and leaves no file behind on failure, using ioErrorText's
 * error texts. They also check that TextImport reads an export back to the same addresses.
 */
#include "common/Error.h"
#include "recipients/AbortFlag.h"
#include "recipients/IoError.h"
#include "recipients/ListReasons.h"
#include "recipients/RecipientLists.h"
#include "recipients/TextExport.h"
#include "recipients/TextFileCommands.h"
#include "recipients/TextImport.h"
#include "support/FakeRecipientsPage.h"
#include "support/ScriptedPrompts.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <optional>
#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

using namespace pelicast;
using pelicast::test::FakeRecipientsPage;
using pelicast::test::ScriptedPrompts;

namespace {

QByteArray contents(const QString &path)
{
    QFile f(path);
    // The marker makes a missing file differ from any expected content, including an empty file.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

QStringList entries(const QString &folder)
{
    // Hidden entries are listed too, so a leftover temporary file would show.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

struct Fixture
{
    RecipientLists lists;
    FakeRecipientsPage page;
    ScriptedPrompts prompts;
    AbortFlag abort;
    QTemporaryDir dir;

    Fixture()
    {
        lists.openAll();
        // The lists sort, so a file's lines come out in address order whatever the order of
        // appending.
        for (const char *a : {"c@x", "a@x", "b@x"}) // All in address order
            lists.MainTable.AppendAddress(QString::fromLatin1(a));
        for (const char *a : {"s2@x", "s1@x"})
            lists.SuccessTable.AppendAddress(QString::fromLatin1(a));
        for (const char *a : {"e@x"})
            lists.ErrorTable.AppendAddress(QString::fromLatin1(a));
    }

    // Runs the export; the error text, or an empty text when it went through.
    QString exportTo(const std::optional<QString> &path)
    {
        // The dialog answer must be queued before the export asks for it; nullopt acts as a
        // cancelled dialog.
        prompts.answerFile(path);
        try {
            exportAddresses(lists, page, prompts, abort);
        } catch (const Error &e) {
            return e.text();
        }
        return QString();
    }

    // Imports the file into All, cleared first, through `import`: All's addresses after it,
    // none when it failed or did not end.
    std::optional<QStringList> importBack(const QString &path, TextImport &import)
    {
        // The question about clearing All is asked only when All holds addresses, and before the
        // file dialog, so its answer is queued first.
        if (lists.MainTable.count() > 0)
            prompts.answer(Answer::Yes); // clear All first
        prompts.answerFile(path);
        QSignalSpy finished(&import, &TextImport::finished);
        QSignalSpy failed(&import, &TextImport::failed);
        // A failed start, no finished signal within 10 seconds, or any failed emission all count
        // as no result.
        if (!import.start() || !finished.wait(10000) || failed.count() != 0)
            return std::nullopt;
        QStringList after;
        for (int i = 0; i < lists.MainTable.count(); ++i)
            after << lists.MainTable.addressAt(i);
        return after;
    }
};

} // namespace

class TestTextExport : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void writesTheSelectedList_data()
    {
        QTest::addColumn<int>("tab");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("All") << 0 << QByteArray("a@x\r\nb@x\r\nc@x\r\n");
        QTest::newRow("Success") << 1 << QByteArray("s1@x\r\ns2@x\r\n");
        QTest::newRow("Error") << 2 << QByteArray("e@x\r\n");
        // With no tab selected, the export falls back to All.
        QTest::newRow("no tab: All") << -1 << QByteArray("a@x\r\nb@x\r\nc@x\r\n");
    }
    void writesTheSelectedList()
    {
        QFETCH(int, tab);
        QFETCH(QByteArray, expected);
        Fixture f;
        f.page.tab = tab;
        RecipientList &list = tab == 1 ? f.lists.SuccessTable
                            : tab == 2 ? f.lists.ErrorTable
                                       : f.lists.MainTable;
        RecipientListModel &link = f.lists.viewLinkOf(list);
        // The current record is moved to the last row; at the end the list stands at position 1
        // again.
        list.setCurrentRow(list.count() - 1);
        const QString path = f.dir.filePath("out.txt");
        {
            // The 1000-byte old file must be replaced as a whole, or its tail would remain after
            // the shorter new contents.
            QFile old(path); // an existing file is replaced
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write(QByteArray(1000, 'o'));
        }
        QStringList duringWrite;
        // Runs on each progress position and records whether the abort button and the view link
        // were on at that moment.
        f.page.onProgressPosition = [&](int position) {
            duringWrite << QStringLiteral("%1 abort=%2 link=%3")
                               .arg(position)
                               .arg(f.page.abortVisible)
                               .arg(link.isViewLinkEnabled());
        };

        QCOMPARE(f.exportTo(path), QString());

        QCOMPARE(contents(path), expected);
        // Only the target remains, with no temporary or backup file beside it.
        QCOMPARE(entries(f.dir.path()), QStringList{"out.txt"});
        const FileDialogSpec spec = f.prompts.dialogs.value(0);
        QCOMPARE(spec.title, QStringLiteral("Save"));
        QCOMPARE(spec.filter, QStringLiteral("Text files|*.txt|All files|*.*"));
        QCOMPARE(spec.defaultSuffix, QStringLiteral("txt"));
        QVERIFY(spec.confirmOverwrite);
        // The bar runs to the position after each GoNext, the last one repeated at the end.
        const int n = list.count();
        QCOMPARE(f.page.progressMaximums, QList<int>{n});
        // For All (n = 3) the expected positions are 0, 2, 3, 3, 0; for Error (n = 1) they are 0,
        // 1, 0.
        QList<int> positions{0};
        for (int i = 2; i <= n; ++i)
            positions << i;
        positions << n << 0;
        QCOMPARE(f.page.progressPositions, positions);
        QCOMPARE(duringWrite.first(), QStringLiteral("0 abort=1 link=1")); // before the switch
        // When n is 1, the second entry is the repeated final position 1.
        QCOMPARE(duringWrite.at(1), QStringLiteral("%1 abort=1 link=0").arg(n > 1 ? 2 : 1));
        QCOMPARE(duringWrite.last(), QStringLiteral("0 abort=1 link=0")); // switched on after
        QVERIFY(!f.page.abortVisible);
        QVERIFY(link.isViewLinkEnabled());
        QCOMPARE(list.RecordPosition(), 1);
        // The count label keeps the page's starting text, so the export never refreshes it.
        QCOMPARE(f.page.countLabel, QStringLiteral("unset")); // no count refresh
    }

    void emptyListGivesAnEmptyFile()
    {
        Fixture f;
        f.lists.ErrorTable.EmptyList();
        f.page.tab = 2;
        const QString path = f.dir.filePath("empty.txt");
        QCOMPARE(f.exportTo(path), QString());
        QCOMPARE(contents(path), QByteArray());
        QCOMPARE(f.page.progressMaximums, QList<int>{0});
        // An empty list still shows the abort button, then hides it, and resets the bar twice to
        // 0.
        QCOMPARE(f.page.progressPositions, (QList<int>{0, 0}));
        QCOMPARE(f.page.abortVisibility, (QList<bool>{true, false}));
    }

    void cancelledDialogDoesNothing()
    {
        Fixture f;
        QCOMPARE(f.exportTo(std::nullopt), QString());
        QVERIFY(f.page.progressMaximums.isEmpty());
        QVERIFY(f.page.abortVisibility.isEmpty());
        // With the dialog cancelled, no progress, no abort button and no file appear.
        QVERIFY(entries(f.dir.path()).isEmpty());
    }

    void pendingAbortStopsBeforeTheFirstLine()
    {
        Fixture f;
        f.abort.request();
        const QString path = f.dir.filePath("out.txt");
        // The file is still created, but empty. The abort request is used up, and the list is left
        // at position 1.
        QCOMPARE(f.exportTo(path), QString());
        QCOMPARE(contents(path), QByteArray());
        QVERIFY(!f.abort.isRequested());
        QCOMPARE(f.lists.MainTable.RecordPosition(), 1);
    }

    void failuresLeaveNothingBehind_data()
    {
        QTest::addColumn<QString>("target"); // relative to the test folder unless absolute
        QTest::addColumn<QString>("error");
        QTest::newRow("folder without write access") << "locked/out.txt" << "File access denied";
        QTest::newRow("missing folder") << "missing/out.txt" << "Invalid filename";
        QTest::newRow("a file used as a folder") << "plain/out.txt" << "Invalid filename";
        // 300 characters is more than the 255-byte name limit common filesystems keep.
        QTest::newRow("name too long") << QString(300, u'n') << "Invalid filename";
        QTest::newRow("a folder as the file") << "plain-folder" << "File access denied";
        QTest::newRow("disk full") << "full/out.txt" << "Disk full";
    }
    void failuresLeaveNothingBehind()
    {
        QFETCH(QString, target);
        QFETCH(QString, error);
        Fixture f;
        for (int i = 0; i < 5000; ++i) // enough to outgrow every write buffer
            f.lists.MainTable.AppendAddress(QStringLiteral("recipient%1@example.org").arg(i));
        const QByteArray before = QByteArray(10, 'o');
        QString path = f.dir.filePath(target);
        // These are the fixed entries the folder count checks later: plain, plain-folder and full
        // make 3, and locked makes 4.
        QVERIFY(QFile(f.dir.filePath("plain")).open(QIODevice::WriteOnly));
        QVERIFY(QDir(f.dir.path()).mkdir("plain-folder"));
        QVERIFY(QDir(f.dir.path()).mkdir("full"));

        if (target.startsWith("locked/")) {
            const QString locked = f.dir.filePath("locked");
            QVERIFY(QDir().mkdir(locked));
            QVERIFY(QFile::setPermissions(locked, QFile::ReadOwner | QFile::ExeOwner));
            // When a write still succeeds, the test is running as root; it then turns to a kernel
            // folder, and skips if even that accepts files.
            if (QFile(locked + "/probe").open(QIODevice::WriteOnly)) {
                // Permission bits do not hold back root: use a folder of the kernel's
                // that refuses new files to everybody.
                QFile::remove(locked + "/probe");
                if (QFile("/sys/pelicast-probe.txt").open(QIODevice::WriteOnly))
                    QSKIP("no folder here refuses new files to this user");
                path = QStringLiteral("/sys/pelicast-export-test.txt");
            }
        }

        struct rlimit oldLimit{};
        const bool limitSize = target.startsWith("full/");
        if (limitSize) { // the file size limit stops a write short, as a full disk does
            QVERIFY(getrlimit(RLIMIT_FSIZE, &oldLimit) == 0);
            struct rlimit small = oldLimit;
            // 5000 lines of about 26 bytes make some 130 KB, so a 64 KiB cap fails the export
            // partway. Ignoring SIGXFSZ makes the write fail with an error instead of killing the
            // process.
            small.rlim_cur = 64 * 1024;
            std::signal(SIGXFSZ, SIG_IGN);
            QVERIFY(setrlimit(RLIMIT_FSIZE, &small) == 0);
        }
        const QString text = f.exportTo(path);
        // The limit is restored at once so the checks and cleanup that follow can write freely.
        if (limitSize)
            setrlimit(RLIMIT_FSIZE, &oldLimit);

        QCOMPARE(text, error);
        // No partial file may be left at the target.
        QVERIFY(!QFileInfo(path).isFile());
        QCOMPARE(entries(f.dir.path() + "/full"), QStringList());
        // On the root path the target lies outside the test folder, so that folder is checked as
        // well.
        if (QFileInfo(path).absolutePath() != f.dir.path())
            QCOMPARE(entries(QFileInfo(path).absolutePath()).contains(QFileInfo(path).fileName()),
                     false);
        QCOMPARE(entries(f.dir.path()).size(), target.startsWith("locked/") ? 4 : 3);
        QVERIFY(!f.page.abortVisible);
        // The 3 fixture addresses plus the 5000 added; a failed export does not touch the list.
        QCOMPARE(f.lists.MainTable.count(), 5003);
        QVERIFY(f.lists.DataSource1.isViewLinkEnabled());
        // Write access is given back so that QTemporaryDir can remove the folder.
        QFile::setPermissions(f.dir.filePath("locked"), QFile::ReadOwner | QFile::WriteOwner
                                                             | QFile::ExeOwner);
    }

    void importGivesTheExportedAddressesBack()
    {
        Fixture f;
        // Trailing spaces, an empty address, a leading tab, case variants and non-ASCII text must
        // all survive a file line unchanged.
        const QStringList addresses{"Zo\u00eb <z@x>", "a@x ", "", "\ttab@x", "A@x", "\u4e2d@x",
                                    QString(100, u'w')};
        for (const QString &a : addresses)
            f.lists.MainTable.AppendAddress(a);
        QStringList before;
        for (int i = 0; i < f.lists.MainTable.count(); ++i)
            before << f.lists.MainTable.addressAt(i);
        const QString path = f.dir.filePath("round.txt");
        QCOMPARE(f.exportTo(path), QString());

        TextImport import(f.lists, f.page, f.prompts, f.abort);
        const std::optional<QStringList> imported = f.importBack(path, import);
        QVERIFY(imported);
        QStringList after = *imported;
        QCOMPARE(after, before);
        // "A@x" and "a@x " are both kept as separate addresses; the import finds no duplicates.
        QCOMPARE(import.duplicates(), 0);
    }

    // The reasons export as CSV: a header, then each address with its reason and whether
    // the failure is permanent; a field is quoted only when it holds a comma, a quote, CR
    // or LF.
    void csvWithReasons_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("reason"); // none when null
        QTest::addColumn<bool>("permanent");
        QTest::addColumn<QByteArray>("record");
        QTest::newRow("permanent") << "a@x" << "550 5.1.1 No such user" << true
                                   << QByteArray("a@x,550 5.1.1 No such user,permanent");
        QTest::newRow("temporary, with a comma")
            << "a@x" << "451 4.3.0 Try later, please" << false
            << QByteArray("a@x,\"451 4.3.0 Try later, please\",temporary");
        // Without a reason, both the reason and the failure fields stay empty.
        QTest::newRow("no reason") << "a@x" << QString() << false << QByteArray("a@x,,");
        QTest::newRow("quotes doubled") << "\"Jo\" <j@x>" << "550 \"x\"" << true
                                        << QByteArray("\"\"\"Jo\"\" <j@x>\",\"550 \"\"x\"\"\",permanent");
        QTest::newRow("tab in the address, controls in the reason")
            << "x@y\t" << QString::fromUtf16(u"550\tno\0pe\x1b", 10) << true
            << QByteArray("x@y\t,550\\tno\\0pe\\x1b,permanent");
        // CR LF inside a field is kept raw, with the field quoted.
        QTest::newRow("line break in the address") << "a@x\r\nfake" << QString() << false
                                                   << QByteArray("\"a@x\r\nfake\",,");
        QTest::newRow("non-ASCII") << "\u4e2d@x" << "550 \u00fc" << true
                                   << QByteArray("\xe4\xb8\xad@x,550 \xc3\xbc,permanent");
    }
    void csvWithReasons()
    {
        QFETCH(QString, address);
        QFETCH(QString, reason);
        QFETCH(bool, permanent);
        QFETCH(QByteArray, record);
        Fixture f;
        RecipientList &errors = f.lists.ErrorTable;
        errors.EmptyList();
        errors.AppendAddress(address);
        if (!reason.isNull())
            QVERIFY(ListReasons::setReason(errors, address, {reason, permanent}));
        const QString path = f.dir.filePath("reasons.csv");
        TextExport exporter(f.lists, f.page, f.prompts, f.abort);
        exporter.setWithReasons(true);
        // writeList writes to the given path directly, with no dialog and no tab lookup.
        exporter.writeList(errors, path);
        QCOMPARE(contents(path), "address,reason,failure\r\n" + record + "\r\n");
    }

    // Read back by the import, the CSV gives the Error list's addresses, not its lines.
    void csvImportGivesTheAddressesBack()
    {
        Fixture f;
        RecipientList &errors = f.lists.ErrorTable;
        // The addresses hold a quoted comma, a trailing tab and space, a lone quote, a lone comma
        // and an empty text; the reason holds a quote, a comma, a tab and CR LF. None of them may
        // shift a field.
        const QStringList addresses{"\"Jo, Jr\" <j@x>", "x@y\t", "a@x ", "\"", ",", ""};
        for (const QString &a : addresses) {
            errors.AppendAddress(a);
            QVERIFY(ListReasons::setReason(errors, a, {"550 \"no\",\tthanks\r\n", true}));
        }
        QStringList before;
        for (int i = 0; i < errors.count(); ++i)
            before << errors.addressAt(i);
        const QString path = f.dir.filePath("reasons.csv");
        TextExport exporter(f.lists, f.page, f.prompts, f.abort);
        exporter.setWithReasons(true);
        exporter.writeList(errors, path);

        TextImport import(f.lists, f.page, f.prompts, f.abort);
        const std::optional<QStringList> imported = f.importBack(path, import);
        QVERIFY(imported);
        QStringList after = *imported;
        // Both sides are sorted, so only the set of addresses is compared, not the order the lists
        // keep.
        before.sort();
        after.sort();
        QCOMPARE(after, before);
        // The count includes the fixture's e@x, which has no reason, so there are seven records.
        QCOMPARE(import.linesRead(), before.size());
    }

    void errorTexts_data()
    {
        QTest::addColumn<int>("systemError");
        QTest::addColumn<bool>("creating");
        QTest::addColumn<QString>("text");
        // ENOENT depends on the action: reading gives "File not found", creating gives "Invalid
        // filename".
        QTest::newRow("ENOENT reading") << ENOENT << false << "File not found";
        QTest::newRow("ENOENT creating") << ENOENT << true << "Invalid filename";
        QTest::newRow("EMFILE") << EMFILE << false << "Too many open files";
        QTest::newRow("ENFILE") << ENFILE << true << "Too many open files";
        QTest::newRow("EROFS") << EROFS << true << "File access denied";
        QTest::newRow("ENOSPC") << ENOSPC << true << "Disk full";
        // Codes with no text of their own fall back to "I/O error" followed by the number; EIO and
        // ENXIO are 5 and 6 on Linux.
        QTest::newRow("EIO") << EIO << false << "I/O error 5";
        QTest::newRow("ENXIO") << ENXIO << false << "I/O error 6";
    }
    void errorTexts()
    {
        QFETCH(int, systemError);
        QFETCH(bool, creating);
        QFETCH(QString, text);
        QCOMPARE(ioErrorText(systemError, creating ? FileAction::Create : FileAction::Read), text);
    }
};

// Runs without a GUI application; the .moc include is needed because the test class is declared in
// this .cpp.
QTEST_GUILESS_MAIN(TestTextExport)
#include "tst_TextExport.moc"
