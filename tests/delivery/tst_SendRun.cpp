#include "delivery/ActivityLog.h"
#include "delivery/DailyLimit.h"
#include "delivery/SentLog.h"
#include "delivery/SmtpConnectionPool.h"
#include "delivery/SendRun.h"
#include "delivery/ServerSettings.h"
#include "draft/MessageDraft.h"
#include "recipients/ListReasons.h"
#include "recipients/RecipientLists.h"
#include "support/ListRows.h"
#include "support/NumberedRecipients.h"
#include "support/RecordingRunObserver.h"
#include "support/ScriptedSmtpServer.h"
#include "support/SmtpSinkServer.h"

#include <QSignalSpy>
#include <QtTest>

using namespace pelicast;
using pelicast::test::bare;
using pelicast::test::recipient;
using pelicast::test::recipients;
using pelicast::test::rows;
using pelicast::test::RecordingRunObserver;
using pelicast::test::ScriptedSmtpServer;
using pelicast::test::SmtpSinkServer;

namespace {

// The log in short, one token per line: "C" Connecting..., "+" Connected Successfully!,
// "sN" Sending to ... (recipient N), "okN" Send Success, "failN" Send Fail,
// "D" Disconnected!, "X" Can't connect to, "F" Connection failed: (why),
// "retryN" Will retry later, "stopped" Stopped: (a limit or the sender refused),
// "L" Login refused by the server,
// "stop" Stopping..., "A" Aborted!, "done" DONE.
QString shortLog(const QStringList &log)
{
    static const QRegularExpression number(QStringLiteral("<r(\\d+)@"));
    QStringList out;
    for (const QString &line : log) {
        const QString n = QString::number(number.match(line).captured(1).toInt());
        if (line.startsWith("Connecting..."))
            out << "C";
        else if (line == "Connected Successfully!")
            out << "+";
        else if (line.startsWith("Sending to ... "))
            out << "s" + n;
        else if (line.startsWith("Send Success: "))
            out << "ok" + n;
        else if (line.startsWith("Send Fail: "))
            out << "fail" + n;
        else if (line == "Disconnected!")
            out << "D";
        else if (line.startsWith("Can't connect to: "))
            out << "X";
        else if (line.startsWith("Connection failed: "))
            out << "F";
        else if (line.startsWith("Will retry later: "))
            out << "retry" + n;
        else if (line.startsWith("Stopped: "))
            out << "stopped";
        else if (line.startsWith("Login refused by the server: "))
            out << "L";
        else if (line == "Stopping...")
            out << "stop";
        else if (line == "Aborted!")
            out << "A";
        else if (line == "DONE.")
            out << "done";
        else
            out << "?" + line;
    }
    return out.join(u' ');
}

// "sN okN" for every recipient from..to: accepted sends on an open connection.
QString accepted(int from, int to)
{
    QStringList out;
    for (int n = from; n <= to; ++n)
        out << QStringLiteral("s%1 ok%1").arg(n);
    return out.join(u' ');
}

// One connection of a scripted server that accepts the messages to recipients from..to.
QStringList acceptingConnection(int from, int to)
{
    QStringList script{"S: 220 scripted ESMTP", "C: EHLO *", "S: 250 scripted"};
    for (int n = from; n <= to; ++n) {
        script << "C: RSET" << "S: 250 OK" << "C: MAIL FROM:<sender@example.org>"
               << "S: 250 OK" << "C: RCPT TO:<" + bare(n) + ">" << "S: 250 OK" << "C: DATA"
               << "S: 354 go ahead" << "C: <message>" << "S: 250 queued";
    }
    return script << "C: QUIT" << "closed";
}

// Everything a run touches, wired as the program wires it, with the window recorded.
struct RunFixture
{
    ActivityLog log;
    RecipientLists lists;
    RecordingRunObserver view;
    SmtpConnectionPool pool{log};
    SendRun run{pool, lists, log};
    MessageDraft draft;
    ServerSettings settings;
    bool completed = false; // what the last finished() said
    QString detail;         // and its detail

