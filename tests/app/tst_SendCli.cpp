#include "delivery/JournalReplay.h"
#include "delivery/ProgressJournal.h"
#include "delivery/SentLog.h"
#include "delivery/ServerSettings.h"
#include "draft/BodyFile.h"
#include "draft/MessageDraft.h"
#include "recipients/DatabaseFile.h"
#include "recipients/ListReasons.h"
#include "recipients/RecipientList.h"
#include "recipients/RecipientLists.h"
#include "shell/FolderLock.h"
#include "shell/SettingsFile.h"
#include "support/ImmutableFlag.h"
#include "support/PythonReader.h"
#include "support/ScriptedSmtpServer.h"
#include "support/SendFolderFiles.h"
#include "support/SmtpSinkServer.h"
#include "support/TestSeed.h"
#include "support/UnlistenedPort.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <QRandomGenerator>

#include <csignal>
#include <cstdio>
#include <functional>

#include <sys/resource.h>
#include <sys/stat.h>

using namespace pelicast;
using namespace pelicast::test;

namespace {

// Runs the event loop for ms, or until the sender's signal.
template<typename Sender, typename Signal>
void spinEventLoop(int ms, const Sender *sender = nullptr, Signal signal = nullptr)
{
    // A local loop, so the caller's own loop state is untouched; it ends at whichever comes first,
    // the signal or the timer.
    QEventLoop loop;
    // With no sender only the timer can end the loop, so ms is then the exact wait.
    if (sender)
        QObject::connect(sender, signal, &loop, &QEventLoop::quit);
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// pelicast-cli running beside the test's fake server: the test's event loop must run while
// it works, so it is watched, not waited for.
class LiveCli
{
public:
    // stopGraceMs: how long the first Ctrl+C waits for a silent server (the program's own
    // grace when negative).
    explicit LiveCli(const QStringList &arguments, int stopGraceMs = -1)
    {
        // A negative grace leaves the environment inherited unchanged, so the program uses its own
        // default.
        if (stopGraceMs >= 0) {
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("PELICAST_STOP_GRACE_MS", QString::number(stopGraceMs));
            m_process.setProcessEnvironment(env);
        }
        // Starts asynchronously; the constructor does not wait for the process to come up, and
        // failures to start show only as a run that ends at once with no log.
        m_process.start(QStringLiteral(PELICAST_CLI), arguments);
    }
    ~LiveCli()
    {
        // A test that fails halfway still leaves no child behind: the destructor kills a run that
        // is still going and waits, so the next test's folder is not touched by it.
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }
    QStringList lines()
    {
        // readAllStandardOutput drains what it returns, so the bytes are kept in m_out and every
        // call returns the whole log so far, not just the new part.
        m_out += m_process.readAllStandardOutput();
        // SkipEmptyParts drops the empty piece after the final newline, so a log "DONE.\n" yields
        // exactly {"DONE."}.
        return QString::fromUtf8(m_out).split(u'\n', Qt::SkipEmptyParts);
    }
    bool waitForLine(const QString &line, int ms = 20000)
    {
        // qWaitFor keeps processing events between polls; the match is against whole lines, so a
        // line that has only partly arrived does not count.
        return QTest::qWaitFor([&] { return lines().contains(line); }, ms);
    }
    bool waitForEnd(int ms = 30000)
    {
        return QTest::qWaitFor([&] { return m_process.state() == QProcess::NotRunning; }, ms);
    }
    // SIGINT is what Ctrl+C in a terminal sends; QProcess itself offers only SIGTERM and SIGKILL.
    void interrupt() { ::kill(pid_t(m_process.processId()), SIGINT); }
    // As waitForEnd, but the test's event loop runs all the time: a server in this process
    // answers at once instead of between the polls of qWaitFor.
    bool runToEnd(int ms)
    {
        // Skipped when the run has already ended, because finished would never come again and the
        // loop would wait the full ms.
        if (m_process.state() != QProcess::NotRunning)
            spinEventLoop(ms, &m_process, &QProcess::finished);
        // The result comes from the process state, not from why the loop stopped, so a timeout
        // with the run still going returns false.
        return m_process.state() == QProcess::NotRunning;
    }
    void killNow()
    {
        // No chance for the run to save anything: what survives is only what it wrote to disk
        // before.
        m_process.kill(); // SIGKILL
        m_process.waitForFinished();
    }
    int exitCode() const
    {
        // A crash or a kill gives -1, so a killed run can never pass for one that exited with 0.
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    }
    // Drains standard error: a second call returns only what was written after the first.
    QByteArray err() { return m_process.readAllStandardError(); }

private:
    QProcess m_process;
    // Every byte of standard output read so far; lines() parses it afresh on each call.
    QByteArray m_out;
};

QStringList greeting()
{
    // The SMTP greeting and EHLO exchange every script starts with, in the line form
    // ScriptedSmtpServer is given; "closed" in other scripts marks the end of the connection.
    return {"S: 220 fake.test ESMTP", "C: EHLO *", "S: 250 fake.test"};
}

// One message whose 250 comes only after a pause, then the client's QUIT.
QStringList slowSend(int pauseMs)
{
    // The pause sits between the message and its 250, so a run stays on one address long enough
    // for the test to interrupt it mid-send: 1500 ms for a stop that still gets the reply, 20000
    // ms for one that must not.
    return greeting()
           + QStringList{"C: RSET", "S: 250 OK", "C: MAIL FROM:<me@example.org>", "S: 250 OK",
                         "C: RCPT TO:<a@example.org>", "S: 250 OK", "C: DATA", "S: 354 go",
                         "C: <message>", QStringLiteral("pause %1").arg(pauseMs), "S: 250 queued",
                         "C: QUIT", "closed"};
}

// The reason logged when a stop comes after the message was handed over but before the server's
// reply; tests match it both in the stop line and in "Moved to Error" lines.
const QString handedOverText = QStringLiteral(
    "interrupted after the message was handed to the server; it may have been delivered");

QByteArray messageIdOf(const QByteArray &message)
{
    // "\r\nMessage-ID: " is 14 bytes, so a header found at position p gives at = p + 14; when
    // absent, indexOf gives -1 and at is 13, which the test below turns into an empty result.
    const qsizetype at = message.indexOf("\r\nMessage-ID: ") + 14;
    // The value runs from just after the header name to the next CRLF, so a message with
    // "\r\nMessage-ID: <x@y>\r\n" yields "<x@y>".
    return at < 14 ? QByteArray() : message.mid(at, message.indexOf("\r\n", at) - at);
}

QByteArray withoutVaryingHeaders(QByteArray message)
{
    // Splitting on '\n' leaves the '\r' on each piece, and join puts the '\n' back, so the CRLF
    // endings survive unchanged.
    QList<QByteArray> lines = message.split('\n');
    // Every line starting with these names goes, header or body, so two copies of a message
    // compare equal when only their Date and Message-ID differ.
    lines.removeIf([](const QByteArray &l) {
        return l.startsWith("Date: ") || l.startsWith("Message-ID: ");
    });
    return lines.join('\n');
}

} // namespace

// pelicast-cli send: a run against the fake SMTP servers, its log, the lists it writes back,
// Ctrl+C, the folder lock and the dry run.
class TestSendCli : public QObject
{
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> m_dir;
    // Held for the life of the test object so the port stays free of listeners; howARunEnds_data
    // uses it for its connection-refused row.
    UnlistenedPort m_unlistened; // "no server" at this port, for the whole test program

