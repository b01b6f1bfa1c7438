// The log editor fed by AddLog: every line unchanged and in order, "Clear Log" at any time.
#include "ui/ActivityLogView.h"

#include <QtTest>
#include <QtWidgets>

using namespace pelicast;

class TestActivityLogView : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void linesArriveUnchanged()
    {
        QPlainTextEdit editor;
        ActivityLogView log(&editor);
        const QStringList lines{"", "Connecting...", "  two  spaces  ", "", "Send Success: a@b"};
        for (const QString &l : lines)
            log.addLine(l);
        QCOMPARE(log.lines(), lines);
        QCOMPARE(editor.toPlainText(), lines.join(u'\n'));
        log.addLine("DONE.");
        QTRY_COMPARE(editor.blockCount(), lines.size() + 1); // shown without being asked
        QCOMPARE(editor.document()->lastBlock().text(), QStringLiteral("DONE."));
    }

    void emptyFirstLineIsALine()
    {
        QPlainTextEdit editor;
        ActivityLogView log(&editor);
        log.addLine("");
        log.flush();
        log.addLine("x");
        QCOMPARE(log.lines(), (QStringList{"", "x"}));
    }

    void clearDropsShownAndPendingLines()
    {
        QPlainTextEdit editor;
        ActivityLogView log(&editor);
        log.addLine("shown");
        log.flush();
        log.addLine("not yet shown");
        log.clear();
        QCOMPARE(log.lines(), QStringList{});
        QCOMPARE(editor.toPlainText(), QString());
        log.addLine("after");
        QCOMPARE(log.lines(), QStringList{"after"});
        // Once "after" is shown, any flush still pending from before the clear has had its
        // turn: the dropped line must not have come back with it.
        QTRY_COMPARE(editor.toPlainText(), QStringLiteral("after"));
    }

    void followsTheEndUnlessScrolledAway()
    {
        QPlainTextEdit editor;
        editor.resize(300, 120);
        editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&editor));
        ActivityLogView log(&editor);
        for (int i = 0; i < 200; ++i)
            log.addLine(QString::number(i));
        log.flush();
        QScrollBar *bar = editor.verticalScrollBar();
        QCOMPARE(bar->value(), bar->maximum());
        bar->setValue(0);
        log.addLine("more");
        log.flush();
        QCOMPARE(bar->value(), 0);
    }

    // Lines written while the log's tab is not in front are in view when it comes back.
    void followsTheEndWhileOnAnotherTab()
    {
        QTabWidget tabs;
        auto *editor = new QPlainTextEdit;
        tabs.addTab(editor, "Statistics");
        tabs.addTab(new QWidget, "Message");
        tabs.resize(300, 150);
        tabs.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tabs));
        ActivityLogView log(editor);
        for (int i = 0; i < 50; ++i)
            log.addLine(QString::number(i));
        log.flush();
        tabs.setCurrentIndex(1);
        for (int i = 0; i < 100; ++i)
            log.addLine(QStringLiteral("hidden %1").arg(i));
        log.flush();
        tabs.setCurrentIndex(0);
        QApplication::processEvents();
        QScrollBar *bar = editor->verticalScrollBar();
        QVERIFY(bar->maximum() > 100);
        QCOMPARE(bar->value(), bar->maximum());
    }

    // A line wider than the view brings in the horizontal scroll bar and with it a larger
    // vertical range after the next layout: the view still follows the end.
    void followsTheEndPastAWideLine()
    {
        QPlainTextEdit editor;
        editor.setLineWrapMode(QPlainTextEdit::NoWrap);
        editor.resize(300, 120);
        editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&editor));
        ActivityLogView log(&editor);
        for (int i = 0; i < 50; ++i)
            log.addLine(QString::number(i));
        log.addLine(QString(400, u'w'));
        log.flush();
        for (const char *line : {"Send Error: a@b", "DONE."}) {
            log.addLine(QString::fromLatin1(line));
            log.flush();
        }
        QApplication::processEvents();
        QScrollBar *bar = editor.verticalScrollBar();
        QVERIFY(editor.horizontalScrollBar()->isVisible());
        QCOMPARE(bar->value(), bar->maximum());
        QVERIFY(log.isFollowing());
        const QTextBlock last = editor.document()->lastBlock();
        QCOMPARE(last.text(), QStringLiteral("DONE."));
        QVERIFY(editor.cursorRect(QTextCursor(last)).bottom() <= editor.viewport()->height());
    }

    // Lines that arrive while the user reads further up are announced, not scrolled to;
    // the cue takes the view back to the end, and so does scrolling there by hand.
    void cueShowsLinesBelow()
    {
        QPlainTextEdit editor;
        editor.resize(300, 120);
        editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&editor));
        ActivityLogView log(&editor);
        auto *cue = editor.findChild<QPushButton *>("NewLinesCue");
        QVERIFY(cue);
        for (int i = 0; i < 100; ++i)
            log.addLine(QString::number(i));
        log.flush();
        QVERIFY(!cue->isVisible());
        QScrollBar *bar = editor.verticalScrollBar();
        bar->triggerAction(QAbstractSlider::SliderPageStepSub);
        log.addLine("below");
        log.flush();
        QVERIFY(cue->isVisible());
        QVERIFY(bar->value() < bar->maximum());
        QTest::mouseClick(cue, Qt::LeftButton);
        QCOMPARE(bar->value(), bar->maximum());
        QVERIFY(!cue->isVisible());

        bar->setValue(0);
        log.addLine("again");
        log.flush();
        QVERIFY(cue->isVisible());
        bar->setValue(bar->maximum());
        QVERIFY(!cue->isVisible());
        log.addLine("followed");
        log.flush();
        QCOMPARE(bar->value(), bar->maximum());
    }

    void ctrlHomeAndEndMoveThroughTheLog()
    {
        QPlainTextEdit editor;
        editor.setReadOnly(true);
        editor.resize(300, 120);
        editor.show();
        QVERIFY(QTest::qWaitForWindowActive(&editor));
        ActivityLogView log(&editor);
        for (int i = 0; i < 100; ++i)
            log.addLine(QString::number(i));
        log.flush();
        QScrollBar *bar = editor.verticalScrollBar();
        QTest::keyClick(&editor, Qt::Key_Home, Qt::ControlModifier);
        QCOMPARE(bar->value(), 0);
        QVERIFY(!log.isFollowing());
        log.addLine(QStringLiteral("out of sight"));
        log.flush();
        auto *cue = editor.findChild<QPushButton *>("NewLinesCue");
        QVERIFY(cue->isVisible());
        // Ctrl+End goes to the very end: the view follows again and the cue goes.
        QTest::keyClick(&editor, Qt::Key_End, Qt::ControlModifier);
        const QRect last = editor.cursorRect(QTextCursor(editor.document()->lastBlock()));
        QVERIFY(last.top() >= 0 && last.bottom() <= editor.viewport()->height());
        QTRY_VERIFY(log.isFollowing());
        QVERIFY(!cue->isVisible());
        log.addLine(QStringLiteral("followed"));
        log.flush();
        QCOMPARE(bar->value(), bar->maximum());
    }
};

QTEST_MAIN(TestActivityLogView)
#include "tst_ActivityLogView.moc"
