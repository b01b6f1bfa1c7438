#include "CliProcess.h"

#include "delivery/ServerSettings.h"
#include "draft/BodyFile.h"
#include "draft/MessageDraft.h"
#include "recipients/DatabaseFile.h"
#include "recipients/RecipientList.h"
#include "shell/SettingsFile.h"
#include "support/SendFolderFiles.h"
#include "support/SmtpSinkServer.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace pelicast;
using namespace pelicast::test;

namespace {

QByteArray bytesOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

QStringList numbered(const QString &pattern, int count)
{
    QStringList out;
    for (int i = 0; i < count; ++i)
        out << pattern.arg(i);
    return out;
}

// The addresses of a database file; {"<unreadable>"} when it cannot be read whole.
QStringList listIn(const QString &path)
{
    if (!QFileInfo::exists(path))
        return {};
    try {
        return addressesIn(path);
    } catch (const std::exception &) {
        return {QStringLiteral("<unreadable>")};
    }
}

int linkCount(const QString &path)
{
    struct stat st
    {
    };
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_nlink) : 0;
}

// pelicast-cli run under strace, which tampers with the system calls named on the files
// named (and no others); the test's event loop runs meanwhile, for a server of its own.
struct Traced
{
    bool killed = false;
    int exitCode = -1;
    QByteArray err;
};

Traced runTraced(const QStringList &files, const QString &tamper, const QStringList &arguments)
{
    QStringList args{QStringLiteral("-o"), QStringLiteral("/dev/null")};
    for (const QString &file : files)
        args << QStringLiteral("-P") << file;
    args << QStringLiteral("-e") << tamper << QStringLiteral("--") << QStringLiteral(PELICAST_CLI)
         << arguments;
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The leak check stops the process's threads with ptrace, which strace holds already.
    env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    process.setProcessEnvironment(env);
    QEventLoop loop;
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    process.start(QStringLiteral("strace"), args);
    if (process.waitForStarted())
        loop.exec();
    Traced result;
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
        return result;
    }
    result.killed = process.exitStatus() == QProcess::CrashExit;
    result.exitCode = result.killed ? -1 : process.exitCode();
    result.err = process.readAllStandardError();
    return result;
}

// The system calls of a save a kill is tried at, each at every one of its calls in turn.
void killPointsData()
{
    QTest::addColumn<QString>("calls");
    QTest::newRow("write") << "write";
    QTest::newRow("fsync") << "fsync,fdatasync";
    QTest::newRow("rename") << "rename,renameat,renameat2";
    QTest::newRow("unlink") << "unlink,unlinkat";
}

} // namespace

// Saves that no kill can cost a file: a hard-linked list written in place is killed at each
// step and the next start finds the old or the new list, under both names; a full disk is
// named; a pipe named as a file is written into; a loop of symbolic links is refused.
class TestSafeSaves : public QObject
{
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> m_dir;
    QString path(const QString &name) const { return m_dir->filePath(name); }

    void writeFolder(const QString &folder, const QString &port)
    {
        writeSendFolder(folder, port, QStringLiteral("Hello"), {"Hi"});
    }

