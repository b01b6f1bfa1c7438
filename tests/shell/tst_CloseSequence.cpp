#include "shell/CloseSequence.h"
#include "shell/SettingsSecrets.h"
#include "support/MemorySecretStore.h"
#include "support/ScriptedPrompts.h"

#include <QtTest>

#include <memory>

using namespace pelicast;
using pelicast::test::MemorySecretStore;
using pelicast::test::ScriptedPrompts;

namespace {

// The window as the close sees it: what it is asked to do goes into events, in order.
struct FakeWindow : CloseSequence::Context
{
    bool busy = false;
    ServerSettings shown;
    bool saveSucceeds = true;
    mutable ScriptedPrompts scriptedPrompts;
    QStringList events;

    bool isBusy() const override { return busy; }
    void stopForClose(bool again) override { events << (again ? "stop again" : "stop"); }
    ServerSettings currentSettings() const override { return shown; }
    Prompts &prompts() const override { return scriptedPrompts; }
    void note(const QString &text) override { events << "note: " + text; }
    bool saveForClose(const ServerSettings &settings) override
    {
        events << "save " + settings.ServerPWD;
        return saveSucceeds;
    }
    void closeAgain() override { events << "close again"; }
};

ServerSettings account(const QString &password, bool inKeyring)
{
    ServerSettings s;
    s.Server = "smtp.example.com";
    s.ServerLogin = "jo";
    s.ServerPWD = password;
    s.SecretsInKeyring = inKeyring;
    return s;
}

} // namespace

// The main window's close: it waits for the work under way and for the keyring, and
// writes the state only then, with the settings the keyring gave for the file.
class TestCloseSequence : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A close during work asks it to end (a second close asks harder) and closes only
    // once the work has ended, from the event loop; an end of work that no close waits
    // for, or that leaves work running, closes nothing.
    void closeWaitsForTheWork()
    {
        FakeWindow window;
        CloseSequence sequence(window);
        sequence.workEnded();
        QCoreApplication::processEvents();
        QVERIFY(window.events.isEmpty());

        window.busy = true;
        QVERIFY(!sequence.closeRequested());
        QVERIFY(!sequence.closeRequested());
        QCOMPARE(window.events, (QStringList{"stop", "stop again"}));
        QVERIFY(sequence.isWaitingForWork());

        sequence.workEnded(); // an import ended, the run goes on
        QCoreApplication::processEvents();
        QCOMPARE(window.events, (QStringList{"stop", "stop again"}));

        window.busy = false;
        sequence.workEnded();
        QCOMPARE(window.events.size(), 2); // not inside workEnded
        QTRY_COMPARE(window.events, (QStringList{"stop", "stop again", "close again"}));

        window.shown = account("pw", false);
        QVERIFY(sequence.closeRequested());
        QCOMPARE(window.events.constLast(), QString("save pw"));
        QVERIFY(!sequence.isWaitingForWork());
    }

    // With a keyring the close first asks where the secrets go, once however often the
    // window is closed meanwhile, and saves the settings of that answer, not those shown
    // later. A failed save leaves nothing behind: the next close asks again.
    void keyringAnswersBeforeTheSave_data()
    {
        QTest::addColumn<bool>("keyring");
        QTest::addColumn<bool>("inKeyring");
        QTest::addColumn<QString>("saved");   // the password the file gets
        QTest::addColumn<bool>("withNote");
        QTest::newRow("kept in the keyring: none in the file") << true << true << "" << false;
        QTest::newRow("no keyring: the file keeps it, and says so") << false << false << "pw" << true;
    }
    void keyringAnswersBeforeTheSave()
    {
        QFETCH(bool, keyring);
        QFETCH(bool, inKeyring);
        QFETCH(QString, saved);
        QFETCH(bool, withNote);
        MemorySecretStore store;
        SettingsSecrets secrets(keyring ? &store : nullptr, "/tmp/settings.ini");
        FakeWindow window;
        window.shown = account("pw", inKeyring);
        window.saveSucceeds = false;
        CloseSequence sequence(window);
        sequence.setSecrets(&secrets);

        QVERIFY(!sequence.closeRequested());
        QVERIFY(!sequence.closeRequested());
        QVERIFY(window.events.isEmpty()); // the keyring answers from the event loop
        QTRY_VERIFY(window.events.contains("close again"));
        QTest::qWait(20);
        QCOMPARE(window.events.count("close again"), 1);
        QCOMPARE(window.events.size(), withNote ? 2 : 1);
        if (withNote)
            QVERIFY(window.events.first().startsWith("note: "));

        window.shown.ServerPWD = "typed after the answer";
        window.events.clear();
        QVERIFY(!sequence.closeRequested()); // the save fails
        QCOMPARE(window.events, QStringList{"save " + saved});

        window.events.clear();
        QVERIFY(!sequence.closeRequested());
        QTRY_VERIFY(window.events.contains("close again"));
        window.saveSucceeds = true;
        QVERIFY(sequence.closeRequested());
        QVERIFY(window.events.constLast().startsWith("save "));
    }

    // A sequence gone before the keyring answers is not called back.
    void sequenceGoneBeforeTheKeyringAnswers()
    {
        MemorySecretStore store;
        SettingsSecrets secrets(&store, "/tmp/settings.ini");
        FakeWindow window;
        window.shown = account("pw", true);
        auto sequence = std::make_unique<CloseSequence>(window);
        sequence->setSecrets(&secrets);
        QVERIFY(!sequence->closeRequested());
        sequence.reset();
        QTRY_VERIFY(!store.entries.isEmpty()); // the keyring has taken the secrets
        QTest::qWait(20);
        QVERIFY(window.events.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestCloseSequence)
#include "tst_CloseSequence.moc"
