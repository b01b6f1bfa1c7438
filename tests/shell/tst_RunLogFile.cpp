// The window's log file: a new file a run, the last five kept, and a file that cannot be
// written says so once and never stands in the run's way.
#include "shell/RunLogFile.h"

#include <QtTest>

using namespace pelicast;

namespace {

QByteArray bytesOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

} // namespace

class TestRunLogFile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void theLastRunsAreKept()
    {
        QTemporaryDir dir;
        RunLogFile log(dir.path());
        for (int run = 1; run <= RunLogFile::Kept + 2; ++run) {
            log.startRun();
            log.add(QStringLiteral("run %1: Send Success: Zoë <z@example.org>").arg(run));
        }
        log.flush();
        QCOMPARE(bytesOf(log.path()), QByteArray("run 7: Send Success: Zo\xc3\xab <z@example.org>\n"));
        for (int older = 1; older < RunLogFile::Kept; ++older)
            QVERIFY(bytesOf(log.path() + u'.' + QString::number(older))
                        .startsWith(QByteArray("run ") + QByteArray::number(7 - older) + ':'));
        QVERIFY(!QFile::exists(log.path() + u'.' + QString::number(RunLogFile::Kept)));
        QVERIFY(log.takeError().isEmpty());
    }

    void aFileThatCannotBeWrittenSaysSoOnce()
    {
        QTemporaryDir dir;
        // A folder that is not there (yet).
        const QString folder = dir.filePath(QStringLiteral("gone"));
        RunLogFile log(folder);
        log.startRun();
        log.add(QStringLiteral("a line"));
        log.add(QStringLiteral("another"));
        const QString why = log.takeError();
        QVERIFY2(why.startsWith(QStringLiteral("The log file ") + log.path() + " cannot be written: "),
                 qPrintable(why));
        QVERIFY(log.takeError().isEmpty());
        // The next run tries again.
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("gone")));
        log.startRun();
        log.add(QStringLiteral("written"));
        log.flush();
        QCOMPARE(bytesOf(log.path()), QByteArray("written\n"));
    }

    // A symbolic link under the log's name is not written through.
    void aLinkUnderItsNameIsNotFollowed()
    {
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("elsewhere"));
        QVERIFY(QFile::link(target, dir.filePath(RunLogFile::fileName())));
        RunLogFile log(dir.path());
        log.add(QStringLiteral("between runs"));
        log.flush();
        QVERIFY(!QFile::exists(target));
        QVERIFY(!log.takeError().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestRunLogFile)
#include "tst_RunLogFile.moc"
