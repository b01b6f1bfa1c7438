// A send run driven from the window: "Send" clicked against a local SMTP server, with the
// Statistics tab, the stop buttons, the log and the lists as the user sees them.
#include "delivery/SendRun.h"
#include "recipients/RecipientLists.h"
#include "support/ListRows.h"
#include "support/MainWindowFixture.h"
#include "support/ScriptedSmtpServer.h"
#include "support/SmtpSinkServer.h"
#include "support/UnlistenedPort.h"

#include <QtTest>
#include <QtWidgets>

using namespace pelicast;
using pelicast::test::rows;
using pelicast::test::SmtpSinkServer;

namespace {

QString reader(int n)
{
    return QStringLiteral("Reader %1 <r%1@example.org>").arg(n, 2, 10, QLatin1Char('0'));
}

struct Window;
QString connecting(const Window &w);

struct Window : test::MainWindowFixture
{
    SmtpSinkServer server;

    explicit Window(int addresses)
    {
        data.connections.setTimeouts(SmtpTimeouts::all(std::chrono::seconds(10)));
        for (int n = 1; n <= addresses; ++n)
            data.MainTable.AppendAddress(reader(n));
        build();
        ServerSettings s;
        s.Server = QStringLiteral("127.0.0.1");
        s.ServerPort = server.portText();
        s.Email = QStringLiteral("sender@example.org");
        form->setServerSettings(s);
        form->findChild<QLineEdit *>("Edit2")->setText(QStringLiteral("Hello %NAME%"));
        form->show();
    }
    // The window goes before the server it may still be talking to.
    ~Window() { form.reset(); }
    bool running() const { return !child("AbortSendBtn1")->isHidden(); }
    // Runs action once, while the first message of a run is on its way: the run is then
    // surely in the middle of a send.
    void duringFirstSend(std::function<void()> action)
    {
        auto once = std::make_shared<QMetaObject::Connection>();
        *once = QObject::connect(&server, &SmtpSinkServer::messageReceived, form.get(),
                                 [once, action] {
                                     QObject::disconnect(*once);
                                     action();
                                 });
    }
    QString frontTab() const
    {
        return child<QTabWidget>("PageControl1")->currentWidget()->objectName();
    }
};

QString connecting(const Window &w)
{
    return "Connecting...127.0.0.1:" + w.server.portText();
}

// The log of a run stopped while its first message is on its way: that one finishes.
QStringList stoppedDuringTheFirst(const Window &w)
{
    return {connecting(w), "Connected Successfully!", "Sending to ... " + reader(1),
            "Stopping...", "Send Success: " + reader(1), "Aborted!", "Disconnected!", "DONE."};
}

} // namespace