    // Only valid after init() has made m_dir for the current test function.
    QString path(const QString &name) const { return m_dir->filePath(name); }

    void writeFolder(const QString &port, const QStringList &all,
                     const QStringList &body = {"Dear %NAME%,", ".a line with a dot", "Bye"},
                     const std::function<void(ServerSettings &)> &adjust = {})
    {
        // Subject "Hello %NAME%" and the body are written into the folder together with its
        // settings; the optional adjust changes the ServerSettings before they are written, as the
        // retries and login tests do.
        writeSendFolder(m_dir->path(), port, QStringLiteral("Hello %NAME%"), body, false, adjust);
        // db.sdb is written last, so it always holds exactly the given addresses, whatever
        // writeSendFolder left there.
        saveList("db.sdb", "MainTableIndex", all);
    }

    void saveList(const QString &name, const QString &indexName, const QStringList &addresses)
    {
        // Forwards to the free function of the same name with the name resolved inside this test's
        // folder.
        test::saveList(path(name), indexName, addresses);
    }

    // The addresses of a state file; "<none>" when it does not exist.
    QStringList listIn(const QString &name) const
    {
        if (!QFileInfo::exists(path(name)))
            return {QStringLiteral("<none>")};
        return addressesIn(path(name));
    }

    // The journal a run killed after sending "a@example.org" leaves on the folder's lists.
    void writeKilledRunJournal()
    {
        // The lists are loaded from db.sdb as it is now, so the journal's header matches the
        // folder until a test replaces db.sdb.
        RecipientLists lists;
        lists.openAll();
        LoadDatabaseFile(lists.MainTable, path("db.sdb"));
        ProgressJournal journal(path("db.journal"));
        // The header set before open() carries the lists' print; that is what a later run compares
        // with the lists it finds.
        journal.setHeader(listsPrint(lists));
        journal.open();
        // The three records follow one send through its steps: started, handed over to the server,
        // accepted, all for the same address.
        QVERIFY(journal.recordSending("a@example.org"));
        QVERIFY(journal.recordHandedOver("a@example.org"));
        QVERIFY(journal.recordSent("a@example.org"));
    }

    QStringList dirArgs(const QStringList &more = {}) const
    {
        // Every run is pointed at this test's folder; more carries the options of the case.
        return QStringList{"send", "--dir", m_dir->path()} + more;
    }

private Q_SLOTS:
    void init()
    {
        // Qt Test calls init() before each test function, so every function and every data row
        // starts in an empty folder; the previous folder is removed when the old QTemporaryDir is
        // destroyed.
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
    }

    void runSortsEveryAddressAndWritesTheListsBack()
    {
        // Refuses only b, so one run shows a success, a failure and the two lists both being
        // filled.
        SmtpSinkServer server;
        server.refuseRecipient("b@example.org");
        // Names are given in "Name <address>" form for a and c, b as a bare address, so the log
        // shows both forms as stored.
        writeFolder(server.portText(),
                    {"Ann <a@example.org>", "b@example.org", "Cy <c@example.org>"});
        // The Success list already holds an address: the run must append to it, not replace it.
        saveList("db_success.sdb", "SuccessTableIndex1", {"old@example.org"});

        LiveCli cli(dirArgs());
        QVERIFY(cli.waitForEnd());
        const QString connecting = "Connecting...127.0.0.1:" + server.portText();
        // After the refusal the log shows "Disconnected!" and a fresh connection before c, so a
        // refused recipient costs a connection here.
        QCOMPARE(cli.lines(),
                 (QStringList{connecting, "Connected Successfully!",
                              "Sending to ... Ann <a@example.org>",
                              "Send Success: Ann <a@example.org>",
                              "Sending to ... b@example.org", "Send Fail: b@example.org",
                              "Disconnected!", connecting, "Connected Successfully!",
                              "Sending to ... Cy <c@example.org>",
                              "Send Success: Cy <c@example.org>", "Disconnected!", "DONE."}));
        QCOMPARE(cli.err(), QByteArray()); // no terminal, no progress bar
        QCOMPARE(cli.exitCode(), 0);

        // All is written back empty rather than left as it was, since every address has gone to
        // one of the other lists.
        QCOMPARE(listIn("db.sdb"), QStringList());
        // The old entry stays first and the run's successes follow in send order.
        QCOMPARE(listIn("db_success.sdb"),
                 (QStringList{"old@example.org", "Ann <a@example.org>", "Cy <c@example.org>"}));
        QCOMPARE(listIn("db_error.sdb"), QStringList{"b@example.org"});
        QCOMPARE(server.messages().size(), 2);
        // The name is the text before "<", as stored.
        QVERIFY(server.messages().at(1).data.contains("Subject: Hello Cy \r\n"));
        // The line beginning with a dot reaches the server unchanged, so any dot-stuffing on the
        // wire has been undone by the server side.
        QVERIFY(server.messages().at(1).data.contains("\r\nDear Cy ,\r\n.a line with a dot\r\n"));
    }

    // How a script tells the endings apart: a run that could not start fails (1), one that
    // cannot connect has logged "DONE." but left every address in All (3), and says why.
    void howARunEnds_data()
    {
        QTest::addColumn<QString>("port");
        QTest::addColumn<QStringList>("log");
        QTest::addColumn<QByteArray>("err");
        QTest::addColumn<int>("exitCode");
        // A zero port would mean no refusing port was found, and the row would not test what it
        // claims.
        QVERIFY(m_unlistened.port() != 0);
        const QString port = QString::number(m_unlistened.port());
        QTest::newRow("no server")
            << port
            << QStringList{"Connecting...127.0.0.1:" + port, "Can't connect to: 127.0.0.1:" + port,
                           "Connection failed: could not connect: Connection refused", "DONE."}
            << QByteArray("Not finished: could not connect: Connection refused. 2 addresses are "
                          "still in All; send again to go on.\n")
            << 3;
        // A port that is not a number fails before anything is logged, with exit code 1 and the
        // parser's message alone.
        QTest::newRow("port is no number")
            << "2x5" << QStringList{} << QByteArray("'2x5' is not a valid integer value.\n") << 1;
    }
    void howARunEnds()
    {
        QFETCH(QString, port);
        QFETCH(QStringList, log);
        QFETCH(QByteArray, err);
        QFETCH(int, exitCode);
        // Both rows use the same two addresses, so the error text's "2 addresses" matches the row
        // data.
        writeFolder(port, {"a@example.org", "b@example.org"});
        LiveCli cli(dirArgs());
        // waitForEnd polls with qWaitFor; neither row needs a server in this process.
        QVERIFY(cli.waitForEnd());
        QCOMPARE(cli.lines(), log);
        QCOMPARE(cli.err(), err);
        QCOMPARE(cli.exitCode(), exitCode);
        // Written back however the run ended: the files that were missing exist now.
        QCOMPARE(listIn("db.sdb"), (QStringList{"a@example.org", "b@example.org"}));
        QCOMPARE(listIn("db_success.sdb"), QStringList());
        QCOMPARE(listIn("db_error.sdb"), QStringList());
    }

