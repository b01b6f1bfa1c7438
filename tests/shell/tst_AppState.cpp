#include "common/DialogFolders.h"
#include "common/Error.h"
#include "delivery/ActivityLog.h"
#include "delivery/JournalReplay.h"
#include "delivery/ProgressJournal.h"
#include "delivery/ServerSettings.h"
#include "draft/MessageDraft.h"
#include "recipients/DatabaseFile.h"
#include "recipients/ListReasons.h"
#include "recipients/RecipientLists.h"
#include "shell/AppState.h"
#include "shell/ListFiles.h"
#include "support/ImmutableFlag.h"
#include "support/ListRows.h"
#include "support/ScriptedPrompts.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>

using namespace pelicast;
using pelicast::test::rows;
using pelicast::test::ScriptedPrompts;

namespace {

QByteArray bytesOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// A database file holding the given addresses, as the program writes it.
QByteArray databaseFile(const QString &indexName, const QStringList &addresses,
                        const QHash<QString, StoredReason> &reasons = {})
{
    QTemporaryDir dir;
    RecipientList list(indexName);
    list.OpenList();
    for (const QString &a : addresses)
        list.AppendAddress(a);
    for (auto it = reasons.begin(); it != reasons.end(); ++it)
        ListReasons::setReason(list, it.key(), it.value());
    const QString path = dir.filePath("list.sdb");
    SaveDatabaseFile(list, path);
    return bytesOf(path);
}

// One program run on a folder: its three lists, its prompts, its window's draft and
// settings, and the state that reads and writes them.
struct Run
{
    explicit Run(const QString &folder) : state(data, log, prompts, folder) {}
    RecipientLists data;
    ActivityLog log;
    ScriptedPrompts prompts;
    MessageDraft draft;
    ServerSettings settings;
    AppState state;

    void start() { state.startUp(draft, settings); }
    bool close() { return state.closeQuery(draft, settings); }
};

// A run's journal as the run writes it: "a" sent, "b" failed, "c" handed over and never
// answered, "d" taken but not yet handed over.
const QList<JournalRecord> runRecords{
    {JournalRecord::Kind::Sending, "a", {}}, {JournalRecord::Kind::HandedOver, "a", {}},
    {JournalRecord::Kind::Sent, "a", {}},    {JournalRecord::Kind::Sending, "b", {}},
    {JournalRecord::Kind::Failed, "b", "550 no"}, {JournalRecord::Kind::Sending, "c", {}},
    {JournalRecord::Kind::HandedOver, "c", {}}, {JournalRecord::Kind::Sending, "d", {}}};

void writeJournal(const QString &path)
{
    ProgressJournal journal(path);
    journal.open();
    for (const JournalRecord &record : runRecords)
        QVERIFY(journal.record(record));
}

// The lists of a folder as a start loads them, and a run's journal on them, as a run
// writes it: headed by those lists, then runRecords; the lists in memory as the run left
// them. killBeforeFile: the close's save dies before that file of its order (0..2), or -1
// for no save.
void runAndDie(const QString &folder, int killBeforeFile = -1)
{
    RecipientLists lists;
    lists.openAll();
    ListFiles files(lists, folder);
    for (const ListFiles::File &file : files.files())
        if (QFileInfo::exists(files.filePath(file.name)))
            LoadDatabaseFile(file.list, files.filePath(file.name));
    ActivityLog log;
    QCOMPARE(files.recover(log), QString());
    files.journal().open();
    for (const JournalRecord &record : runRecords)
        QVERIFY(files.journal().record(record));
    replayJournal(runRecords, lists, log);
    if (killBeforeFile < 0)
        return;
    int file = 0;
    QVERIFY_THROWS_EXCEPTION(Error, files.save([&](const QString &) {
        if (file++ == killBeforeFile)
            throw Error(QStringLiteral("killed"));
    }));
}

} // namespace

