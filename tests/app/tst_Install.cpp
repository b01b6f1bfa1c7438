#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

// cmake --install into a temporary prefix, and the installed programs run from there: they
// find their parts and keep their state in the user's data folder, not beside themselves
// (although the test, often run as root, could write there).
class TestInstall : public QObject
{
    Q_OBJECT
    QTemporaryDir m_root;
    QString m_prefix;

    QString bin(const QString &name) const { return m_prefix + "/bin/" + name; }
    QString dataHome() const { return m_root.filePath("home/data"); }
    QString userFolder() const { return dataHome() + "/Pelicast"; }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", m_root.filePath("home"));
        env.insert("XDG_DATA_HOME", dataHome());
        env.insert("XDG_CONFIG_HOME", m_root.filePath("home/config"));
        env.insert("XDG_RUNTIME_DIR", m_root.filePath("home/runtime"));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("PELICAST_COMPANION_TRACE", m_root.filePath("trace.txt"));
        return env;
    }

    // What the program would have put beside itself if it took bin/ for its folder.
    QStringList stateBesidePrograms() const
    {
        return QDir(m_prefix + "/bin").entryList(QDir::Files | QDir::Hidden).filter(
            QRegularExpression("\\.(sdb|ini|dat|lock)$"));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_root.isValid());
        m_prefix = m_root.filePath("prefix");
        QVERIFY(QDir().mkpath(m_root.filePath("home/runtime")));
        QFile::setPermissions(m_root.filePath("home/runtime"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QProcess install;
        install.start(PELICAST_CMAKE, {"--install", PELICAST_BINARY_DIR, "--prefix", m_prefix});
        QVERIFY(install.waitForFinished(120000));
        QVERIFY2(install.exitStatus() == QProcess::NormalExit && install.exitCode() == 0,
                 install.readAllStandardError().constData());
    }

    void layout()
    {
        for (const QString &program : {bin("pelicast"), bin("pelicast-cli")}) {
            QVERIFY2(QFileInfo(program).isExecutable(), qPrintable(program));
        }
        // The companion library in a folder of the program's own under the library folder.
        QStringList companions;
        QDirIterator it(m_prefix, {"libPelicastStd.so"}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            companions << QDir(m_prefix).relativeFilePath(it.next());
        QCOMPARE(companions.size(), 1);
        QVERIFY2(companions.first().contains(QRegularExpression("^lib[^/]*/(.*/)?pelicast/libPelicastStd\\.so$")),
                 qPrintable(companions.first()));

        QFile desktop(m_prefix + "/share/applications/pelicast.desktop");
        QVERIFY(desktop.open(QIODevice::ReadOnly | QIODevice::Text));
        const QStringList entry = QString::fromUtf8(desktop.readAll()).split(u'\n');
        QCOMPARE(entry.first(), QStringLiteral("[Desktop Entry]"));
        for (const char *line : {"Type=Application", "Name=Pelicast", "Exec=pelicast",
                                    "Icon=pelicast", "Terminal=false"})
            QVERIFY2(entry.contains(QLatin1String(line)), line);
        QFile icon(m_prefix + "/share/icons/hicolor/scalable/apps/pelicast.svg");
        QVERIFY(icon.open(QIODevice::ReadOnly));
        QVERIFY(icon.readAll().contains("<svg"));
    }

    // With no folder given, the installed tool works on the user's folder, as the installed
    // window does.
    void installedToolUsesTheUserFolder()
    {
        // A run needs a sender; the user's settings give one.
        QVERIFY(QDir().mkpath(userFolder()));
        QFile ini(userFolder() + "/Pelicast.ini");
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write("[Settings]\r\nEmail=sender@example.org\r\n");
        ini.close();

        QProcess cli;
        cli.setProcessEnvironment(environment());
        cli.setWorkingDirectory(m_root.path());
        cli.start(bin("pelicast-cli"), {"send"});
        QVERIFY(cli.waitForFinished(60000));
        QCOMPARE(cli.readAllStandardOutput(), QByteArray("DONE.\n")); // All is empty
        QCOMPARE(cli.exitCode(), 0);
        for (const char *name : {"db.sdb", "db_success.sdb", "db_error.sdb"})
            QVERIFY2(QFileInfo::exists(userFolder() + u'/' + QLatin1String(name)), name);
        QCOMPARE(stateBesidePrograms(), QStringList());
    }
};

QTEST_GUILESS_MAIN(TestInstall)
#include "tst_Install.moc"