    // The exit code against servers that answer: a greeting that refuses and a refused
    // login leave the addresses in All (3, why on standard error); addresses all refused
    // have been dealt with (0).
    void exitCodes_data()
    {
        QTest::addColumn<QStringList>("script");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("err");
        const QStringList refused{"C: RSET", "S: 250 OK", "C: MAIL FROM:<me@example.org>",
                                  "S: 250 OK"};
        // A server that refuses at the greeting gets a QUIT, and the run still names the reply as
        // its reason.
        QTest::newRow("greeting 554")
            << QStringList{"S: 554 5.3.2 No service here", "C: QUIT", "closed"} << 3
            << QByteArray("Not finished: 554 5.3.2 No service here. 2 addresses are still in "
                          "All; send again to go on.\n");
        // Each refusal closes its connection and the next address starts a new one with its own
        // greeting, as the log of the first test shows; both addresses end up dealt with, hence 0.
        QTest::newRow("every address refused")
            << greeting() + refused
                   + QStringList{"C: RCPT TO:<a@example.org>", "S: 550 5.1.1 No such user",
                                 "C: QUIT", "closed"}
                   + greeting() + refused
                   + QStringList{"C: RCPT TO:<b@example.org>", "S: 550 5.1.1 No such user",
                                 "C: QUIT", "closed"}
            << 0 << QByteArray();
    }
    void exitCodes()
    {
        QFETCH(QStringList, script);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, err);
        // The script is checked step by step against what the client sends; the server fails at
        // the first mismatch.
        ScriptedSmtpServer server(script);
        writeFolder(QString::number(server.port()), {"a@example.org", "b@example.org"});
        LiveCli cli(dirArgs());
        QVERIFY(cli.waitForEnd());
        // Checked with QTRY because the server sees the closing connection from the event loop,
        // which QTRY keeps turning; the message says where the script went wrong.
        QTRY_VERIFY2(server.succeeded(), qPrintable(server.failure() + " at " + server.position()));
        QCOMPARE(cli.err(), err);
        QCOMPARE(cli.exitCode(), exitCode);
    }

    void ctrlCStopsAfterTheSendInHand()
    {
        // The 1500 ms pause before the 250 leaves time to interrupt while a is being sent.
        ScriptedSmtpServer server(slowSend(1500));
        writeFolder(QString::number(server.port()),
                    {"a@example.org", "b@example.org", "c@example.org"});
        LiveCli cli(dirArgs());
        QVERIFY(cli.waitForLine("Sending to ... a@example.org"));
        // Sent once the log shows a under way, so the stop falls inside the first send, not before
        // it.
        cli.interrupt();
        QVERIFY(cli.waitForEnd());
        // The server sees the connection close from its event loop, after the program has ended.
        QTRY_VERIFY2(server.succeeded(), qPrintable(server.failure() + " at " + server.position()));
        // "Stopping..." comes before "Send Success": the first Ctrl+C lets the send in hand finish
        // and get its reply before the run stops.
        QCOMPARE(cli.lines(),
                 (QStringList{"Connecting...127.0.0.1:" + QString::number(server.port()),
                              "Connected Successfully!", "Sending to ... a@example.org",
                              "Stopping...", "Send Success: a@example.org", "Aborted!",
                              "Disconnected!", "DONE."}));
        // Standard error names what is left, and exit code 3 marks a run that ended with addresses
        // still in All.
        QCOMPARE(cli.err(), QByteArray("Stopped: 2 addresses are still in All; send again to go on.\n"));
        QCOMPARE(cli.exitCode(), 3);
        // b and c were never started, so they stay in All, while a went to Success.
        QCOMPARE(listIn("db.sdb"), (QStringList{"b@example.org", "c@example.org"}));
        QCOMPARE(listIn("db_success.sdb"), QStringList{"a@example.org"});
    }

    void secondCtrlCEndsAtOnce()
    {
        // The first Ctrl+C would wait for the server's reply: had the second one not cut the
        // send off, the run would end with "Send Success".
        ScriptedSmtpServer server(slowSend(20000));
        writeFolder(QString::number(server.port()),
                    {"a@example.org", "b@example.org", "c@example.org"});
        // A grace of 600000 ms keeps the first stop from timing out on its own during the test.
        LiveCli cli(dirArgs(), 600000);
        QVERIFY(cli.waitForLine("Sending to ... a@example.org"));
        cli.interrupt();
        QVERIFY(cli.waitForLine("Stopping..."));
        // The second Ctrl+C is held back until the message has reached the server, so the case is
        // the one after hand-over.
        QTRY_COMPARE(server.messages().size(), 1);
        cli.interrupt();
        QVERIFY(cli.waitForEnd());
        // The message had gone to the server: it may have been delivered.
        QCOMPARE(cli.lines().mid(cli.lines().indexOf("Stopping...")),
                 (QStringList{"Stopping...", "Disconnected!",
                              "Send stopped: a@example.org moved to Error: interrupted after the "
                              "message was handed to the server; it may have been delivered",
                              "Aborted!", "DONE."}));
        // "Interrupted." comes from the second Ctrl+C, before the usual line on what is left in
        // All.
        QCOMPARE(cli.err(), QByteArray("Interrupted.\nStopped: 2 addresses are still in All; "
                                       "send again to go on.\n"));
        QCOMPARE(cli.exitCode(), 3);
        QCOMPARE(listIn("db.sdb"), (QStringList{"b@example.org", "c@example.org"}));
        // db_success.sdb exists though nothing succeeded, since every list is written back however
        // the run ended.
        QCOMPARE(listIn("db_success.sdb"), QStringList()); // written, though empty
        QCOMPARE(listIn("db_error.sdb"), QStringList{"a@example.org"});
        // The journal is gone, as the lists were saved with a's move to Error.
        QVERIFY(!QFileInfo::exists(path("db.journal")));
    }

    // A server that goes silent: the first Ctrl+C waits for it only a few seconds.
    void ctrlCAgainstASilentServer_data()
    {
        QTest::addColumn<QStringList>("script");
        QTest::addColumn<QString>("stopLine");
        QTest::addColumn<QStringList>("all");
        QTest::addColumn<QStringList>("error");
        // The script ends after MAIL FROM, so the server never answers it: the message has not
        // been handed over and a stays in All.
        QTest::newRow("silent before the message")
            << (greeting() + QStringList{"C: RSET", "S: 250 OK", "C: MAIL FROM:<me@example.org>"})
            << "Send stopped: a@example.org stays in All"
            << QStringList{"a@example.org", "b@example.org"} << QStringList();
        // Here the script ends after the message, so it counts as handed over and a moves to Error
        // with the hand-over reason.
        QTest::newRow("silent after the message")
            << (greeting()
                + QStringList{"C: RSET", "S: 250 OK", "C: MAIL FROM:<me@example.org>", "S: 250 OK",
                              "C: RCPT TO:<a@example.org>", "S: 250 OK", "C: DATA", "S: 354 go",
                              "C: <message>"})
            << "Send stopped: a@example.org moved to Error: " + handedOverText
            << QStringList{"b@example.org"} << QStringList{"a@example.org"};
    }
    void ctrlCAgainstASilentServer()
    {
        QFETCH(QStringList, script);
        QFETCH(QString, stopLine);
        QFETCH(QStringList, all);
        QFETCH(QStringList, error);
        ScriptedSmtpServer server(script);
        writeFolder(QString::number(server.port()), {"a@example.org", "b@example.org"});
        // The server never answers: the run ends only when the grace runs out.
        LiveCli cli(dirArgs(), 200);
        QVERIFY(cli.waitForLine("Sending to ... a@example.org"));
        // The script has been played to its end, so the client has sent everything the row expects
        // before the stop.
        QTRY_VERIFY(server.isDone());
        cli.interrupt();
        QVERIFY(cli.waitForEnd());
        // Both rows end with the same lines; only the stop line differs between them.
        QCOMPARE(cli.lines().mid(cli.lines().indexOf("Stopping...")),
                 (QStringList{"Stopping...", "Disconnected!", stopLine, "Aborted!", "DONE."}));
        QCOMPARE(cli.exitCode(), 3); // stopped with addresses left in All
        QCOMPARE(listIn("db.sdb"), all);
        QCOMPARE(listIn("db_error.sdb"), error);
    }

