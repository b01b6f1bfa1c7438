// The window on a small screen with large fonts: 800x600 at 144 dpi leaves 533x400 logical
// pixels. The window fits there, and the buttons a user needs are wholly visible in it.
#include "shell/TDataModule1.h"
#include "support/ScriptedPrompts.h"
#include "delivery/ServerSettings.h"
#include "draft/MessageDraft.h"
#include "shell/AppState.h"
#include "ui/MessagePreview.h"
#include "ui/TMainForm.h"
#include "ui/WindowFit.h"

#include <QtTest>
#include <QtWidgets>

using namespace pelicast;

class TestWindowFit : public QObject
{
    Q_OBJECT
    TDataModule1 lists;
    test::ScriptedPrompts prompts;
    std::unique_ptr<TMainForm> form;
    QTemporaryDir folder;
    std::unique_ptr<AppState> state;
    QRect smallScreen; // 800x600 device pixels, in logical pixels

    template <typename T = QWidget> T *child(const QString &name)
    {
        auto *w = form->findChild<T *>(name);
        if (!w)
            qFatal("no control %s", qPrintable(name));
        return w;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The fonts are at 144 dpi: one logical pixel is one and a half on the screen.
        QCOMPARE(qApp->devicePixelRatio(), 1.5);
        smallScreen = QRect(0, 0, qRound(800 / 1.5), qRound(600 / 1.5));
        lists.openAll();
        form = std::make_unique<TMainForm>(lists, &prompts);
        // Started as the program starts, on a new folder: the first-run hint on Settings
        // and the log file's place under the log take their room too.
        QVERIFY(folder.isValid());
        state = std::make_unique<AppState>(lists, lists.Log, prompts, folder.path());
        form->startUp(*state);
        const int titleBar = form->style()->pixelMetric(QStyle::PM_TitleBarHeight) + 8;
        form->setGeometry(
            fittedWindowGeometry(form->size(), form->minimumSizeHint(), smallScreen, titleBar));
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    }

    void minimumFitsTheScreen()
    {
        const QSize minimum = form->minimumSizeHint().expandedTo(form->minimumSize());
        QVERIFY2(minimum.width() <= smallScreen.width() - 8 &&
                     minimum.height() <= smallScreen.height() - 40,
                 qPrintable(QStringLiteral("%1x%2").arg(minimum.width()).arg(minimum.height())));
        QVERIFY2(smallScreen.contains(form->geometry()),
                 qPrintable(QStringLiteral("%1x%2").arg(form->width()).arg(form->height())));
    }

    // Each control on its page (and inner tab), shown whole: not cut off by the window
    // nor scrolled out of its page.
    void keyControlsVisible_data()
    {
        QTest::addColumn<int>("page");
        QTest::addColumn<int>("listTab");
        QTest::addColumn<QString>("control");
        QTest::newRow("Subject") << 0 << 0 << "Edit2";
        QTest::newRow("Open body") << 0 << 0 << "Button7";
        QTest::newRow("Send Test") << 0 << 0 << "btnSendTest";
        QTest::newRow("Add address") << 1 << 0 << "BitBtn1";
        QTest::newRow("Send") << 1 << 0 << "Button2";
        QTest::newRow("All grid") << 1 << 0 << "DBGrid1";
        QTest::newRow("Move to All") << 1 << 1 << "Button13";
        QTest::newRow("Server") << 2 << 0 << "Edit4";
        QTest::newRow("Clear Log") << 3 << 0 << "Button15";
        QTest::newRow("Log") << 3 << 0 << "LogMemo";
        QTest::newRow("Status bar") << 1 << 0 << "StatusBar";
        QTest::newRow("Status bar, Statistics") << 3 << 0 << "StatusBar";
    }
    void keyControlsVisible()
    {
        QFETCH(int, page);
        QFETCH(int, listTab);
        QFETCH(QString, control);
        child<QTabWidget>(QStringLiteral("PageControl1"))->setCurrentIndex(page);
        child<QTabWidget>(QStringLiteral("PageControl2"))->setCurrentIndex(listTab);
        QApplication::processEvents();
        QWidget *w = child(control);
        QVERIFY(w->isVisible());
        const QRect inWindow(w->mapTo(form.get(), QPoint(0, 0)), w->size());
        QVERIFY2(form->rect().contains(inWindow), qPrintable(control));
        // The region a widget can paint is its rect less what its parents clip.
        QCOMPARE(w->visibleRegion().boundingRect(), w->rect());
    }

