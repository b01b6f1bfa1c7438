// The "Message" tab and the draft: what the user edits is what the commands and a send run
// see, and a draft read at start-up shows as it was stored.
#include "shell/TDataModule1.h"
#include "support/ScriptedPrompts.h"
#include "ui/TMainForm.h"

#include <QtTest>
#include <QtWidgets>

using namespace pelicast;

// One data module, opened once, serves every test function.
class TestMessageTab : public QObject
{
    Q_OBJECT
    TDataModule1 data;

    // qFatal stops the run when a control's name is not found, rather than going on with a null
    // pointer.
    template<typename T = QWidget> static T *child(TMainForm &form, const char *name)
    {
        auto *w = form.findChild<T *>(QString::fromLatin1(name));
        if (!w)
            qFatal("no control %s", name);
        return w;
    }

private Q_SLOTS:
    void initTestCase() { data.openAll(); }

    void editsReachTheDraft()
    {
        test::ScriptedPrompts prompts;
        TMainForm form(data, &prompts);
        form.show();
        // Key clicks reach the controls only once the window is active.
        QVERIFY(QTest::qWaitForWindowActive(&form));
        QTest::keyClicks(child(form, "Edit2"), "Hi %NAME%");
        auto *memo = child<QPlainTextEdit>(form, "Memo1");
        memo->setFocus();
        QTest::keyClicks(memo, "Dear %NAME%,");
        QTest::keyClick(memo, Qt::Key_Return);
        memo->insertPlainText(QStringLiteral("caf\u00e9\u00a0bar")); // keyClicks types ASCII only
        // RadioButton2 is the plain-text choice: HTML is false below.
        child<QRadioButton>(form, "RadioButton2")->click();
        child<QComboBox>(form, "cboPriority")->setCurrentIndex(0);

        const MessageDraft &d = form.draft();
        QCOMPARE(d.Subject, QStringLiteral("Hi %NAME%"));
        // Return splits the body into lines: two entries, with no newline kept in either.
        QCOMPARE(d.Body, (QStringList{"Dear %NAME%,", QStringLiteral("caf\u00e9\u00a0bar")}));
        QVERIFY(!d.HTML);
        QCOMPARE(d.Priority, 0);
    }

    // Tab leaves the body for the next control instead of reaching every recipient's
    // message; Ctrl+I types the tab character, Ctrl+Tab still turns the page.
    void tabMovesOnFromTheBody()
    {
        test::ScriptedPrompts prompts;
        TMainForm form(data, &prompts);
        form.show();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        auto *memo = child<QPlainTextEdit>(form, "Memo1");
        memo->setFocus();
        QTest::keyClicks(memo, "a");
        QTest::keyClick(memo, Qt::Key_I, Qt::ControlModifier);
        QTest::keyClicks(memo, "b");
        QCOMPARE(memo->toPlainText(), QStringLiteral("a\tb"));
        // A plain Tab moves focus away and leaves the text as it was.
        QTest::keyClick(memo, Qt::Key_Tab);
        QVERIFY(!memo->hasFocus());
        QCOMPARE(memo->toPlainText(), QStringLiteral("a\tb"));

        auto *pages = child<QTabWidget>(form, "PageControl1");
        memo->setFocus();
        // Ctrl+Tab, pressed with the body focused, moves the pages to index 1 and leaves the body
        // alone.
        QTest::keyClick(memo, Qt::Key_Tab, Qt::ControlModifier);
        QCOMPARE(pages->currentIndex(), 1);
        QCOMPARE(form.draft().Body, QStringList{"a\tb"});
    }

    // The priority is picked from the list: no text of one's own that the message ignores.
    void priorityIsPickedNotTyped()
    {
        test::ScriptedPrompts prompts;
        TMainForm form(data, &prompts);
        auto *priority = child<QComboBox>(form, "cboPriority");
        QVERIFY(!priority->isEditable());
        // The list index is the stored priority: index 4 gives Priority 4.
        priority->setCurrentIndex(4);
        QCOMPARE(form.draft().Priority, 4);
    }

    // A handler sees the body as typed, without any other event in between.
    void saveWritesTheBodyAsTyped()
    {
        QTemporaryDir dir;
        test::ScriptedPrompts prompts;
        TMainForm form(data, &prompts);
        // setPlainText sends no key events, so the save handler must read the body as it is now.
        child<QPlainTextEdit>(form, "Memo1")->setPlainText("one\ntwo");
        // The answer has no extension; the file is written as letter.txt.
        prompts.answerFile(dir.filePath("letter"));
        child<QPushButton>(form, "Button8")->click();
        QFile saved(dir.filePath("letter.txt"));
        QVERIFY(saved.open(QIODevice::ReadOnly));
        // Lines are joined with CRLF, and no line end follows the last line.
        QCOMPARE(saved.readAll(), QByteArray("one\r\ntwo"));
        QCOMPARE(prompts.asked, QStringList{"save: Text files|*.txt|All files|*.*"});

        // The scripted answer to Clear's confirmation.
        prompts.answerOk(true); // "Clear?" Yes
        child<QPushButton>(form, "Button9")->click();
        QCOMPARE(child<QPlainTextEdit>(form, "Memo1")->toPlainText(), QString());
        // Clearing leaves an empty list of lines, not one empty line.
        QCOMPARE(form.draft().Body, QStringList{});
    }

