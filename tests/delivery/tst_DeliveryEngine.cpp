#include "delivery/ActivityLog.h"
#include "delivery/JournalReplay.h"
#include "delivery/SmtpTransport.h"
#include "delivery/ProgressJournal.h"
#include "delivery/SendRun.h"
#include "delivery/ServerSettings.h"
#include "delivery/SmtpConnectionPool.h"
#include "draft/MessageDraft.h"
#include "recipients/ListReasons.h"
#include "recipients/RecipientLists.h"
#include "support/AiosmtpdPeer.h"
#include "support/ListRows.h"
#include "support/NumberedRecipients.h"
#include "support/RecordingRunObserver.h"
#include "support/ScriptedSmtpServer.h"
#include "support/SmtpSinkServer.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace pelicast;
using namespace std::chrono_literals;
using pelicast::test::AiosmtpdPeer;
using pelicast::test::bare;
using pelicast::test::recipient;
using pelicast::test::recipients;
using pelicast::test::rows;
using pelicast::test::RecordingRunObserver;
using pelicast::test::ScriptedSmtpServer;
using pelicast::test::SmtpSinkServer;

namespace {

// The run as the program wires it (the pool of connections), with short retry waits.
struct EngineFixture
{
    ActivityLog log;
    RecipientLists lists;
    RecordingRunObserver view;
    SmtpConnectionPool pool{log};
    SendRun run{pool, lists, log};
    MessageDraft draft;
    ServerSettings settings;
    QList<Delivery> deliveries;

    explicit EngineFixture(quint16 port)
    {
        log.setSink([this](const QString &line) { view.logLine(line); });
        view.observe(run);
        lists.openAll();
        pool.setTimeouts(SmtpTimeouts::all(std::chrono::seconds(10)));
        run.setRetryWaits({20ms, 40ms});
        QObject::connect(&run, &SendRun::addressDone, &run,
                         [this](const Delivery &d) { deliveries << d; });
        draft.Subject = QStringLiteral("Hello %NAME%");
        draft.Body = QStringList{QStringLiteral("Dear %NAME%,"), QStringLiteral("news.")};
        draft.HTML = false;
        settings.Server = QStringLiteral("127.0.0.1");
        settings.ServerPort = QString::number(port);
        settings.Email = QStringLiteral("sender@example.org");
    }

    void fillAll(const QStringList &addresses)
    {
        for (const QString &a : addresses)
            lists.MainTable.AppendAddress(a);
    }

    bool press(int timeoutMs = 30000)
    {
        QSignalSpy finished(&run, &SendRun::finished);
        run.start(draft, settings);
        return finished.wait(timeoutMs) && !run.isActive();
    }

    Delivery deliveryOf(const QString &address) const
    {
        for (const Delivery &d : deliveries)
            if (d.address == address)
                return d;
        return {};
    }
};

const QStringList greeting{"S: 220 scripted ESMTP", "C: EHLO *", "S: 250-scripted",
                           "S: 250 PIPELINING"};

// One message's group, written before any reply is read.
QStringList group(int n)
{
    return {"C: RSET", "C: MAIL FROM:<sender@example.org>", "C: RCPT TO:<" + bare(n) + ">",
            "C: DATA"};
}
const QStringList groupAccepted{"S: 250 OK", "S: 250 OK", "S: 250 OK", "S: 354 go ahead",
                                "C: <message>", "S: 250 queued"};

// What each address's lines look like with several connections: its "Sending to" is
// followed by its own result, never by another address's line.
bool linesKeptTogether(const QStringList &log)
{
    QString open;
    for (const QString &line : log) {
        if (line.startsWith("Sending to ... ")) {
            if (!open.isEmpty())
                return false;
            open = line.mid(15);
        } else if (line.startsWith("Send Success: ") || line.startsWith("Send Fail: ")) {
            if (line.section(": ", 1) != open)
                return false;
            open.clear();
        }
    }
    return open.isEmpty();
}

} // namespace