    // A start of the command line on folder that loads its lists: a dry run, which writes
    // no list back unless a journal is to be replayed.
    CliResult start(const QString &folder, int n)
    {
        return runCli({"send", "--dir", folder, "--dry-run", path(QStringLiteral("dry%1").arg(n))});
    }

private Q_SLOTS:
    void initTestCase()
    {
        QProcess probe;
        probe.start(QStringLiteral("strace"), {"-o", "/dev/null", "true"});
        if (!probe.waitForFinished(10000) || probe.exitStatus() != QProcess::NormalExit ||
            probe.exitCode() != 0)
            QSKIP("strace cannot trace here");
    }

    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
    }

    // db from-text into a state folder's hard-linked db.sdb, killed at each call of the
    // save; then a start. Right after the kill the file is old or new, or its complete old
    // content is in the named copy; after the start the file is old or new under both
    // names, the copy gone, and standard error said so when it put the old one back.
    void killedSaveOfAHardLinkedListLosesNothing_data() { killPointsData(); }
    void killedSaveOfAHardLinkedListLosesNothing()
    {
        QFETCH(QString, calls);
        const QString folder = path("state");
        QVERIFY(QDir().mkdir(folder));
        writeFolder(folder, QStringLiteral("25"));
        const QString file = QDir(folder).filePath("db.sdb");
        const QString other = path("elsewhere.sdb");
        const QString copy = file + ".pelicast-old";
        const QStringList oldList = numbered("old%1@example.org", 800);
        const QStringList newList = numbered("new%1@example.org", 1000);
        QVERIFY(writeBytes(path("in.txt"), newList.join("\r\n").toUtf8()));
        saveList(path("old.sdb"), "MainTableIndex", oldList);
        const QByteArray old = bytesOf(path("old.sdb"));

        int restored = 0;
        int n = 1;
        for (;; ++n) {
            QFile::remove(file);
            QFile::remove(other);
            QVERIFY(writeBytes(file, old));
            QVERIFY(::link(QFile::encodeName(file).constData(),
                           QFile::encodeName(other).constData()) == 0);

            const Traced run =
                runTraced({file, copy, copy + ".part"},
                          QStringLiteral("inject=%1:signal=SIGKILL:when=%2").arg(calls).arg(n),
                          {"db", "from-text", path("in.txt"), file});
            if (!run.killed) {
                QCOMPARE(run.exitCode, 0);
                QCOMPARE(listIn(file), newList);
                QCOMPARE(bytesOf(other), bytesOf(file));
                QVERIFY(!QFileInfo::exists(copy));
                break;
            }
            const QStringList cut = listIn(file);
            const bool copyThere = QFileInfo::exists(copy);
            if (copyThere)
                QCOMPARE(bytesOf(copy), old); // never a part of it under the final name
            else
                QVERIFY2(cut == oldList || cut == newList, qPrintable(QString::number(n)));

            const CliResult started = start(folder, n);
            QCOMPARE(started.exitCode, 0);
            const QStringList after = listIn(file);
            QVERIFY2(after == oldList || after == newList, qPrintable(QString::number(n)));
            QCOMPARE(bytesOf(other), bytesOf(file)); // still one file under two names
            QCOMPARE(linkCount(file), 2);
            QVERIFY(!QFileInfo::exists(copy));
            QVERIFY(!QFileInfo::exists(copy + ".part"));
            const QByteArray said = QStringLiteral("\"%1\" was restored from \"%2\": its last save "
                                                   "did not finish\n")
                                        .arg(file, copy)
                                        .toUtf8();
            QCOMPARE(started.err.contains(said), copyThere);
            if (copyThere) {
                QCOMPARE(after, oldList);
                ++restored;
            }
        }
        QVERIFY(n > 1); // the calls were made, and a kill at each was tried
        if (calls == u"write")
            QVERIFY(restored > 0); // the kills fell while the file was cut
    }

    // The same through a send whose final save writes a hard-linked Success list: after a
    // kill at any call of that save and a start, no address is lost and the old Success
    // addresses are all still there.
    void killedSendLosesNoAddress_data() { killPointsData(); }
    void killedSendLosesNoAddress()
    {
        QFETCH(QString, calls);
        SmtpSinkServer server;
        const QString folder = path("state");
        QVERIFY(QDir().mkdir(folder));
        writeFolder(folder, server.portText());
        const QString success = QDir(folder).filePath("db_success.sdb");
        const QString other = path("success-elsewhere.sdb");
        const QString copy = success + ".pelicast-old";
        const QStringList oldSuccess = numbered("old%1@example.org", 500);
        const QStringList all{"a@example.org", "b@example.org", "c@example.org"};

        int n = 1;
        for (;; ++n) {
            for (const QString &name : QDir(folder).entryList({"db*", "*.journal"}, QDir::Files))
                QVERIFY(QFile::remove(QDir(folder).filePath(name)));
            QFile::remove(other);
            saveList(QDir(folder).filePath("db.sdb"), "MainTableIndex", all);
            saveList(success, "SuccessTableIndex1", oldSuccess);
            QVERIFY(::link(QFile::encodeName(success).constData(),
                           QFile::encodeName(other).constData()) == 0);

            const Traced run =
                runTraced({success, copy, copy + ".part"},
                          QStringLiteral("inject=%1:signal=SIGKILL:when=%2").arg(calls).arg(n),
                          {"send", "--dir", folder});
            if (!run.killed) {
                QCOMPARE(run.exitCode, 0);
                QCOMPARE(listIn(success), oldSuccess + all);
                QCOMPARE(bytesOf(other), bytesOf(success));
                break;
            }
            const CliResult started = start(folder, n);
            QVERIFY2(started.exitCode == 0, started.err.constData());
            const QStringList kept = listIn(success);
            QVERIFY2(QSet<QString>(oldSuccess.begin(), oldSuccess.end())
                         .subtract(QSet<QString>(kept.begin(), kept.end()))
                         .isEmpty(),
                     qPrintable(QString::number(n)));
            QStringList everyone = listIn(QDir(folder).filePath("db.sdb")) + kept +
                                   listIn(QDir(folder).filePath("db_error.sdb"));
            for (const QString &address : all)
                QVERIFY2(everyone.contains(address), qPrintable(address));
            QCOMPARE(bytesOf(other), bytesOf(success));
            QCOMPARE(linkCount(success), 2);
            QVERIFY(!QFileInfo::exists(copy));
        }
        QVERIFY(n > 1);
    }

    // A disk that fills up while the copy of the old content is made, or while the file is
    // written in place: the error says the disk is full, and the file keeps its content.
    // When even putting the old content back fails, the copy stays and the error names it.
    void fullDiskIsNamed_data()
    {
        QTest::addColumn<QString>("action");  // from-text (a list) or to-text (an export)
        QTest::addColumn<QString>("failing"); // "copy" (its temporary name) or "file"
        QTest::addColumn<QString>("tamper");
        QTest::addColumn<QString>("expected"); // %1: the file, %2: its copy
        const QString noRoomForCopy =
            QStringLiteral("Cannot create file \"%1\". Disk full: no room for a copy of its old "
                           "content (\"%2\")\n");
        QTest::newRow("copy, no space") << "from-text"
                                        << "copy"
                                        << "inject=write:error=ENOSPC:when=1" << noRoomForCopy;
        QTest::newRow("copy, quota") << "from-text"
                                     << "copy"
                                     << "inject=write:error=EDQUOT:when=1" << noRoomForCopy;
        QTest::newRow("file, no space") << "from-text"
                                        << "file"
                                        << "inject=write:error=ENOSPC:when=1"
                                        << "Stream write error: disk full.\n";
        QTest::newRow("file, quota") << "from-text"
                                     << "file"
                                     << "inject=write:error=EDQUOT:when=1"
                                     << "Stream write error: disk full.\n";
        QTest::newRow("file, and no room to put it back")
            << "from-text"
            << "file"
            << "inject=write:error=ENOSPC"
            << "Stream write error: disk full. The old content is kept in \"%2\"\n";
        QTest::newRow("export, no space") << "to-text"
                                          << "file"
                                          << "inject=write:error=ENOSPC:when=1"
                                          << "Disk full.\n";
        QTest::newRow("export, and no room to put it back")
            << "to-text"
            << "file"
            << "inject=write:error=ENOSPC"
            << "Disk full. The old content is kept in \"%2\"\n";
    }
    void fullDiskIsNamed()
    {
        QFETCH(QString, action);
        QFETCH(QString, failing);
        QFETCH(QString, tamper);
        QFETCH(QString, expected);
        const QString file = path("list.sdb");
        const QString copy = file + ".pelicast-old";
        saveList(file, "MainTableIndex", {"old@example.org"});
        const QByteArray old = bytesOf(file);
        QVERIFY(::link(QFile::encodeName(file).constData(),
                       QFile::encodeName(path("other.sdb")).constData()) == 0);
        QVERIFY(writeBytes(path("in.txt"), "new@example.org\r\n"));
        saveList(path("in.sdb"), "MainTableIndex", {"new@example.org"});

        const Traced run =
            runTraced({failing == u"copy" ? copy + ".part" : file}, tamper,
                      {"db", action, path(action == u"to-text" ? "in.sdb" : "in.txt"), file});
        QVERIFY(!run.killed);
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(QString::fromUtf8(run.err).section(u'\n', -2),
                 QString(expected).replace("%1", file).replace("%2", copy));
        const bool kept = expected.contains(u"kept in");
        QCOMPARE(bytesOf(kept ? copy : file), old);
        QCOMPARE(bytesOf(path("other.sdb")), bytesOf(file));
        const QStringList left =
            kept ? QStringList{"in.sdb", "in.txt", "list.sdb", "list.sdb.pelicast-old", "other.sdb"}
                 : QStringList{"in.sdb", "in.txt", "list.sdb", "other.sdb"};
        QCOMPARE(QDir(path(".")).entryList(QDir::Files), left);
    }

    // A pipe named as a file (standard output is one here) is written into as it is.
    void pipeNamedAsAFile_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("action");
        QTest::newRow("/dev/stdout, to-text") << "/dev/stdout"
                                              << "to-text";
        QTest::newRow("/proc/self/fd/1, to-text") << "/proc/self/fd/1"
                                                  << "to-text";
        QTest::newRow("/dev/stdout, from-text") << "/dev/stdout"
                                                << "from-text";
        QTest::newRow("/proc/self/fd/1, from-text") << "/proc/self/fd/1"
                                                    << "from-text";
    }
    void pipeNamedAsAFile()
    {
        QFETCH(QString, target);
        QFETCH(QString, action);
        const QStringList addresses{"a@example.org", "b@example.org"};
        saveList(path("in.sdb"), "MainTableIndex", addresses);
        QVERIFY(writeBytes(path("in.txt"), "a@example.org\r\nb@example.org\r\n"));

        const CliResult result =
            runCli({"db", action, path(action == u"to-text" ? "in.sdb" : "in.txt"), target});
        QCOMPARE(result.exitCode, 0);
        if (action == u"to-text") {
            QCOMPARE(result.out, QByteArray("a@example.org\r\nb@example.org\r\n"));
        } else {
            QVERIFY(writeBytes(path("out.sdb"), result.out));
            QCOMPARE(listIn(path("out.sdb")), addresses);
        }
    }

    // A loop of symbolic links is refused with its name, and stays as it was.
    void symbolicLinkLoopIsRefused_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("expected"); // %1: the name given
        QTest::newRow("from-text")
            << "from-text"
            << "Cannot create file \"%1\". Too many levels of symbolic links.\n";
        QTest::newRow("to-text") << "to-text"
                                 << "Invalid filename: \"%1\" is a loop of symbolic links.\n";
    }
    void symbolicLinkLoopIsRefused()
    {
        QFETCH(QString, action);
        QFETCH(QString, expected);
        saveList(path("in.sdb"), "MainTableIndex", {"a@example.org"});
        QVERIFY(writeBytes(path("in.txt"), "a@example.org\r\n"));
        QVERIFY(QFile::link(path("loop2"), path("loop1")));
        QVERIFY(QFile::link(path("loop1"), path("loop2")));

        const CliResult result =
            runCli({"db", action, path(action == u"to-text" ? "in.sdb" : "in.txt"), path("loop1")});
        QCOMPARE(result.exitCode, 1);
        QCOMPARE(QString::fromUtf8(result.err).section(u'\n', -2), expected.arg(path("loop1")));
        QCOMPARE(QFileInfo(path("loop1")).symLinkTarget(), path("loop2"));
        QCOMPARE(QFileInfo(path("loop2")).symLinkTarget(), path("loop1"));
        QCOMPARE(QDir(path(".")).entryList(QDir::Files | QDir::System).size(), 4);
    }
};

QTEST_GUILESS_MAIN(TestSafeSaves)
#include "tst_SafeSaves.moc"
