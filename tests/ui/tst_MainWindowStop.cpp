// The window against a server that stops answering, and killed in the middle of a run:
// Stop and close end a send that waits on a silent server within seconds, a second close
// at once, and a window killed during a run finds its lists as the run left them at the
// next start.
#include "delivery/JournalReplay.h"
#include "delivery/SendRun.h"
#include "delivery/ServerSettings.h"
#include "draft/MessageDraft.h"
#include "recipients/DatabaseFile.h"
#include "shell/AppState.h"
#include "shell/SettingsFile.h"
#include "shell/TDataModule1.h"
#include "support/ListRows.h"
#include "support/ScriptedPrompts.h"
#include "support/ScriptedSmtpServer.h"
#include "support/SmtpSinkServer.h"
#include "ui/TMainForm.h"

#include <QtTest>
#include <QtWidgets>

#include <csignal>

using namespace pelicast;
using pelicast::test::rows;

namespace {

// The argument that main checks to run sendInFolder in place of the tests; the kill test starts
// this same program with it and a folder, so argc is 3 in the child.
const char ChildFlag[] = "--send-in-folder";

// The script opens with the greeting and the EHLO exchange and then plays the given steps; the
// steps end the script, so past them the server has nothing more to say.
QStringList silentAfter(const QStringList &steps)
{
    return QStringList{"S: 220 fake.test ESMTP", "C: EHLO *", "S: 250 fake.test"} + steps;
}

ServerSettings localServer(quint16 port)
{
    ServerSettings s;
    s.Server = QStringLiteral("127.0.0.1");
    s.ServerPort = QString::number(port);
    s.Email = QStringLiteral("me@example.org");
    return s;
}

// The window of the program on a folder, Send pressed as soon as it shows: run by the
// test in a process of its own, for the test to kill.
int sendInFolder(int argc, char **argv)
{
    QApplication app(argc, argv);
    TDataModule1 data;
    data.openAll();
    test::ScriptedPrompts prompts;
    TMainForm form(data, &prompts);
    // argv[2] is the folder that the test wrote the All list and settings into; startUp reads them
    // before Send is pressed.
    AppState state(data, data.Log, prompts, QString::fromLocal8Bit(argv[2]));
    form.startUp(state);
    form.show();
    // A zero-delay timer clicks Send once app.exec() is running, after the window has shown.
    QTimer::singleShot(0, &form, [&] { form.findChild<QPushButton *>("Button2")->click(); });
    return app.exec();
}

} // namespace