    // Killed at random moments of runs against a slow server, and started again each time:
    // in the end every address was mailed once and sits in exactly one list; an address
    // whose answer the kill cut off is in Error, its reason in the log.
    void killedRunsMailEveryAddressOnce()
    {
        // Each reply is delayed, so every kill lands with some sends in flight.
        SmtpSinkServer server;
        server.setReplyDelay(2);
        QStringList all;
        for (int i = 1; i <= 400; ++i)
            all << QStringLiteral("r%1@example.org").arg(i, 3, 10, QLatin1Char('0'));
        writeFolder(server.portText(), all);
        // The seed is printed with every failure and in the summary, so a failing order of kill
        // times can be run again.
        const quint32 seed = testSeed();
        QRandomGenerator random(seed);
        const QString where = QStringLiteral("seed %1").arg(seed);
        QStringList log;
        // Thirty runs, each killed at a random moment; every one resumes from the folder the
        // previous one left.
        for (int kill = 0; kill < 30; ++kill) {
            LiveCli cli(dirArgs());
            // bounded(100, 600) gives 100 to 599 ms; the server outlives the loop, so the timer is
            // what ends each wait.
            spinEventLoop(random.bounded(100, 600), &server, &QObject::destroyed);
            // SIGKILL gives the run no chance to save: what it did must come back from the journal
            // on the next start.
            cli.killNow();
            // The logs of all runs are kept, since the reason for an address in Error may have
            // been logged by any of them.
            log << cli.lines();
        }
        // Messages received before the last run, used only in the summary line.
        const int beforeLast = int(server.messages().size());
        LiveCli last(dirArgs());
        // runToEnd keeps this process's event loop turning, so the delayed server is not slowed
        // further by the polling of qWaitFor.
        QVERIFY(last.runToEnd(60000));
        log << last.lines();
        // A failure shows the seed and the run's standard error.
        QVERIFY2(last.exitCode() == 0, qPrintable(where + ": " + last.err()));

        // Counts, for each recipient, the messages received across all runs, killed ones included.
        QHash<QString, int> received;
        for (const SmtpSinkServer::Message &message : server.messages())
            for (const QByteArray &to : message.to)
                ++received[QString::fromUtf8(to)];
        const QStringList success = listIn("db_success.sdb");
        const QStringList error = listIn("db_error.sdb");
        QCOMPARE(listIn("db.sdb"), QStringList());
        // With the per-address check below, equal sizes also mean neither list holds a duplicate.
        QCOMPARE(success.size() + error.size(), all.size());
        for (const QString &address : all) {
            const QString about = where + ": " + address;
            QVERIFY2(success.count(address) + error.count(address) == 1, qPrintable(about));
            // No address may have been mailed twice, however the kills fell.
            QVERIFY2(received.value(address) <= 1, qPrintable(about + " mailed twice"));
            if (success.contains(address)) {
                // An address in Success must have reached the server exactly once.
                QVERIFY2(received.value(address) == 1, qPrintable(about + " not mailed"));
            } else {
                // An address in Error must have its hand-over reason in some run's log, as the
                // only way a kill can send an address there.
                const QString reason = "Moved to Error: " + address + ": " + handedOverText;
                QVERIFY2(log.contains(reason), qPrintable(about + " in Error without reason"));
            }
        }
        // A finished run leaves no journal behind.
        QVERIFY(!QFileInfo::exists(path("db.journal")));
        // Nor any file named like a list or settings file with something after it, so the kills
        // left no partly written copies.
        QCOMPARE(QDir(m_dir->path()).entryList({"*.sdb.*", "*.ini.*"}, QDir::Files), QStringList());
        // The summary line shows how the kills split the addresses, for the test's output.
        qInfo("%s: %d mailed in the killed runs; %d in Success, %d in Error", qPrintable(where),
              beforeLast, int(success.size()), int(error.size()));
    }

