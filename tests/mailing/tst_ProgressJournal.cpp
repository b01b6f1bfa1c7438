// The progress journal: its file survives a torn or damaged line, its replay puts every
// address where the run had put it (and no further when replayed again), and a send run
// records each step in it before moving on.
#include "draft/MessageDraft.h"
#include "mailing/ActivityLog.h"
#include "mailing/JournalReplay.h"
#include "mailing/Mailer.h"
#include "mailing/ProgressJournal.h"
#include "mailing/SendRun.h"
#include "recipients/RecipientLists.h"
#include "mailing/ServerSettings.h"
#include "support/ListRows.h"
#include "support/RecordingSendRunView.h"
#include "support/SmtpSinkServer.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/wait.h>
#include <unistd.h>

using namespace pelicast;
using pelicast::test::rows;
using Kind = JournalRecord::Kind;

namespace {

JournalRecord sending(const QString &a) { return {Kind::Sending, a, {}}; }
JournalRecord handed(const QString &a) { return {Kind::HandedOver, a, {}}; }
JournalRecord sent(const QString &a) { return {Kind::Sent, a, {}}; }
JournalRecord failed(const QString &a, const QString &why = QStringLiteral("550 no"))
{
    return {Kind::Failed, a, why};
}
JournalRecord deferred(const QString &a) { return {Kind::Deferred, a, QStringLiteral("451 later")}; }

void fill(RecipientList &list, const QStringList &addresses)
{
    for (const QString &a : addresses)
        list.AppendAddress(a);
}

} // namespace

