/*
 * Exercises LoadSettings and SaveSettings on a file in a temporary folder that lasts for the whole
 * run. The cases cover the defaults for a missing file, the exact bytes and owner-only mode of a
 * first save, unknown sections and keys surviving a round trip, text keys kept as written, and the
 * error text when a write fails. init deletes the file before every case, so each case starts as a
 * first run. The helpers work on raw bytes and permission bits, so the checks see what is on disk,
 * not what the loader makes of it.
 */
#include "common/Error.h"
#include "delivery/ServerSettings.h"
#include "draft/MessageDraft.h"
#include "shell/DefaultPort.h"
#include "shell/SettingsFile.h"

#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace pelicast;

namespace {

// On a failed open this returns a marker text instead of throwing, so a comparison with expected
// bytes fails with a readable difference.
QByteArray contents(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "<unreadable>";
    return file.readAll();
}

// A short write counts as failure, so QVERIFY catches a partial fixture; WriteOnly truncates any
// old content first.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the file-type
// bits, so 0100600 for a regular file gives 0600. A failed stat gives 0, which no expected mode
// equals.
unsigned modeOf(const QString &path)
{
    struct stat st
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_mode & 07777;
}

// Saves default values and returns the text of the Error this throws, or a marker when nothing is
// thrown, so cases can compare the message as a string; other exception types are not caught.
QString saveError(const QString &path)
{
    try {
        SaveSettings(path, MessageDraft(), ServerSettings());
    } catch (const Error &e) {
        return e.text();
    }
    return QStringLiteral("<no error>");
}

// The exact first-save bytes: CRLF line ends, [Main] before [Settings], an empty line between
// them, and every key present even when empty. A default MessageDraft saves HTML=1, while loading
// a missing file gives HTML false.
const QByteArray defaultsFile = "[Main]\r\n"
                                "Subject=\r\n"
                                "WordWrap=1\r\n"
                                "HTML=1\r\n"
                                "EncodingInternal=1\r\n"
                                "EncodingComboIndex=11\r\n"
                                "EncodingEditBox=\r\n"
                                "TextAlternative=0\r\n"
                                "\r\n"
                                "[Settings]\r\n"
                                "Server=\r\n"
                                "ServerPort=25\r\n"
                                "ServerAuthComboIndex=0\r\n"
                                "ServerLogin=\r\n"
                                "ServerPWD=\r\n"
                                "Name=\r\n"
                                "Email=\r\n"
                                "ServerSecurity=0\r\n"
                                "ServerAcceptAnyCertificate=0\r\n"
                                "UnsubscribeLink=\r\n"
                                "ServerConnections=1\r\n"
                                "ServerMessagesPerMinute=0\r\n"
                                "ServerRetries=3\r\n"
                                "ServerMessagesPerConnection=10\r\n"
                                "ServerMessagesPerDay=0\r\n"
                                "OAuthClientID=\r\n"
                                "OAuthClientSecret=\r\n"
                                "OAuthAuthorizationURL=\r\n"
                                "OAuthTokenURL=\r\n"
                                "OAuthScope=\r\n"
                                "OAuthRefreshToken=\r\n"
                                "SecretsInKeyring=0\r\n";

} // namespace

// Each private slot is one case; the QTemporaryDir member removes its folder when the test object
// is destroyed.
class TestSettingsFile : public QObject
{
    Q_OBJECT
    QTemporaryDir dir;

    QString path() const { return dir.filePath(QStringLiteral("Pelicast.ini")); }

private Q_SLOTS:
    // Qt Test calls init before every case, so no case sees a file left by an earlier one.
    void init() { QFile::remove(path()); }