class TestAppState : public QObject
{
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> m_dir;
    QString path(const QString &name) const { return m_dir->filePath(name); }

private Q_SLOTS:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
    }

    // A close killed while it wrote a hard-linked list in place left the list cut and its
    // old content beside it: the start puts the old content back under both names (the link
    // stays), removes the copy and what was left of a copy being made, and the log says so.
    void startPutsBackAListWhoseSaveWasCutShort()
    {
        const QByteArray old = databaseFile("SuccessTableIndex1", {"a@x", "b@x"});
        const QString file = path("db_success.sdb");
        const QString copy = file + ".pelicast-old";
        writeBytes(file, old.left(old.size() / 2));
        QVERIFY(::link(QFile::encodeName(file).constData(),
                       QFile::encodeName(path("elsewhere.sdb")).constData()) == 0);
        writeBytes(copy, old);
        writeBytes(path("db.sdb.pelicast-old.part"), "cut");

        Run run(m_dir->path());
        QStringList lines;
        run.log.setSink([&](const QString &line) { lines << line; });
        run.start();
        QCOMPARE(rows(run.data.SuccessTable), (QStringList{"a@x", "b@x"}));
        QCOMPARE(run.prompts.asked, QStringList());
        QCOMPARE(lines, QStringList{QStringLiteral("\"%1\" was restored from \"%2\": its last save "
                                                   "did not finish").arg(file, copy)});
        QCOMPARE(bytesOf(file), old);
        QCOMPARE(bytesOf(path("elsewhere.sdb")), old);
        QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files),
                 (QStringList{"db_success.sdb", "elsewhere.sdb"}));
    }

    void firstStartInAnEmptyFolder()
    {
        Run run(m_dir->path());
        QStringList steps;
        run.state.startUp(run.draft, run.settings,
                          {[&] { steps << "show"; }, [&] { steps << "charset"; },
                           [&] { steps << "page"; }, [&] { steps << "timer"; }});
        QCOMPARE(steps, (QStringList{"show", "charset", "page", "timer"}));
        QCOMPARE(run.prompts.asked, QStringList());
        for (RecipientList *list : {&run.data.MainTable, &run.data.SuccessTable,
                                    &run.data.ErrorTable}) {
            QVERIFY(list->IsOpen());
            QCOMPARE(list->AddressCount(), 0);
        }
        QCOMPARE(run.draft.Body, QStringList());
        QCOMPARE(run.draft.EncodingComboIndex, 11);
        QCOMPARE(run.settings.ServerPort, QString("25"));

        QVERIFY(run.close());
        QCOMPARE(run.prompts.asked, QStringList());
        QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden, QDir::Name),
                 (QStringList{"Pelicast.ini", "body.dat", "db.sdb", "db_error.sdb",
                              "db_success.sdb"}));
        QCOMPARE(QFileInfo(path("body.dat")).size(), 0);
        // Empty lists: the fixed part of the file only, with each list's own index name.
        QCOMPARE(QFileInfo(path("db.sdb")).size(), 100);
        QCOMPARE(QFileInfo(path("db_success.sdb")).size(), 108);
        QCOMPARE(QFileInfo(path("db_error.sdb")).size(), 104);
        QVERIFY(!run.data.MainTable.IsOpen()); // closed once everything was written
    }

    void folderWithOnlyTheErrorList()
    {
        writeBytes(path("db_error.sdb"),
                   databaseFile("ErrorTableIndex1", {"a@example.com", "b@example.com"}));
        Run run(m_dir->path());
        run.start();
        QCOMPARE(run.prompts.asked, QStringList());
        QCOMPARE(run.data.MainTable.AddressCount(), 0);
        QCOMPARE(run.data.SuccessTable.AddressCount(), 0);
        QCOMPARE(rows(run.data.ErrorTable), (QStringList{"a@example.com", "b@example.com"}));
    }

    void stateComesBackAtTheNextStart()
    {
        {
            Run run(m_dir->path());
            run.start();
            run.data.MainTable.AppendAddress("Jo <jo@example.com>");
            run.data.SuccessTable.AppendAddress("s@example.com");
            run.data.ErrorTable.AppendAddress("e@example.com");
            run.draft.Body = QStringList{"Hi %NAME%,", "", "bye"};
            run.draft.Subject = "News";
            run.settings.Server = "smtp.example.com";
            QVERIFY(run.close());
        }
        QCOMPARE(bytesOf(path("body.dat")), QByteArray("Hi %NAME%,\r\n\r\nbye"));

        Run again(m_dir->path());
        again.start();
        QCOMPARE(rows(again.data.MainTable), QStringList{"Jo <jo@example.com>"});
        QCOMPARE(rows(again.data.SuccessTable), QStringList{"s@example.com"});
        QCOMPARE(rows(again.data.ErrorTable), QStringList{"e@example.com"});
        QCOMPARE(again.draft.Body, (QStringList{"Hi %NAME%,", "", "bye"}));
        QCOMPARE(again.draft.Subject, QString("News"));
        QCOMPARE(again.settings.Server, QString("smtp.example.com"));
    }

    // A program folder that cannot be written: its state is read, the close writes it to
    // the user's folder and leaves the program folder as it was.
    void stateReadFromOneFolderSavedToAnother()
    {
        QTemporaryDir programDir;
        QVERIFY(programDir.isValid());
        const QString programList = programDir.filePath("db.sdb");
        writeBytes(programList, databaseFile("MainTableIndex", {"a@example.com"}));
        writeBytes(programDir.filePath("body.dat"), "Hello");
        writeBytes(programDir.filePath("Pelicast.ini"), "[Main]\r\nSubject=News\r\n");
        const QByteArray listBefore = bytesOf(programList);

        Run run(m_dir->path());
        run.state.setReadFolder(programDir.path());
        run.start();
        QCOMPARE(rows(run.data.MainTable), QStringList{"a@example.com"});
        QCOMPARE(run.draft.Body, QStringList{"Hello"});
        QCOMPARE(run.draft.Subject, QStringLiteral("News"));
        run.data.MainTable.AppendAddress("b@example.com");
        QVERIFY(run.close());

        QCOMPARE(bytesOf(programList), listBefore);
        QCOMPARE(bytesOf(path("db.sdb")),
                 databaseFile("MainTableIndex", {"a@example.com", "b@example.com"}));
        QCOMPARE(bytesOf(path("body.dat")), QByteArray("Hello"));
        QVERIFY(bytesOf(path("Pelicast.ini")).contains("Subject=News"));
    }

    // The dialogs' folders come back at the next start; a settings file that never had
    // them stays byte for byte as it was.
    void dialogFoldersComeBack()
    {
        const QByteArray ini = "; mine\r\n[Main]\r\nSubject=News\r\n";
        writeBytes(path("Pelicast.ini"), ini);
        DialogFolders none;
        {
            Run run(m_dir->path());
            run.state.setDialogFolders(&none);
            run.start();
            QVERIFY(run.close());
        }
        const QByteArray withoutFolders = bytesOf(path("Pelicast.ini"));
        QVERIFY(!withoutFolders.contains("[Folders]"));
        {
            DialogFolders folders;
            Run run(m_dir->path());
            run.state.setDialogFolders(&folders);
            run.start();
            folders.remember(FileKind::Attachments, "/home/jo/files/a.pdf");
            folders.remember(FileKind::Lists, "/srv/lists/all.sdb");
            QVERIFY(run.close());
        }
        QVERIFY(bytesOf(path("Pelicast.ini")).startsWith(withoutFolders));
        DialogFolders back;
        Run again(m_dir->path());
        again.state.setDialogFolders(&back);
        again.start();
        QCOMPARE(back.folder(FileKind::Attachments), QStringLiteral("/home/jo/files"));
        QCOMPARE(back.folder(FileKind::Lists), QStringLiteral("/srv/lists"));
        QCOMPARE(back.folder(FileKind::Bodies), QString());
    }

    void damagedListIsKeptAsideAndStartUpGoesOn()
    {
        QByteArray damaged =
            databaseFile("MainTableIndex", {"a1@example.com", "b2@example.com", "c3@example.com"});
        damaged.chop(6); // the last record and the list's end are cut off
        writeBytes(path("db.sdb"), damaged);
        writeBytes(path("db.sdb.damaged"), "an older damaged copy");
        writeBytes(path("db_success.sdb"), databaseFile("SuccessTableIndex1", {"s@example.com"}));
        writeBytes(path("body.dat"), "line 1\r\nline 2");

        Run run(m_dir->path());
        run.start();
        QCOMPARE(run.prompts.asked.size(), 1);
        const QString error = run.prompts.asked.constFirst();
        QVERIFY2(error.startsWith("error: Stream read error.\n"), qPrintable(error));
        QVERIFY2(error.contains(QDir::toNativeSeparators(path("db.sdb.damaged.1"))),
                 qPrintable(error));

        // What was read before the failure stays; the other files load as usual.
        QCOMPARE(rows(run.data.MainTable), (QStringList{"a1@example.com", "b2@example.com"}));
        QCOMPARE(rows(run.data.SuccessTable), QStringList{"s@example.com"});
        QCOMPARE(run.draft.Body, (QStringList{"line 1", "line 2"}));

        QCOMPARE(bytesOf(path("db.sdb.damaged.1")), damaged);
        QCOMPARE(bytesOf(path("db.sdb.damaged")), QByteArray("an older damaged copy"));
        QVERIFY(!QFileInfo::exists(path("db.sdb")));

        QVERIFY(run.close());
        QCOMPARE(bytesOf(path("db.sdb.damaged.1")), damaged);
        QCOMPARE(bytesOf(path("db.sdb")),
                 databaseFile("MainTableIndex", {"a1@example.com", "b2@example.com"}));
    }

    void failedCloseKeepsEverythingAndRetries_data()
    {
        QTest::addColumn<QString>("blocked");
        QTest::newRow("first list") << "db.sdb";
        QTest::newRow("last list") << "db_error.sdb";
        QTest::newRow("body") << "body.dat";
        QTest::newRow("settings") << "Pelicast.ini";
    }
    void failedCloseKeepsEverythingAndRetries()
    {
        QFETCH(QString, blocked);
        Run run(m_dir->path());
        run.start();
        run.data.MainTable.AppendAddress("a@example.com");
        run.data.ErrorTable.AppendAddress("e@example.com");
        run.draft.Body = QStringList{"text"};

        // A folder under the file's name: it cannot be replaced by a file.
        QVERIFY(QDir(m_dir->path()).mkdir(blocked));
        QVERIFY(!run.close());
        QCOMPARE(run.prompts.asked.size(), 1);
        QVERIFY(run.prompts.asked.constFirst().startsWith("error: "));
        QCOMPARE(rows(run.data.MainTable), QStringList{"a@example.com"});
        QCOMPARE(rows(run.data.ErrorTable), QStringList{"e@example.com"});

        QVERIFY(QDir(m_dir->path()).rmdir(blocked));
        QVERIFY(run.close());
        QCOMPARE(run.prompts.asked.size(), 1); // the retry asked nothing
        QCOMPARE(bytesOf(path("db.sdb")), databaseFile("MainTableIndex", {"a@example.com"}));
        QCOMPARE(bytesOf(path("db_error.sdb")),
                 databaseFile("ErrorTableIndex1", {"e@example.com"}));
        QCOMPARE(bytesOf(path("body.dat")), QByteArray("text"));
        QVERIFY(QFileInfo(path("Pelicast.ini")).isFile());
    }

    void secondFailureAsksWhetherToQuit_data()
    {
        QTest::addColumn<bool>("quit");
        QTest::newRow("quit without saving") << true;
        QTest::newRow("stay") << false;
    }
    void secondFailureAsksWhetherToQuit()
    {
        QFETCH(bool, quit);
        Run run(m_dir->path());
        run.start();
        run.data.MainTable.AppendAddress("a@example.com");
        QVERIFY(QDir(m_dir->path()).mkdir("body.dat"));

        QVERIFY(!run.close());
        run.prompts.answerOk(quit);
        QCOMPARE(run.close(), quit);
        QCOMPARE(run.prompts.asked.size(), 3);
        QVERIFY(run.prompts.asked.at(1).startsWith("error: "));
        // It names what is lost and why, and staying is the default.
        QCOMPARE(run.prompts.asked.at(2),
                 "confirmYesNo, default No: These files could not be saved:\n" + path("body.dat")
                     + u'\n' + path("Pelicast.ini") + "\n\n"
                     + run.prompts.asked.at(1).mid(qsizetype(strlen("error: ")))
                     + "\n\nQuit without saving them?");
        QVERIFY(!run.prompts.ranDry);
        QCOMPARE(rows(run.data.MainTable), QStringList{"a@example.com"});
    }

    // The lists of a run are saved Success, Error, All; a kill after any of those files,
    // then a start: every address in exactly one list, and the journal gone.
    void saveKilledAfterEachFileIsCompletedAtStart_data()
    {
        QTest::addColumn<int>("filesSaved");
        QTest::newRow("before the first list") << 0;
        QTest::newRow("after Success") << 1;
        QTest::newRow("after Error") << 2;
        QTest::newRow("after All, journal still there") << 3;
    }
    void saveKilledAfterEachFileIsCompletedAtStart()
    {
        QFETCH(int, filesSaved);
        const QStringList before{"a", "b", "c", "d", "e"};
        const QList<QPair<QString, QByteArray>> after{
            {AppState::SuccessFile, databaseFile("SuccessTableIndex1", {"a"})},
            {AppState::ErrorFile, databaseFile("ErrorTableIndex1", {"b", "c"})},
            {AppState::AllFile, databaseFile("MainTableIndex", {"d", "e"})}};
        // What the start leaves: "b" keeps the reason of its refusal, and "c", handed over
        // and never answered, why it is there.
        const QByteArray errorAfterStart = databaseFile(
            "ErrorTableIndex1", {"b", "c"},
            {{"b", {"550 no", false}}, {"c", {handedOverReason(), true}}});
        writeBytes(path(AppState::AllFile), databaseFile("MainTableIndex", before));
        writeJournal(path("db.journal"));
        for (int i = 0; i < filesSaved; ++i)
            writeBytes(path(after[i].first), after[i].second);

        Run run(m_dir->path());
        run.start();
        QCOMPARE(run.prompts.asked, QStringList());
        QCOMPARE(rows(run.data.MainTable), (QStringList{"d", "e"}));
        QCOMPARE(rows(run.data.SuccessTable), QStringList{"a"});
        QCOMPARE(rows(run.data.ErrorTable), (QStringList{"b", "c"}));
        QVERIFY(!QFileInfo::exists(path("db.journal")));
        for (const auto &[name, bytes] : after) {
            QCOMPARE(bytesOf(path(name)),
                     name == AppState::ErrorFile ? errorAfterStart : bytes);
        }
    }

    // The lists were replaced between a killed run and the next start: its journal is not
    // theirs. Nobody is moved; the journal is kept aside and the start says so.
    void journalOfOtherListsIsKeptAside_data()
    {
        QTest::addColumn<QStringList>("allNow");
        QTest::addColumn<QStringList>("successNow");
        QTest::newRow("other people") << QStringList{"v", "w", "x", "y", "z"} << QStringList{};
        QTest::newRow("the same people and more")
            << QStringList{"a", "b", "c", "d", "e", "f"} << QStringList{};
        QTest::newRow("Success replaced") << QStringList{"a", "b", "c", "d", "e"}
                                          << QStringList{"other"};
    }
    void journalOfOtherListsIsKeptAside()
    {
        QFETCH(QStringList, allNow);
        QFETCH(QStringList, successNow);
        writeBytes(path(AppState::AllFile), databaseFile("MainTableIndex", {"a", "b", "c", "d", "e"}));
        runAndDie(m_dir->path());
        const QByteArray journal = bytesOf(path("db.journal"));
        writeBytes(path(AppState::AllFile), databaseFile("MainTableIndex", allNow));
        if (!successNow.isEmpty())
            writeBytes(path(AppState::SuccessFile), databaseFile("SuccessTableIndex1", successNow));

        Run run(m_dir->path());
        run.start();
        QCOMPARE(rows(run.data.MainTable), allNow);
        QCOMPARE(rows(run.data.SuccessTable), successNow);
        QCOMPARE(rows(run.data.ErrorTable), QStringList());
        QVERIFY(!QFileInfo::exists(path("db.journal")));
        const QStringList aside = QDir(m_dir->path()).entryList({"db.journal.unmatched-*"});
        QCOMPARE(aside.size(), 1);
        QCOMPARE(bytesOf(path(aside[0])), journal);
        QCOMPARE(run.prompts.asked.size(), 1);
        const QString said = run.prompts.asked[0];
        QVERIFY2(said.startsWith("message: The journal \"" + path("db.journal")
                                 + "\" of an interrupted run was written for other lists"),
                 qPrintable(said));
        QVERIFY2(said.endsWith("nobody was moved; it is kept as \"" + path(aside[0]) + "\"."),
                 qPrintable(said));
        // Nothing was saved over the lists as they are.
        QVERIFY(!QFileInfo::exists(path(AppState::ErrorFile)));
    }

    // A journal of these lists, left by a run or by a save that died before any of the
    // files: replayed, and only once.
    void journalOfTheseListsIsReplayed_data()
    {
        QTest::addColumn<int>("killBeforeFile");
        QTest::newRow("run killed") << -1;
        QTest::newRow("save killed before Success") << 0;
        QTest::newRow("save killed after Success") << 1;
        QTest::newRow("save killed after Success and Error") << 2;
    }
    void journalOfTheseListsIsReplayed()
    {
        QFETCH(int, killBeforeFile);
        writeBytes(path(AppState::AllFile), databaseFile("MainTableIndex", {"a", "b", "c", "d", "e"}));
        writeBytes(path(AppState::SuccessFile), databaseFile("SuccessTableIndex1", {"old"}));
        runAndDie(m_dir->path(), killBeforeFile);

        Run run(m_dir->path());
        run.start();
        QCOMPARE(run.prompts.asked, QStringList());
        QCOMPARE(rows(run.data.MainTable), (QStringList{"d", "e"}));
        QStringList success = rows(run.data.SuccessTable);
        success.sort(); // a list read from its file keeps the file's order
        QCOMPARE(success, (QStringList{"a", "old"}));
        QCOMPARE(rows(run.data.ErrorTable), (QStringList{"b", "c"}));
        QVERIFY(!ProgressJournal::exists(path("db.journal")));
        QCOMPARE(QDir(m_dir->path()).entryList({"db.journal*"}), QStringList());
    }

    // A journal that stays after its replay must not be replayed again: the user may have
    // moved its people since. The start says so each time and moves nobody again.
    void journalThatCannotBeRemovedIsNotReplayedAgain()
    {
        writeBytes(path(AppState::AllFile), databaseFile("MainTableIndex", {"a", "b", "c", "d", "e"}));
        runAndDie(m_dir->path());
        const QString journal = path("db.journal");
        // Root removes a file from a read-only folder; the immutable flag stops anyone.
        const test::ImmutableWhileInScope immutable(journal);
        if (!immutable.set)
            QSKIP(qPrintable("cannot make the journal immutable here: " + QString::fromLocal8Bit(strerror(errno))));
        {
            Run run(m_dir->path());
            run.start();
            QCOMPARE(rows(run.data.SuccessTable), QStringList{"a"});
            QCOMPARE(run.prompts.asked,
                     QStringList{"error: The journal \"" + journal + "\" of an interrupted run has "
                                 "been applied to the lists but cannot be removed: Operation not "
                                 "permitted. Remove it before the next start."});
        }
        // The user puts "a" back into All.
        writeBytes(path(AppState::AllFile), databaseFile("MainTableIndex", {"a", "d", "e"}));
        writeBytes(path(AppState::SuccessFile), databaseFile("SuccessTableIndex1", {}));
        Run next(m_dir->path());
        next.start();
        QCOMPARE(rows(next.data.MainTable), (QStringList{"a", "d", "e"}));
        QCOMPARE(rows(next.data.SuccessTable), QStringList());
        QCOMPARE(next.prompts.asked.size(), 1);
        QVERIFY2(next.prompts.asked[0].contains("It cannot be moved aside: Operation not permitted"),
                 qPrintable(next.prompts.asked[0]));
    }

    // A full disk at the close: the window stays open, the journal keeps every outcome,
    // and the next start completes the save, whichever file it stopped at.
    void fullDiskAtTheCloseKeepsTheJournal_data()
    {
        QTest::addColumn<QString>("bigList");
        QTest::newRow("at Success") << AppState::SuccessFile;
        QTest::newRow("at Error") << AppState::ErrorFile;
        QTest::newRow("at All") << AppState::AllFile;
    }
    void fullDiskAtTheCloseKeepsTheJournal()
    {
        QFETCH(QString, bigList);
        QStringList filler;
        for (int i = 0; i < 3000; ++i)
            filler << QStringLiteral("filler%1@example.org").arg(i);
        QStringList all{"a", "b", "c", "d", "e"};
        if (bigList == AppState::AllFile)
            all += filler;
        writeBytes(path(AppState::AllFile), databaseFile("MainTableIndex", all));
        if (bigList != AppState::AllFile)
            writeBytes(path(bigList),
                       databaseFile(bigList == AppState::SuccessFile ? "SuccessTableIndex1"
                                                                     : "ErrorTableIndex1",
                                    filler));
        {
            Run run(m_dir->path());
            run.start();
            // The run, as the journal has it.
            writeJournal(run.state.journal().path());
            replayJournal(runRecords, run.data, run.log);

            rlimit saved{};
            QVERIFY(getrlimit(RLIMIT_FSIZE, &saved) == 0);
            rlimit small = saved;
            small.rlim_cur = 20000;
            const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
            QVERIFY(setrlimit(RLIMIT_FSIZE, &small) == 0);
            const bool closed = run.close();
            setrlimit(RLIMIT_FSIZE, &saved);
            std::signal(SIGXFSZ, oldHandler);
            QVERIFY(!closed);
            QCOMPARE(run.prompts.asked.size(), 1);
            QVERIFY(QFileInfo::exists(path("db.journal")));
        }
        Run next(m_dir->path());
        next.start();
        const QStringList lists[] = {rows(next.data.MainTable), rows(next.data.SuccessTable),
                                     rows(next.data.ErrorTable)};
        for (const QString &address : QStringList{"a", "b", "c", "d", "e"}) {
            int in = 0;
            for (const QStringList &list : lists)
                in += list.count(address);
            QVERIFY2(in == 1, qPrintable(address));
        }
        QVERIFY(rows(next.data.ErrorTable).contains("c"));
        QVERIFY(rows(next.data.MainTable).contains("d"));
        QVERIFY(!QFileInfo::exists(path("db.journal")));
    }

    // Only the names a save gives its temporary file go.
    void leftoversOfKilledSavesAreRemoved()
    {
        const QStringList leftovers{"db.sdb.TWoAal", "Pelicast.ini.a1B2c3", "body.dat.Q9x7Zk",
                                    "db_success.sdb.ABCDEF", "db_error.sdb.abc123"};
        const QStringList kept{"db.sdb.backup", "db.sdb.201201", "db.sdb.damaged",
                               "db.sdb.damaged.1", "db.sdb.AbC12", "notes.txt.AbC123",
                               "db.sdbXAbC123"};
        for (const QString &name : leftovers + kept)
            writeBytes(path(name), "x");
        Run run(m_dir->path());
        run.start();
        QStringList left = QDir(m_dir->path()).entryList(QDir::Files);
        QStringList expected = kept;
        left.sort();
        expected.sort();
        QCOMPARE(left, expected);
    }

    void closeAfterACloseChangesNothing()
    {
        Run run(m_dir->path());
        run.start();
        run.data.MainTable.AppendAddress("a@example.com");
        QVERIFY(run.close());
        const QByteArray written = bytesOf(path("db.sdb"));
        // The lists are closed now; writing them again would leave empty files.
        QVERIFY(run.close());
        QCOMPARE(bytesOf(path("db.sdb")), written);
    }
};

QTEST_GUILESS_MAIN(TestAppState)
#include "tst_AppState.moc"