class TestDeliveryEngine : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // With PIPELINING the scripted server answers nothing until the whole group is in: a
    // client that waited for each reply would stall here and time out.
    void pipelinedGroups()
    {
        ScriptedSmtpServer scripted(greeting + group(1) + groupAccepted + group(2) + groupAccepted
                                    + QStringList{"C: QUIT", "closed"});
        EngineFixture f(scripted.port());
        f.fillAll(recipients(1, 2));
        QVERIFY(f.press());
        QTRY_VERIFY2(scripted.succeeded(), qPrintable(scripted.failure() + scripted.position()));
        QCOMPARE(rows(f.lists.SuccessTable), recipients(1, 2));
        QCOMPARE(scripted.messages().size(), 2);
    }

    // A refusal inside a group: every reply is still read, and when the server opens the
    // message all the same, the connection is closed without another byte (a lone "." would
    // deliver an empty message). The reason is the refusal; a 4xx refusal is retried on a
    // new connection.
    void refusalInsideAGroup_data()
    {
        QTest::addColumn<QStringList>("script");
        QTest::addColumn<bool>("succeeds");
        QTest::addColumn<int>("replyCode");
        const QStringList quit{"C: QUIT", "closed"};
        QTest::newRow("RCPT 550, DATA 503")
            << greeting + group(1)
                   + QStringList{"S: 250 OK", "S: 250 OK", "S: 550 5.1.1 No such user",
                                 "S: 503 5.5.1 No recipients"}
                   + quit
            << false << 550;
        QTest::newRow("RCPT 550, DATA 354 anyway: closed without the message")
            << greeting + group(1)
                   + QStringList{"S: 250 OK", "S: 250 OK", "S: 550 5.1.1 No such user",
                                 "S: 354 go ahead", "closed"}
            << false << 550;
        QTest::newRow("RSET 421, DATA 354 anyway: closed without the message")
            << greeting + group(1)
                   + QStringList{"S: 421 4.3.2 Shutting down", "S: 250 OK", "S: 250 OK",
                                 "S: 354 go ahead", "closed"}
                   + greeting + group(1) + groupAccepted + quit
            << true << 0;
        QTest::newRow("MAIL 451: retried on a new connection")
            << greeting + group(1)
                   + QStringList{"S: 250 OK", "S: 451 4.3.0 Try later", "S: 503 5.5.1 No sender",
                                 "S: 503 5.5.1 No recipients"}
                   + quit + greeting + group(1) + groupAccepted + quit
            << true << 0;
        QTest::newRow("drop after the first reply of the group: retried")
            << greeting + group(1) + QStringList{"S: 250 OK", "drop"} + greeting + group(1)
                   + groupAccepted + quit
            << true << 0;
    }
    void refusalInsideAGroup()
    {
        QFETCH(QStringList, script);
        QFETCH(bool, succeeds);
        QFETCH(int, replyCode);
        ScriptedSmtpServer scripted(script);
        EngineFixture f(scripted.port());
        f.fillAll(recipients(1, 1));
        QVERIFY(f.press());
        QTRY_VERIFY2(scripted.succeeded(), qPrintable(scripted.failure() + scripted.position()));
        QCOMPARE(rows(f.lists.SuccessTable), succeeds ? recipients(1, 1) : QStringList{});
        QCOMPARE(rows(f.lists.ErrorTable), succeeds ? QStringList{} : recipients(1, 1));
        QCOMPARE(f.deliveryOf(recipient(1)).reason.replyCode, replyCode);
        QCOMPARE(scripted.messages().size(), succeeds ? 1 : 0);
    }

    // One round trip a message: the next address's group follows a message's final "."
    // without waiting for its reply, and the replies are read in order. The scripted server
    // answers a message only once it has read the next group, so a client that waited
    // would stall. Each row: the conversation, a stop once the server has read that many
    // DATA commands (0: none), and where the addresses end up.
    void oneRoundTripAMessage_data()
    {
        QTest::addColumn<QStringList>("script");
        QTest::addColumn<int>("addresses");
        QTest::addColumn<int>("stopAtData");
        QTest::addColumn<QStringList>("success");
        QTest::addColumn<QStringList>("error");
        QTest::addColumn<int>("messages");
        const QStringList quit{"C: QUIT", "closed"};
        const QStringList open{"S: 250 OK", "S: 250 OK", "S: 250 OK", "S: 354 go ahead"};
        const QStringList queued{"S: 250 queued"};
        const QStringList message{"C: <message>"};
        QTest::newRow("the next group rides behind the final dot")
            << greeting + group(1) + open + message + group(2) + queued + open + message
                   + group(3) + queued + open + message + queued + quit
            << 3 << 0 << recipients(1, 3) << QStringList{} << 3;
        // The stop comes while the second envelope is out behind the first message: the
        // first is answered and moves, the second's 354 gets no text, the connection closes
        // without a byte, and the second stays in All.
        QTest::newRow("stop inside a group")
            << greeting + group(1) + open + message + group(2)
                   + QStringList{"pause 300"} + queued + open + QStringList{"closed"}
            << 3 << 2 << recipients(1, 1) << QStringList{} << 1;
        // Lost after the first message and the next envelope: the first may have been
        // delivered (Error), the second was not handed over and goes on a new connection.
        QTest::newRow("a drop after the dot with the next envelope out")
            << greeting + group(1) + open + message + group(2) + QStringList{"drop"} + greeting
                   + group(2) + groupAccepted + quit
            << 2 << 0 << recipients(2, 2) << recipients(1, 1) << 2;
        QTest::newRow("a refusal inside the next group")
            << greeting + group(1) + open + message + group(2) + queued
                   + QStringList{"S: 250 OK", "S: 250 OK", "S: 550 5.1.1 No such user",
                                 "S: 354 go ahead", "closed"}
                   + greeting + group(3) + groupAccepted + quit
            << 3 << 0 << QStringList{recipient(1), recipient(3)} << recipients(2, 2) << 2;
        QTest::newRow("421 inside a group: the rest of it retried")
            << greeting + group(1) + open + message + group(2) + queued
                   + QStringList{"S: 421 4.7.0 Too many messages, closing", "drop"} + greeting
                   + group(2) + groupAccepted + quit
            << 2 << 0 << recipients(1, 2) << QStringList{} << 2;
    }
    void oneRoundTripAMessage()
    {
        QFETCH(QStringList, script);
        QFETCH(int, addresses);
        QFETCH(int, stopAtData);
        QFETCH(QStringList, success);
        QFETCH(QStringList, error);
        QFETCH(int, messages);
        ScriptedSmtpServer scripted(script);
        QTemporaryDir dir;
        ProgressJournal journal(dir.filePath("db.journal"));
        EngineFixture f(scripted.port());
        f.run.setJournal(&journal);
        f.fillAll(recipients(1, addresses));
        QTimer stopper;
        QObject::connect(&stopper, &QTimer::timeout, &f.run, [&] {
            if (scripted.clientLines().filter(QRegularExpression("^DATA$")).size() >= stopAtData) {
                f.run.requestStop();
                stopper.stop();
            }
        });
        if (stopAtData)
            stopper.start(5);
        QVERIFY(f.press());
        QTRY_VERIFY2(scripted.succeeded(), qPrintable(scripted.failure() + scripted.position()));
        QCOMPARE(rows(f.lists.SuccessTable), success);
        QCOMPARE(rows(f.lists.ErrorTable), error);
        QStringList rest = recipients(1, addresses);
        for (const QString &a : success + error)
            rest.removeOne(a);
        QCOMPARE(rows(f.lists.MainTable), rest);
        QCOMPARE(scripted.messages().size(), messages);
        // Each message went to its own recipient, personalised for them.
        for (const QByteArray &m : scripted.messages())
            QVERIFY2(m.contains("Dear Reader " + m.mid(m.indexOf("To: Reader ") + 11, 2)), m.constData());
        QCOMPARE(f.view.log().constLast(), QString("DONE."));
        // The journal tells each message's hand-over to its own address: replayed onto the
        // list as it was, it puts every address where the run did.
        journal.close();
        const QList<JournalRecord> records = ProgressJournal::read(journal.path());
        for (const QString &a : success) {
            QList<JournalRecord::Kind> steps;
            for (const JournalRecord &r : records)
                if (r.address == a)
                    steps << r.kind;
            QCOMPARE(steps.mid(steps.size() - 2),
                     (QList<JournalRecord::Kind>{JournalRecord::Kind::HandedOver,
                                                 JournalRecord::Kind::Sent}));
        }
        RecipientLists replayed;
        replayed.openAll();
        for (const QString &a : recipients(1, addresses))
            replayed.MainTable.AppendAddress(a);
        replayJournal(records, replayed, f.log);
        QCOMPARE(rows(replayed.SuccessTable), success);
        QCOMPARE(rows(replayed.ErrorTable), error);
        QCOMPARE(rows(replayed.MainTable), rest);
    }

    // SIZE: the size goes with MAIL, and a message above the server's limit fails before
    // any command of its transaction, for good.
    void sizeLimit()
    {
        ScriptedSmtpServer scripted({"S: 220 scripted ESMTP", "C: EHLO *", "S: 250-scripted",
                                     "S: 250 SIZE 100000", "C: RSET", "S: 250 OK",
                                     "C: MAIL FROM:<sender@example.org> SIZE=*", "S: 250 OK",
                                     "C: RCPT TO:<" + bare(1) + ">", "S: 250 OK", "C: DATA",
                                     "S: 354 go", "C: <message>", "S: 250 queued", "C: QUIT",
                                     "closed", "S: 220 scripted ESMTP", "C: EHLO *",
                                     "S: 250-scripted", "S: 250 SIZE 300", "C: QUIT", "closed"});
        EngineFixture f(scripted.port());
        f.fillAll(recipients(1, 1));
        QVERIFY(f.press());
        f.fillAll(recipients(2, 2));
        QVERIFY(f.press());
        QTRY_VERIFY2(scripted.succeeded(), qPrintable(scripted.failure() + scripted.position()));
        const QString mail = scripted.clientLines().filter("MAIL FROM").value(0);
        // The size as RFC 1870 counts it: the message as received, every line with its CR LF,
        // the last one too.
        QCOMPARE(mail.section("SIZE=", 1).toInt(), scripted.messages().value(0).size());
        QCOMPARE(rows(f.lists.ErrorTable), recipients(2, 2));
        const FailureReason reason = f.deliveryOf(recipient(2)).reason;
        QVERIFY2(reason.text.startsWith("message too large: ") && reason.text.endsWith(" 300"),
                 qPrintable(reason.text));
        QVERIFY(reason.permanent);
    }

    // Temporary refusals are retried after the waits, permanent ones never; only the last
    // temporary refusal of the last retry sends an address to Error, with its reason.
    void retries_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("refusals");
        QTest::addColumn<int>("retries");
        QTest::addColumn<bool>("succeeds");
        QTest::addColumn<int>("attempts");
        QTest::newRow("451 once, then accepted") << QByteArray("451 4.2.1 Busy") << 1 << 3 << true << 2;
        QTest::newRow("451 until the last retry") << QByteArray("451 4.2.1 Busy") << -1 << 2 << false << 3;
        QTest::newRow("451 with no retries") << QByteArray("451 4.2.1 Busy") << -1 << 0 << false << 1;
        QTest::newRow("550: no retry") << QByteArray("550 5.1.1 No such user") << -1 << 3 << false << 1;
    }
    void retries()
    {
        QFETCH(QByteArray, reply);
        QFETCH(int, refusals);
        QFETCH(int, retries);
        QFETCH(bool, succeeds);
        QFETCH(int, attempts);
        SmtpSinkServer sink;
        sink.refuseRecipient(bare(2).toUtf8(), reply, refusals);
        EngineFixture f(sink.port());
        f.settings.ServerRetries = retries;
        f.fillAll(recipients(1, 3));
        QVERIFY(f.press());
        QCOMPARE(sink.commands().filter(" RCPT TO:<" + bare(2) + ">").size(), attempts);
        QCOMPARE(rows(f.lists.MainTable), QStringList{});
        QCOMPARE(rows(f.lists.ErrorTable), succeeds ? QStringList{} : QStringList{recipient(2)});
        QCOMPARE(f.lists.SuccessTable.AddressCount(), succeeds ? 3 : 2);
        QCOMPARE(f.view.log().filter("Will retry later: " + recipient(2)).size(), attempts - 1);
        if (!succeeds)
            QCOMPARE(f.deliveryOf(recipient(2)).reason.toString(), QString::fromUtf8(reply));
        QCOMPARE(f.view.eventsStartingWith("progress").constLast(), QString("progress 0"));
    }

    // Stop while an address waits for its retry ends the wait: the run ends at once and the
    // address stays in All.
    void stopEndsARetryWait()
    {
        SmtpSinkServer sink;
        sink.refuseRecipient(bare(1).toUtf8(), "421 4.7.0 Try again later");
        EngineFixture f(sink.port());
        f.run.setRetryWaits({10min});
        f.fillAll(recipients(1, 2));
        QObject::connect(&sink, &SmtpSinkServer::messageReceived, &f.run,
                         [&] { f.run.requestStop(); });
        QVERIFY(f.press()); // long before the ten minutes of the wait
        QCOMPARE(f.run.ending(), SendRun::Ending::Stopped);
        QCOMPARE(rows(f.lists.MainTable), recipients(1, 1));
        QCOMPARE(rows(f.lists.SuccessTable), recipients(2, 2));
    }

    // Several connections: each address moves with its own result, each connection closes
    // after its own tenth message, and each address's log lines stay together.
    void severalConnections()
    {
        SmtpSinkServer sink;
        sink.addExtension("PIPELINING");
        sink.refuseRecipient(bare(7).toUtf8());
        EngineFixture f(sink.port());
        f.settings.ServerConnections = 3;
        f.fillAll(recipients(1, 40));
        QVERIFY(f.press());
        QCOMPARE(f.pool.capacity(), 3);
        QCOMPARE(sink.peakTransactions(), 3);
        QCOMPARE(rows(f.lists.ErrorTable), recipients(7, 7));
        QCOMPARE(f.lists.SuccessTable.AddressCount(), 39);
        QCOMPARE(sink.messages().size(), 39);
        QHash<int, int> perConnection;
        for (const auto &m : sink.messages())
            ++perConnection[m.connection];
        for (int count : std::as_const(perConnection))
            QVERIFY(count <= 10);
        QVERIFY2(linesKeptTogether(f.view.log()), qPrintable(f.view.log().join('\n')));
        // A connection's periodic close never cuts the message handed to it next.
        QCOMPARE(f.view.log().filter("Will retry later").size(), 0);
        QCOMPARE(f.view.log().constLast(), QString("DONE."));
        QTRY_COMPARE(sink.openConnections(), 0);
    }

    // Stop with several connections: the messages in flight finish and move, nothing more
    // is handed over, and every address the server took is in Success.
    void stopWithSeveralConnections()
    {
        SmtpSinkServer sink;
        EngineFixture f(sink.port());
        f.settings.ServerConnections = 4;
        f.fillAll(recipients(1, 30));
        QObject::connect(&sink, &SmtpSinkServer::messageReceived, &f.run, [&] {
            if (sink.messages().size() == 6)
                f.run.requestStop();
        });
        QVERIFY(f.press());
        QCOMPARE(f.run.ending(), SendRun::Ending::Stopped);
        QStringList received;
        for (const auto &m : sink.messages())
            received << QString::fromUtf8(m.to.value(0));
        QCOMPARE(f.lists.SuccessTable.AddressCount(), received.size());
        QVERIFY(received.size() >= 6 && received.size() <= 10);
        QCOMPARE(f.lists.MainTable.AddressCount(), 30 - received.size());
        const QStringList log = f.view.log();
        QCOMPARE(log.constLast(), QString("DONE."));
        QVERIFY(log.indexOf("Aborted!") > log.lastIndexOf(QRegularExpression("^Send Success: ")));
    }

    // With several connections each address's steps are in the journal in its own order, a
    // retry in between is not recorded as a failure, the Error list keeps the reason, and a
    // replay onto the lists as they were puts every address where the run put it.
    void journalWithSeveralConnections()
    {
        using K = JournalRecord::Kind;
        SmtpSinkServer sink;
        sink.refuseRecipient(bare(2).toUtf8(), "451 4.2.1 Busy", 1);
        sink.refuseRecipient(bare(7).toUtf8());
        QTemporaryDir dir;
        ProgressJournal journal(dir.filePath("db.journal"));
        EngineFixture f(sink.port());
        f.run.setJournal(&journal);
        f.settings.ServerConnections = 3;
        f.fillAll(recipients(1, 12));
        QVERIFY(f.press());
        journal.close();

        const QList<JournalRecord> records = ProgressJournal::read(journal.path());
        for (int n = 1; n <= 12; ++n) {
            QList<K> steps;
            for (const JournalRecord &r : records)
                if (r.address == recipient(n))
                    steps << r.kind;
            const QList<K> expected =
                n == 2   ? QList<K>{K::Sending, K::Deferred, K::Sending, K::HandedOver, K::Sent}
                : n == 7 ? QList<K>{K::Sending, K::Failed}
                         : QList<K>{K::Sending, K::HandedOver, K::Sent};
            QCOMPARE(steps, expected);
        }
        QCOMPARE(rows(f.lists.MainTable), QStringList{});
        QCOMPARE(rows(f.lists.ErrorTable), recipients(7, 7));
        QCOMPARE(ListReasons::reasonAt(f.lists.ErrorTable, 0),
                 (StoredReason{"550 5.1.1 Mailbox unavailable", true}));

        RecipientLists replayed;
        replayed.openAll();
        for (const QString &a : recipients(1, 12))
            replayed.MainTable.AppendAddress(a);
        replayJournal(records, replayed, f.log);
        QCOMPARE(rows(replayed.MainTable), QStringList{});
        QCOMPARE(rows(replayed.SuccessTable), rows(f.lists.SuccessTable));
        QCOMPARE(rows(replayed.ErrorTable), recipients(7, 7));
    }

    // A stop that cuts the sends in flight short cuts each connection's own: a message
    // handed over already goes to Error with that reason, one not that far stays in All.
    void cutWithSeveralConnections()
    {
        SmtpSinkServer sink;
        sink.setReplyDelay(300); // the first final "." in finds every send still waiting
        QTemporaryDir dir;
        ProgressJournal journal(dir.filePath("db.journal"));
        EngineFixture f(sink.port());
        f.run.setJournal(&journal);
        f.settings.ServerConnections = 3;
        f.fillAll(recipients(1, 10));
        bool stopped = false;
        QObject::connect(&sink, &SmtpSinkServer::messageReceived, &f.run, [&] {
            if (!std::exchange(stopped, true))
                f.run.stopNow();
        });
        QVERIFY(f.press());
        QCOMPARE(f.run.ending(), SendRun::Ending::Stopped);
        QCOMPARE(rows(f.lists.SuccessTable), QStringList{});

        const QStringList errors = rows(f.lists.ErrorTable);
        QVERIFY(!errors.isEmpty());
        for (int row = 0; row < errors.size(); ++row)
            QCOMPARE(ListReasons::reasonAt(f.lists.ErrorTable, row),
                     (StoredReason{handedOverReason(), true}));
        const QStringList log = f.view.log();
        const QStringList stays =
            log.filter(QRegularExpression("^Send stopped: .* stays in All$"));
        QCOMPARE(errors.size() + stays.size(), 3);
        QCOMPARE(log.filter(QRegularExpression("^Send stopped: .* moved to Error: ")).size(),
                 errors.size());
        QCOMPARE(f.lists.MainTable.AddressCount(), 10 - errors.size());
        for (const auto &m : sink.messages())
            QVERIFY(errors.join('\n').contains("<" + QString::fromUtf8(m.to.value(0)) + ">"));

        journal.close();
        RecipientLists replayed;
        replayed.openAll();
        for (const QString &a : recipients(1, 10))
            replayed.MainTable.AppendAddress(a);
        replayJournal(ProgressJournal::read(journal.path()), replayed, f.log);
        QCOMPARE(rows(replayed.ErrorTable), errors);
        QCOMPARE(replayed.MainTable.AddressCount(), 10 - errors.size());
    }

    // The rate limit spaces the hand-overs evenly, across all connections.
    void rateLimit()
    {
        SmtpSinkServer sink;
        EngineFixture f(sink.port());
        f.settings.ServerConnections = 2;
        f.settings.ServerMessagesPerMinute = 600; // one every 100 ms
        f.fillAll(recipients(1, 6));
        QElapsedTimer clock;
        clock.start();
        QVERIFY(f.press());
        QCOMPARE(f.lists.SuccessTable.AddressCount(), 6);
        QVERIFY2(clock.elapsed() >= 500, qPrintable(QString::number(clock.elapsed())));
    }

    // A server that closes the connection right after its 250: the next message finds it
    // closed and goes out on a new one, without a failure, however the race falls.
    void closedBetweenMessagesIsReopened()
    {
        for (int round = 0; round < 5; ++round) {
            ScriptedSmtpServer scripted(greeting + group(1) + groupAccepted
                                        + QStringList{"drop"} + greeting + group(2)
                                        + groupAccepted + QStringList{"C: QUIT", "closed"});
            EngineFixture f(scripted.port());
            f.settings.ServerRetries = 0;
            f.fillAll(recipients(1, 2));
            QVERIFY(f.press());
            QTRY_VERIFY2(scripted.succeeded(), qPrintable(scripted.failure() + scripted.position()));
            QCOMPARE(rows(f.lists.SuccessTable), recipients(1, 2));
            // In the order things happened: the new connection, then the send.
            const QStringList log = f.view.log();
            QCOMPARE(log.filter("Sending to ... " + recipient(2)).size(), 1);
            QVERIFY2(log.indexOf("Sending to ... " + recipient(2))
                         > log.lastIndexOf(QRegularExpression("^Connecting\\.\\.\\.")),
                     qPrintable(log.join('\n')));
        }
    }

    // Against aiosmtpd: three connections, a recipient the server is busy for once, and a
    // size limit that one message (with its attachment) is above.
    void realPeer()
    {
        QTemporaryDir dir;
        const QString big = dir.filePath("big.bin");
        QFile file(big);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(40000, 'x'));
        file.close();

        AiosmtpdPeer peer;
        peer.setExtraArguments({"--size", "20000", "--busy-once", bare(3)});
        QVERIFY2(peer.start(AiosmtpdPeer::Mode::Plain), qPrintable(peer.errorText()));
        EngineFixture f(peer.port());
        f.settings.ServerConnections = 3;
        f.fillAll(recipients(1, 12));
        QVERIFY(f.press());
        QCOMPARE(f.lists.SuccessTable.AddressCount(), 12);
        QCOMPARE(peer.busyReplies(), QStringList{bare(3)});
        QTRY_COMPARE(peer.reports().size(), 12);

        f.draft.Attachments = QStringList{big};
        f.fillAll(recipients(13, 13));
        QVERIFY(f.press());
        QCOMPARE(rows(f.lists.ErrorTable), recipients(13, 13));
        QVERIFY(f.deliveryOf(recipient(13)).reason.text.startsWith("message too large"));
    }
};

QTEST_GUILESS_MAIN(TestDeliveryEngine)
#include "tst_DeliveryEngine.moc"