    RunFixture()
    {
        log.setSink([this](const QString &line) { view.logLine(line); });
        view.observe(run);
        lists.openAll();
        pool.setTimeouts(SmtpTimeouts::all(std::chrono::seconds(10)));
        draft.Subject = QStringLiteral("Hello %NAME%");
        draft.Body = QStringList{QStringLiteral("Dear %NAME%,"), QStringLiteral("news.")};
        draft.HTML = false;
        settings.Server = QStringLiteral("127.0.0.1");
        settings.Email = QStringLiteral("sender@example.org");
    }

    void useServer(quint16 port) { settings.ServerPort = QString::number(port); }

    void fillAll(const QStringList &addresses)
    {
        for (const QString &a : addresses)
            lists.MainTable.AppendAddress(a);
    }

    // One press of Send, up to finished(). The run must return from start() at once
    // and signal only from the event loop.
    bool press()
    {
        QSignalSpy finished(&run, &SendRun::finished);
        view.events.clear();
        run.start(draft, settings);
        if (!run.isActive() || finished.count() != 0)
            return false;
        if (!finished.wait(30000))
            return false;
        completed = finished.first().at(0).value<SendRun::Ending>() != SendRun::Ending::Error;
        detail = finished.first().at(1).toString();
        return finished.count() == 1 && !run.isActive();
    }
};

const QStringList lockDown = {
    "statistics tab",    "stop buttons shown", "message tab off",
    "grids off",         "list-tab handler detached", "list commands locked",
    "settings tab off",  "send off",
};

const QStringList restore = {
    "send on",           "stop buttons hidden",       "message tab on", "grids on",
    "list-tab handler attached", "PageControl2Change", "settings tab on",
};

} // namespace

