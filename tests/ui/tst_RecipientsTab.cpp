// The "Recipents" tab's commands as the user reaches them: typing, buttons, keys.
#include "recipients/ListReasons.h"
#include "support/ListRows.h"
#include "support/MainWindowFixture.h"

#include <QtTest>
#include <QtWidgets>

using namespace pelicast;
using pelicast::test::rows;

namespace {

// Window: each test starts from a fresh main window. The fixture builds it, it is shown, and the
// outer tab PageControl1 is set to index 1, the Recipients page these tests drive.
struct Window : test::MainWindowFixture
{
    Window()
    {
        build();
        form->show();
        // Index 1 is also where focusFollowsThePage starts its Ctrl+Tab walk. That test's order 2,
        // 3, 0, 1 depends on it.
        child<QTabWidget>("PageControl1")->setCurrentIndex(1);
    }
};

} // namespace

class TestRecipientsTab : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Add (BitBtn1) follows whether Edit1 holds any text at all, whitespace included. A click adds
    // the whole text as one row of All, empties the field, disables Add again and sets the count
    // in Label1 to 1, all without a single prompt.
    void typingEnablesAdd()
    {
        Window w;
        // Key clicks only reach widgets of the active window, so every test that types waits for
        // activation first.
        QVERIFY(QTest::qWaitForWindowActive(w.form.get()));
        auto *edit = w.child<QLineEdit>("Edit1");
        auto *add = w.child("BitBtn1");
        edit->setFocus();
        QVERIFY(!add->isEnabled());
        // One character is enough to enable Add. Backspace removes it, leaves the field empty and
        // must disable Add again.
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
        // prompts.asked records each question the window put through the scripted prompts. An
        // empty list means the add went through without any dialog.
        QCOMPARE(w.prompts.asked, QStringList{});
    }

    // Return in Edit1 does what Add does. On an empty field it adds nothing and asks nothing, and
    // after a real add the field is emptied as with the button.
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

    // Ctrl+Delete in the Error grid asks for confirmation each time. Cancelled, it keeps all three
    // rows. Confirmed, it removes only the selected row, and only from ErrorTable.
    void ctrlDeleteInTheErrorGrid()
    {
        Window w;
        // The same three addresses go into Error and All, so a deletion from Error can be seen to
        // leave All's count at 3.
        for (const char *a : {"a@example.org", "b@example.org", "c@example.org"}) {
            w.data.ErrorTable.AppendAddress(a);
            w.data.MainTable.AppendAddress(a);
        }
        // Inner tab index 2 brings the Error grid DBGrid3 to the front.
        w.child<QTabWidget>("PageControl2")->setCurrentIndex(2);
        QVERIFY(QTest::qWaitForWindowActive(w.form.get()));
        QCOMPARE(w.child<QLabel>("Label1")->text(), QStringLiteral("3"));
        auto *grid = w.child<QTableView>("DBGrid3");
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {},
                          grid->visualRect(grid->model()->index(1, 0)).center());

        // answerOk(false) scripts Cancel for the next confirmation, so this first Ctrl+Delete must
        // leave ErrorTable at 3.
        w.prompts.answerOk(false);
        QTest::keyClick(grid, Qt::Key_Delete, Qt::ControlModifier);
        QCOMPARE(w.data.ErrorTable.AddressCount(), 3);

        w.prompts.answerOk(true);
        QTest::keyClick(grid, Qt::Key_Delete, Qt::ControlModifier);
        // Two identical questions: one per Ctrl+Delete, the cancelled one included.
        QCOMPARE(w.prompts.asked, (QStringList{"confirmOkCancel: Delete record?",
                                               "confirmOkCancel: Delete record?"}));
        QCOMPARE(rows(w.data.ErrorTable), (QStringList{"a@example.org", "c@example.org"}));
        QCOMPARE(w.data.MainTable.AddressCount(), 3);
        // With b gone, row 1 now holds c, so the selection staying at index 1 means it moved to
        // the record after the deleted one.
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
        // Index 1 of PageControl2 is the Success tab, where Button13 is the command under test.
        w.child<QTabWidget>("PageControl2")->setCurrentIndex(1);
        w.child<QPushButton>("Button13")->click();
        QCOMPARE(w.prompts.asked,
                 QStringList{"error: Duplicate index value. Operation aborted."});
        QCOMPARE(rows(w.data.MainTable), (QStringList{"a@example.org", "b@example.org"}));
        QCOMPARE(w.data.SuccessTable.AddressCount(), 3);
    }

    // One address is added, then Find (BitBtn3) is answered with "zz" and reports it not found.
    // Then the clear (Button5) is answered Yes and empties All and its count. The three prompts
    // must come in exactly this order.
    void clearAndFindAsk()
    {
        Window w;
        w.child<QLineEdit>("Edit1")->setText("a@example.org");
        w.child<QPushButton>("BitBtn1")->click();
        // Each scripted answer is set before the click that asks for it.
        w.prompts.answerText(QStringLiteral("zz"));
        w.child<QPushButton>("BitBtn3")->click();
        // The clear's warning defaults to No, so only this scripted Yes lets it empty the table.
        w.prompts.answer(Answer::Yes);
        w.child<QPushButton>("Button5")->click();
        QCOMPARE(w.prompts.asked,
                 (QStringList{"input: Find:|Find:|", "message: \" zz \"  Not Found!",
                              "warning, default No: Really clear \"All\" database ?"}));
        QCOMPARE(w.data.MainTable.AddressCount(), 0);
        QCOMPARE(w.child<QLabel>("Label1")->text(), QStringLiteral("0"));
    }

    // Save (Button4) on the Success tab writes success.sdb into a temporary directory. Open
    // (Button3) on the All tab reads that file into MainTable, and Label1 then counts the one
    // loaded address.
    void databaseSaveAndOpen()
    {
        // The temporary directory and the file in it are removed when the test returns.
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
        // An Error address with a permanent reason is shown in the grid's second column as the
        // reason text plus " (permanent)", under a "Reason" header and in full as a tooltip. Both
        // export actions write it as CSV.
        Window w;
        w.data.ErrorTable.AppendAddress(QStringLiteral("a@x"));
        ListReasons::setReason(w.data.ErrorTable, QStringLiteral("a@x"),
                               {QStringLiteral("550 5.1.1 No such user"), true});
        w.child<QTabWidget>("PageControl2")->setCurrentIndex(2);
        auto *grid = w.child<QTableView>("DBGrid3");
        QCOMPARE(grid->model()->index(0, 1).data().toString(),
                 QStringLiteral("550 5.1.1 No such user (permanent)"));
        QVERIFY(!grid->isColumnHidden(1));
        // Under a header, and whole on hover however narrow the column.
        QVERIFY(grid->horizontalHeader()->isVisibleTo(w.form.get()));
        QCOMPARE(grid->model()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Reason"));
        QCOMPARE(grid->model()->index(0, 1).data(Qt::ToolTipRole).toString(),
                 QStringLiteral("550 5.1.1 No such user (permanent)"));

        // From the grid's own menu, and from the File menu on any tab, which shows Error.
        QTemporaryDir dir;
        // The same output path serves both passes of the loop below.
        const QString out = dir.filePath(QStringLiteral("errors.txt"));
        auto *inGrid = grid->findChild<QAction *>(QStringLiteral("ExportWithReasons"));
        auto *inMenu = w.form->findChild<QAction *>(QStringLiteral("ExportWithReasons1"));
        // The grid action must be attached to the grid itself, so its context menu offers it. The
        // File-menu action must be in File1's action list.
        QVERIFY(inGrid && grid->actions().contains(inGrid));
        QVERIFY(inMenu && w.child<QMenu>("File1")->actions().contains(inMenu));
        // Each action writes the same file once. The grid action is triggered with Error in front.
        // The menu action is triggered from All (index 0), and it must bring the Error tab to the
        // front itself.
        for (QAction *action : {inGrid, inMenu}) {
            // Removing the previous pass's file first makes the read below prove that this trigger
            // wrote it.
            QFile::remove(out);
            w.child<QTabWidget>("PageControl2")->setCurrentIndex(0);
            if (action == inGrid)
                w.child<QTabWidget>("PageControl2")->setCurrentIndex(2);
            w.prompts.answerFile(out);
            action->trigger();
            QCOMPARE(w.child<QTabWidget>("PageControl2")->currentIndex(), 2);
            QFile file(out);
            QVERIFY(file.open(QIODevice::ReadOnly));
            // A header row, then one CRLF-ended line per address: the address, the reason text
            // without the grid's suffix, and the failure kind as a separate field.
            QCOMPARE(file.readAll(), QByteArray("address,reason,failure\r\n"
                                                "a@x,550 5.1.1 No such user,permanent\r\n"));
        }
    }

    // "New:" takes what is typed, as it always did, and warns at once when the entry is no
    // e-mail address, rather than letting the send fail on it later.
    void newEntryThatIsNotAnAddressWarns_data()
    {
        // Each row gives the text typed into "New:" and the status-bar message expected after Add.
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("warning"); // empty: none
        QTest::newRow("address") << "jo@example.org" << "";
        QTest::newRow("name and address") << "Jo <jo@example.org>" << "";
        QTest::newRow("no @") << "not an address"
                              << "Added, but a send to it will fail: not an e-mail address: "
                                 "not an address";
        // The whole text still becomes one row. The warning names only the part that fails, "b@",
        // and not the valid first address.
        QTest::newRow("two, the second bad") << "a@example.org, b@"
                                             << "Added, but a send to it will fail: not an "
                                                "e-mail address: b@";
    }
    void newEntryThatIsNotAnAddressWarns()
    {
        QFETCH(QString, entry);
        QFETCH(QString, warning);
        // The entry is added to an empty All, so the first Add must create exactly one row.
        Window w;
        w.child<QLineEdit>("Edit1")->setText(entry);
        w.click("BitBtn1");
        QCOMPARE(rows(w.data.MainTable), QStringList{entry});
        auto *status = w.child<QStatusBar>("StatusBar");
        QCOMPARE(status->currentMessage(), warning);
        // Typed again, it is only selected: nothing was added, nothing to warn of.
        status->clearMessage();
        w.child<QLineEdit>("Edit1")->setText(entry);
        w.click("BitBtn1");
        // Still one row: the repeated entry is not added a second time, and no warning is shown
        // for it.
        QCOMPARE(rows(w.data.MainTable), QStringList{entry});
        QCOMPARE(status->currentMessage(), QString());
    }

    // Ctrl+N goes to "New:" on the All list from anywhere; Tab then goes along the commands
    // row by row, as they stand: Add and Send side by side, then the list buttons.
    void keysToTheNewField()
    {
        // One record in All matters here: Delete, Edit and Find (Button6, BitBtn2 among them) need
        // one to be enabled, and a disabled widget is skipped by Tab. The window starts on other
        // tabs so that Ctrl+N must switch both.
        Window w;
        w.data.MainTable.AppendAddress(QStringLiteral("a@example.org"));
        w.child<QTabWidget>("PageControl2")->setCurrentIndex(1);
        w.child<QTabWidget>("PageControl1")->setCurrentIndex(0);
        QVERIFY(QTest::qWaitForWindowActive(w.form.get()));
        QTest::keyClick(w.form.get(), Qt::Key_N, Qt::ControlModifier);
        QCOMPARE(w.child<QTabWidget>("PageControl2")->currentIndex(), 0);
        auto *edit = w.child<QLineEdit>("Edit1");
        QCOMPARE(QApplication::focusWidget(), edit);
        // Typing enables Add (BitBtn1), which would otherwise be disabled and left out of the Tab
        // order.
        QTest::keyClicks(edit, "b@example.org");
        QStringList order;
        // Each Tab is sent to whatever holds focus now, as a user's key would be. The first four
        // stops are recorded in order.
        for (int i = 0; i < 4; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            order << QApplication::focusWidget()->objectName();
        }
        QCOMPARE(order, (QStringList{"BitBtn1", "Button2", "Button6", "BitBtn2"}));
    }

    // A change of page takes the focus into the page, where the user can see it.
    void focusFollowsThePage()
    {
        // Ctrl+Tab walks PageControl1 from index 1 through 2, 3, 0 and back to 1, wrapping past
        // the last page. After each step the focus must be inside the page now in front.
        Window w;
        QVERIFY(QTest::qWaitForWindowActive(w.form.get()));
        auto *pages = w.child<QTabWidget>("PageControl1");
        // Indexed by page number: page 0 focuses Edit2, 1 Edit1, 2 Edit4, and 3 LogMemo.
        const QStringList expected{"Edit2", "Edit1", "Edit4", "LogMemo"};
        for (int page : {2, 3, 0, 1}) { // from the Recipients page the window opened on
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ControlModifier);
            QCOMPARE(pages->currentIndex(), page);
            QCOMPARE(QApplication::focusWidget()->objectName(), expected[page]);
        }
    }

    // The Error tab's retry: the temporary failures go to All, the grid and the count follow.
    void retryTemporaryFailures()
    {
        // p@x failed permanently and t@x temporarily. The retry moves only t@x to All and out of
        // Error, and it asks nothing.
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
        // The grid's own row count is checked apart from the table, to show the view was reloaded
        // after the move.
        QCOMPARE(w.child<QTableView>("DBGrid3")->model()->rowCount(), 1);
        QCOMPARE(w.child<QLabel>("Label1")->text(), QStringLiteral("1"));
        QVERIFY(w.prompts.asked.isEmpty());
    }
};

QTEST_MAIN(TestRecipientsTab)
#include "tst_RecipientsTab.moc"