    // The preview, a dialog of its own, is sized to the screen too: its Close button stays
    // on it.
    void previewFitsTheScreen()
    {
        MessagePreview preview(MessageDraft(), ServerSettings(), QStringLiteral("a@example.org"),
                               form.get());
        preview.show();
        QVERIFY(QTest::qWaitForWindowExposed(&preview));
        // (The test's screen is 800x800: 533 logical pixels wide, less than the dialog's
        // usual 640.)
        QVERIFY2(preview.screen()->availableGeometry().contains(preview.geometry()),
                 qPrintable(QStringLiteral("%1x%2").arg(preview.width()).arg(preview.height())));
    }

    // Help > Read Me shows the README built into the program, sized to the screen as well.
    void readMeFitsTheScreen()
    {
        QAction *readMe = form->findChild<QAction *>(QStringLiteral("ReadMe1"));
        QVERIFY(readMe && child<QMenu>(QStringLiteral("Help1"))->actions().contains(readMe));
        readMe->trigger();
        auto *dialog = form->findChild<QDialog *>(QStringLiteral("ReadMe"));
        QVERIFY(dialog && dialog->isVisible());
        QVERIFY(child<QTextBrowser>(QStringLiteral("ReadMeText"))->toPlainText().contains("pelicast-cli"));
        QVERIFY(dialog->screen()->availableGeometry().contains(dialog->geometry()));
        dialog->close();
    }

    // Nothing scrolls sideways at this size: a page shows at most vertical scroll bars, where
    // needed, and no caption of a label or button is cut short.
    void pagesFitTheWidth_data()
    {
        QTest::addColumn<int>("page");
        QTest::newRow("Message") << 0;
        QTest::newRow("Recipients") << 1;
        QTest::newRow("Settings") << 2;
        QTest::newRow("Statistics") << 3;
    }
    void pagesFitTheWidth()
    {
        QFETCH(int, page);
        auto *pages = child<QTabWidget>(QStringLiteral("PageControl1"));
        pages->setCurrentIndex(page);
        QApplication::processEvents();
        QWidget *shown = pages->widget(page);
        for (QScrollArea *scroll : shown->findChildren<QScrollArea *>()) {
            if (!scroll->isVisible())
                continue;
            QVERIFY2(!scroll->horizontalScrollBar()->isVisible(), qPrintable(scroll->objectName()));
            // Up and down only where the contents need it: the log page's log has a bar of
            // its own, and the page around it none.
            if (scroll->widget()->minimumSizeHint().height() <= scroll->viewport()->height())
                QVERIFY2(!scroll->verticalScrollBar()->isVisible(), qPrintable(scroll->objectName()));
        }
        for (QWidget *w : shown->findChildren<QWidget *>()) {
            const auto *label = qobject_cast<QLabel *>(w);
            const bool caption =
                (qobject_cast<QAbstractButton *>(w) && !qobject_cast<QLineEdit *>(w->parent()))
                || (label && !label->wordWrap()); // not the show toggle inside a password field
            if (!w->isVisible() || !caption)
                continue;
            QVERIFY2(w->width() >= w->minimumSizeHint().width(),
                     qPrintable(QStringLiteral("%1: %2 < %3")
                                    .arg(w->objectName())
                                    .arg(w->width())
                                    .arg(w->minimumSizeHint().width())));
        }
    }
};

int main(int argc, char *argv[])
{
    qputenv("QT_FONT_DPI", "144");
    QApplication app(argc, argv);
    TestWindowFit test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_WindowFit.moc"
