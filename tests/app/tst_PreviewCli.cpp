// pelicast-cli preview and send --test: the message as a recipient gets it, and one test
// message through a real server, with the folder's lists left as they are.
#include "CliProcess.h"

#include "delivery/ServerSettings.h"
#include "draft/BodyFile.h"
#include "draft/MessageDraft.h"
#include "recipients/DatabaseFile.h"
#include "recipients/RecipientList.h"
#include "shell/SettingsFile.h"
#include "support/AiosmtpdPeer.h"
#include "support/PythonReader.h"

#include <QJsonArray>
#include <QTemporaryDir>
#include <QtTest>

using namespace pelicast;
using namespace pelicast::test;

namespace {

// Turns UTF-8 source literals such as the Cyrillic name into QString.
QString u8(const char *text)
{
    return QString::fromUtf8(text);
}

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<none>");
}

} // namespace

class TestPreviewCli : public QObject
{
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> m_dir;

    QString path(const QString &name) const { return m_dir->filePath(name); }

    void writeFolder(quint16 port, const QStringList &all)
    {
        MessageDraft draft;
        draft.Subject = QStringLiteral("Hello %NAME%");
        draft.HTML = true;
        draft.TextAlternative = true;
        draft.EncodingInternal = false;
        draft.EncodingEditBox = QStringLiteral("UTF-8");
        ServerSettings settings;
        settings.Server = QStringLiteral("127.0.0.1");
        settings.ServerPort = QString::number(port);
        settings.Email = QStringLiteral("me@example.org");
        settings.UnsubscribeLink = QStringLiteral("https://example.org/u?e=%EMAIL%");
        // The unsubscribe link carries %EMAIL%, so each recipient gets a link with their own
        // address.
        SaveSettings(path("Pelicast.ini"), draft, settings);
        writeBodyFile(path("body.dat"), {"<p>Dear %NAME%,</p>", "<img src=\"dot.png\">"});
        // dot.png is the picture the body names; without it preview fails, as
        // previewNamesAMissingPicture checks.
        QFile picture(path("dot.png"));
        QVERIFY(picture.open(QIODevice::WriteOnly));
        picture.write(QByteArray::fromBase64("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg=="));
        RecipientList list(QStringLiteral("MainTableIndex"));
        // The list is opened, loaded between beginLoad and finishLoad, and only then saved.
        list.OpenList();
        list.beginLoad(false);
        for (const QString &a : all)
            list.addLoadedRecord(a, RecipientList::Added);
        list.finishLoad();
        SaveDatabaseFile(list, path("db.sdb"));
    }

private Q_SLOTS:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
    }

    void previewPrintsThePersonalisedMessage_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QString>("to");
        // With no --recipient, preview takes the first address of All. The expected subject keeps
        // a space after the name.
        QTest::newRow("first of All") << QStringList() << u8("Hello Иван ") << "ivan@example.org";
        // A named recipient need not be in the list: the name fills %NAME% and the address becomes
        // To.
        QTest::newRow("named recipient") << QStringList{"--recipient", "Bo <bo@example.org>"}
                                         << "Hello Bo " << "bo@example.org";
    }
    void previewPrintsThePersonalisedMessage()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, subject);
        QFETCH(QString, to);
        writeFolder(25, {u8("Иван <ivan@example.org>"), "ann@example.org"});
        // The list's bytes are kept so that the test can show afterwards that preview changed no
        // list.
        const QByteArray listBefore = contents(path("db.sdb"));
        const CliResult result = runCli(QStringList{"preview", "--dir", m_dir->path()} + arguments);
        QCOMPARE(result.exitCode, 0);
        // The one-click header is checked on the raw output, with its CRLF line ends.
        QVERIFY(result.out.contains("\r\nList-Unsubscribe-Post: List-Unsubscribe=One-Click\r\n"));
        const QJsonObject r = readByPython(result.out);
        QCOMPARE(r.value("defects").toArray(), QJsonArray());
        QCOMPARE(r.value("subject").toString(), subject);
        // Each To entry is a pair of name and address; index 1 is the address.
        QCOMPARE(r.value("to").toArray().at(0).toArray().at(1).toString(), to);
        QStringList types;
        for (const QJsonValue &part : r.value("parts").toArray())
            types << part.toObject().value("content_type").toString();
        // The parts must come in exactly this order: the text alternative, the HTML, then the
        // picture.
        QCOMPARE(types, QStringList({"text/plain", "text/html", "image/png"}));
        QCOMPARE(contents(path("db.sdb")), listBefore);
        QVERIFY(!QFileInfo::exists(path("db_success.sdb")));
    }

    // With an empty All list there is nobody to preview: exit code 1 and nothing on standard
    // output.
    void previewNeedsAnAddress()
    {
        writeFolder(25, {});
        const CliResult result = runCli({"preview", "--dir", m_dir->path()});
        QCOMPARE(result.exitCode, 1);
        QVERIFY2(result.err.contains("The All list is empty"), result.err.constData());
        QVERIFY(result.out.isEmpty());
    }

    void previewNamesAMissingPicture()
    {
        writeFolder(25, {"ann@example.org"});
        QVERIFY(QFile::remove(path("dot.png")));
        const CliResult result = runCli({"preview", "--dir", m_dir->path()});
        QCOMPARE(result.exitCode, 1);
        QVERIFY2(result.err.contains("dot.png"), result.err.constData());
    }

    void sendTestReachesOneAddress()
    {
        AiosmtpdPeer peer;
        QVERIFY2(peer.start(AiosmtpdPeer::Mode::Plain), qPrintable(peer.errorText()));
        writeFolder(peer.port(), {"ann@example.org", "bo@example.org"});
        const QByteArray listBefore = contents(path("db.sdb"));

        // The peer's reports arrive through this test's event loop: the tool is watched.
        QProcess cli;
        cli.start(QStringLiteral(PELICAST_CLI),
                  {"send", "--dir", m_dir->path(), "--test", "Tess <tess@example.org>"});
        // QTRY_VERIFY_WITH_TIMEOUT runs the event loop in steps while it waits, for at most 30
        // seconds, so the peer can take the message meanwhile.
        QTRY_VERIFY_WITH_TIMEOUT(cli.state() == QProcess::NotRunning, 30000);
        const QString out = QString::fromUtf8(cli.readAllStandardOutput());
        QCOMPARE(cli.exitCode(), 0);
        QVERIFY2(out.startsWith("Test message to Tess <tess@example.org> (no list is changed)\n"),
                 qPrintable(out));
        QVERIFY2(out.contains("Test message sent.\n"), qPrintable(out));

        // Only one message may arrive, and only to the test address, although the list holds two
        // others.
        QTRY_COMPARE_WITH_TIMEOUT(peer.reports().size(), 1, 10000);
        const QJsonObject r = peer.reports().first();
        QCOMPARE(r.value("rcpt_tos").toArray(), QJsonArray({"tess@example.org"}));
        QCOMPARE(r.value("subject").toString(), "Hello Tess ");
        QCOMPARE(r.value("defects").toArray(), QJsonArray());
        // A test send writes neither the Success nor the Error list and leaves db.sdb byte for
        // byte as it was.
        QCOMPARE(contents(path("db.sdb")), listBefore);
        QVERIFY(!QFileInfo::exists(path("db_success.sdb")));
        QVERIFY(!QFileInfo::exists(path("db_error.sdb")));
    }

    void testAndDryRunExcludeEachOther()
    {
        // The folder is empty here, so the test checks only that the two flags together are
        // refused with exit code 2.
        const CliResult result = runCli({"send", "--dir", m_dir->path(), "--test", "a@example.org",
                                         "--dry-run", path("out")});
        QCOMPARE(result.exitCode, 2);
    }
};

// The test runs under a QCoreApplication with no GUI.
QTEST_GUILESS_MAIN(TestPreviewCli)
#include "tst_PreviewCli.moc"