    void missingFileGivesDefaults()
    {
        // Every field is first moved away from its default, so each comparison below proves the
        // load overwrote that field.
        MessageDraft draft;
        draft.Subject = QStringLiteral("s");
        draft.WordWrap = draft.EncodingInternal = false;
        draft.HTML = true;
        draft.EncodingComboIndex = 3;
        draft.EncodingEditBox = QStringLiteral("koi8-r");
        draft.Body = QStringList{QStringLiteral("body stays")};
        draft.Priority = 0;
        ServerSettings settings;
        settings.Server = settings.ServerLogin = settings.ServerPWD = QStringLiteral("x");
        settings.Name = settings.Email = QStringLiteral("x");
        settings.ServerPort = QStringLiteral("2525");
        settings.ServerAuthComboIndex = 1;
        settings.ServerSecurity = "1";
        settings.ServerAcceptAnyCertificate = true;

        // init removed the file, so every key takes its missing-key default.
        LoadSettings(path(), draft, settings);

        // A freshly built draft supplies the expected Subject, so that default is not written out
        // again here.
        const MessageDraft d;
        QCOMPARE(draft.Subject, d.Subject);
        QCOMPARE(draft.WordWrap, true);
        QCOMPARE(draft.HTML, false); // a new folder starts with a plain-text message
        QCOMPARE(draft.EncodingInternal, true);
        QCOMPARE(draft.EncodingComboIndex, 11);
        QCOMPARE(draft.EncodingEditBox, QString());
        QCOMPARE(draft.Body, QStringList{QStringLiteral("body stays")}); // not in this file
        QCOMPARE(draft.Priority, 0);
        QCOMPARE(settings.Server, QString());
        QCOMPARE(settings.ServerPort, QStringLiteral("25"));
        QCOMPARE(settings.ServerAuthComboIndex, 0);
        QCOMPARE(settings.ServerLogin, QString());
        QCOMPARE(settings.ServerPWD, QString());
        QCOMPARE(settings.Name, QString());
        QCOMPARE(settings.Email, QString());
        QCOMPARE(settings.ServerSecurity, "0");
        QCOMPARE(settings.ServerAcceptAnyCertificate, false);

        // A settings file that names no format keeps HTML, as it always did.
        QVERIFY(writeFile(path(), "[Main]\r\nSubject=s\r\n"));
        // The same objects are loaded again. HTML was false after the first load, so true can only
        // come from the rule for an existing file that has no HTML key.
        LoadSettings(path(), draft, settings);
        QCOMPARE(draft.HTML, true);
    }

    void firstSaveWritesEveryKeyForTheOwnerOnly()
    {
        // Under umask 022 a new file would be 0644, so the 0600 check shows the save sets the mode
        // itself. The old mask is restored at once so later cases are not affected.
        const mode_t old = ::umask(022);
        SaveSettings(path(), MessageDraft(), ServerSettings());
        ::umask(old);
        QCOMPARE(contents(path()), defaultsFile);
        QCOMPARE(modeOf(path()), 0600u);
    }

    void saveTightensAnOpenFile()
    {
        // The file exists before the save with mode 0644. The save must narrow an existing file to
        // 0600, not only set the mode when it creates one.
        QVERIFY(writeFile(path(), "[Main]\r\n"));
        QVERIFY(QFile::setPermissions(path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                  QFileDevice::ReadGroup | QFileDevice::ReadOther));
        SaveSettings(path(), MessageDraft(), ServerSettings());
        QCOMPARE(modeOf(path()), 0600u);
    }