class TestProgressJournal : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void recordsReadBackAsWritten()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("db.journal");
        const QList<JournalRecord> records{
            sending("Ann <a@example.org>"), handed("Ann <a@example.org>"),
            sent("Ann <a@example.org>"), failed("tab\there\\n, line\nbreak", "550\tno\r\nway"),
            sending(QStringLiteral("J\u00fcrgen <j@example.org>")),
            deferred(QStringLiteral("J\u00fcrgen <j@example.org>"))};
        {
            ProgressJournal journal(path);
            journal.open();
            for (const JournalRecord &r : records)
                QVERIFY(journal.record(r));
        }
        QCOMPARE(ProgressJournal::read(path), records);
        QCOMPARE(QFile(path).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);
    }

    // A kill in the middle of a write leaves a torn line; a power cut may leave garbage.
    void tornAndDamagedLinesAreSkipped()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("db.journal");
        const QByteArray good = ProgressJournal::encode(sent("a@example.org"));
        QByteArray damaged = ProgressJournal::encode(sent("b@example.org"));
        damaged[10] = 'X';
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(good + damaged + QByteArray(16, '\0') + "\n"
                   + ProgressJournal::encode(sent("c@example.org")).chopped(3));
        file.close();
        QCOMPARE(ProgressJournal::read(path), QList<JournalRecord>{sent("a@example.org")});

        // Appending after a torn line: the first new record is not swallowed by it.
        ProgressJournal journal(path);
        journal.open();
        QVERIFY(journal.record(sent("d@example.org")));
        journal.close();
        QCOMPARE(ProgressJournal::read(path),
                 (QList<JournalRecord>{sent("a@example.org"), sent("d@example.org")}));
    }

    void recordThatCannotBeWrittenFailsTheJournal()
    {
        ProgressJournal journal(QStringLiteral("/dev/full"));
        journal.open();
        QVERIFY(!journal.recordSending("a@example.org"));
        QVERIFY(journal.hasFailed());
        QVERIFY2(journal.error().startsWith("Cannot write to file \"/dev/full\"."),
                 qPrintable(journal.error()));
    }

    // What has been recorded is in the file the moment the call returns, even when the
    // program dies without closing the journal (here a child process that _exits).
    void recordsSurviveTheDeathOfTheProcess()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("db.journal");
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            ProgressJournal journal(path);
            journal.open();
            const bool written = journal.recordHandedOver("a") && journal.recordSent("a")
                                 && journal.recordHandedOver("b");
            ::_exit(written ? 0 : 1);
        }
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        QCOMPARE(ProgressJournal::read(path),
                 (QList<JournalRecord>{handed("a"), sent("a"), handed("b")}));

        // The next journal on that file goes on after its records, past the room the dead one
        // had reserved, and the closed file holds records only.
        ProgressJournal journal(path);
        journal.open();
        for (int i = 0; i < 20000; ++i) // more than one reservation's worth
            QVERIFY(journal.recordSent(QStringLiteral("r%1@example.org").arg(i)));
        journal.close();
        const QList<JournalRecord> records = ProgressJournal::read(path);
        QCOMPARE(records.size(), 3 + 20000);
        QCOMPARE(records.at(2), handed("b"));
        QCOMPARE(records.last(), sent("r19999@example.org"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        QVERIFY(!bytes.contains('\0'));
        QVERIFY(bytes.endsWith('\n'));
    }

    // Lists as saved before the run (or partly after it) and the journal: where each
    // address ends up (the lists as they show them, in address order).
    void replay_data()
    {
        QTest::addColumn<QStringList>("all");
        QTest::addColumn<QStringList>("success");
        QTest::addColumn<QStringList>("error");
        QTest::addColumn<QList<JournalRecord>>("records");
        QTest::addColumn<QStringList>("allAfter");
        QTest::addColumn<QStringList>("successAfter");
        QTest::addColumn<QStringList>("errorAfter");
        QTest::addColumn<QStringList>("handedOver");

        const QList<JournalRecord> run{sending("a"), handed("a"), sent("a"), sending("b"),
                                       failed("b"), sending("c"), handed("c"), sending("d")};
        QTest::newRow("lists as before the run")
            << QStringList{"a", "b", "c", "d", "e"} << QStringList{"old"} << QStringList{}
            << run << QStringList{"d", "e"} << QStringList{"a", "old"}
            << QStringList{"b", "c"} << QStringList{"c"};
        QTest::newRow("Success saved, not the others")
            << QStringList{"a", "b", "c", "d", "e"} << QStringList{"a", "old"} << QStringList{}
            << run << QStringList{"d", "e"} << QStringList{"a", "old"}
            << QStringList{"b", "c"} << QStringList{"c"};
        QTest::newRow("Success and Error saved, not All")
            << QStringList{"a", "b", "c", "d", "e"} << QStringList{"a", "old"}
            << QStringList{"b", "c"} << run << QStringList{"d", "e"}
            << QStringList{"a", "old"} << QStringList{"b", "c"} << QStringList{"c"};
        QTest::newRow("all three saved")
            << QStringList{"d", "e"} << QStringList{"a", "old"} << QStringList{"b", "c"} << run
            << QStringList{"d", "e"} << QStringList{"a", "old"} << QStringList{"b", "c"}
            << QStringList{"c"};
        // Between two runs of one session the user moved "a" back from Success to All.
        QTest::newRow("two runs")
            << QStringList{"a", "b"} << QStringList{} << QStringList{}
            << QList<JournalRecord>{sending("a"), handed("a"), failed("a"), sending("a"),
                                    handed("a"), sent("a"), sending("b")}
            << QStringList{"b"} << QStringList{"a"} << QStringList{} << QStringList{};
        QTest::newRow("sent again after its outcome, not answered")
            << QStringList{"a"} << QStringList{} << QStringList{}
            << QList<JournalRecord>{sending("a"), handed("a"), sent("a"), sending("a")}
            << QStringList{"a"} << QStringList{} << QStringList{} << QStringList{};
        // A 4xx answer to the message: not delivered, and the address waits for its retry.
        QTest::newRow("refused for now after the hand-over")
            << QStringList{"a", "b"} << QStringList{} << QStringList{}
            << QList<JournalRecord>{sending("a"), handed("a"), deferred("a"), sending("b"),
                                    sent("b")}
            << QStringList{"a"} << QStringList{"b"} << QStringList{} << QStringList{};
        QTest::newRow("retried, then handed over without an answer")
            << QStringList{"a"} << QStringList{} << QStringList{}
            << QList<JournalRecord>{sending("a"), deferred("a"), sending("a"), handed("a")}
            << QStringList{} << QStringList{} << QStringList{"a"} << QStringList{"a"};
    }
    void replay()
    {
        QFETCH(QStringList, all);
        QFETCH(QStringList, success);
        QFETCH(QStringList, error);
        QFETCH(QList<JournalRecord>, records);
        RecipientLists lists;
        lists.openAll();
        fill(lists.MainTable, all);
        fill(lists.SuccessTable, success);
        fill(lists.ErrorTable, error);
        QStringList log;
        ActivityLog activity;
        activity.setSink([&](const QString &line) { log << line; });

        const ReplaySummary summary = replayJournal(records, lists, activity);
        QTEST(rows(lists.MainTable), "allAfter");
        QTEST(rows(lists.SuccessTable), "successAfter");
        QTEST(rows(lists.ErrorTable), "errorAfter");
        QTEST(summary.handedOver, "handedOver");
        for (const QString &address : summary.handedOver)
            QVERIFY(log.contains("Moved to Error: " + address + ": " + handedOverReason()));

        // Once more onto its own result: nothing moves.
        replayJournal(records, lists, activity);
        QTEST(rows(lists.MainTable), "allAfter");
        QTEST(rows(lists.SuccessTable), "successAfter");
        QTEST(rows(lists.ErrorTable), "errorAfter");
    }

    // Each step is in the journal by the time the run moves on, the reason of a failure
    // with it; a journal that cannot be written stops the run before anything is sent.
    void runRecordsEveryStep_data()
    {
        QTest::addColumn<bool>("writable");
        QTest::newRow("journal") << true;
        QTest::newRow("journal on a full disk") << false;
    }
    void runRecordsEveryStep()
    {
        QFETCH(bool, writable);
        QTemporaryDir dir;
        const QString path = writable ? dir.filePath("db.journal") : QStringLiteral("/dev/full");
        test::SmtpSinkServer server;
        server.refuseRecipient("b@example.org");
        ActivityLog log;
        RecipientLists lists;
        lists.openAll();
        fill(lists.MainTable, {"a@example.org", "b@example.org"});
        test::RecordingSendRunView view;
        Mailer mailer(log);
        ProgressJournal journal(path);
        SendRun run(mailer, lists, log, view);
        run.setJournal(&journal);
        MessageDraft draft;
        draft.Subject = QStringLiteral("Hi");
        ServerSettings settings;
        settings.Server = QStringLiteral("127.0.0.1");
        settings.ServerPort = server.portText();
        settings.Email = QStringLiteral("me@example.org");

        QSignalSpy finished(&run, &SendRun::finished);
        run.Button2Click(draft, settings);
        QVERIFY(finished.wait(30000));
        if (!writable) {
            QCOMPARE(view.eventsStartingWith("error: "),
                     QStringList{"error: " + journal.error()});
            QCOMPARE(server.messages().size(), 0);
            QCOMPARE(rows(lists.MainTable), (QStringList{"a@example.org", "b@example.org"}));
            return;
        }
        QCOMPARE(ProgressJournal::read(path),
                 (QList<JournalRecord>{sending("a@example.org"), handed("a@example.org"),
                                       sent("a@example.org"), sending("b@example.org"),
                                       failed("b@example.org",
                                              "550 5.1.1 Mailbox unavailable")}));
    }
};

QTEST_GUILESS_MAIN(TestProgressJournal)
#include "tst_ProgressJournal.moc"
