/*
 * Drives the open and save commands over real recipient lists, using a fake recipients page and
 * scripted prompts, then checks the list contents, the page's count label, and which questions and
 * file dialogs were shown. initTestCase writes one database file of two records, and the open
 * cases load that file. Each test builds its own RecipientLists, calls openAll before touching a
 * table, and scripts the prompts' answers before the command runs. The prompts record every
 * question in asked and every dialog in dialogs, so the tests can check the order and number of
 * prompts as well as the outcome.
 */
#include "recipients/DatabaseCommands.h"
#include "recipients/DatabaseFile.h"
#include "recipients/RecipientLists.h"
#include "support/ErrorOf.h"
#include "support/FakeRecipientsPage.h"
#include "support/ListRows.h"
#include "support/ScriptedPrompts.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace pelicast;
using pelicast::test::errorOf;
using pelicast::test::FakeRecipientsPage;
using pelicast::test::rows;
using pelicast::test::ScriptedPrompts;

namespace {

// Keeping All is the default answer.
const QString question = QStringLiteral("warning, default No: Clear database before opening ?");
// The prompts record this filter after "open: " or "save: ", and both commands are expected to use
// the same filter.
const QString filter = QStringLiteral("Pelicast DataBase|*.sdb|All Files|*.*");

} // namespace

// m_dir lives as long as the test object, so the file written in initTestCase stays available to
// every test function.
class TestDatabaseCommands : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    QString m_fileOfTwo; // holds "z@x" and "b@x", in that order