    // A run killed after a refusal: the next start finds the address in Error with the
    // server's reason, permanent or not, put there by the replay of the journal (the next
    // run talks to a server that refuses nobody), and the sent log names each message sent
    // in either run under the Message-ID the server received.
    void killedRunKeepsReasons_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("permanent");
        // The permanent refusal is stored with permanent = true; the temporary one with no retries
        // left ends up stored too, with false.
        QTest::newRow("permanent") << QByteArray("550 5.1.1 Mailbox unavailable") << true;
        QTest::newRow("temporary, no retries left") << QByteArray("452 4.2.2 Mailbox full")
                                                    << false;
    }
    void killedRunKeepsReasons()
    {
        QFETCH(QByteArray, reply);
        QFETCH(bool, permanent);
        SmtpSinkServer refusing;
        // Only b is refused, with the row's reply, and replies are delayed so the kill can land
        // while later sends are still in progress.
        refusing.refuseRecipient("b@example.org", reply);
        refusing.setReplyDelay(20);
        QStringList all{"a@example.org", "b@example.org"};
        for (int i = 1; i <= 40; ++i)
            all << QStringLiteral("r%1@example.org").arg(i);
        // No retries: a temporary refusal goes to Error at once instead of being tried again.
        const auto noRetries = [](ServerSettings &s) { s.ServerRetries = 0; };
        writeFolder(refusing.portText(), all, {"Dear %NAME%,"}, noRetries);
        {
            LiveCli cli(dirArgs());
            // Logged once the refusal is recorded and b has moved on.
            QVERIFY(cli.waitForLine("Sending to ... r1@example.org"));
            // Killed inside a block so the LiveCli is gone before the folder is checked.
            cli.killNow();
        }
        // The lists were never saved, so the journal still holds the run's progress.
        QVERIFY(QFileInfo::exists(path("db.journal"))); // the lists were not saved
        // Error was never written: b's reason exists only in the journal.
        QCOMPARE(listIn("db_error.sdb"), QStringList{"<none>"});

        SmtpSinkServer accepting;
        // The same All is written again with the accepting server's port; its lists still match
        // the journal, so the next start replays it.
        writeFolder(accepting.portText(), listIn("db.sdb"), {"Dear %NAME%,"}, noRetries);
        LiveCli next(dirArgs());
        QVERIFY(next.runToEnd(60000));
        QCOMPARE(next.exitCode(), 0);

        // Loaded under the same index name as the All list, as writeFolder saves it.
        RecipientList error(QStringLiteral("MainTableIndex"));
        error.OpenList();
        LoadDatabaseFile(error, path("db_error.sdb"));
        // FindAddress leaves the found row current, which reasonAt reads.
        QVERIFY(error.FindAddress("b@example.org"));
        // Reply text and permanence both come back as the refusing server gave them, although the
        // accepting run never saw a refusal.
        QCOMPARE(ListReasons::reasonAt(error, error.currentRow()),
                 (StoredReason{QString::fromLatin1(reply), permanent}));

        QHash<QString, QByteArray> sentIds;
        // One entry per address; a later entry for the same address would replace an earlier one
        // in the hash.
        for (const SentLog::Entry &entry : SentLog::read(path(SentLog::fileName())))
            sentIds.insert(entry.address, entry.messageId);
        const QStringList success = listIn("db_success.sdb");
        QVERIFY(success.contains("a@example.org"));
        // Messages of both servers are checked, so a sent in the killed run must be logged under
        // the Message-ID the refusing server received.
        for (const SmtpSinkServer *server : {&refusing, &accepting}) {
            for (const SmtpSinkServer::Message &message : server->messages()) {
                const QString to = QString::fromUtf8(message.to.value(0));
                if (success.contains(to))
                    QCOMPARE(sentIds.value(to), messageIdOf(message.data));
            }
        }
        // As many entries as addresses in Success: every success is logged and nothing else is.
        QCOMPARE(sentIds.size(), success.size());
    }

    // Nothing is sent that could not be recorded or saved afterwards.
    void unwritableFileStopsTheRunBeforeItStarts_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("error");
        // %1 is filled with the file's path below; each row checks only how standard error begins.
        QTest::newRow("a list") << "db_success.sdb" << "Sending has not started: \"%1\"";
        QTest::newRow("the journal") << "db.journal" << "Cannot open file \"%1\"";
    }
    void unwritableFileStopsTheRunBeforeItStarts()
    {
        QFETCH(QString, name);
        QFETCH(QString, error);
        SmtpSinkServer server;
        writeFolder(server.portText(), {"a@example.org"});
        // A symbolic link into a folder that does not exist, which cannot be written through.
        if (name.endsWith(".sdb")) // a link to a folder that is not there
            QVERIFY(QFile::link(path("missing/list.sdb"), path(name)));
        else
            QVERIFY(QDir(m_dir->path()).mkdir(name));
        LiveCli cli(dirArgs());
        QVERIFY(cli.waitForEnd());
        // Exit code 1 and no connection: the run stops before sending anything.
        QCOMPARE(cli.exitCode(), 1);
        const QByteArray err = cli.err();
        QVERIFY2(err.startsWith(error.arg(path(name)).toUtf8()), err.constData());
        QCOMPARE(server.connectionCount(), 0);
        // All is left as it was, as the run never took an address out.
        QCOMPARE(listIn("db.sdb"), QStringList{"a@example.org"});
    }

    // Lists replaced after a killed run: its journal is kept aside, nobody is moved and
    // nothing sent until the user sends again.
    void journalOfOtherListsIsKeptAside_data()
    {
        QTest::addColumn<QStringList>("allNow");
        // Both rows differ from the {a, b} lists the journal was written for, the second by one
        // address only.
        QTest::newRow("other people") << QStringList{"x@example.org", "y@example.org"};
        QTest::newRow("the same people and more")
            << QStringList{"a@example.org", "b@example.org", "c@example.org"};
    }
    void journalOfOtherListsIsKeptAside()
    {
        QFETCH(QStringList, allNow);
        SmtpSinkServer server;
        writeFolder(server.portText(), {"a@example.org", "b@example.org"});
        // The journal describes a run on {a, b} that sent a.
        writeKilledRunJournal();
        // All is replaced after the journal was written, so its header no longer matches.
        saveList("db.sdb", "MainTableIndex", allNow);

        LiveCli cli(dirArgs());
        QVERIFY(cli.waitForEnd());
        QCOMPARE(cli.exitCode(), 1);
        // The journal is renamed with this prefix, not deleted, and exactly one such file appears.
        const QStringList aside = QDir(m_dir->path()).entryList({"db.journal.unmatched-*"});
        QCOMPARE(aside.size(), 1);
        const QString err = QString::fromUtf8(cli.err());
        // The message names the journal, the folder and the address count the journal was written
        // for.
        QVERIFY2(err.startsWith("The journal \"" + path("db.journal")
                                + "\" of an interrupted run was written for other lists than "
                                  "those now in \"" + m_dir->path() + "\" (All: 2 addresses then"),
                 qPrintable(err));
        QVERIFY2(err.endsWith("it is kept as \"" + path(aside[0]) + "\". Nothing was sent; send "
                              "again to send to the lists as they are.\n"),
                 qPrintable(err));
        QCOMPARE(server.connectionCount(), 0);
        QCOMPARE(listIn("db.sdb"), allNow);
        // Success was never written: a's move recorded in the journal was not applied to the new
        // lists.
        QCOMPARE(listIn("db_success.sdb"), QStringList{"<none>"});
        // Nothing is left under the journal's own name, so the next start finds no journal.
        QVERIFY(!QFileInfo::exists(path("db.journal")));

        // The next run finds no journal and sends to the lists as they are now.
        LiveCli again(dirArgs());
        QVERIFY(again.runToEnd(30000));
        QCOMPARE(again.exitCode(), 0);
        // All the current addresses went to Success, and only they.
        QCOMPARE(listIn("db_success.sdb"), allNow);
    }

    // A db.journal that is not a plain file stops the start at once, read never.
    void journalThatIsNotAPlainFileIsRefused_data()
    {
        QTest::addColumn<bool>("fifo");
        QTest::addColumn<QString>("named");
        QTest::newRow("FIFO") << true << "a FIFO";
        // A link to /dev/zero would give endless bytes if read; a FIFO would block an open for
        // reading.
        QTest::newRow("symbolic link to /dev/zero") << false << "a symbolic link";
    }
    void journalThatIsNotAPlainFileIsRefused()
    {
        QFETCH(bool, fifo);
        QFETCH(QString, named);
        SmtpSinkServer server;
        writeFolder(server.portText(), {"a@example.org"});
        if (fifo)
            QCOMPARE(::mkfifo(QFile::encodeName(path("db.journal")).constData(), 0600), 0);
        else
            QVERIFY(QFile::link("/dev/zero", path("db.journal")));
        // The plain run and the dry run both must refuse the same way.
        for (const QStringList &extra : {QStringList{}, QStringList{"--dry-run", path("out")}}) {
            LiveCli cli(dirArgs(extra));
            // A run blocked on the file would still be running after 10 s, hence the message.
            QVERIFY2(cli.waitForEnd(10000), "still running");
            QCOMPARE(cli.exitCode(), 1);
            QCOMPARE(QString::fromUtf8(cli.err()),
                     QStringLiteral("Cannot open file \"%1\". It is %2, not a plain file: it is "
                                    "not read. Move it out of the folder.\n")
                         .arg(path("db.journal"), named));
        }
        // Nothing was sent and All is unchanged.
        QCOMPARE(server.connectionCount(), 0);
        QCOMPARE(listIn("db.sdb"), QStringList{"a@example.org"});
        // The file is left as it was: still a symbolic link in that row, still not one in the FIFO
        // row.
        QVERIFY(QFileInfo(path("db.journal")).isSymLink() != fifo);
    }

    void folderLockedElsewhereIsRefused()
    {
        SmtpSinkServer server;
        writeFolder(server.portText(), {"a@example.org"});
        // The lock is taken by this test process, which holds it for the rest of the function.
        FolderLock window(m_dir->path());
        QCOMPARE(window.tryLock(), FolderLock::Result::Locked);

        // The dry run is refused too, before it creates its output folder.
        for (const QStringList &extra : {QStringList{}, QStringList{"--dry-run", path("out")}}) {
            LiveCli cli(dirArgs(extra));
            QVERIFY(cli.waitForEnd());
            QCOMPARE(cli.exitCode(), 1);
            // Nothing at all on standard output: the refusal comes before any log line.
            QCOMPARE(cli.lines(), QStringList());
            // The holder is named: this test process, on this computer.
            QCOMPARE(QString::fromUtf8(cli.err()),
                     QStringLiteral("Pelicast is already running with its files in \"%1\" "
                                    "(process %2 on computer \"%3\"). Close the other "
                                    "Pelicast window first.\n")
                         .arg(m_dir->path())
                         .arg(QCoreApplication::applicationPid())
                         .arg(QSysInfo::machineHostName()));
        }
        QCOMPARE(server.connectionCount(), 0);
        QCOMPARE(listIn("db_success.sdb"), QStringList{"<none>"});
        // The dry run's output folder was never made.
        QVERIFY(!QFileInfo::exists(path("out")));
    }

    // A folder that takes no lock file would not take the lists back either: nothing starts.
    void folderWithoutLockIsRefused()
    {
        // /proc does not accept new files, so no lock file can be made there.
        LiveCli cli({"send", "--dir", "/proc"});
        QVERIFY(cli.waitForEnd());
        QCOMPARE(cli.exitCode(), 1);
        QCOMPARE(cli.err(), QByteArray("Cannot lock the folder \"/proc\"\n"));
        QCOMPARE(cli.lines(), QStringList());
    }

    // A run killed in a folder that has become read-only since: the lock it left cannot be
    // removed, and that is what the refusal says, not that the dead run holds the folder.
    void readOnlyFolderWithALeftOverLockNamesTheCause()
    {
        // The script ends after RSET, so the server goes silent and the run stays on its first
        // send until killed.
        ScriptedSmtpServer server(greeting() + QStringList{"C: RSET"});
        writeFolder(QString::number(server.port()), {"a@example.org"});
        {
            LiveCli cli(dirArgs());
            QVERIFY(cli.waitForLine("Sending to ... a@example.org"));
            // Killed with SIGKILL, so the run cannot remove its lock file.
            cli.killNow();
        }
        // The lock file of the dead run is still in the folder.
        QVERIFY(QFileInfo::exists(path("Pelicast.lock")));
        const ImmutableWhileInScope readOnly(m_dir->path());
        // Where the folder could not be made read-only (set is false), the test is skipped rather
        // than failed.
        if (!readOnly.set)
            QSKIP("cannot make the folder read-only here");
        LiveCli again(dirArgs());
        QVERIFY(again.waitForEnd());
        QCOMPARE(again.exitCode(), 1);
        const QString err = QString::fromUtf8(again.err());
        // The message names the folder and the stale lock's process, and says it cannot be removed
        // rather than that it is held.
        QVERIFY2(err.startsWith("Cannot lock the folder \"" + m_dir->path()
                                + "\": the lock file left by process ")
                     && err.contains(", which no longer runs, cannot be removed: "),
                 qPrintable(err));
        QCOMPARE(again.lines(), QStringList());
    }

    void secondSendWhileOneRunsIsRefused()
    {
        // The 1500 ms pause keeps the first run holding the folder while the second one starts.
        ScriptedSmtpServer server(slowSend(1500));
        writeFolder(QString::number(server.port()), {"a@example.org"});
        LiveCli first(dirArgs());
        QVERIFY(first.waitForLine("Sending to ... a@example.org"));
        // Started only after the first run is sending, so the first surely holds the lock.
        LiveCli second(dirArgs());
        QVERIFY(second.waitForEnd());
        QCOMPARE(second.exitCode(), 1);
        QVERIFY(first.waitForEnd());
        // The refused second run did not disturb the first, which sends a and ends with 0.
        QCOMPARE(first.exitCode(), 0);
        QCOMPARE(listIn("db_success.sdb"), QStringList{"a@example.org"});
    }

    // The dry run writes what a run sends (but for the Date and Message-ID of each copy),
    // connects nowhere and leaves the lists alone.
    void dryRunWritesTheMessagesARunWouldSend()
    {
        SmtpSinkServer server;
        const QStringList all{"Ann <a@example.org>", "b@example.org"};
        writeFolder(server.portText(), all);
        const QString out = path("preview");
        {
            // Priority 0 on the command line shows up as the header "X-Priority: 1" in the
            // message.
            LiveCli cli(dirArgs({"--dry-run", out, "--priority", "0"}));
            QVERIFY(cli.waitForEnd());
            // The dry run logs successes as a run would, but no connection lines.
            QCOMPARE(cli.lines(),
                     (QStringList{"Sending to ... Ann <a@example.org>",
                                  "Send Success: Ann <a@example.org>",
                                  "Sending to ... b@example.org", "Send Success: b@example.org",
                                  "DONE."}));
            QCOMPARE(cli.exitCode(), 0);
        }
        QCOMPARE(server.connectionCount(), 0);
        // Messages are numbered in send order with six digits.
        QCOMPARE(QDir(out).entryList(QDir::Files), (QStringList{"000001.eml", "000002.eml"}));
        // The dry run leaves All as it was and writes no Success or Error file.
        QCOMPARE(listIn("db.sdb"), all);
        QCOMPARE(listIn("db_success.sdb"), QStringList{"<none>"});
        QCOMPARE(listIn("db_error.sdb"), QStringList{"<none>"});

        QFile first(QDir(out).filePath("000001.eml"));
        QVERIFY(first.open(QIODevice::ReadOnly));
        const QByteArray eml = first.readAll();
        QVERIFY(eml.contains("Subject: Hello Ann \r\n"));
        QVERIFY(eml.contains("X-Priority: 1\r\n"));
        // The file holds the message as written, without the doubled leading dot the SMTP wire
        // form uses.
        QVERIFY(eml.contains("\r\n.a line with a dot\r\n")); // not dot-stuffed
        QVERIFY(!eml.contains("\r\n..a line"));
        // Every '\n' in the file is part of a CRLF.
        QCOMPARE(eml.count('\n'), eml.count("\r\n"));

        // A real run with the same priority, to compare its first message with the file.
        LiveCli run(dirArgs({"--priority", "0"}));
        QVERIFY(run.waitForEnd());
        QCOMPARE(run.exitCode(), 0);
        QCOMPARE(server.messages().size(), 2);
        // Equal after dropping Date and Message-ID, which differ from copy to copy.
        QCOMPARE(withoutVaryingHeaders(eml), withoutVaryingHeaders(server.messages().at(0).data));
    }

    // A dry run's folder ends up holding this run's messages and nothing else: earlier
    // messages go, anything else makes the run refuse the folder before touching it.
    void dryRunFolderStartsClean_data()
    {
        // A name ending in "/" is made as a directory, not a file.
        QTest::addColumn<QStringList>("existing"); // a trailing "/" makes a folder
        QTest::addColumn<bool>("accepted");
        QTest::newRow("earlier preview of five")
            << QStringList{"000001.eml", "000002.eml", "000003.eml", "000004.eml", "000005.eml"}
            << true;
        // A seven-digit number is still taken as an earlier message, so it is removed too.
        QTest::newRow("an earlier run past 999999") << QStringList{"1000000.eml"} << true;
        QTest::newRow("a note beside earlier messages")
            << QStringList{"000001.eml", "notes.txt"} << false;
        QTest::newRow("a hidden file") << QStringList{".keep"} << false;
        QTest::newRow("a folder named like a message") << QStringList{"000003.eml/"} << false;
        // "1.eml" lacks the six-digit form, so it counts as a foreign file.
        QTest::newRow("a name that is not ours") << QStringList{"1.eml"} << false;
    }
    void dryRunFolderStartsClean()
    {
        QFETCH(QStringList, existing);
        QFETCH(bool, accepted);
        // Port 25 is never dialled: a dry run connects nowhere.
        writeFolder(QStringLiteral("25"), {"a@example.org", "b@example.org"});
        const QString out = path("preview");
        QDir dir;
        QVERIFY(dir.mkpath(out));
        for (const QString &name : existing) {
            if (name.endsWith(u'/')) {
                QVERIFY(dir.mkpath(QDir(out).filePath(name)));
                continue;
            }
            QFile file(QDir(out).filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("earlier\r\n");
        }
        // Lists hidden files and directories too, so the refused rows can show nothing was added
        // or removed.
        const auto entries = [&] {
            return QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                                       QDir::Name);
        };
        const QStringList before = entries();

        LiveCli cli(dirArgs({"--dry-run", out}));
        QVERIFY(cli.waitForEnd());
        if (accepted) {
            QCOMPARE(cli.exitCode(), 0);
            QCOMPARE(entries(), (QStringList{"000001.eml", "000002.eml"}));
            QFile first(QDir(out).filePath("000001.eml"));
            QVERIFY(first.open(QIODevice::ReadOnly));
            QVERIFY(first.readAll().contains("To: a@example.org\r\n"));
        } else {
            QCOMPARE(cli.exitCode(), 1);
            QCOMPARE(cli.lines(), QStringList());
            const QString err = QString::fromUtf8(cli.err());
            // The last name given is the one the message must report; chopped(true) strips one
            // character, so "000003.eml/" becomes "000003.eml".
            const QString offending = existing.constLast().chopped(existing.constLast().endsWith(u'/'));
            QVERIFY2(err.startsWith("The folder \"" + QDir::toNativeSeparators(out) + "\" holds \""
                                    + offending + "\""),
                     qPrintable(err));
            // A refused folder is left exactly as it was: earlier messages beside the foreign file
            // were not deleted either.
            QCOMPARE(entries(), before);
        }
        // Accepted or not, a dry run leaves All untouched.
        QCOMPARE(listIn("db.sdb"), (QStringList{"a@example.org", "b@example.org"}));
    }

    void dryRunWithAttachments()
    {
        writeFolder(QStringLiteral("25"), {"a@example.org"});
        // The name has a space, which must come through in the attachment's filename parameter.
        QFile attachment(path("price list.txt"));
        QVERIFY(attachment.open(QIODevice::WriteOnly));
        attachment.write("apples 3\n");
        attachment.close();
        const QString out = path("preview");
        LiveCli cli(dirArgs({"--dry-run", out, "--attach", attachment.fileName()}));
        QVERIFY(cli.waitForEnd());
        QCOMPARE(cli.exitCode(), 0);
        QFile eml(QDir(out).filePath("000001.eml"));
        QVERIFY(eml.open(QIODevice::ReadOnly));
        const QByteArray text = eml.readAll();
        QVERIFY(text.contains("Content-Type: multipart/mixed;"));
        QVERIFY(text.contains("filename=\"price list.txt\""));
        // The attachment's content appears base64 encoded in the message.
        QVERIFY(text.contains(QByteArray("apples 3\n").toBase64()));
    }

    // A file named in Latin-1, as the shell passes its bytes: attached under its readable
    // name; a missing one is named readably in the error.
    void attachmentNamedInLatin1_data()
    {
        QTest::addColumn<bool>("present");
        QTest::newRow("attached") << true;
        QTest::newRow("missing") << false;
    }
    void attachmentNamedInLatin1()
    {
        QFETCH(bool, present);
        writeFolder(QStringLiteral("25"), {"a@example.org"});
        // The name ends in the single byte 0xE9, which is Latin-1 for é and not valid UTF-8 on its
        // own.
        const QByteArray rawName = QFile::encodeName(m_dir->path()) + "/caf\xe9 list.txt";
        // Qt cannot name the file to remove it with its folder.
        const auto removeFile = qScopeGuard([&] { std::remove(rawName.constData()); });
        if (present) {
            // Created through the C library so the name's bytes reach the file system unchanged.
            FILE *file = std::fopen(rawName.constData(), "wb");
            QVERIFY(file);
            std::fputs("pears 5\n", file);
            std::fclose(file);
        }
        const QString out = path("preview");
        QProcess shell; // QProcess passes arguments as UTF-8; the shell makes the byte
        // The shell receives the program as $0, the folder as $1 and the output as $2, and printf
        // writes the same single byte as rawName into the attachment's path.
        shell.start(QStringLiteral("/bin/sh"),
                    {"-c",
                     "exec \"$0\" send --dir \"$1\" --dry-run \"$2\" "
                     "--attach \"$1/$(printf 'caf\\351 list.txt')\"",
                     QStringLiteral(PELICAST_CLI), m_dir->path(), out});
        QVERIFY(shell.waitForFinished(60000));
        // The name the program should show: the byte read as Latin-1 and shown as é.
        const QString readable = m_dir->path() + QStringLiteral("/caf\u00e9 list.txt");
        if (!present) {
            QCOMPARE(shell.exitCode(), 1);
            // A missing file is reported with its readable name, not with the raw byte.
            QCOMPARE(QString::fromUtf8(shell.readAllStandardError()).trimmed(),
                     "Cannot open file \"" + readable + "\". No such file or directory.");
            return;
        }
        QCOMPARE(shell.exitCode(), 0);
        QFile eml(QDir(out).filePath("000001.eml"));
        QVERIFY(eml.open(QIODevice::ReadOnly));
        // The message is parsed by Python's mail parser, so the check does not depend on this
        // program's own encoding.
        const QJsonArray parts = readByPython(eml.readAll()).value("parts").toArray();
        QCOMPARE(parts.size(), 2);
        const QJsonObject attached = parts.at(1).toObject();
        // The attachment carries the readable name; its bytes decode back to the file's content.
        QCOMPARE(attached.value("filename").toString(), QStringLiteral("caf\u00e9 list.txt"));
        QCOMPARE(QByteArray::fromBase64(attached.value("bytes").toString().toLatin1()),
                 QByteArray("pears 5\n"));
    }

    void wrongUseSendsNothing_data()
    {
        QTest::addColumn<QStringList>("extra");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("firstErrorLine");
        // Option errors exit with 2; a missing attachment exits with 1, as it is found only when
        // the file is opened.
        QTest::newRow("priority out of range")
            << QStringList{"--priority", "5"} << 2
            << "Priority must be a whole number from 0 to 4.";
        QTest::newRow("priority no number") << QStringList{"--priority", "high"} << 2
                                            << "Priority must be a whole number from 0 to 4.";
        QTest::newRow("no connections") << QStringList{"--connections", "0"} << 2
                                        << "Connections must be a whole number from 1 to 20.";
        QTest::newRow("too many connections") << QStringList{"--connections", "21"} << 2
                                              << "Connections must be a whole number from 1 to 20.";
        QTest::newRow("rate no number") << QStringList{"--rate", "fast"} << 2
                                        << "Rate must be a whole number from 0 to 100000.";
        QTest::newRow("an argument") << QStringList{"now"} << 2 << "Unexpected argument 'now'.";
        QTest::newRow("missing attachment")
            << QStringList{"--attach", "/nonexistent/offer.pdf"} << 1
            << "Cannot open file \"/nonexistent/offer.pdf\". No such file or directory.";
    }
    void wrongUseSendsNothing()
    {
        QFETCH(QStringList, extra);
        QFETCH(int, exitCode);
        QFETCH(QString, firstErrorLine);
        SmtpSinkServer server;
        writeFolder(server.portText(), {"a@example.org"});
        LiveCli cli(dirArgs(extra));
        QVERIFY(cli.waitForEnd());
        QCOMPARE(cli.exitCode(), exitCode);
        const QString err = QString::fromUtf8(cli.err());
        // Only the first line of standard error is compared; any text after it is left out.
        QCOMPARE(err.left(err.indexOf(u'\n')), firstErrorLine);
        // Every row is refused before a line is logged, a connection made or a list written.
        QCOMPARE(cli.lines(), QStringList());
        QCOMPARE(server.connectionCount(), 0);
        QCOMPARE(listIn("db.sdb"), QStringList{"a@example.org"});
        QCOMPARE(listIn("db_success.sdb"), QStringList{"<none>"});
    }

    // --connections stands in for the setting: the messages overlap on three connections.
    void connectionsOption()
    {
        SmtpSinkServer server;
        QStringList all;
        // Thirty addresses, r10 to r39.
        for (int n = 10; n < 40; ++n)
            all << QStringLiteral("r%1@example.org").arg(n);
        writeFolder(server.portText(), all);
        LiveCli cli(dirArgs({"--connections", "3"}));
        QVERIFY(cli.waitForEnd());
        QCOMPARE(cli.exitCode(), 0);
        QCOMPARE(server.messages().size(), 30);
        // Three transactions were open at once at the peak, so the three connections really
        // overlapped.
        QCOMPARE(server.peakTransactions(), 3);
        QCOMPARE(listIn("db_success.sdb").size(), 30);
    }

    // A run that aborts leaves no core file, which would hold the password in clear;
    // PELICAST_ALLOW_CORE=1 lets one be written, for debugging.
    void abortedRunLeavesNoCoreFile_data()
    {
        QTest::addColumn<bool>("allowed");
        QTest::newRow("by default") << false;
        QTest::newRow("PELICAST_ALLOW_CORE=1") << true;
    }
    void abortedRunLeavesNoCoreFile()
    {
        QFETCH(bool, allowed);
        rlimit limit{};
        // The hard limit bounds what the child modifier below can raise the soft limit to.
        QCOMPARE(getrlimit(RLIMIT_CORE, &limit), 0);
        // With a hard limit of 0 no core file can be written, so neither row can be tested.
        if (limit.rlim_max == 0)
            QSKIP("this machine allows no core files at all");
        QFile patternFile(QStringLiteral("/proc/sys/kernel/core_pattern"));
        QVERIFY(patternFile.open(QIODevice::ReadOnly));
        // The kernel's core pattern decides where a core file goes.
        const QByteArray pattern = patternFile.readAll().trimmed();
        // Only a plain name puts the core file into the working folder, where the test
        // can look for it; a collector program (|...) keeps it elsewhere.
        const bool findable = !pattern.startsWith('|') && !pattern.contains('/');

        // A random password in base 36, so finding it in a core file cannot be a coincidence.
        const QString secret =
            QStringLiteral("pw-%1").arg(QRandomGenerator::system()->generate64(), 0, 36);
        // The script ends after RSET, so the run stays alive with the password loaded until the
        // test aborts it.
        ScriptedSmtpServer server(QStringList{"S: 220 fake.test ESMTP", "C: EHLO *",
                                              "S: 250-fake.test", "S: 250 AUTH LOGIN PLAIN",
                                              "C: RSET"});
        writeFolder(QString::number(server.port()), {"a@example.org"}, {"Hello"},
                    [&](ServerSettings &s) {
                        s.ServerAuthComboIndex = 1;
                        s.ServerLogin = QStringLiteral("me");
                        s.ServerPWD = secret;
                    });
        QTemporaryDir work;
        QVERIFY(work.isValid());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Added to any options already set, so a build with AddressSanitizer does not suppress the
        // core file itself.
        environment.insert("ASAN_OPTIONS", environment.value("ASAN_OPTIONS")
                                               + ":disable_coredump=0");
        // An inherited PELICAST_ALLOW_CORE is removed, so the row alone decides.
        environment.remove("PELICAST_ALLOW_CORE");
        if (allowed)
            environment.insert("PELICAST_ALLOW_CORE", "1");
        QProcess cli;
        cli.setProcessEnvironment(environment);
        cli.setWorkingDirectory(work.path());
        // Runs in the child before exec: the soft limit is raised to the hard one, so only the
        // program itself can bring it back to 0.
        cli.setChildProcessModifier([] {
            rlimit l{};
            getrlimit(RLIMIT_CORE, &l);
            l.rlim_cur = l.rlim_max;
            setrlimit(RLIMIT_CORE, &l);
        });
        cli.start(QStringLiteral(PELICAST_CLI), dirArgs());
        // The password is in memory: the settings are read and the login is about to go.
        QTRY_VERIFY_WITH_TIMEOUT(server.isDone(), 20000);

        // The kernel's view of the running child's limits, read while it is still alive.
        QFile limits(QStringLiteral("/proc/%1/limits").arg(cli.processId()));
        QVERIFY(limits.open(QIODevice::ReadOnly));
        const QByteArray limitsText = limits.readAll();
        // "Max core file size" is 18 characters; the first field after it is the soft limit.
        const qsizetype at = limitsText.indexOf("Max core file size");
        QVERIFY(at >= 0);
        const QList<QByteArray> fields =
            limitsText.mid(at + 18, limitsText.indexOf('\n', at) - at - 18).simplified().split(' ');
        // The soft limit is 0 exactly when core files are not allowed.
        QCOMPARE(fields.at(0) == "0", !allowed);

        ::kill(pid_t(cli.processId()), SIGABRT);
        QVERIFY(cli.waitForFinished(60000));
        QCOMPARE(cli.exitStatus(), QProcess::CrashExit);
        const QStringList cores =
            QDir(work.path()).entryList({QStringLiteral("core*")}, QDir::Files);
        if (!allowed) {
            // Without the allowance the aborted run leaves no core file in its working folder.
            QCOMPARE(cores, QStringList());
            return;
        }
        if (!findable)
            QSKIP("core files go to a collector on this machine");
        QCOMPARE(cores.size(), 1);
        QFile core(QDir(work.path()).filePath(cores.first()));
        QVERIFY(core.open(QIODevice::ReadOnly));
        // The password's bytes as stored in a QString, in UTF-16 in the machine's byte order.
        const QByteArray utf16(reinterpret_cast<const char *>(secret.utf16()),
                               secret.size() * 2);
        const QByteArray content = core.readAll();
        // The proof that a core file is worth keeping from the disk.
        QVERIFY(content.contains(utf16) || content.contains(secret.toUtf8()));
    }

    void damagedStateFileIsReportedAndKept()
    {
        SmtpSinkServer server;
        writeFolder(server.portText(), {"a@example.org"});
        QFile damaged(path("db_error.sdb"));
        QVERIFY(damaged.open(QIODevice::WriteOnly));
        // Four bytes that cannot be read as a whole list file.
        damaged.write("TPF0");
        damaged.close();
        LiveCli cli(dirArgs());
        QVERIFY(cli.waitForEnd());
        QCOMPARE(cli.exitCode(), 1);
        // Standard error names the file and the read error, and nothing is sent.
        QCOMPARE(QString::fromUtf8(cli.err()),
                 QDir::toNativeSeparators(path("db_error.sdb")) + ": Stream read error.\n");
        QCOMPARE(server.connectionCount(), 0);
        // The damaged file keeps its four bytes: the run did not overwrite it.
        QCOMPARE(QFileInfo(path("db_error.sdb")).size(), 4);
    }
};

// A main with QCoreApplication and no GUI; the moc output is included because TestSendCli is
// declared in this file.
QTEST_GUILESS_MAIN(TestSendCli)
#include "tst_SendCli.moc"
