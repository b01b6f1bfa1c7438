/*
 * Tests where the program keeps its state files and the FolderLock that keeps a second program off
 * a folder. ProgramFolder::choose with two paths probes whether a folder takes new files and falls
 * back to a created folder. The four-argument choose picks separate read and write folders from
 * writability flags and from which folder already holds state files. The FolderLock tests build
 * lock files by hand or through a forked child to cover a stale, empty, remote and live holder,
 * and check the texts shown to the user. /proc serves as a folder in which no file can be created.
 */
#include "shell/FolderLock.h"
#include "shell/ProgramFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/wait.h>
#include <unistd.h>

using namespace pelicast;

// Where the state files live, and the lock that keeps a second program off them.
class TestProgramFolder : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void choose_data()
    {
        // /proc takes no new files, not even from root.
        QTest::addColumn<QString>("programDir");
        QTest::addColumn<QString>("fallback");
        QTest::addColumn<QString>("expected");
        // The fallback does not exist yet, so choosing it must create it.
        const QString fallback = m_dir.filePath("data/Pelicast");
        QTest::newRow("writable program folder") << m_dir.path() << fallback << m_dir.path();
        // The program folder takes no files, so the fallback is chosen.
        QTest::newRow("read-only program folder") << "/proc" << fallback << fallback;
        // When the fallback cannot be created either, the program folder is returned anyway.
        QTest::newRow("nowhere to write") << "/proc" << "/proc/Pelicast" << "/proc";
    }
    void choose()
    {
        QFETCH(QString, programDir);
        QFETCH(QString, fallback);
        QFETCH(QString, expected);
        QCOMPARE(ProgramFolder::choose(programDir, fallback), expected);
        if (expected == fallback)
            QVERIFY(QDir(fallback).exists());
        // The probe leaves nothing behind.
        QCOMPARE(QDir(m_dir.path()).entryList({".pelicast-probe*"}, QDir::Files | QDir::Hidden),
                 QStringList());
    }

    // Which folder the state is read from and which it is written to.
    void chooseReadAndWriteFolders_data()
    {
        QTest::addColumn<bool>("programWritable");
        QTest::addColumn<bool>("userUsable");
        QTest::addColumn<bool>("programHoldsState");
        QTest::addColumn<bool>("userHoldsState");
        QTest::addColumn<QString>("read");
        QTest::addColumn<QString>("write");
        // A writable program folder serves for both reading and writing, even when the user's
        // folder holds state too.
        QTest::newRow("writable program folder") << true << true << true << true << "program"
                                                 << "program";
        // State exists only in the read-only program folder: it is read from there and saved to
        // the user's folder.
        QTest::newRow("read-only, state in the program folder")
            << false << true << true << false << "program" << "user";
        // Once the user's folder holds state, it is used for both.
        QTest::newRow("read-only, saved to the user's before")
            << false << true << true << true << "user" << "user";
        QTest::newRow("read-only, no state anywhere") << false << true << false << false << "user"
                                                      << "user";
        // With no usable user folder, the program folder is used even though it is read-only.
        QTest::newRow("nowhere to write") << false << false << true << false << "program"
                                          << "program";
    }
    void chooseReadAndWriteFolders()
    {
        QFETCH(bool, programWritable);
        QFETCH(bool, userUsable);
        QFETCH(bool, programHoldsState);
        QFETCH(bool, userHoldsState);
        QFETCH(QString, read);
        QFETCH(QString, write);
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QHash<QString, QString> dirs{{"program", root.filePath("program")},
                                           {"user", root.filePath("user")}};
        for (const QString &d : dirs)
            QVERIFY(QDir().mkpath(d));
        if (programHoldsState)
            QVERIFY(QFile(dirs["program"] + "/db.sdb").open(QIODevice::WriteOnly));
        if (userHoldsState)
            QVERIFY(QFile(dirs["user"] + "/Pelicast.ini").open(QIODevice::WriteOnly));

        const ProgramFolder::Folders folders =
            ProgramFolder::choose(dirs["program"], programWritable, dirs["user"], userUsable);
        QCOMPARE(folders.read, dirs[read]);
        QCOMPARE(folders.write, dirs[write]);
        // When the folders differ, the explaining text must name both.
        if (folders.differ()) {
            const QString text = ProgramFolder::readElsewhereText(folders);
            QVERIFY(text.contains(dirs["program"]) && text.contains(dirs["user"]));
        }
    }

    void followsTheProgramNotTheWorkingDirectory()
    {
        const QString before = QDir::currentPath();
        // The working directory points elsewhere while path() is asked, and is restored before the
        // comparison.
        QVERIFY(QDir::setCurrent(m_dir.path()));
        const QString folder = ProgramFolder::path();
        QVERIFY(QDir::setCurrent(before));
        QCOMPARE(folder, QCoreApplication::applicationDirPath());
    }

    // An installed program is known by the installation's marker, not by whether its
    // folder can be written (this one can).
    void installedProgramIsKnownByItsMarker()
    {
        const QString marker = ProgramFolder::installMarker();
        QVERIFY(!marker.isEmpty());
        const QString installedBin = m_dir.filePath("usr/bin");
        const QString portable = m_dir.filePath("portable");
        QVERIFY(QDir().mkpath(installedBin) && QDir().mkpath(portable));
        const QString markerPath = QDir::cleanPath(QDir(installedBin).filePath(marker));
        // The marker is relative to the program folder; this check keeps the test's files inside
        // the temporary folder.
        QVERIFY(markerPath.startsWith(m_dir.filePath("usr/")));
        QVERIFY(QDir().mkpath(QFileInfo(markerPath).path()));
        QFile file(markerPath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();

        QVERIFY(ProgramFolder::isInstalled(installedBin));
        QVERIFY(!ProgramFolder::isInstalled(portable));
        // The folder can be written, yet the marker alone makes it installed.
        QVERIFY(ProgramFolder::canCreateFilesIn(installedBin));
        // The test's own folder carries no marker.
        QVERIFY(!ProgramFolder::isInstalled(QCoreApplication::applicationDirPath()));
    }

    void secondLockOnOneFolderFails()
    {
        auto first = std::make_unique<FolderLock>(m_dir.path());
        QCOMPARE(first->tryLock(), FolderLock::Result::Locked);
        FolderLock second(m_dir.path());
        // A second lock on the same folder fails even within one process.
        QCOMPARE(second.tryLock(), FolderLock::Result::HeldByOther);
        // Destroying the first lock releases it, so the second can then take it.
        first.reset();
        QCOMPARE(second.tryLock(), FolderLock::Result::Locked);
    }

    void staleLockIsTakenOver()
    {
        // A program that took the lock and died without releasing it.
        const QString path = FolderLock(m_dir.path()).lockFilePath();
        // The child takes the lock and leaves with _exit, which runs no destructors, so the lock
        // file stays with the process id of a dead process.
        const pid_t child = fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            QLockFile lock(path);
            _exit(lock.tryLock(0) ? 0 : 1);
        }
        int status = 0;
        QCOMPARE(waitpid(child, &status, 0), child);
        // The child's exit status reports whether it got the lock.
        QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        QVERIFY(QFileInfo::exists(path));

        FolderLock lock(m_dir.path());
        // The holder no longer runs, so the lock is taken over.
        QCOMPARE(lock.tryLock(), FolderLock::Result::Locked);
    }

    // A program killed between creating its lock file and writing into it.
    void emptyLockFileIsTakenOver()
    {
        const QString path = FolderLock(m_dir.path()).lockFilePath();
        QFile empty(path);
        QVERIFY(empty.open(QIODevice::WriteOnly));
        empty.close();

        FolderLock lock(m_dir.path());
        QCOMPARE(lock.tryLock(), FolderLock::Result::Locked);
        // The empty file counts as left over, and after taking it a holder can be read.
        QVERIFY(lock.holder().has_value());
    }

    // A shared folder locked from another computer: the program cannot tell whether that
    // one still runs, says who holds the lock and may take it over when the user agrees.
    void lockFromAnotherComputer()
    {
        const QString path = FolderLock(m_dir.path()).lockFilePath();
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The lock file names process 4242 on a host other than this one, so whether it still runs
        // cannot be checked.
        file.write("4242\npelicast\nfaraway\nsome-other-machine\n0\n");
        file.close();

        FolderLock lock(m_dir.path());
        QCOMPARE(lock.tryLock(), FolderLock::Result::HeldByOther);
        const std::optional<FolderLock::Holder> holder = lock.holder();
        QVERIFY(holder);
        QCOMPARE(holder->pid, 4242);
        QCOMPARE(holder->host, QStringLiteral("faraway"));
        QVERIFY(holder->elsewhere);
        // A holder elsewhere may be a leftover, so the user can be offered a take-over.
        QVERIFY(FolderLock::mayBeLeftOver(*holder));
        for (const QString &text : {FolderLock::heldByOtherText(m_dir.path(), holder),
                                    FolderLock::takeOverText(m_dir.path(), *holder)})
            QVERIFY2(text.contains("process 4242 on computer \"faraway\""), qPrintable(text));

        // The take-over succeeds, and a new lock on the folder then finds it held by this one.
        QVERIFY(lock.takeOver());
        QCOMPARE(FolderLock(m_dir.path()).tryLock(), FolderLock::Result::HeldByOther);
    }

    // A running holder on this computer is named and never offered for taking over.
    void lockOfARunningProgram()
    {
        FolderLock first(m_dir.path());
        QCOMPARE(first.tryLock(), FolderLock::Result::Locked);
        FolderLock second(m_dir.path());
        QCOMPARE(second.tryLock(), FolderLock::Result::HeldByOther);
        const std::optional<FolderLock::Holder> holder = second.holder();
        QVERIFY(holder);
        // The holder is this very test process, seen as running on this computer.
        QCOMPARE(holder->pid, QCoreApplication::applicationPid());
        QVERIFY(!holder->elsewhere);
        QVERIFY(holder->running);
        QVERIFY(!FolderLock::mayBeLeftOver(*holder));
    }

    void heldByOtherNamesTheProgram_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("expected");
        // The program name picks the text: the window's holder is told to close the other window,
        // while any other program is quoted with send and waited for.
        QTest::newRow("window") << "pelicast"
                                << "Pelicast is already running with its files in \"/f\" "
                                   "(process 7 on computer \"box\"). Close the other "
                                   "Pelicast window first.";
        QTest::newRow("command line") << "pelicast-cli"
                                      << "\"pelicast-cli send\" (process 7 on computer "
                                         "\"box\") is using the files in \"/f\". Wait for "
                                         "it to end.";
    }
    void heldByOtherNamesTheProgram()
    {
        QFETCH(QString, program);
        QFETCH(QString, expected);
        // Only process id, host and program are set; the texts are built from these.
        FolderLock::Holder holder;
        holder.pid = 7;
        holder.host = QStringLiteral("box");
        holder.program = program;
        QCOMPARE(FolderLock::heldByOtherText(QStringLiteral("/f"), holder), expected);
    }

    void folderWithoutLockFiles()
    {
        FolderLock lock(QStringLiteral("/proc"));
        // A folder that takes no lock file gives Unavailable, which differs from HeldByOther.
        QCOMPARE(lock.tryLock(), FolderLock::Result::Unavailable);
    }
};

QTEST_GUILESS_MAIN(TestProgramFolder)
#include "tst_ProgramFolder.moc"