    void attachmentsShowTheirNames()
    {
        QTemporaryDir dir;
        QFile file(dir.filePath("report.pdf"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        test::ScriptedPrompts prompts;
        TMainForm form(data, &prompts);
        // The same file is chosen twice, and both choices are kept.
        prompts.answerFile(file.fileName());
        prompts.answerFile(file.fileName());
        child<QPushButton>(form, "Button10")->click();
        child<QPushButton>(form, "Button10")->click();
        auto *list = child<QListWidget>(form, "ListBox1");
        QCOMPARE(list->count(), 2);
        // The list shows only the file name; the draft keeps the full path.
        QCOMPARE(list->item(1)->text(), QStringLiteral("report.pdf"));
        QCOMPARE(form.draft().Attachments, (QStringList{file.fileName(), file.fileName()}));
        // Button11 removes every attachment at once.
        child<QPushButton>(form, "Button11")->click();
        QCOMPARE(list->count(), 0);
        QVERIFY(form.draft().Attachments.isEmpty());
    }

    void storedDraftShowsAsStored_data()
    {
        QTest::addColumn<int>("charset");
        QTest::addColumn<int>("shown");
        QTest::addColumn<bool>("fromTable");
        // Index 18 is in the table and shows as itself; 25 is past the end and -1 is for a charset
        // of one's own, and both leave nothing selected (-1).
        QTest::newRow("UTF-8 from the table") << 18 << 18 << true;
        QTest::newRow("index past the table") << 25 << -1 << true;
        QTest::newRow("negative index, custom charset") << -1 << -1 << false;
    }
    void storedDraftShowsAsStored()
    {
        QFETCH(int, charset);
        QFETCH(int, shown);
        QFETCH(bool, fromTable);
        test::ScriptedPrompts prompts;
        TMainForm form(data, &prompts);
        MessageDraft stored;
        stored.Subject = "Hi";
        stored.Body = QStringList{"a", "", "b"};
        stored.WordWrap = false;
        stored.HTML = false;
        stored.EncodingInternal = fromTable;
        stored.EncodingComboIndex = charset;
        // The name of one's own is always in Edit12's tooltip, whichever source is chosen.
        stored.EncodingEditBox = "koi8-u";
        form.showDraft(stored);

        auto *charsets = child<QComboBox>(form, "ComboBox3");
        QCOMPARE(charsets->currentIndex(), shown);
        // The list is usable only when the charset comes from the table, and Edit12 only when it
        // does not.
        QCOMPARE(charsets->isEnabled(), fromTable);
        QCOMPARE(child(form, "Edit12")->isEnabled(), !fromTable);
        QCOMPARE(child(form, "Edit12")->toolTip(), QStringLiteral("koi8-u"));
        // With nothing selected, as with 25 or -1, the list's tooltip shows windows-1251.
        QCOMPARE(charsets->toolTip(), shown == 18 ? QStringLiteral("UTF-8") : "windows-1251");
        auto *memo = child<QPlainTextEdit>(form, "Memo1");
        // WordWrap false gives no wrapping, with the horizontal bar always on.
        QCOMPARE(memo->lineWrapMode(), QPlainTextEdit::NoWrap);
        QCOMPARE(memo->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        QVERIFY(!child<QCheckBox>(form, "CheckBox1")->isChecked());
        QVERIFY(child<QRadioButton>(form, "RadioButton2")->isChecked());

        const MessageDraft back = form.draft();
        // Index 25 comes back as 25, although the list shows -1.
        QCOMPARE(back.EncodingComboIndex, charset); // written back as read
        QCOMPARE(back.Body, stored.Body);
        QCOMPARE(back.Subject, stored.Subject);
        QCOMPARE(back.EncodingInternal, fromTable);

        // Ticking CheckBox1 turns wrapping back on, in the memo and in the draft.
        child<QCheckBox>(form, "CheckBox1")->click();
        QCOMPARE(memo->lineWrapMode(), QPlainTextEdit::WidgetWidth);
        QVERIFY(form.draft().WordWrap);
    }
};

QTEST_MAIN(TestMessageTab)
#include "tst_MessageTab.moc"