private Q_SLOTS:
    // The records go in through beginLoad, addLoadedRecord and finishLoad, and the open cases
    // expect them back in this order, z@x before b@x.
    void initTestCase()
    {
        RecipientLists lists;
        lists.openAll();
        lists.MainTable.beginLoad(false);
        lists.MainTable.addLoadedRecord(QStringLiteral("z@x"), RecipientList::Added);
        lists.MainTable.addLoadedRecord(QStringLiteral("b@x"), RecipientList::Added);
        lists.MainTable.finishLoad();
        m_fileOfTwo = m_dir.filePath(QStringLiteral("two.sdb"));
        SaveDatabaseFile(lists.MainTable, m_fileOfTwo);
    }

    // Each row gives the answer to the clear question, whether the file dialog returns the
    // two-record file or is cancelled, the expected rows of All, the count label the page ends
    // with, and how many prompts were shown. Cancel stops after the question. Yes empties All and
    // shows 0 even when the dialog is then cancelled. No with a cancelled dialog changes nothing.
    // Both loaded rows end with only the file's records.
    void open_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("choose"); // pick the file, or cancel the dialog
        QTest::addColumn<QStringList>("all");
        QTest::addColumn<QString>("label");
        QTest::addColumn<int>("questions");
        // mine is listed sorted even though c@x is appended first, because that is the order rows
        // gives for addresses added with AppendAddress.
        const QStringList mine{"a@x", "c@x"};
        const QStringList file{"z@x", "b@x"};
        QTest::newRow("Cancel ends") << int(Answer::Cancel) << true << mine << "unset" << 1;
        QTest::newRow("Yes, dialog cancelled: emptied and counted")
            << int(Answer::Yes) << false << QStringList() << "0" << 2;
        QTest::newRow("No, dialog cancelled: nothing") << int(Answer::No) << false << mine << "unset" << 2;
        QTest::newRow("Yes, loaded") << int(Answer::Yes) << true << file << "2" << 2;
        QTest::newRow("No, loaded: only the file's records") << int(Answer::No) << true << file << "2" << 2;
    }
    void open()
    {
        QFETCH(int, answer);
        QFETCH(bool, choose);
        QFETCH(QStringList, all);
        QFETCH(QString, label);
        QFETCH(int, questions);
        RecipientLists lists;
        lists.openAll();
        // All already holds two addresses, so the clear question is asked; openAlwaysLoadsIntoAll
        // covers the case where All is empty.
        lists.MainTable.AppendAddress(QStringLiteral("c@x"));
        lists.MainTable.AppendAddress(QStringLiteral("a@x"));
        FakeRecipientsPage page;
        ScriptedPrompts prompts;
        prompts.answer(Answer(answer));
        // An empty optional makes the scripted file dialog behave as if it were cancelled.
        prompts.answerFile(choose ? std::optional<QString>(m_fileOfTwo) : std::nullopt);

        openDatabase(lists, page, prompts);

        QCOMPARE(rows(lists.MainTable), all);
        QCOMPARE(page.countLabel, label);
        QCOMPARE(prompts.asked.size(), questions);
        // The question is always the first prompt, whatever the answer.
        QCOMPARE(prompts.asked.first(), question);
        if (questions == 2) {
            QCOMPARE(prompts.asked.last(), QStringLiteral("open: ") + filter);
            QCOMPARE(prompts.dialogs.first().defaultSuffix, QStringLiteral("sdb"));
        }
    }

    // A failed load still shows the count of what the list holds now.
    void openFailureRefreshesTheCount()
    {
        // A plain text file rather than a database, so the load fails with a format error after
        // the Yes answer has already emptied All.
        const QString text = m_dir.filePath(QStringLiteral("addresses.txt"));
        QFile file(text);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("someone@example.org\r\n");
        file.close();

        RecipientLists lists;
        lists.openAll();
        lists.MainTable.AppendAddress(QStringLiteral("a@x"));
        FakeRecipientsPage page;
        ScriptedPrompts prompts;
        prompts.answer(Answer::Yes);
        prompts.answerFile(text);
        QCOMPARE(errorOf([&] { openDatabase(lists, page, prompts); }),
                 QStringLiteral("Invalid stream format"));
        // The Yes answer cleared All and the failed load added nothing to it.
        QCOMPARE(lists.MainTable.AddressCount(), 0);
        QCOMPARE(page.countLabel, QStringLiteral("0"));
    }

    // An empty All is not asked about: the file dialog comes first.
    void openAlwaysLoadsIntoAll()
    {
        RecipientLists lists;
        lists.openAll();
        FakeRecipientsPage page;
        // Tab 0 is the All list.
        page.tab = 0;
        ScriptedPrompts prompts;
        prompts.answerFile(m_fileOfTwo);
        openDatabase(lists, page, prompts);
        // No clear question appears because All was empty, so the open dialog is the only prompt.
        QCOMPARE(prompts.asked, QStringList{QStringLiteral("open: ") + filter});
        QCOMPARE(lists.MainTable.AddressCount(), 2);
        // The other two lists stay empty.
        QCOMPARE(lists.SuccessTable.AddressCount() + lists.ErrorTable.AddressCount(), 0);
    }

    // tab picks the list the page shows, and only that list is saved. With tab -1 no list is
    // chosen.
    void save_data()
    {
        QTest::addColumn<int>("tab");
        QTest::addColumn<QString>("written"); // the one address of the list saved; empty: none
        QTest::newRow("All") << 0 << "all@x";
        QTest::newRow("Success") << 1 << "success@x";
        QTest::newRow("Error") << 2 << "error@x";
        QTest::newRow("no tab") << -1 << QString();
    }
    void save()
    {
        QFETCH(int, tab);
        QFETCH(QString, written);
        RecipientLists lists;
        lists.openAll();
        lists.MainTable.AppendAddress(QStringLiteral("all@x"));
        lists.SuccessTable.AppendAddress(QStringLiteral("success@x"));
        lists.ErrorTable.AppendAddress(QStringLiteral("error@x"));
        // The file is removed first so each data row starts fresh. It is then filled with 11 bytes
        // that the save must replace without a confirmation.
        const QString target = m_dir.filePath(QStringLiteral("saved.sdb"));
        QFile::remove(target);
        // Replaced without a question.
        QFile old(target);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old content");
        old.close();

        FakeRecipientsPage page;
        page.tab = tab;
        ScriptedPrompts prompts;
        prompts.answerFile(target);
        saveDatabase(lists, page, prompts);

        QCOMPARE(prompts.asked, QStringList{QStringLiteral("save: ") + filter});
        const FileDialogSpec spec = prompts.dialogs.first();
        QCOMPARE(spec.title, QStringLiteral("Save"));
        QCOMPARE(spec.defaultSuffix, QStringLiteral("sdb"));
        // The dialog itself is not asked to confirm an overwrite.
        QVERIFY(!spec.confirmOverwrite);
        // Saving never writes the count label.
        QCOMPARE(page.countLabel, QStringLiteral("unset"));

        // A separate list, named like All, reads the saved file back.
        RecipientList check(QStringLiteral("MainTableIndex"));
        check.OpenList();
        if (written.isEmpty()) {
            // 11 is the length of "old content", so with no tab the old file stays as it was.
            QCOMPARE(QFile(target).size(), qint64(11));
        } else {
            LoadDatabaseFile(check, target);
            QCOMPARE(rows(check), QStringList{written});
        }
    }

    // A cancelled save dialog ends the command after that single prompt, and the prompts' ranDry
    // flag stays false.
    void saveCancelled()
    {
        RecipientLists lists;
        lists.openAll();
        FakeRecipientsPage page;
        ScriptedPrompts prompts;
        prompts.answerFile(std::nullopt);
        saveDatabase(lists, page, prompts);
        QCOMPARE(prompts.asked.size(), 1);
        QVERIFY(!prompts.ranDry);
    }
};

// QTEST_GUILESS_MAIN runs the tests with a core application only; the page and the prompts are
// both fakes.
QTEST_GUILESS_MAIN(TestDatabaseCommands)
#include "tst_DatabaseCommands.moc"