    void roundTripKeepsForeignContent()
    {
        // Content the program does not own: a comment, an unknown section, and a lower-case
        // [settings] holding one known key and one unknown key.
        const QByteArray foreign = "; written by hand\r\n"
                                   "[Window]\r\n"
                                   "Left=10\r\n"
                                   "\r\n"
                                   "[settings]\r\n"
                                   "ServerPort=9999\r\n"
                                   "Proxy=on\r\n";
        QVERIFY(writeFile(path(), foreign));

        MessageDraft draft;
        // A placeholder and bytes outside ASCII must come back unchanged.
        draft.Subject = QString::fromUtf8("Hi %NAME% \xE2\x82\xAC");
        draft.WordWrap = false;
        draft.HTML = false;
        draft.EncodingInternal = false;
        draft.EncodingComboIndex = 25; // outside the charset list: kept as it is
        draft.EncodingEditBox = QStringLiteral("koi8-r");
        ServerSettings settings;
        settings.Server = QStringLiteral("smtp.example.com");
        settings.ServerPort = QStringLiteral("port?"); // stored as typed
        settings.ServerAuthComboIndex = 7;
        settings.ServerLogin = QStringLiteral("jo");
        // Characters the file format uses itself, such as = and ;, must survive inside a value.
        settings.ServerPWD = QStringLiteral("p=ss;'word");
        settings.Name = QStringLiteral("Jo Raz");
        settings.Email = QStringLiteral("jo@example.com");
        settings.ServerSecurity = "2";
        settings.ServerAcceptAnyCertificate = true;
        draft.TextAlternative = true;
        settings.UnsubscribeLink = QStringLiteral("mailto:u@example.com https://example.com/u?e=%EMAIL%");
        SaveSettings(path(), draft, settings);

        MessageDraft draftBack;
        ServerSettings settingsBack;
        // Loading into fresh objects shows that every value came from the file.
        LoadSettings(path(), draftBack, settingsBack);
        QCOMPARE(draftBack.Subject, draft.Subject);
        QCOMPARE(draftBack.WordWrap, false);
        QCOMPARE(draftBack.HTML, false);
        QCOMPARE(draftBack.EncodingInternal, false);
        QCOMPARE(draftBack.EncodingComboIndex, 25);
        QCOMPARE(draftBack.EncodingEditBox, draft.EncodingEditBox);
        QCOMPARE(settingsBack.Server, settings.Server);
        QCOMPARE(settingsBack.ServerPort, settings.ServerPort);
        QCOMPARE(settingsBack.ServerAuthComboIndex, 7);
        QCOMPARE(settingsBack.ServerLogin, settings.ServerLogin);
        QCOMPARE(settingsBack.ServerPWD, settings.ServerPWD);
        QCOMPARE(settingsBack.Name, settings.Name);
        QCOMPARE(settingsBack.Email, settings.Email);
        QCOMPARE(settingsBack.ServerSecurity, "2");
        QCOMPARE(settingsBack.ServerAcceptAnyCertificate, true);
        QCOMPARE(draftBack.TextAlternative, true);
        QCOMPARE(settingsBack.UnsubscribeLink, settings.UnsubscribeLink);

        // The lower-case section is taken as the settings section. Its ServerPort is rewritten in
        // place, Proxy stays after it, and the missing keys are added to that section, starting
        // with Server.
        const QByteArray written = contents(path());
        QVERIFY2(written.startsWith("; written by hand\r\n[Window]\r\nLeft=10\r\n\r\n"
                                    "[settings]\r\nServerPort=port?\r\nProxy=on\r\nServer="),
                 written.constData());
        // Exactly one settings section in either spelling, so the save did not add a second one.
        QCOMPARE(written.count("[settings]") + written.count("[Settings]"), 1);
        // The file had no [Main] before the save, so that section is appended at the end with its
        // keys in fixed order.
        QVERIFY(written.endsWith("\r\n[Main]\r\nSubject=Hi %NAME% \xE2\x82\xAC\r\nWordWrap=0\r\n"
                                 "HTML=0\r\nEncodingInternal=0\r\nEncodingComboIndex=25\r\n"
                                 "EncodingEditBox=koi8-r\r\nTextAlternative=1\r\n"));
    }

    // A key that is there holds what follows its "=", the empty text too; only a missing key
    // gets the default. A security value the program does not know is kept as written, so
    // that the run can name it and a save does not turn it into a plain connection.
    void textKeysAsWritten_data()
    {
        QTest::addColumn<QByteArray>("lines");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("security");
        QTest::newRow("both missing") << QByteArray() << "25" << "0";
        QTest::newRow("empty port") << QByteArray("ServerPort=\r\n") << "" << "0";
        // Spaces after = are dropped, so a blank value reads as empty text, not as the default 25.
        QTest::newRow("blank port") << QByteArray("ServerPort=  \r\n") << "" << "0";
        QTest::newRow("empty security") << QByteArray("ServerSecurity=\r\n") << "25" << "";
        // Values that look like other numbers, names or hex come back exactly as written.
        for (const char *value : {"3", "-1", "STARTTLS", "tls", "0x2"})
            QTest::newRow(value) << "ServerSecurity=" + QByteArray(value) + "\r\n" << "25"
                                 << value;
    }
    void textKeysAsWritten()
    {
        QFETCH(QByteArray, lines);
        QFETCH(QString, port);
        QFETCH(QString, security);
        // The file holds only a [Settings] section with the row's lines, so every other key is
        // missing.
        const QByteArray file = "[Settings]\r\n" + lines;
        QVERIFY(writeFile(path(), file));
        MessageDraft draft;
        ServerSettings settings;
        LoadSettings(path(), draft, settings);
        QCOMPARE(settings.ServerPort, port);
        QCOMPARE(settings.ServerSecurity, security);

        // Saving what was read must write the same value back, the empty one included, so a load
        // followed by a save changes nothing.
        SaveSettings(path(), draft, settings);
        const QByteArray written = contents(path());
        // With CRLF on both sides the whole value is pinned, so "ServerPort=25" cannot pass for an
        // empty expectation.
        QVERIFY2(written.contains("\r\nServerPort=" + port.toUtf8() + "\r\n"),
                 written.constData());
        QVERIFY2(written.contains("\r\nServerSecurity=" + security.toUtf8() + "\r\n"),
                 written.constData());
    }

