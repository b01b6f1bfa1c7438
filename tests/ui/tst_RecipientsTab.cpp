// The "Recipents" tab's commands as the user reaches them: typing, buttons, keys.
#include "recipients/ListReasons.h"
#include "support/ListRows.h"
#include "support/MainWindowFixture.h"

#include <QtTest>
#include <QtWidgets>

using namespace pelicast;
using pelicast::test::rows;

namespace {

struct Window : test::MainWindowFixture
{
    Window()
    {
        build();
        form->show();
        child<QTabWidget>("PageControl1")->setCurrentIndex(1);
    }
};

} // namespace

class TestRecipientsTab : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void typingEnablesAdd()
    {
        Window w;
        QVERIFY(QTest::qWaitForWindowActive(w.form.get()));
        auto *edit = w.child<QLineEdit>("Edit1");
        auto *add = w.child("BitBtn1");
        edit->setFocus();
        QVERIFY(!add->isEnabled());
        QTest::keyClick(edit, Qt::Key_Space);
        QVERIFY(add->isEnabled()); // a space is text
        QTest::keyClick(edit, Qt::Key_Backspace);
        QVERIFY(!add->isEnabled());
        QTest::keyClicks(edit, "Jo <jo@example.org>");
        QVERIFY(add->isEnabled());
        QTest::mouseClick(add, Qt::LeftButton);
        QCOMPARE(rows(w.data.MainTable), QStringList{"Jo <jo@example.org>"});
        QCOMPARE(edit->text(), QString());
        QVERIFY(!add->isEnabled());
        QCOMPARE(w.child<QLabel>("Label1")->text(), QStringLiteral("1"));
        QCOMPARE(w.prompts.asked, QStringList{});
    }

    void enterInNewAdds()
    {
        Window w;
        QVERIFY(QTest::qWaitForWindowActive(w.form.get()));
        auto *edit = w.child<QLineEdit>("Edit1");
        edit->setFocus();
        QTest::keyClick(edit, Qt::Key_Return); // nothing typed: nothing to add
        QCOMPARE(rows(w.data.MainTable), QStringList{});
        QTest::keyClicks(edit, "jo@example.org");
        QTest::keyClick(edit, Qt::Key_Return);
        QCOMPARE(rows(w.data.MainTable), QStringList{"jo@example.org"});
        QCOMPARE(edit->text(), QString());
        QCOMPARE(w.prompts.asked, QStringList{});
    }

    void ctrlDeleteInTheErrorGrid()
    {
        Window w;
        for (const char *a : {"a@example.org", "b@example.org", "c@example.org"}) {
            w.data.ErrorTable.AppendAddress(a);
            w.data.MainTable.AppendAddress(a);
        }
        w.child<QTabWidget>("PageControl2")->setCurrentIndex(2);
        QVERIFY(QTest::qWaitForWindowActive(w.form.get()));
        QCOMPARE(w.child<QLabel>("Label1")->text(), QStringLiteral("3"));
        auto *grid = w.child<QTableView>("DBGrid3");
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {},
                          grid->visualRect(grid->model()->index(1, 0)).center());

        w.prompts.answerOk(false);
        QTest::keyClick(grid, Qt::Key_Delete, Qt::ControlModifier);
        QCOMPARE(w.data.ErrorTable.AddressCount(), 3);

        w.prompts.answerOk(true);
        QTest::keyClick(grid, Qt::Key_Delete, Qt::ControlModifier);
        QCOMPARE(w.prompts.asked, (QStringList{"confirmOkCancel: Delete record?",
                                               "confirmOkCancel: Delete record?"}));
        QCOMPARE(rows(w.data.ErrorTable), (QStringList{"a@example.org", "c@example.org"}));
        QCOMPARE(w.data.MainTable.AddressCount(), 3);
        QCOMPARE(grid->selectionModel()->selectedRows().value(0).row(), 1); // the next one
        QCOMPARE(w.child<QLabel>("Label1")->text(), QStringLiteral("3")); // not refreshed
    }

    // Errors of a command reach the standard error box and the window goes on.
    void moveToAllStopsAtADuplicate()
    {
        Window w;
        w.data.MainTable.AppendAddress("b@example.org");
        for (const char *a : {"a@example.org", "b@example.org", "c@example.org"})
            w.data.SuccessTable.AppendAddress(a);
        w.child<QTabWidget>("PageControl2")->setCurrentIndex(1);
        w.child<QPushButton>("Button13")->click();
        QCOMPARE(w.prompts.asked,
                 QStringList{"error: Duplicate index value. Operation aborted."});
        QCOMPARE(rows(w.data.MainTable), (QStringList{"a@example.org", "b@example.org"}));
        QCOMPARE(w.data.SuccessTable.AddressCount(), 3);
    }

    void clearAndFindAsk()
    {
        Window w;
        w.child<QLineEdit>("Edit1")->setText("a@example.org");
        w.child<QPushButton>("BitBtn1")->click();
        w.prompts.answerText(QStringLiteral("zz"));
        w.child<QPushButton>("BitBtn3")->click();
        w.prompts.answer(Answer::Yes);
        w.child<QPushButton>("Button5")->click();
        QCOMPARE(w.prompts.asked,
                 (QStringList{"input: Find:|Find:|", "message: \" zz \"  Not Found!",
                              "warning, default No: Really clear \"All\" database ?"}));
        QCOMPARE(w.data.MainTable.AddressCount(), 0);
        QCOMPARE(w.child<QLabel>("Label1")->text(), QStringLiteral("0"));
    }

    void databaseSaveAndOpen()
    {
        QTemporaryDir dir;
        Window w;
        w.data.SuccessTable.AppendAddress("s@example.org");
        w.child<QTabWidget>("PageControl2")->setCurrentIndex(1);
        w.prompts.answerFile(dir.filePath("success.sdb"));
        w.child<QPushButton>("Button4")->click();
        QVERIFY(QFile::exists(dir.filePath("success.sdb")));

        w.child<QTabWidget>("PageControl2")->setCurrentIndex(0);
        w.prompts.answerFile(dir.filePath("success.sdb")); // All is empty: no question first
        w.child<QPushButton>("Button3")->click();
        QCOMPARE(rows(w.data.MainTable), QStringList{"s@example.org"});
        QCOMPARE(w.child<QLabel>("Label1")->text(), QStringLiteral("1"));
        QVERIFY(!w.prompts.ranDry);
    }

    // The Error grid shows each reason in its second column, and its menu exports the
    // addresses with their reasons.
    void errorGridShowsAndExportsReasons()
    {
        Window w;
        w.data.ErrorTable.AppendAddress(QStringLiteral("a@x"));
        ListReasons::setReason(w.data.ErrorTable, QStringLiteral("a@x"),
                               {QStringLiteral("550 5.1.1 No such user"), true});
        w.child<QTabWidget>("PageControl2")->setCurrentIndex(2);
        auto *grid = w.child<QTableView>("DBGrid3");
        QCOMPARE(grid->model()->index(0, 1).data().toString(),
                 QStringLiteral("550 5.1.1 No such user (permanent)"));
        QVERIFY(!grid->isColumnHidden(1));

        QTemporaryDir dir;
        const QString out = dir.filePath(QStringLiteral("errors.txt"));
        w.prompts.answerFile(out);
        auto *action = grid->findChild<QAction *>(QStringLiteral("ExportWithReasons"));
        QVERIFY(action && grid->actions().contains(action));
        action->trigger();
        QFile file(out);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("address,reason,failure\r\n"
                                            "a@x,550 5.1.1 No such user,permanent\r\n"));
    }

    // The Error tab's retry: the temporary failures go to All, the grid and the count follow.
    void retryTemporaryFailures()
    {
        Window w;
        for (const char *a : {"p@x", "t@x"})
            w.data.ErrorTable.AppendAddress(QString::fromLatin1(a));
        ListReasons::setReason(w.data.ErrorTable, QStringLiteral("p@x"),
                               {QStringLiteral("550 5.1.1 No such user"), true});
        ListReasons::setReason(w.data.ErrorTable, QStringLiteral("t@x"),
                               {QStringLiteral("421 4.7.0 Try again later"), false});
        w.child<QTabWidget>("PageControl2")->setCurrentIndex(2);
        w.child<QPushButton>("Button_retry_temporary")->click();
        QCOMPARE(rows(w.data.MainTable), QStringList{"t@x"});
        QCOMPARE(rows(w.data.ErrorTable), QStringList{"p@x"});
        QCOMPARE(w.child<QTableView>("DBGrid3")->model()->rowCount(), 1);
        QCOMPARE(w.child<QLabel>("Label1")->text(), QStringLiteral("1"));
        QVERIFY(w.prompts.asked.isEmpty());
    }
};

QTEST_MAIN(TestRecipientsTab)
#include "tst_RecipientsTab.moc"
