// The window on a state folder: what start-up shows from the files, what a close writes,
// a close that cannot write, and a close during a send run that saves once the run is over.
#include "delivery/ServerSettings.h"
#include "draft/BodyFile.h"
#include "draft/MessageDraft.h"
#include "recipients/DatabaseFile.h"
#include "shell/AppState.h"
#include "shell/SettingsFile.h"
#include "support/ListRows.h"
#include "support/MainWindowFixture.h"
#include "support/SmtpSinkServer.h"

#include <QtTest>
#include <QtWidgets>

using namespace pelicast;
using pelicast::test::rows;
using pelicast::test::SmtpSinkServer;

namespace {

QStringList addressesIn(const QString &path, const QString &indexName)
{
    RecipientList list(indexName);
    list.OpenList();
    LoadDatabaseFile(list, path);
    return rows(list);
}

QByteArray bytesOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// One program run on a folder, as main() puts it together.
struct Window : test::MainWindowFixture
{
    explicit Window(const QString &folder)
    {
        build();
        state = std::make_unique<AppState>(data, data.Log, prompts, folder);
        form->startUp(*state);
        form->show();
    }
    std::unique_ptr<AppState> state;
};

} // namespace

class TestMainWindowState : public QObject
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

    void startUpShowsTheStoredState()
    {
        MessageDraft draft;
        draft.Subject = QStringLiteral("Über uns, %NAME%");
        draft.HTML = false;
        ServerSettings settings;
        settings.Server = QStringLiteral("mail.example.org");
        settings.Email = QStringLiteral("sender@example.org");
        SaveSettings(path(settingsFileName()), draft, settings);
        writeBodyFile(path(AppState::BodyFile), {"Dear %NAME%,", "", "hello."});
        RecipientList error(QStringLiteral("ErrorTableIndex1"));
        error.OpenList();
        error.AppendAddress(QStringLiteral("b@example.org"));
        error.AppendAddress(QStringLiteral("a@example.org"));
        SaveDatabaseFile(error, path(AppState::ErrorFile));

        Window w(m_dir->path());
        QCOMPARE(w.prompts.asked, QStringList{});
        QCOMPARE(w.child<QLineEdit>("Edit2")->text(), draft.Subject);
        QCOMPARE(w.child<QPlainTextEdit>("Memo1")->toPlainText(),
                 QStringLiteral("Dear %NAME%,\n\nhello."));
        QVERIFY(w.child<QRadioButton>("RadioButton2")->isChecked()); // plain text
        QCOMPARE(w.child<QLineEdit>("Edit4")->text(), settings.Server);
        QCOMPARE(w.child<QLineEdit>("Edit8")->text(), settings.Email);
        QCOMPARE(rows(w.data.ErrorTable), (QStringList{"a@example.org", "b@example.org"}));
        QCOMPARE(rows(w.data.MainTable), QStringList{});

        // Nothing changed: the close writes back what was read.
        QVERIFY(w.form->close());
        QCOMPARE(addressesIn(path(AppState::ErrorFile), "ErrorTableIndex1"),
                 (QStringList{"a@example.org", "b@example.org"}));
        QCOMPARE(bytesOf(path(AppState::BodyFile)), QByteArray("Dear %NAME%,\r\n\r\nhello."));
        MessageDraft readDraft;
        ServerSettings readSettings;
        LoadSettings(path(settingsFileName()), readDraft, readSettings);
        QCOMPARE(readDraft.Subject, draft.Subject);
        QCOMPARE(readSettings.Server, settings.Server);
    }

    // A new folder: the window opens on Settings with a line on what to fill in, in the
    // Server field, and with a plain-text message; the line goes once a server is typed. A
    // folder with a server opens on the message, as always (above: no hint).
    void firstRunStartsOnTheSettings()
    {
        {
            Window w(m_dir->path());
            QCOMPARE(w.child<QTabWidget>("PageControl1")->currentWidget(), w.child("TabSheet3"));
            auto *hint = w.child<QLabel>("FirstRunHint");
            QVERIFY(hint->isVisible());
            QVERIFY(hint->text().contains("Server"));
            QVERIFY(QTest::qWaitForWindowActive(w.form.get()));
            QCOMPARE(QApplication::focusWidget(), w.child("Edit4"));
            QVERIFY(w.child<QRadioButton>("RadioButton2")->isChecked()); // TEXT
            QTest::keyClicks(w.child("Edit4"), "mail.example.org");
            QVERIFY(!hint->isVisible());
        }
        ServerSettings known;
        known.Server = QStringLiteral("mail.example.org");
        SaveSettings(path(settingsFileName()), MessageDraft(), known);
        Window again(m_dir->path());
        QCOMPARE(again.child<QTabWidget>("PageControl1")->currentWidget(), again.child("TabSheet1"));
        QVERIFY(!again.form->findChild<QLabel *>(QStringLiteral("FirstRunHint")));
        QVERIFY(again.child<QRadioButton>("RadioButton1")->isChecked()); // its file's HTML
    }

    // The view keeps the newest lines; every line of each run is in the log file beside the
    // state files, a new file a run, the ones before kept, and the window says where.
    void runLogGoesToAFileBesideTheState()
    {
        Window w(m_dir->path());
        const QString log = path(QStringLiteral("pelicast.log"));
        QVERIFY2(w.child<QLabel>("LogFilePlace")->text().endsWith(QDir::toNativeSeparators(log)),
                 qPrintable(w.child<QLabel>("LogFilePlace")->text()));
        ServerSettings settings;
        settings.Server = QStringLiteral("127.0.0.1");
        settings.Email = QStringLiteral("sender@example.org");
        w.form->setServerSettings(settings);
        for (int run = 1; run <= 2; ++run) {
            w.data.Log.AddLog(QStringLiteral("before run %1").arg(run));
            w.click("Button2"); // an empty All: the run has nothing to do
            QTRY_VERIFY(w.child("Button2")->isEnabled());
        }
        QCOMPARE(bytesOf(log), QByteArray("DONE.\n"));
        QCOMPARE(bytesOf(log + ".1"), QByteArray("DONE.\nbefore run 2\n"));
        QCOMPARE(bytesOf(log + ".2"), QByteArray("before run 1\n"));
    }

    void closeWritesWhatTheUserChanged()
    {
        {
            Window w(m_dir->path());
            w.child<QLineEdit>("Edit1")->setText(QStringLiteral("new@example.org"));
            w.child<QAbstractButton>("BitBtn1")->click();
            w.child<QPlainTextEdit>("Memo1")->setPlainText(QStringLiteral("one\ntwo"));
            w.child<QLineEdit>("Edit4")->setText(QStringLiteral("smtp.example.net"));
            QVERIFY(w.form->close());
            QCOMPARE(w.prompts.asked, QStringList{});
        }
        QCOMPARE(bytesOf(path(AppState::BodyFile)), QByteArray("one\r\ntwo"));
        for (const QString &name : {AppState::SuccessFile, AppState::ErrorFile})
            QVERIFY2(QFileInfo(path(name)).isFile(), qPrintable(name));

        Window again(m_dir->path());
        QCOMPARE(rows(again.data.MainTable), QStringList{"new@example.org"});
        QCOMPARE(again.child<QLineEdit>("Edit4")->text(), QStringLiteral("smtp.example.net"));
        QCOMPARE(again.child<QPlainTextEdit>("Memo1")->toPlainText(), QStringLiteral("one\ntwo"));
    }

    void failedCloseKeepsTheWindowOpen()
    {
        Window w(m_dir->path());
        w.data.MainTable.AppendAddress(QStringLiteral("a@example.org"));
        // A folder under the body's name: it cannot be replaced by a file.
        QVERIFY(QDir(m_dir->path()).mkdir(AppState::BodyFile));
        QVERIFY(!w.form->close());
        QVERIFY(w.form->isVisible());
        QCOMPARE(w.prompts.asked.size(), 1);
        QVERIFY(w.prompts.asked.constFirst().startsWith("error: "));
        QCOMPARE(rows(w.data.MainTable), QStringList{"a@example.org"});

        // The window manager closes the window while "Quit without saving them?" is open:
        // the question answers that close too; the window does not close under it.
        bool closedUnderTheQuestion = true;
        w.prompts.whenAsked = [&] {
            QCloseEvent close;
            QCoreApplication::sendEvent(w.form->windowHandle(), &close);
            closedUnderTheQuestion = close.isAccepted();
        };
        w.prompts.answerOk(false);
        QVERIFY(!w.form->close());
        QVERIFY(!closedUnderTheQuestion);
        QVERIFY(w.form->isVisible());
        QCOMPARE(w.prompts.asked.filter("Quit without saving them?").size(), 1);

        QVERIFY(QDir(m_dir->path()).rmdir(AppState::BodyFile));
        QVERIFY(w.form->close());
        QCOMPARE(addressesIn(path(AppState::AllFile), "MainTableIndex"),
                 QStringList{"a@example.org"});
    }

    // The run moves addresses while it goes; the files hold the lists as the run left them.
    void closeDuringARunSavesWhenTheRunHasEnded()
    {
        SmtpSinkServer server;
        Window w(m_dir->path());
        w.data.connections.setTimeouts(SmtpTimeouts::all(std::chrono::seconds(10)));
        for (int n = 1; n <= 5; ++n)
            w.data.MainTable.AppendAddress(QStringLiteral("r%1@example.org").arg(n));
        ServerSettings s;
        s.Server = QStringLiteral("127.0.0.1");
        s.ServerPort = server.portText();
        s.Email = QStringLiteral("sender@example.org");
        w.form->setServerSettings(s);

        bool closedAtOnce = true;
        auto once = std::make_shared<QMetaObject::Connection>();
        *once = QObject::connect(&server, &SmtpSinkServer::messageReceived, w.form.get(),
                                 [&, once] {
                                     QObject::disconnect(*once);
                                     closedAtOnce = w.form->close();
                                 });
        w.child<QAbstractButton>("Button2")->click();
        QTRY_VERIFY_WITH_TIMEOUT(!w.form->isVisible(), 20000);
        QVERIFY(!closedAtOnce);

        const QStringList sent = addressesIn(path(AppState::SuccessFile), "SuccessTableIndex1");
        const QStringList left = addressesIn(path(AppState::AllFile), "MainTableIndex");
        // The stop came during the first send, which was finished.
        QCOMPARE(sent, QStringList{"r1@example.org"});
        QCOMPARE(left, (QStringList{"r2@example.org", "r3@example.org", "r4@example.org",
                                    "r5@example.org"}));
        QCOMPARE(w.prompts.asked, QStringList{});
    }
};

QTEST_MAIN(TestMainWindowState)
#include "tst_MainWindowState.moc"