class TestMainWindowStop : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void stopAgainstASilentServer_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QStringList>("script");
        QTest::addColumn<QString>("stopLine");
        QTest::addColumn<QStringList>("all");
        QTest::addColumn<QStringList>("error");
        // The longest time the window may stay busy after the first Stop or close.
        QTest::addColumn<int>("withinMs");
        // How long the run waits for the silent server after the first Stop or close: short,
        // for the rows that end when it runs out; ten minutes for the one that must not wait.
        QTest::addColumn<int>("graceMs");
        const QStringList beforeTheMessage{"C: RSET", "S: 250 OK",
                                           "C: MAIL FROM:<me@example.org>"};
        // The silence falls after the message text and before the server's final reply, so the
        // message may have been taken; the address goes to Error with handedOverReason().
        const QStringList afterTheMessage = beforeTheMessage + QStringList{
            "S: 250 OK", "C: RCPT TO:<a@example.org>", "S: 250 OK", "C: DATA", "S: 354 go",
            "C: <message>"};
        const QString handed = "Send stopped: a@example.org moved to Error: " + handedOverReason();
        QTest::newRow("Stop, silent before the message")
            << "stop" << silentAfter(beforeTheMessage)
            << "Send stopped: a@example.org stays in All"
            << QStringList{"a@example.org", "b@example.org"} << QStringList() << 15000 << 300;
        QTest::newRow("Stop, silent after the message")
            << "stop" << silentAfter(afterTheMessage) << handed
            << QStringList{"b@example.org"} << QStringList{"a@example.org"} << 15000 << 300;
        QTest::newRow("close") << "close" << silentAfter(afterTheMessage) << handed
                               << QStringList{"b@example.org"} << QStringList{"a@example.org"}
                               << 15000 << 300;
        // withinMs of 3000 against a graceMs of 600000: the run can end in time only if the second
        // close ends the wait, not if the grace runs out.
        QTest::newRow("second close") << "close twice" << silentAfter(afterTheMessage) << handed
                                      << QStringList{"b@example.org"}
                                      << QStringList{"a@example.org"} << 3000 << 600000;
    }
    void stopAgainstASilentServer()
    {
        QFETCH(QString, how);
        QFETCH(QStringList, script);
        QFETCH(QString, stopLine);
        QFETCH(int, withinMs);
        QFETCH(int, graceMs);
        test::ScriptedSmtpServer server(script);
        TDataModule1 data;
        data.openAll();
        data.MainTable.AppendAddress("a@example.org");
        data.MainTable.AppendAddress("b@example.org");
        test::ScriptedPrompts prompts;
        TMainForm form(data, &prompts);
        form.setServerSettings(localServer(server.port()));
        // The form owns the SendRun; the test reaches it to shorten or lengthen its grace.
        auto *run = form.findChild<SendRun *>();
        QVERIFY(run);
        run->setStopGrace(std::chrono::milliseconds(graceMs));
        form.show();
        form.findChild<QPushButton *>("Button2")->click();
        // The server must have played its whole script first, so Stop or close lands while the run
        // waits on the silence.
        QTRY_VERIFY(server.isDone());

        QElapsedTimer clock;
        clock.start();
        if (how == u"stop") {
            form.findChild<QPushButton *>("AbortSendBtn1")->click();
        } else {
            // close() returns false while the run is busy, and the status bar shows closingText().
            QVERIFY(!form.close());
            QCOMPARE(form.statusBar()->currentMessage(), TMainForm::closingText());
            if (how == u"close twice")
                QVERIFY(!form.close());
        }
        QTRY_VERIFY_WITH_TIMEOUT(!form.isBusy(), withinMs);
        // The QTRY above allows up to withinMs, so this check also gives the real elapsed time
        // when it fails.
        QVERIFY2(clock.elapsed() < withinMs, qPrintable(QString::number(clock.elapsed())));
        const QStringList log = form.logLines();
        // The two log lines that start at the first "Send stopped" line: the row's stop line, then
        // "Aborted!".
        QCOMPARE(log.mid(log.indexOf(QRegularExpression("Send stopped: .*")), 2),
                 (QStringList{stopLine, "Aborted!"}));
        QTEST(rows(data.MainTable), "all");
        QTEST(rows(data.ErrorTable), "error");
        if (how != u"stop")
            QTRY_VERIFY(!form.isVisible()); // closed once the run had ended
    }

    // A window killed during a run: the next start puts every address where the run had
    // put it.
    void killedWindowIsReplayedAtTheNextStart()
    {
        QTemporaryDir dir;
        test::SmtpSinkServer server;
        server.setReplyDelay(2);
        QStringList all;
        for (int i = 1; i <= 200; ++i)
            all << QStringLiteral("r%1@example.org").arg(i, 3, 10, QLatin1Char('0'));
        {
            RecipientList list(QStringLiteral("MainTableIndex"));
            list.OpenList();
            for (const QString &a : all)
                list.AppendAddress(a);
            SaveDatabaseFile(list, dir.filePath(AppState::AllFile));
            MessageDraft draft;
            draft.Subject = QStringLiteral("Hello");
            SaveSettings(dir.filePath(settingsFileName()), draft, localServer(server.port()));
        }
        QProcess window;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // With the offscreen platform the child's window needs no display.
        env.insert("QT_QPA_PLATFORM", "offscreen");
        window.setProcessEnvironment(env);
        // Starts this program again; main sees ChildFlag and runs sendInFolder on the folder.
        window.start(QCoreApplication::applicationFilePath(), {ChildFlag, dir.path()});
        QVERIFY(window.waitForStarted());
        // The loop ends at the 40th message or after 30 seconds, whichever comes first; the count
        // check that follows fails in the second case.
        QEventLoop loop;
        connect(&server, &test::SmtpSinkServer::messageReceived, &loop, [&] {
            if (server.messages().size() == 40)
                loop.quit();
        });
        QTimer::singleShot(30000, &loop, &QEventLoop::quit);
        loop.exec();
        QCOMPARE(server.messages().size(), 40);
        // kill gives the child no chance to finish or tidy its files; whatever it had written by
        // then is what the next start must replay.
        window.kill();
        QVERIFY(window.waitForFinished());

        // Each message's first recipient, as UTF-8, is the address it was sent to.
        QSet<QString> mailed;
        for (const auto &message : server.messages())
            mailed.insert(QString::fromUtf8(message.to.value(0)));
        TDataModule1 data;
        data.openAll();
        test::ScriptedPrompts prompts;
        QStringList log;
        data.Log.setSink([&](const QString &line) { log << line; });
        AppState state(data, data.Log, prompts, dir.path());
        MessageDraft draft;
        ServerSettings settings;
        // A fresh data module on the same folder: startUp has to put each address back from the
        // files the killed run left.
        state.startUp(draft, settings);
        QCOMPARE(prompts.asked, QStringList());
        // After start-up no journal file is left in the folder.
        QVERIFY(!QFileInfo::exists(dir.filePath("db.journal")));
        const QStringList success = rows(data.SuccessTable);
        const QStringList error = rows(data.ErrorTable);
        // With the count, the checks below show that no address is lost or counted twice across
        // the three lists.
        QCOMPARE(rows(data.MainTable).size() + success.size() + error.size(), all.size());
        for (const QString &address : success)
            QVERIFY2(mailed.contains(address), qPrintable(address));
        // An address left in All would get a second copy at the next Send.
        for (const QString &address : rows(data.MainTable))
            QVERIFY2(!mailed.contains(address), qPrintable(address + " would be mailed again"));
        for (const QString &address : error)
            QVERIFY(log.contains("Moved to Error: " + address + ": " + handedOverReason()));
        // 40 messages reached the server; at least 39 of their addresses must be in Success, and
        // any others among them must be in Error with the handed-over reason.
        QVERIFY(success.size() >= 39);
    }
};

int main(int argc, char **argv)
{
    if (argc == 3 && qstrcmp(argv[1], ChildFlag) == 0)
        return sendInFolder(argc, argv);
    // Built only in test mode; the child builds its own in sendInFolder.
    QApplication app(argc, argv);
    TestMainWindowStop test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_MainWindowStop.moc"