class TestMainWindowSendRun : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void wholeRunFromTheSendButton()
    {
        Window w(3);
        w.server.refuseRecipient("r02@example.org");
        w.child<QTabWidget>("PageControl1")->setCurrentIndex(1);

        w.click("Button2");
        QCOMPARE(w.frontTab(), QStringLiteral("TabSheet4"));
        QVERIFY(!w.child("AbortSendBtn1")->isHidden());
        QVERIFY(w.child("AbortSendBtn2")->isVisible());
        QVERIFY(!w.child("Button2")->isEnabled());
        QVERIFY(!w.child("TabSheet1")->isEnabled());
        QVERIFY(!w.child("TabSheet3")->isEnabled());
        QCOMPARE(w.child<QProgressBar>("ProgressBar1")->maximum(), 3);
        QVERIFY(w.child<QProgressBar>("ProgressBar1")->text().endsWith(" / 3"));

        QTRY_VERIFY_WITH_TIMEOUT(!w.running(), 30000);
        QCOMPARE(w.form->logLines(),
                 (QStringList{connecting(w),
                              "Connected Successfully!",
                              "Sending to ... " + reader(1), "Send Success: " + reader(1),
                              "Sending to ... " + reader(2), "Send Fail: " + reader(2),
                              "Disconnected!",
                              connecting(w),
                              "Connected Successfully!",
                              "Sending to ... " + reader(3), "Send Success: " + reader(3),
                              "Disconnected!", "DONE."}));
        QCOMPARE(rows(w.data.MainTable), QStringList{});
        QCOMPARE(rows(w.data.SuccessTable), (QStringList{reader(1), reader(3)}));
        QCOMPARE(rows(w.data.ErrorTable), QStringList{reader(2)});
        QCOMPARE(w.server.messages().size(), 2);
        QVERIFY(w.server.messages().first().data.contains("Subject: Hello Reader 01"));

        QCOMPARE(w.frontTab(), QStringLiteral("TabSheet4")); // stays in front
        QVERIFY(!w.child("AbortSendBtn2")->isVisible());
        QVERIFY(w.child("Button2")->isEnabled());
        QVERIFY(w.child("TabSheet1")->isEnabled());
        QVERIFY(w.child("TabSheet3")->isEnabled());
        QVERIFY(w.child("DBGrid1")->isEnabled());
        // After the run the bar says what was dealt with.
        QCOMPARE(w.child<QProgressBar>("ProgressBar1")->value(), 3);
        QCOMPARE(w.child<QProgressBar>("ProgressBar1")->text(), QStringLiteral("3 / 3"));
        QCOMPARE(w.child<QLabel>("Label1")->text(), QStringLiteral("0"));
        QCOMPARE(w.prompts.asked, QStringList{});
        QCOMPARE(w.child<QStatusBar>("StatusBar")->currentMessage(),
                 QStringLiteral("Sent: 2. To Error: 1. Still in All: 0."));
    }

    // A fast run reaches the screen a few dozen times a second, not once an address: the
    // progress bar on the Statistics tab is painted far fewer times than there are
    // addresses, and ends showing them all, with the counts right.
    void progressIsShownWithoutAPaintPerAddress()
    {
        constexpr int addresses = 2000;
        Window w(addresses);
        struct PaintCounter : QObject
        {
            int paints = 0;
            bool eventFilter(QObject *watched, QEvent *event) override
            {
                if (event->type() == QEvent::Paint)
                    ++paints;
                return QObject::eventFilter(watched, event);
            }
        } counter;
        auto *bar = w.child<QProgressBar>("ProgressBar1");
        bar->installEventFilter(&counter);
        QElapsedTimer clock;
        clock.start();
        w.click("Button2");
        QTRY_VERIFY_WITH_TIMEOUT(!w.running(), 120000);
        const qint64 ms = clock.elapsed();
        QCOMPARE(w.data.SuccessTable.AddressCount(), addresses);
        QCOMPARE(bar->text(), QStringLiteral("2000 / 2000"));
        QCOMPARE(w.child<QLabel>("Label1")->text(), QStringLiteral("0"));
        QVERIFY2(counter.paints >= 1, "the bar is on screen and painted");
        // At most about 30 updates a second, with room for the paints of the run's start,
        // its end and the tab change.
        QVERIFY2(counter.paints <= 10 + ms * 40 / 1000 && counter.paints < addresses / 4,
                 qPrintable(QStringLiteral("%1 paints in %2 ms").arg(counter.paints).arg(ms)));
    }

    // A run that cannot connect says so where the user is: a box with the reason from the
    // connection, and the outcome in the status bar, not only "DONE." in the log.
    void aRunThatCannotConnectSaysSo()
    {
        Window w(2);
        test::UnlistenedPort nobody;
        ServerSettings s = w.form->serverSettings();
        s.ServerPort = QString::number(nobody.port());
        w.form->setServerSettings(s);
        w.click("Button2");
        QTRY_VERIFY_WITH_TIMEOUT(!w.running(), 30000);
        QCOMPARE(w.prompts.asked.size(), 1);
        QVERIFY2(w.prompts.asked.first().startsWith(
                     "error: Sending stopped: could not connect: Connection refused\n\n"),
                 qPrintable(w.prompts.asked.first()));
        const QString summary =
            QStringLiteral("Nothing was sent. Sent: 0. To Error: 0. Still in All: 2.");
        QVERIFY(w.prompts.asked.first().endsWith(summary));
        QCOMPARE(w.child<QStatusBar>("StatusBar")->currentMessage(), summary);
    }

    // The log can be emptied while the run writes to it; the run goes on writing.
    void clearLogDuringARun()
    {
        Window w(2);
        QStringList atClear;
        w.duringFirstSend([&] {
            atClear = w.form->logLines();
            w.click("Button15");
            QVERIFY(w.form->logLines().isEmpty());
        });
        w.click("Button2");
        QTRY_VERIFY_WITH_TIMEOUT(!w.running(), 30000);
        QCOMPARE(atClear, (QStringList{connecting(w), "Connected Successfully!",
                                       "Sending to ... " + reader(1)}));
        QCOMPARE(w.form->logLines(),
                 (QStringList{"Send Success: " + reader(1), "Sending to ... " + reader(2),
                              "Send Success: " + reader(2), "Disconnected!", "DONE."}));
        QCOMPARE(w.data.SuccessTable.AddressCount(), 2);
    }

    // The send in flight ends and its address moves; the others stay in All.
    void stopButtonOnTheStatisticsTab()
    {
        Window w(3);
        w.duringFirstSend([&] { w.click("AbortSendBtn2"); });
        w.click("Button2");
        QTRY_VERIFY_WITH_TIMEOUT(!w.running(), 30000);
        QCOMPARE(w.form->logLines(), stoppedDuringTheFirst(w));
        QCOMPARE(rows(w.data.SuccessTable), QStringList{reader(1)});
        QCOMPARE(rows(w.data.MainTable), (QStringList{reader(2), reader(3)}));
    }

    // Ctrl+Return sends, Esc stops the run: the same run as with the buttons.
    void keyboardSendsAndStops()
    {
        Window w(3);
        w.form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w.form.get()));
        w.duringFirstSend([&] { QTest::keyClick(w.form.get(), Qt::Key_Escape); });
        QTest::keyClick(w.form.get(), Qt::Key_Return, Qt::ControlModifier);
        QVERIFY(w.running());
        // The focus went along to the log, not left on a control now out of sight.
        QCOMPARE(QApplication::focusWidget(), w.child("LogMemo"));
        QTRY_VERIFY_WITH_TIMEOUT(!w.running(), 30000);
        QCOMPARE(w.form->logLines(), stoppedDuringTheFirst(w));
        QCOMPARE(rows(w.data.MainTable), (QStringList{reader(2), reader(3)}));
    }

    // An error that ends the run reaches the standard error box once the window is back.
    void errorOfTheRunIsShown()
    {
        Window w(1);
        w.child<QLineEdit>("Edit5")->setText(QStringLiteral("25x"));
        w.click("Button2");
        QTRY_VERIFY_WITH_TIMEOUT(!w.running(), 30000);
        QCOMPARE(w.prompts.asked, QStringList{"error: '25x' is not a valid integer value."});
        QVERIFY(w.child("Button2")->isEnabled());
        QVERIFY(!w.form->logLines().contains("DONE."));
        QCOMPARE(w.data.MainTable.AddressCount(), 1);
    }

    // The error box of a run comes once the run is over: a box held open must not keep the
    // run's end, and whoever waits for its finished(), waiting.
    void errorBoxComesAfterTheRunHasEnded()
    {
        Window w(1);
        w.child<QLineEdit>("Edit5")->setText(QStringLiteral("25x"));
        auto *run = w.form->findChild<SendRun *>();
        QVERIFY(run);
        QSignalSpy finished(run, &SendRun::finished);
        QStringList atTheBox;
        w.prompts.whenError = [&] {
            atTheBox << (run->isActive() ? "run active" : "run ended");
        };
        w.click("Button2");
        QVERIFY(finished.wait(30000));
        QCOMPARE(w.prompts.asked, QStringList{"error: '25x' is not a valid integer value."});
        QCOMPARE(atTheBox, QStringList{"run ended"});
    }

    // A Send Test waiting on a server that never answers: closing the window cuts the test
    // off and closes once it has ended; a window destroyed under the test leaves nothing
    // behind for the server's late answer to reach (the test's connection outlives the
    // window).
    void sendTestAgainstASilentServer_data()
    {
        QTest::addColumn<bool>("destroy");
        QTest::newRow("window closed") << false;
        QTest::newRow("window destroyed, then the server hangs up") << true;
    }
    void sendTestAgainstASilentServer()
    {
        QFETCH(bool, destroy);
        test::MainWindowFixture w;
        // Far beyond the test's own wait: only the close can end the test in time.
        w.data.connections.setTimeouts(SmtpTimeouts::all(std::chrono::minutes(10)));
        w.build();
        auto server = std::make_unique<test::ScriptedSmtpServer>(
            QStringList{"S: 220 silent.example.org", "C: EHLO *"});
        ServerSettings s;
        s.Server = QStringLiteral("127.0.0.1");
        s.ServerPort = QString::number(server->port());
        s.Email = QStringLiteral("sender@example.org");
        w.form->setServerSettings(s);
        w.form->show();
        w.prompts.answerText(QStringLiteral("someone@example.org"));
        w.click("btnSendTest");
        QTRY_VERIFY_WITH_TIMEOUT(server->isDone(), 30000); // EHLO came; no answer will
        QVERIFY(w.data.testConnection.isSending());

        if (destroy) {
            w.form.reset();
            server.reset();
            QTRY_VERIFY_WITH_TIMEOUT(!w.data.testConnection.isSending(), 30000);
            return;
        }
        QVERIFY(!w.form->close());
        QVERIFY(w.form->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(!w.form->isVisible(), 30000);
        QVERIFY(!w.data.testConnection.isSending());
        QCOMPARE(w.form->logLines().constFirst(),
                 QStringLiteral("Test message to someone@example.org (no list is changed)"));
        QCOMPARE(w.form->logLines().constLast(),
                 QStringLiteral("Test message not sent: stopped before the server answered"));
        QCOMPARE(w.prompts.asked.size(), 1); // the address asked for, nothing on close
    }

    // Closing during a run stops it first; the window closes when the run has ended.
    void closeWaitsForTheRun()
    {
        Window w(3);
        bool closedAtOnce = true;
        w.duringFirstSend([&] {
            closedAtOnce = w.form->close();
            QVERIFY(w.form->isVisible());
        });
        w.click("Button2");
        QTRY_VERIFY_WITH_TIMEOUT(!w.form->isVisible(), 30000);
        QVERIFY(!closedAtOnce);
        QVERIFY(!w.running());
        QCOMPARE(w.form->logLines().mid(3),
                 (QStringList{"Send Success: " + reader(1), "Aborted!", "Disconnected!",
                              "DONE."}));
        QCOMPARE(rows(w.data.MainTable), (QStringList{reader(2), reader(3)}));
        QCOMPARE(w.prompts.asked, QStringList{}); // no question on close
    }
};

QTEST_MAIN(TestMainWindowSendRun)
#include "tst_MainWindowSendRun.moc"