class TestSendRun : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The whole order of what the window sees when nothing is sent: the lock-down, the
    // preparation's progress, the end of the loop, the restore and the closing line. A
    // port that is not an integer fails in the preparation, before the loop was prepared:
    // no progress at all, the error after the restore, and no "DONE.".
    void windowOrderWithoutSends_data()
    {
        QTest::addColumn<QString>("port");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("empty All")
            << "25"
            << lockDown + QStringList{"progress max 0", "progress 0", "progress 0"} + restore
                   + QStringList{"log: DONE."};
        QTest::newRow("port not an integer")
            << "25x" << lockDown + restore + QStringList{"error: '25x' is not a valid integer value"};
        QTest::newRow("empty port")
            << "" << lockDown + restore + QStringList{"error: '' is not a valid integer value"};
    }
    void windowOrderWithoutSends()
    {
        QFETCH(QString, port);
        QFETCH(QStringList, expected);
        RunFixture f;
        f.settings.ServerPort = port;
        QVERIFY(f.press());
        QCOMPARE(f.view.events, expected);
    }

    // A security setting that names no security must not be taken for a plain connection:
    // the run ends in its preparation, before any connection, and says which value it met.
    void unknownSecurityStopsTheRunBeforeConnecting_data()
    {
        QTest::addColumn<QString>("security");
        for (const char *value : {"3", "-1", "STARTTLS", "tls", "", "1.0", "0x1", "99999999999"})
            QTest::newRow(*value ? value : "empty") << value;
    }
    void unknownSecurityStopsTheRunBeforeConnecting()
    {
        QFETCH(QString, security);
        SmtpSinkServer sink;
        RunFixture f;
        f.useServer(sink.port());
        f.settings.ServerSecurity = security;
        f.settings.ServerAuthComboIndex = 1;
        f.settings.ServerPWD = QStringLiteral("secret");
        f.fillAll({recipient(1)});
        QVERIFY(f.press());
        QCOMPARE(f.view.events,
                 lockDown + restore
                     + QStringList{"error: Unknown connection security '" + security
                                   + "': the setting ServerSecurity must be 0 (none), "
                                     "1 (STARTTLS) or 2 (SSL/TLS)"});
        QCOMPARE(rows(f.lists.MainTable), QStringList{recipient(1)});
        QCOMPARE(sink.connectionCount(), 0);
    }

    // A second press while a run is active starts nothing; the first run still ends once.
    void secondPressDuringARunIsIgnored()
    {
        RunFixture f;
        QSignalSpy finished(&f.run, &SendRun::finished);
        f.run.start(f.draft, f.settings);
        f.run.start(f.draft, f.settings);
        QVERIFY(finished.wait(5000));
        QCOMPARE(f.view.events.count("statistics tab"), 1);
        QCOMPARE(f.view.log(), QStringList{"DONE."});
        // A later press queues its steps behind anything the ignored press could have set
        // going: once it has ended on its own, a second end of the first run would have shown.
        QVERIFY(f.press());
        QCOMPARE(finished.count(), 2);
        QCOMPARE(f.view.events.count("statistics tab"), 1);
        QCOMPARE(f.view.log(), QStringList{"DONE."});
    }

    // A stop request outlives runs that find All empty and ends the first one that finds
    // an address, before its first send; that run clears it.
    void pendingStopEndsTheNextRunWithAnAddress()
    {
        RunFixture f;
        f.run.requestStop();
        QCOMPARE(f.view.log(), QStringList{"Stopping..."});
        QVERIFY(f.run.StopRequested());

        QVERIFY(f.press()); // All empty: nothing to stop
        QCOMPARE(f.view.log(), QStringList{"DONE."});
        QVERIFY(f.run.StopRequested());

        f.fillAll({"a@example.org", "b@example.org"});
        f.settings.ServerPort = QStringLiteral("1"); // would fail, were a send tried
        QVERIFY(f.press());
        QCOMPARE(f.view.log(), (QStringList{"Aborted!", "DONE."}));
        QVERIFY(!f.run.StopRequested());
        QCOMPARE(rows(f.lists.MainTable), (QStringList{"a@example.org", "b@example.org"}));
        QCOMPARE(f.view.eventsStartingWith("progress"),
                 (QStringList{"progress max 2", "progress 0", "progress 0"}));
    }

    // Runs against a server that accepts what it is not told to refuse. The short log
    // shows where each connection opens and closes; the lists, the progress and the count
    // must follow the addresses dealt with.
    void runs_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QList<int>>("refused");      // RCPT refused for these recipients
        QTest::addColumn<bool>("loginRefused");
        QTest::addColumn<int>("stopAt");              // Stop while this recipient is sent
        QTest::addColumn<bool>("stopByClose");        // the window's close, not the button
        QTest::addColumn<QString>("expectedLog");
        QTest::addColumn<int>("leftFrom");            // first recipient left in All, 0: none
        QTest::addColumn<int>("connections");

        QTest::newRow("25 accepted: closes after the 10th, the 20th and at the end")
            << 25 << QList<int>{} << false << 0 << false
            << "C + " + accepted(1, 10) + " D C + " + accepted(11, 20) + " D C + "
                   + accepted(21, 25) + " D done"
            << 0 << 3;
        QTest::newRow("failure at the 5th of 25: the periodic closes keep their count")
            << 25 << QList<int>{5} << false << 0 << false
            << "C + " + accepted(1, 4) + " s5 fail5 D C + " + accepted(6, 10) + " D C + "
                   + accepted(11, 20) + " D C + " + accepted(21, 25) + " D done"
            << 0 << 4;
        QTest::newRow("login refused: one attempt, the run ends, every address stays in All")
            << 12 << QList<int>{} << true << 0 << false << "C + s1 L D done" << 1 << 1;
        QTest::newRow("Stop during a send: that send finishes")
            << 5 << QList<int>{} << false << 3 << false
            << "C + " + accepted(1, 2) + " s3 stop ok3 A D done" << 4 << 1;
        QTest::newRow("close of the window during a send")
            << 5 << QList<int>{} << false << 3 << true
            << "C + " + accepted(1, 2) + " s3 ok3 A D done" << 4 << 1;
    }
    void runs()
    {
        QFETCH(int, count);
        QFETCH(QList<int>, refused);
        QFETCH(bool, loginRefused);
        QFETCH(int, stopAt);
        QFETCH(bool, stopByClose);
        QFETCH(QString, expectedLog);
        QFETCH(int, leftFrom);
        QFETCH(int, connections);

        SmtpSinkServer sink;
        for (int n : refused)
            sink.refuseRecipient(bare(n).toUtf8());
        RunFixture f;
        if (loginRefused) {
            sink.requireLogin("user", "right");
            f.settings.ServerAuthComboIndex = 1;
            f.settings.ServerLogin = "user";
            f.settings.ServerPWD = "wrong";
        }
        if (stopAt > 0) {
            QObject::connect(&sink, &SmtpSinkServer::messageReceived, &f.run, [&] {
                if (sink.messages().size() == stopAt)
                    stopByClose ? f.run.requestStopQuietly() : f.run.requestStop();
            });
        }
        f.useServer(sink.port());
        f.fillAll(recipients(1, count));

        QVERIFY(f.press());
        QCOMPARE(shortLog(f.view.log()), expectedLog);

        const int dealtWith = leftFrom ? leftFrom - 1 : count;
        QStringList failed;
        for (int n : refused)
            failed << recipient(n);
        QStringList succeeded;
        for (const QString &r : recipients(1, dealtWith))
            if (!failed.contains(r))
                succeeded << r;
        QCOMPARE(rows(f.lists.ErrorTable), failed);
        QCOMPARE(rows(f.lists.SuccessTable), succeeded);
        QCOMPARE(rows(f.lists.MainTable), leftFrom ? recipients(leftFrom, count) : QStringList{});
        QVERIFY(!f.run.StopRequested());
        QVERIFY(f.completed);
        QCOMPARE(f.run.ending(), loginRefused ? SendRun::Ending::Unavailable
                                 : stopAt     ? SendRun::Ending::Stopped
                                              : SendRun::Ending::Done);
        if (loginRefused)
            QCOMPARE(f.run.unavailableReason().toString(), "535 5.7.8 Bad credentials");

        QStringList progress{QStringLiteral("progress max %1").arg(count), "progress 0"};
        for (int n = 1; n <= dealtWith; ++n)
            progress << QStringLiteral("progress %1").arg(n);
        QCOMPARE(f.view.eventsStartingWith("progress"), progress << "progress 0");
        QCOMPARE(f.view.events.count("count"), dealtWith);

        QCOMPARE(sink.messages().size(), succeeded.size());
        QCOMPARE(sink.connectionCount(), connections);
        QVERIFY(!f.pool.hasOpenConnection());
        QTRY_COMPARE(sink.openConnections(), 0);
    }

    // The whole order of one accepted address, log lines and window together, and what
    // went over the wire: the run's closing QUIT included.
    void oneAcceptedAddress()
    {
        SmtpSinkServer sink;
        RunFixture f;
        f.useServer(sink.port());
        f.fillAll({recipient(1)});
        QVERIFY(f.press());

        const QString port = sink.portText();
        const QStringList expected =
            lockDown
            + QStringList{"progress max 1", "progress 0", "log: Connecting...127.0.0.1:" + port,
                          "log: Connected Successfully!",
                          "log: Sending to ... Reader 01 <r01@example.org>",
                          "log: Send Success: Reader 01 <r01@example.org>", "count", "progress 1",
                          "progress 0", "log: Disconnected!"}
            + restore + QStringList{"log: DONE."};
        QCOMPARE(f.view.events, expected);
        QCOMPARE(rows(f.lists.SuccessTable), QStringList{recipient(1)});
        QVERIFY(rows(f.lists.MainTable).isEmpty());
        QTRY_COMPARE(sink.quitCount(), 1);
        QStringList commands = sink.commands();
        QVERIFY(!commands.isEmpty() && commands.first().startsWith("1 EHLO "));
        commands.removeFirst();
        QCOMPARE(commands, (QStringList{"1 RSET", "1 MAIL FROM:<sender@example.org>",
                                        "1 RCPT TO:<r01@example.org>", "1 DATA", "1 QUIT"}));
    }

    // A Stop while the last address is sent finds no further address: the run ends
    // normally and the request waits, through a run with All empty, for the next run that
    // has an address, which ends before its first send.
    void stopDuringTheLastSendStaysPending()
    {
        SmtpSinkServer sink;
        RunFixture f;
        QObject::connect(&sink, &SmtpSinkServer::messageReceived, &f.run, [&] {
            if (sink.messages().size() == 3)
                f.run.requestStop();
        });
        f.useServer(sink.port());
        f.fillAll(recipients(1, 3));
        QVERIFY(f.press());
        QCOMPARE(shortLog(f.view.log()), "C + " + accepted(1, 2) + " s3 stop ok3 D done");
        QVERIFY(f.run.StopRequested());

        QVERIFY(f.press());
        QCOMPARE(shortLog(f.view.log()), QString("done"));
        QVERIFY(f.run.StopRequested());

        f.fillAll(recipients(4, 5));
        QVERIFY(f.press());
        QCOMPARE(shortLog(f.view.log()), QString("A done"));
        QVERIFY(!f.run.StopRequested());
        QCOMPARE(rows(f.lists.MainTable), recipients(4, 5));
        QCOMPARE(sink.connectionCount(), 1);
    }

    // No connection for the 11th address: the run ends with it and the rest in All, in
    // their order, and the next press of Send begins with the 11th.
    void connectionFailureAtTheEleventh()
    {
        ScriptedSmtpServer scripted(acceptingConnection(1, 10)
                                    << "S: 421 4.3.2 Too busy, try later" << "C: QUIT"
                                    << "closed");
        RunFixture f;
        f.useServer(scripted.port());
        f.fillAll(recipients(1, 15));
        QVERIFY(f.press());
        QTRY_VERIFY2(scripted.isDone() || !scripted.failure().isEmpty(), qPrintable(scripted.position()));
        QVERIFY2(scripted.succeeded(), qPrintable(scripted.failure()));
        QCOMPARE(shortLog(f.view.log()), "C + " + accepted(1, 10) + " D C + D X F done");
        QCOMPARE(rows(f.lists.SuccessTable), recipients(1, 10));
        QCOMPARE(rows(f.lists.MainTable), recipients(11, 15));
        QCOMPARE(f.view.eventsStartingWith("progress").constLast(), QString("progress 0"));
        QVERIFY(f.completed);
        QCOMPARE(f.run.ending(), SendRun::Ending::Unavailable);
        QCOMPARE(f.run.unavailableReason().replyCode, 421);
        QCOMPARE(f.detail, f.run.unavailableReason().toString());
        QVERIFY(f.detail.startsWith("421 "));
        QVERIFY(!f.run.unavailableReason().permanent);

        SmtpSinkServer sink;
        f.useServer(sink.port());
        QVERIFY(f.press());
        QCOMPARE(shortLog(f.view.log()), "C + " + accepted(11, 15) + " D done");
        QCOMPARE(sink.messages().first().to, QList<QByteArray>{bare(11).toUtf8()});
    }

    // The wire of a refused login: one AUTH, then QUIT, and no second connection (the
    // scripted server takes one conversation only). Every address waits in All.
    void refusedLoginIsTriedOnce()
    {
        const QString user = QString::fromLatin1(QByteArray("user").toBase64());
        const QString password = QString::fromLatin1(QByteArray("wrong").toBase64());
        ScriptedSmtpServer scripted({"S: 220 scripted ESMTP", "C: EHLO *", "S: 250-scripted",
                                     "S: 250 AUTH LOGIN", "C: RSET", "S: 250 OK",
                                     "C: AUTH LOGIN", "S: 334 VXNlcm5hbWU6", "C: " + user,
                                     "S: 334 UGFzc3dvcmQ6", "C: " + password,
                                     "S: 535 5.7.8 Bad credentials", "C: QUIT", "closed"});
        RunFixture f;
        f.useServer(scripted.port());
        f.settings.ServerAuthComboIndex = 1;
        f.settings.ServerLogin = "user";
        f.settings.ServerPWD = "wrong";
        f.fillAll(recipients(1, 3));
        QVERIFY(f.press());
        QTRY_VERIFY2(scripted.isDone() || !scripted.failure().isEmpty(), qPrintable(scripted.position()));
        QVERIFY2(scripted.succeeded(), qPrintable(scripted.failure()));
        QCOMPARE(scripted.connectionCount(), 1);
        QCOMPARE(f.view.log(), (QStringList{"Connecting...127.0.0.1:" + f.settings.ServerPort,
                                            "Connected Successfully!",
                                            "Sending to ... " + recipient(1),
                                            "Login refused by the server: 535 5.7.8 Bad credentials",
                                            "Disconnected!", "DONE."}));
        QCOMPARE(rows(f.lists.MainTable), recipients(1, 3));
        QVERIFY(rows(f.lists.ErrorTable).isEmpty());
        QVERIFY(f.completed);
        QCOMPARE(f.run.ending(), SendRun::Ending::Unavailable);
    }

    // ServerMessagesPerConnection: a connection is closed after so many messages and the
    // next goes on a new one; 0 keeps one connection for the whole run.
    void messagesPerConnection_data()
    {
        QTest::addColumn<int>("perConnection");
        QTest::addColumn<int>("connections");
        QTest::newRow("3: seven messages on three connections") << 3 << 3;
        QTest::newRow("the default, 10: one") << 10 << 1;
        QTest::newRow("0: never closed") << 0 << 1;
    }
    void messagesPerConnection()
    {
        QFETCH(int, perConnection);
        QFETCH(int, connections);
        SmtpSinkServer sink;
        RunFixture f;
        f.useServer(sink.port());
        f.settings.ServerMessagesPerConnection = perConnection;
        f.fillAll(recipients(1, 7));
        QVERIFY(f.press());
        QCOMPARE(f.lists.SuccessTable.AddressCount(), 7);
        QCOMPARE(sink.connectionCount(), connections);
    }

    // A refusal that concerns the sender is not the recipient's: three in a row stop the
    // run with every address still in All (those refused wait for a retry that the end of
    // the run cancels), instead of sending each to Error. A recipient's own refusal goes to
    // Error as ever, and the run goes through.
    void senderRefusalsStopTheRun_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("stops");
        QTest::newRow("550 5.7.1 relaying denied") << QByteArray("550 5.7.1 Relaying denied")
                                                   << true;
        QTest::newRow("451 4.7.0 rate limit") << QByteArray("451 4.7.0 Rate limit exceeded")
                                              << true;
        QTest::newRow("554 5.2.0 quota")
            << QByteArray("554 5.2.0 STOREDRV.Submission.Exception:SubmissionQuotaExceededException")
            << true;
        QTest::newRow("550 5.1.1 no such user: the recipient's")
            << QByteArray("550 5.1.1 No such user") << false;
    }
    void senderRefusalsStopTheRun()
    {
        QFETCH(QByteArray, reply);
        QFETCH(bool, stops);
        SmtpSinkServer sink;
        for (int n = 1; n <= 5; ++n)
            sink.refuseRecipient(bare(n).toUtf8(), reply);
        RunFixture f;
        f.useServer(sink.port());
        f.run.setRetryWaits({std::chrono::milliseconds(60000)});
        f.fillAll(recipients(1, 5));
        QVERIFY(f.press());
        if (!stops) {
            QCOMPARE(rows(f.lists.ErrorTable), recipients(1, 5));
            QCOMPARE(f.run.ending(), SendRun::Ending::Done);
            return;
        }
        QCOMPARE(rows(f.lists.MainTable), recipients(1, 5));
        QVERIFY(rows(f.lists.ErrorTable).isEmpty());
        QCOMPARE(f.run.ending(), SendRun::Ending::Unavailable);
        QCOMPARE(sink.commands().filter(QRegularExpression("^\\d+ RCPT TO:")).size(), 3);
        const QString why = "3 refusals in a row concern the sender, not the recipients: "
                            + QString::fromLatin1(reply);
        QCOMPARE(f.detail, why);
        QVERIFY(f.view.log().contains("Stopped: " + why + "; the rest stays in All"));
        QCOMPARE(shortLog(f.view.log()).count("fail"), 0);
    }

    // ServerMessagesPerDay over a rolling 24 hours, across runs: the sent log's messages
    // count, those older than a day do not, and the run stops once the day is full, the
    // rest in All, saying when it can go on. An hour later the oldest have left the day.
    void dailyLimit()
    {
        QTemporaryDir dir;
        qint64 now = QDateTime(QDate(2026, 12, 1), QTime(12, 0)).toSecsSinceEpoch();
        const QString sentLog = dir.filePath("sent.log");
        QFile file(sentLog);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(SentLog::line({now - 25 * 3600, "<old@x>", "old@example.org"}));
        for (int i = 0; i < 3; ++i)
            file.write(SentLog::line({now - 23 * 3600, "<m@x>", "m@example.org"}));
        file.close();
        DailyLimit day([&now] { return now; });
        day.loadSentLog(sentLog);
        QCOMPARE(day.sentInLastDay(), 3);

        SmtpSinkServer sink;
        RunFixture f;
        f.useServer(sink.port());
        f.run.setDailyLimit(&day);
        f.settings.ServerMessagesPerDay = 5;
        f.fillAll(recipients(1, 6));
        QVERIFY(f.press());
        QCOMPARE(rows(f.lists.SuccessTable), recipients(1, 2));
        QCOMPARE(rows(f.lists.MainTable), recipients(3, 6));
        QCOMPARE(f.run.ending(), SendRun::Ending::Unavailable);
        const QString when = QDateTime::fromSecsSinceEpoch(now + 3600)
                                 .toString(QStringLiteral("yyyy-MM-dd HH:mm"));
        QCOMPARE(f.detail, "the daily limit of 5 messages is reached; sending can go on at " + when);

        now += 3600; // the three of the sent log leave the day
        QVERIFY(f.press());
        QCOMPARE(rows(f.lists.SuccessTable), recipients(1, 5));
        QCOMPARE(rows(f.lists.MainTable), recipients(6, 6));
        QCOMPARE(day.sentInLastDay(), 5);
        QCOMPARE(sink.messages().size(), 5);
    }

    // Each address is reported once it has been moved, with the reason of its failure.
    void everyAddressDoneCarriesItsReason()
    {
        SmtpSinkServer sink;
        sink.refuseRecipient(bare(2).toUtf8());
        RunFixture f;
        f.useServer(sink.port());
        f.fillAll(recipients(1, 3));
        QList<Delivery> done;
        QObject::connect(&f.run, &SendRun::addressDone, [&](const Delivery &d) {
            const RecipientList &target =
                d.result == SendResult::Sent ? f.lists.SuccessTable : f.lists.ErrorTable;
            QVERIFY(rows(target).contains(d.address));
            QVERIFY(!rows(f.lists.MainTable).contains(d.address));
            done << d;
        });
        QVERIFY(f.press());
        QCOMPARE(done.size(), 3);
        QCOMPARE(done.at(0).address, recipient(1));
        QCOMPARE(done.at(0).result, SendResult::Sent);
        QVERIFY(done.at(0).reason.isEmpty());
        QCOMPARE(done.at(1).address, recipient(2));
        QCOMPARE(done.at(1).result, SendResult::Failed);
        QCOMPARE(done.at(1).reason.toString(), "550 5.1.1 Mailbox unavailable");
        QVERIFY(done.at(1).reason.permanent);
        QCOMPARE(done.at(2).result, SendResult::Sent);
        // The Error list keeps it beside the address.
        QVERIFY(ListReasons::reasonAt(f.lists.ErrorTable, 0)
                == (StoredReason{QStringLiteral("550 5.1.1 Mailbox unavailable"), true}));
    }

    // An address that Success already holds is sent, then refused by Success: the run
    // stops there with the error, after the end of the loop and the restore, without
    // closing the connection and without "DONE.". The address lives on in Success only;
    // the next run goes on with the open connection.
    void duplicateInSuccessStopsTheRun()
    {
        SmtpSinkServer sink;
        RunFixture f;
        f.useServer(sink.port());
        f.lists.SuccessTable.AppendAddress(recipient(2));
        f.fillAll(recipients(1, 3));
        QVERIFY(f.press());

        QCOMPARE(shortLog(f.view.log()), "C + " + accepted(1, 2));
        const QStringList &events = f.view.events;
        const QStringList tail = events.mid(events.indexOf("log: Send Success: " + recipient(2)) + 1);
        const QStringList expectedTail = QStringList{"progress 0"} + restore
                                         + QStringList{"error: Duplicate index value. Operation aborted."};
        QCOMPARE(tail, expectedTail);
        QCOMPARE(rows(f.lists.MainTable), recipients(3, 3));
        QCOMPARE(rows(f.lists.SuccessTable), recipients(1, 2));
        QVERIFY(rows(f.lists.ErrorTable).isEmpty());
        QVERIFY(f.pool.hasOpenConnection());
        QVERIFY(!f.completed);
        QCOMPARE(f.run.ending(), SendRun::Ending::Error);

        QVERIFY(f.press());
        QCOMPARE(shortLog(f.view.log()), "s3 ok3 D done");
        QCOMPARE(sink.connectionCount(), 1);
    }

    // A run without a sender that is a mailbox does not start: the error names the setting,
    // nothing goes to the server and no list changes.
    void runNeedsASender_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("error");
        QTest::newRow("empty") << "" << "The sender's E-mail on the Settings page is empty";
        QTest::newRow("not a mailbox")
            << "me" << "The sender's E-mail on the Settings page is not an e-mail address: \"me\"";
    }
    void runNeedsASender()
    {
        QFETCH(QString, email);
        QFETCH(QString, error);
        SmtpSinkServer sink;
        RunFixture f;
        f.useServer(sink.port());
        f.settings.Email = email;
        f.fillAll(recipients(1, 2));
        QVERIFY(f.press());
        QCOMPARE(f.view.events, lockDown + restore + QStringList{"error: " + error});
        QCOMPARE(rows(f.lists.MainTable), recipients(1, 2));
        QVERIFY(rows(f.lists.SuccessTable).isEmpty());
        QVERIFY(rows(f.lists.ErrorTable).isEmpty());
        QCOMPARE(sink.connectionCount(), 0);
    }

    // An entry that is not an address goes to Error without the server, and the run goes
    // on with the next one ("Anna" comes first in All under any collation).
    void entryThatIsNotAnAddressGoesToError()
    {
        SmtpSinkServer sink;
        RunFixture f;
        f.useServer(sink.port());
        f.fillAll({QStringLiteral("Anna"), recipient(1)});
        QVERIFY(f.press());
        QCOMPARE(f.view.log().first(),
                 QString("Send Fail: Anna (not an e-mail address: Anna)"));
        QCOMPARE(shortLog(f.view.log().mid(1)), "C + " + accepted(1, 1) + " D done");
        QCOMPARE(rows(f.lists.ErrorTable), QStringList{"Anna"});
        const std::optional<StoredReason> reason = ListReasons::reasonAt(f.lists.ErrorTable, 0);
        QVERIFY(reason);
        QCOMPARE(reason->text, QStringLiteral("not an e-mail address: Anna"));
        QCOMPARE(rows(f.lists.SuccessTable), recipients(1, 1));
        QVERIFY(rows(f.lists.MainTable).isEmpty());
        QCOMPARE(sink.messages().size(), 1);
        QCOMPARE(sink.connectionCount(), 1);
    }
};

QTEST_GUILESS_MAIN(TestSendRun)
#include "tst_SendRun.moc"