    void failedWriteLeavesTheOldFile()
    {
        if (::geteuid() == 0)
            QSKIP("running as root: a read-only folder does not stop root from writing");
        // A second folder, so locking it leaves the shared folder writable.
        QTemporaryDir locked;
        const QString file = locked.filePath(QStringLiteral("Pelicast.ini"));
        const QByteArray old = "[Main]\r\nSubject=old\r\n[Other]\r\nA=1\r\n";
        QVERIFY(writeFile(file, old));
        // The folder keeps read and execute but loses write, while the file keeps its own write
        // permission; the save must still report failure and leave the old bytes.
        QVERIFY(
            QFile::setPermissions(locked.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        const QString error = saveError(file);
        // Write permission goes back before any check can return early, so QTemporaryDir can still
        // remove the folder.
        QFile::setPermissions(locked.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                 QFileDevice::ExeOwner);
        QCOMPARE(error, QStringLiteral("Unable to write to ") + file);
        // The old bytes are unchanged, the [Other] section included.
        QCOMPARE(contents(file), old);
    }

    void writeFailureNamesTheFullPath()
    {
        // Folders standing where the file or its folder should be: fails for root as well.
        QVERIFY(writeFile(dir.filePath(QStringLiteral("plain")), "x"));
        // A folder bearing the file's name: saving to it must fail and leave it a folder.
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("folder.ini")));
        const QString cwd = QDir::currentPath();
        // The relative paths below resolve against this folder, and the old current folder is
        // restored before any check can return early.
        QVERIFY(QDir::setCurrent(dir.path()));
        // The parent of this path is a plain file, so the file cannot be created.
        const QString underFile = saveError(QStringLiteral("plain/Pelicast.ini"));
        const QString isFolder = saveError(QStringLiteral("folder.ini"));
        QDir::setCurrent(cwd);
        // The error names the absolute path, although a relative one was passed.
        QCOMPARE(underFile,
                 QStringLiteral("Unable to write to ") + dir.filePath("plain/Pelicast.ini"));
        QCOMPARE(isFolder, QStringLiteral("Unable to write to ") + dir.filePath("folder.ini"));
        QVERIFY(QFileInfo(dir.filePath(QStringLiteral("folder.ini"))).isDir());
    }

    void setDefaultPort_data()
    {
        QTest::addColumn<QString>("security");
        QTest::addColumn<QString>("port");
        // Security 0, 1 and 2 map to 25, 587 and 465; any other value falls back to 25.
        QTest::newRow("none") << "0" << "25";
        QTest::newRow("STARTTLS") << "1" << "587";
        QTest::newRow("SSL/TLS") << "2" << "465";
        QTest::newRow("unknown mode") << "9" << "25";
    }
    void setDefaultPort()
    {
        QFETCH(QString, security);
        QFETCH(QString, port);
        ServerSettings settings;
        // A non-default port set beforehand shows that the call replaces it for every mode, the
        // unknown one included.
        settings.ServerPort = QStringLiteral("2525");
        settings.ServerSecurity = security;
        pelicast::setDefaultPort(settings);
        QCOMPARE(settings.ServerPort, port);
    }
};

QTEST_GUILESS_MAIN(TestSettingsFile)
#include "tst_SettingsFile.moc"
