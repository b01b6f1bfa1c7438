// The program as a whole: started from another working directory, with and without the
// companion library beside it, and ended as the system ends it (SIGTERM). It keeps its
// state in its own folder and leaves the working directory alone.
#include "shell/AppState.h"
#include "shell/SettingsFile.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

using namespace pelicast;

class TestProgramStartUp : public QObject
{
    Q_OBJECT

    static QStringList traceOf(const QString &path)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
            return {};
        return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }

private Q_SLOTS:
    void startsAndEndsWithItsStateInItsOwnFolder_data()
    {
        QTest::addColumn<bool>("withCompanion");
        QTest::newRow("with the companion library") << true;
        QTest::newRow("without the companion library") << false;
    }
    void startsAndEndsWithItsStateInItsOwnFolder()
    {
        QFETCH(bool, withCompanion);
        QTemporaryDir programDir, workDir, traceDir;
        QVERIFY(programDir.isValid() && workDir.isValid() && traceDir.isValid());
        const QString program = programDir.filePath("pelicast");
        QVERIFY(QFile::copy(PELICAST_PROGRAM, program));
        if (withCompanion)
            QVERIFY(QFile::copy(QDir(PELICAST_COMPANION_DIR).filePath("libPelicastStd.so"),
                                programDir.filePath("libPelicastStd.so")));
        const QString trace = traceDir.filePath("trace.txt");

        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("PELICAST_COMPANION_TRACE", trace);
        // Only the copy beside the program counts, not one the system would find.
        env.remove("LD_LIBRARY_PATH");
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(workDir.path());
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(program, {});
        QVERIFY(process.waitForStarted());

        if (withCompanion) {
            // The logo timer closes the logo one second after start-up.
            QTRY_COMPARE_WITH_TIMEOUT(traceOf(trace), (QStringList{"ShowLogo", "CloseLogo"}),
                                      20000);
        } else {
            // Running without the library: start-up gets past taking the folder's lock, and
            // the clean end below comes from the window's close in the event loop.
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(programDir.filePath("Pelicast.lock")),
                                     20000);
            QCOMPARE(process.state(), QProcess::Running);
        }
        QCOMPARE(::kill(pid_t(process.processId()), SIGTERM), 0);
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);

        // CloseLogo ran once: by the timer, not again at the end.
        const QStringList expectedTrace =
            withCompanion ? QStringList{"ShowLogo", "CloseLogo"} : QStringList{};
        QCOMPARE(traceOf(trace), expectedTrace);
        for (const QString &name : {AppState::AllFile, AppState::SuccessFile,
                                    AppState::ErrorFile, AppState::BodyFile, settingsFileName()})
            QVERIFY2(QFileInfo(programDir.filePath(name)).isFile(), qPrintable(name));
        QCOMPARE(QFileInfo(programDir.filePath(AppState::BodyFile)).size(), 0);
        QCOMPARE(QDir(workDir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot
                                                | QDir::Hidden),
                 QStringList{});
    }
};

QTEST_GUILESS_MAIN(TestProgramStartUp)
#include "tst_ProgramStartUp.moc"
