// The progress journal: its file survives a torn or damaged line, its replay puts every
// address where the run had put it (and no further when replayed again), and a send run
// records each step in it before moving on.
#include "common/Error.h"
#include "delivery/ActivityLog.h"
#include "delivery/JournalReplay.h"
#include "delivery/SmtpTransport.h"
#include "delivery/ProgressJournal.h"
#include "delivery/SendRun.h"
#include "delivery/SentLog.h"
#include "delivery/ServerSettings.h"
#include "draft/MessageDraft.h"
#include "recipients/ListReasons.h"
#include "recipients/RecipientLists.h"
#include "support/ListRows.h"
#include "support/RecordingRunObserver.h"
#include "support/SmtpSinkServer.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace pelicast;
using pelicast::test::rows;
using Kind = JournalRecord::Kind;
Q_DECLARE_METATYPE(pelicast::ListsPrint)
Q_DECLARE_METATYPE(pelicast::JournalRecord)

namespace {

JournalRecord sending(const QString &a) { return {Kind::Sending, a, {}}; }
JournalRecord handed(const QString &a) { return {Kind::HandedOver, a, {}}; }
JournalRecord sent(const QString &a) { return {Kind::Sent, a, {}}; }
JournalRecord failed(const QString &a, const QString &why = QStringLiteral("550 no"))
{
    return {Kind::Failed, a, why};
}
JournalRecord deferred(const QString &a) { return {Kind::Deferred, a, QStringLiteral("451 later")}; }
JournalRecord failedFor(const QString &a, const QString &why, bool permanent)
{
    JournalRecord r{Kind::Failed, a, why};
    r.permanent = permanent;
    return r;
}
JournalRecord handedWith(const QString &a, const QByteArray &id)
{
    JournalRecord r{Kind::HandedOver, a, {}};
    r.messageId = id;
    return r;
}
JournalRecord sentAt(const QString &a, qint64 at)
{
    JournalRecord r{Kind::Sent, a, {}};
    r.sentAt = at;
    return r;
}

// A line of the file with its check sum, as any version of the program wrote it.
QByteArray line(const QByteArray &body)
{
    return QByteArray::number(qChecksum(body), 16).rightJustified(4, '0') + ' ' + body;
}

// The reason Error keeps for an address; none when it holds none (or not the address).
std::optional<StoredReason> reasonOf(const RecipientList &list, const QString &address)
{
    for (int row = 0; row < list.count(); ++row)
        if (list.addressAt(row) == address)
            return ListReasons::reasonAt(list, row);
    return std::nullopt;
}

void fill(RecipientList &list, const QStringList &addresses)
{
    for (const QString &a : addresses)
        list.AppendAddress(a);
}

ListsPrint printOf(const QStringList &all, const QStringList &success = {},
                   const QStringList &error = {})
{
    RecipientLists lists;
    lists.openAll();
    fill(lists.MainTable, all);
    fill(lists.SuccessTable, success);
    fill(lists.ErrorTable, error);
    return listsPrint(lists);
}

JournalRecord listsRecord(const ListsPrint &lists) { return {Kind::Lists, {}, {}, lists}; }
JournalRecord savingRecord(const ListsPrint &lists) { return {Kind::Saving, {}, {}, lists}; }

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
            deferred(QStringLiteral("J\u00fcrgen <j@example.org>")),
            handedWith("c@example.org", "<l1x.7k@example.org>"),
            sentAt("c@example.org", 1765640000),
            failedFor("d@example.org", "550 5.1.1 No such user", true),
            failedFor("e@example.org", "452 full", false)};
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
    // The lines as they are in a file: those of an earlier journal (no permanence, no
    // Message-ID) still read, with the fields added since at their defaults; a line with a
    // field that is not one is skipped like a damaged one.
    void lineFormat_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<JournalRecord>("record");
        QTest::newRow("earlier failed") << QByteArray("failed b@x\t550 no") << true
                                        << failedFor("b@x", "550 no", false);
        QTest::newRow("earlier handed") << QByteArray("handed b@x") << true << handed("b@x");
        QTest::newRow("earlier sent") << QByteArray("sent b@x") << true << sent("b@x");
        QTest::newRow("failed, permanent")
            << QByteArray("failed b@x\t550 no\tpermanent") << true << failedFor("b@x", "550 no", true);
        QTest::newRow("failed, temporary")
            << QByteArray("failed b@x\t421 bye\ttemporary") << true
            << failedFor("b@x", "421 bye", false);
        QTest::newRow("handed with its Message-ID")
            << QByteArray("handed b@x\t<1.2@x>") << true << handedWith("b@x", "<1.2@x>");
        QTest::newRow("sent with its time")
            << QByteArray("sent b@x\t1765640000") << true << sentAt("b@x", 1765640000);
        QTest::newRow("permanence not a word of ours")
            << QByteArray("failed b@x\t550 no\tyes") << false << JournalRecord{};
        QTest::newRow("sent with a time that is no number")
            << QByteArray("sent b@x\tnoon") << false << JournalRecord{};
        QTest::newRow("sent with a field too many")
            << QByteArray("sent b@x\t<1.2@x>\t1765640000") << false << JournalRecord{};
        QTest::newRow("a field too many") << QByteArray("handed b@x\t<1@x>\t<2@x>") << false
                                          << JournalRecord{};
        QTest::newRow("deferred with a permanence")
            << QByteArray("deferred b@x\t451 later\tpermanent") << false << JournalRecord{};
    }
    void lineFormat()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, valid);
        QFETCH(JournalRecord, record);
        const std::optional<JournalRecord> read = ProgressJournal::decode(line(body));
        QCOMPARE(read.has_value(), valid);
        if (!valid)
            return;
        QCOMPARE(*read, record);
        // Written again, a record of the earlier form comes out with what it now knows
        // (a Failed record says it is temporary), and reads back the same.
        QCOMPARE(ProgressJournal::decode(ProgressJournal::encode(record).chopped(1)), read);
        if (!body.startsWith("failed"))
            QCOMPARE(ProgressJournal::encode(record), line(body) + '\n');
    }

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

    // The header goes at the start of a new file only; records of the lists read back.
    void headerNamesTheListsOfANewFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("db.journal");
        const ListsPrint first = printOf({"a", "b"}, {"old"});
        {
            ProgressJournal journal(path);
            journal.setHeader(first);
            journal.open();
            QVERIFY(journal.recordSent("a"));
        }
        {
            ProgressJournal journal(path);
            journal.setHeader(printOf({"z"}));
            journal.open();
            QVERIFY(journal.record(savingRecord(printOf({"b"}, {"a", "old"}))));
        }
        QCOMPARE(ProgressJournal::read(path),
                 (QList<JournalRecord>{listsRecord(first), sent("a"),
                                       savingRecord(printOf({"b"}, {"a", "old"}))}));
    }

    // Which lists a journal belongs to: those it was written against, or what a save since
    // wrote of each; never lists that were replaced.
    void journalBelongsToItsLists_data()
    {
        QTest::addColumn<QList<JournalRecord>>("journal");
        QTest::addColumn<ListsPrint>("now");
        QTest::addColumn<bool>("belongs");
        QTest::addColumn<QList<JournalRecord>>("outcomes");

        const ListsPrint before = printOf({"a", "b", "c"}, {"old"});
        const ListsPrint saved = printOf({"c"}, {"a", "old"}, {"b"});
        const QList<JournalRecord> run{sending("a"), sent("a"), sending("b"), failed("b")};
        QTest::newRow("the same lists") << QList<JournalRecord>{listsRecord(before)} + run
                                        << before << true << run;
        QTest::newRow("the same lists in another order")
            << QList<JournalRecord>{listsRecord(before)} + run
            << printOf({"c", "b", "a"}, {"old"}) << true << run;
        QTest::newRow("other people, as many")
            << QList<JournalRecord>{listsRecord(before)} + run << printOf({"x", "y", "z"}, {"old"})
            << false << run;
        QTest::newRow("the same people and more")
            << QList<JournalRecord>{listsRecord(before)} + run
            << printOf({"a", "b", "c", "d"}, {"old"}) << false << run;
        QTest::newRow("one address changed in Success")
            << QList<JournalRecord>{listsRecord(before)} + run << printOf({"a", "b", "c"}, {"new"})
            << false << run;
        QTest::newRow("save cut short after Success")
            << QList<JournalRecord>{listsRecord(before)} + run
                   + QList<JournalRecord>{savingRecord(saved)}
            << printOf({"a", "b", "c"}, {"a", "old"}) << true << run;
        // A list that is neither as it was nor as a save wrote it.
        QTest::newRow("save cut short, then All replaced")
            << QList<JournalRecord>{listsRecord(before)} + run
                   + QList<JournalRecord>{savingRecord(saved)}
            << printOf({"x"}, {"a", "old"}) << false << run;
        QTest::newRow("saved: only what came after")
            << QList<JournalRecord>{listsRecord(before)} + run
                   + QList<JournalRecord>{savingRecord(saved), listsRecord(saved), sending("c")}
            << saved << true << QList<JournalRecord>{sending("c")};
        QTest::newRow("saved, then the lists changed")
            << QList<JournalRecord>{listsRecord(before)} + run
                   + QList<JournalRecord>{savingRecord(saved), listsRecord(saved)}
            << before << false << QList<JournalRecord>{};
        QTest::newRow("written before journals named their lists")
            << run << printOf({"x"}) << true << run;
    }
    void journalBelongsToItsLists()
    {
        QFETCH(QList<JournalRecord>, journal);
        QFETCH(ListsPrint, now);
        const JournalOutcomes outcomes(journal);
        QTEST(outcomes.belongsTo(now), "belongs");
        QTEST(outcomes.records, "outcomes");
    }

    // Whatever has the journal's name and is not a plain file is refused at once: never
    // read (a FIFO would wait for a writer for ever, /dev/zero never ends), never followed.
    void notAPlainFileIsRefusedAtOnce_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("named");
        QTest::newRow("FIFO") << "fifo" << "a FIFO";
        QTest::newRow("symbolic link to /dev/zero") << "zero" << "a symbolic link";
        QTest::newRow("symbolic link to a journal") << "link" << "a symbolic link";
        QTest::newRow("folder") << "folder" << "a folder";
    }
    void notAPlainFileIsRefusedAtOnce()
    {
        QFETCH(QString, kind);
        QFETCH(QString, named);
        QTemporaryDir dir;
        const QString path = dir.filePath("db.journal");
        const QByteArray name = QFile::encodeName(path);
        if (kind == "fifo") {
            QCOMPARE(::mkfifo(name.constData(), 0600), 0);
        } else if (kind == "zero") {
            QVERIFY(QFile::link("/dev/zero", path));
        } else if (kind == "link") {
            ProgressJournal real(dir.filePath("elsewhere"));
            real.open();
            QVERIFY(real.recordSent("a"));
            real.close();
            QVERIFY(QFile::link(dir.filePath("elsewhere"), path));
        } else {
            QVERIFY(QDir(dir.path()).mkdir("db.journal"));
        }
        QVERIFY(ProgressJournal::notPlainFileText(path).contains("It is " + named));

        // In a child, so that a hang is a failure here and not the end of the test.
        int pipe[2];
        QCOMPARE(::pipe(pipe), 0);
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            ::close(pipe[0]);
            int code = 1;
            QByteArray text = "read without an error";
            try {
                ProgressJournal::read(path);
            } catch (const Error &e) {
                text = e.text().toUtf8();
                code = 0;
            }
            (void)!::write(pipe[1], text.constData(), size_t(text.size()));
            ::_exit(code);
        }
        ::close(pipe[1]);
        int status = 0;
        const bool ended = QTest::qWaitFor([&] { return ::waitpid(child, &status, WNOHANG) == child; }, 5000);
        if (!ended) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
        }
        QByteArray text(4096, '\0');
        const ssize_t got = ::read(pipe[0], text.data(), size_t(text.size()));
        ::close(pipe[0]);
        text.truncate(qMax<ssize_t>(got, 0));
        QVERIFY2(ended, "the read did not return");
        QVERIFY2(WIFEXITED(status) && WEXITSTATUS(status) == 0, text.constData());
        QCOMPARE(QString::fromUtf8(text),
                 QStringLiteral("Cannot open file \"%1\". It is %2, not a plain file: it is not "
                                "read. Move it out of the folder.")
                     .arg(path, named));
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

    // A replay puts back the reason the run gave each address in Error, text and
    // permanence, also onto an Error list saved with the address already in it; an earlier
    // journal's failure, which did not say, comes back temporary.
    void replayRestoresReasons_data()
    {
        QTest::addColumn<QStringList>("errorSaved");
        QTest::addColumn<QList<JournalRecord>>("records");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("permanent");
        const QString no = QStringLiteral("550 5.1.1 No such user");
        QTest::newRow("permanent")
            << QStringList{} << QList<JournalRecord>{sending("a"), failedFor("a", no, true)} << no
            << true;
        QTest::newRow("temporary, retries spent")
            << QStringList{}
            << QList<JournalRecord>{sending("a"), deferred("a"), sending("a"),
                                    failedFor("a", "451 later", false)}
            << "451 later" << false;
        QTest::newRow("Error saved with the address, not its reason")
            << QStringList{"a"} << QList<JournalRecord>{sending("a"), failedFor("a", no, true)}
            << no << true;
        QTest::newRow("earlier journal")
            << QStringList{} << QList<JournalRecord>{sending("a"), failed("a", no)} << no << false;
        QTest::newRow("handed over, never answered")
            << QStringList{} << QList<JournalRecord>{sending("a"), handed("a")}
            << handedOverReason() << true;
    }
    void replayRestoresReasons()
    {
        QFETCH(QStringList, errorSaved);
        QFETCH(QList<JournalRecord>, records);
        QFETCH(QString, text);
        QFETCH(bool, permanent);
        RecipientLists lists;
        lists.openAll();
        fill(lists.MainTable, errorSaved.isEmpty() ? QStringList{"a", "b"} : QStringList{"b"});
        fill(lists.ErrorTable, errorSaved);
        ActivityLog log;
        replayJournal(records, lists, log);
        QCOMPARE(rows(lists.MainTable), QStringList{"b"});
        QCOMPARE(rows(lists.ErrorTable), QStringList{"a"});
        QCOMPARE(reasonOf(lists.ErrorTable, "a"), (StoredReason{text, permanent}));
    }

    // The sent log holds what a server took, under the Message-ID of its last hand-over,
    // and never grows past its size: the newest lines are what it keeps.
    void sentLogKeepsTheNewestWithinItsSize_data()
    {
        QTest::addColumn<int>("messages");
        QTest::addColumn<int>("perSave");
        QTest::newRow("fits") << 5 << 5;
        QTest::newRow("one save past the size") << 40 << 40;
        QTest::newRow("many saves past it") << 200 << 3;
    }
    void sentLogKeepsTheNewestWithinItsSize()
    {
        QFETCH(int, messages);
        QFETCH(int, perSave);
        QTemporaryDir dir;
        const QString path = dir.filePath(SentLog::fileName());
        constexpr qint64 MaxBytes = 1000;
        SentLog sentLog(path, MaxBytes);
        QList<SentLog::Entry> all;
        for (int i = 0; i < messages; i += perSave) {
            // None of these is a message sent: a refusal, a dry run's message (no
            // hand-over), one handed over and then answered 4xx.
            QList<JournalRecord> records{
                sending("f@example.org"), failedFor("f@example.org", "550 no", true),
                sending("dry@example.org"), sentAt("dry@example.org", 1765640000),
                sending("t@example.org"), handedWith("t@example.org", "<t@x>"),
                deferred("t@example.org"), sending("t@example.org"),
                sentAt("t@example.org", 1765640000)};
            for (int n = i; n < std::min(messages, i + perSave); ++n) {
                const SentLog::Entry entry{1765640000 + n, "<" + QByteArray::number(n) + ".k@x>",
                                           QStringLiteral("N\u00e4me\t%1 <n%1@example.org>").arg(n)};
                all << entry;
                // A retry's hand-over names the message that went.
                records << sending(entry.address) << handedWith(entry.address, "<first@x>")
                        << deferred(entry.address) << sending(entry.address)
                        << handedWith(entry.address, entry.messageId)
                        << sentAt(entry.address, entry.sentAt);
            }
            sentLog.append(records);
            QVERIFY(QFileInfo(path).size() <= MaxBytes);
        }
        const QList<SentLog::Entry> kept = SentLog::read(path);
        QVERIFY(!kept.isEmpty());
        QCOMPARE(kept, all.mid(all.size() - kept.size()));
        qint64 bytes = 0;
        for (const SentLog::Entry &entry : all)
            bytes += SentLog::line(entry).size();
        if (bytes <= MaxBytes)
            QCOMPARE(kept.size(), all.size());
        else // at least the newest half of the room
            QVERIFY(QFileInfo(path).size() > MaxBytes / 2 - SentLog::line(all.last()).size());
    }

    // After a save the sent log takes the journal's Sent records since its last Lists record
    // (those before were added with the save that wrote it), read from the file line by
    // line: a journal of many 64 KB blocks comes out whole, a line cut between two blocks
    // included.
    void sentLogFromTheJournalFile()
    {
        QTemporaryDir dir;
        const QString journalPath = dir.filePath(QStringLiteral("db.journal"));
        QList<SentLog::Entry> expected;
        {
            ProgressJournal journal(journalPath);
            journal.open();
            QVERIFY(journal.record(sending("before@example.org")));
            QVERIFY(journal.record(handedWith("before@example.org", "<before@x>")));
            QVERIFY(journal.record(sentAt("before@example.org", 1765640000)));
            QVERIFY(journal.record(listsRecord(printOf({"a"}))));
            for (int n = 0; n < 3000; ++n) {
                const SentLog::Entry entry{1765640000 + n, "<" + QByteArray::number(n) + ".k@x>",
                                           QStringLiteral("Reader %1 <r%1@example.org>").arg(n)};
                expected << entry;
                QVERIFY(journal.record(sending(entry.address)));
                QVERIFY(journal.record(handedWith(entry.address, entry.messageId)));
                QVERIFY(journal.record(sentAt(entry.address, entry.sentAt)));
            }
            journal.close();
        }
        QVERIFY(QFileInfo(journalPath).size() > 3 * 65536);
        const QString path = dir.filePath(SentLog::fileName());
        SentLog(path).appendFromJournal(journalPath);
        QCOMPARE(SentLog::read(path), expected);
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
        test::RecordingRunObserver view;
        SmtpTransport mailer(log);
        ProgressJournal journal(path);
        SendRun run(mailer, lists, log);
        view.observe(run);
        run.setJournal(&journal);
        MessageDraft draft;
        draft.Subject = QStringLiteral("Hi");
        ServerSettings settings;
        settings.Server = QStringLiteral("127.0.0.1");
        settings.ServerPort = server.portText();
        settings.Email = QStringLiteral("me@example.org");

        QSignalSpy finished(&run, &SendRun::finished);
        const qint64 started = QDateTime::currentSecsSinceEpoch();
        run.start(draft, settings);
        QVERIFY(finished.wait(30000));
        if (!writable) {
            QCOMPARE(view.eventsStartingWith("error: "),
                     QStringList{"error: " + journal.error()});
            QCOMPARE(server.messages().size(), 0);
            QCOMPARE(rows(lists.MainTable), (QStringList{"a@example.org", "b@example.org"}));
            return;
        }
        // The Message-ID recorded at the hand-over is the one the server received, the
        // outcome has its time, and the refusal is recorded as permanent.
        QCOMPARE(server.messages().size(), 1);
        const QByteArray data = server.messages().at(0).data;
        const qsizetype at = data.indexOf("\r\nMessage-ID: ") + 14;
        const QByteArray id = data.mid(at, data.indexOf("\r\n", at) - at);
        QVERIFY2(id.startsWith('<') && id.endsWith('>'), id.constData());
        const QList<JournalRecord> records = ProgressJournal::read(path);
        QCOMPARE(records.size(), 5);
        const qint64 when = records.at(2).sentAt;
        QVERIFY(when >= started && when <= QDateTime::currentSecsSinceEpoch());
        QCOMPARE(records,
                 (QList<JournalRecord>{sending("a@example.org"), handedWith("a@example.org", id),
                                       sentAt("a@example.org", when),
                                       sending("b@example.org"),
                                       failedFor("b@example.org",
                                                 "550 5.1.1 Mailbox unavailable", true)}));
    }
};

QTEST_GUILESS_MAIN(TestProgressJournal)
#include "tst_ProgressJournal.moc"
