/*
 * Tests SettingsSecrets: on save it decides whether the password stays in the settings file or
 * moves to a keyring, and on load it fetches the password and refresh token back when the keyring
 * marker is set. The keyring is a MemorySecretStore; a non-empty unreachable or refuseWrites text
 * makes it fail with that text, and the text then appears in the note. ScriptedPrompts gives
 * queued answers in order and records each question. Both calls report through a Done callback,
 * and waitFor requires that callback to run from the event loop, not inside the call.
 */
#include "shell/SettingsSecrets.h"
#include "support/MemorySecretStore.h"
#include "support/ScriptedPrompts.h"

#include <QtTest>

using namespace pelicast;
using pelicast::test::MemorySecretStore;
using pelicast::test::ScriptedPrompts;

namespace {

// The four keyring situations a case can set up: no store passed, a working one, one that cannot
// be reached, and one that refuses writes.
enum class Keyring { None, There, Unreachable, RefusesWrites };

// When done is false, note holds waitFor's reason for the failure instead of the callback's note.
struct Result
{
    bool done = false;
    ServerSettings settings;
    QString note;
};

// Settings for one account with the given secrets and keyring marker; every other field keeps its
// default.
ServerSettings account(const QString &password, const QString &refreshToken, bool inKeyring)
{
    ServerSettings s;
    s.Server = "smtp.example.com";
    s.ServerLogin = "jo";
    s.ServerPWD = password;
    s.OAuthRefreshToken = refreshToken;
    s.SecretsInKeyring = inKeyring;
    return s;
}

// The shared Result stays alive after a timeout, so a late callback still writes to valid memory.
// An answer given before the call returns counts as a failure, and the wait lasts at most five
// seconds.
template<typename Call> Result waitFor(Call call)
{
    auto r = std::make_shared<Result>();
    call([r](const ServerSettings &s, const QString &note) { *r = {true, s, note}; });
    if (r->done)
        return {false, {}, "answered inside the call"};
    if (!QTest::qWaitFor([&] { return r->done; }, 5000))
        return {false, {}, "no answer"};
    return *r;
}

} // namespace

// Lets the enum serve as a QTest data column.
Q_DECLARE_METATYPE(Keyring)

// Where the password and the refresh token go when the settings are written, and where
// they come back from when they are read; the keyring is one in memory here.
class TestSettingsSecrets : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void save_data()
    {
        QTest::addColumn<Keyring>("keyring");
        QTest::addColumn<bool>("markerBefore");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QList<Answer>>("answers");
        QTest::addColumn<int>("questions");
        QTest::addColumn<QString>("passwordInFile");
        QTest::addColumn<bool>("markerAfter");
        QTest::addColumn<QString>("passwordInKeyring");
        QTest::addColumn<QString>("note"); // a part of it; "" for none

        // This part of the note says the password stayed in the file; save also checks that the
        // file's path appears in that note.
        const QString inFile = "kept in ";
        QTest::newRow("no keyring: the file keeps it and says where")
            << Keyring::None << false << "pw" << QList<Answer>{} << 0 << "pw" << false << ""
            << inFile;
        QTest::newRow("keyring, the user agrees: moved")
            << Keyring::There << false << "pw" << QList<Answer>{Answer::Yes} << 1 << "" << true
            << "pw" << "";
        // Only the first round asks; the second round keeps the password in the file with no new
        // question, so the count stays at 1.
        QTest::newRow("keyring, the user declines: kept, and asked once per run")
            << Keyring::There << false << "pw" << QList<Answer>{Answer::No} << 1 << "pw" << false
            << "" << inFile;
        QTest::newRow("keyring unreachable: nobody asked, the file keeps it")
            << Keyring::Unreachable << false << "pw" << QList<Answer>{} << 0 << "pw" << false
            << "" << inFile;
        QTest::newRow("nothing secret: nobody asked")
            << Keyring::There << false << "" << QList<Answer>{} << 0 << "" << false << "" << "";
        // With the marker already set, a changed password goes straight to the keyring with no
        // question.
        QTest::newRow("already in the keyring: a new password goes there")
            << Keyring::There << true << "new" << QList<Answer>{} << 0 << "" << true << "new"
            << "";
        // The keyring refuses, so the password comes back for the file, the marker is cleared, and
        // the note quotes the store's reason.
        QTest::newRow("the keyring refuses it: back in the file rather than lost")
            << Keyring::RefusesWrites << true << "pw" << QList<Answer>{} << 0 << "pw" << false
            << "" << "did not take the secrets (locked)";
    }
    void save()
    {
        QFETCH(Keyring, keyring);
        QFETCH(bool, markerBefore);
        QFETCH(QString, password);
        QFETCH(QList<Answer>, answers);
        QFETCH(int, questions);
        QFETCH(QString, passwordInFile);
        QFETCH(bool, markerAfter);
        QFETCH(QString, passwordInKeyring);
        QFETCH(QString, note);

        MemorySecretStore store;
        store.unreachable = keyring == Keyring::Unreachable ? "no keyring" : "";
        store.refuseWrites = keyring == Keyring::RefusesWrites ? "locked" : "";
        ScriptedPrompts prompts;
        // One queued answer per expected question; asking more than this sets ranDry, which is
        // checked at the end.
        for (Answer a : answers)
            prompts.answerOk(a == Answer::Yes);
        // A null store means no keyring. The path is the one the "kept in" note must name.
        SettingsSecrets secrets(keyring == Keyring::None ? nullptr : &store, "/home/jo/Pelicast.ini");
        const ServerSettings settings = account(password, QString(), markerBefore);

        // Twice: the second save asks nothing new.
        for (int round = 0; round < 2; ++round) {
            // Each round starts a new save from the same settings and waits for its Done.
            const Result r = waitFor([&](SettingsSecrets::Done done) {
                secrets.prepareSave(settings, prompts, done);
            });
            QVERIFY2(r.done, qPrintable(r.note));
            QCOMPARE(r.settings.ServerPWD, passwordInFile);
            QCOMPARE(r.settings.SecretsInKeyring, markerAfter);
            QCOMPARE(r.settings.OAuthRefreshToken, QString());
            // The entry under the password key reads as empty text when nothing was written there.
            QCOMPARE(store.entries.value(SettingsSecrets::passwordKey(settings)), passwordInKeyring);
            if (note.isEmpty())
                QCOMPARE(r.note, QString());
            else
                QVERIFY2(r.note.contains(note), qPrintable(r.note));
            if (note == "kept in ")
                QVERIFY2(r.note.contains("/home/jo/Pelicast.ini"), qPrintable(r.note));
            if (markerAfter && !markerBefore)
                break; // from now on the settings in hand would carry the marker
        }
        // Counted over both rounds, so a repeated question shows up here.
        QCOMPARE(prompts.asked.size(), questions);
        QVERIFY(!prompts.ranDry);
    }

    void load_data()
    {
        QTest::addColumn<bool>("marker");
        QTest::addColumn<bool>("unreachable");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("refreshToken");
        QTest::addColumn<int>("reads");
        QTest::addColumn<QString>("note");

        // With the marker set, one read per secret, so two reads.
        QTest::newRow("marker: both secrets from the keyring") << true << false << "pw" << "rt-1" << 2 << "";
        QTest::newRow("no marker: the keyring is not asked")
            << false << false << "in-file" << "" << 0 << "";
        // Both reads are still made, both secrets stay empty, and the note carries the store's
        // text.
        QTest::newRow("marker, keyring unreachable: say so")
            << true << true << "" << "" << 2 << "cannot be read (no keyring)";
    }
    void load()
    {
        QFETCH(bool, marker);
        QFETCH(bool, unreachable);
        QFETCH(QString, password);
        QFETCH(QString, refreshToken);
        QFETCH(int, reads);
        QFETCH(QString, note);

        MemorySecretStore store;
        // The store holds both secrets in every row, so in the no-marker row a reads count of 0
        // proves the keyring was never asked.
        const ServerSettings fromFile = account(marker ? "" : "in-file", "", marker);
        store.entries.insert(SettingsSecrets::passwordKey(fromFile), "pw");
        store.entries.insert(SettingsSecrets::refreshTokenKey(fromFile), "rt-1");
        store.unreachable = unreachable ? "no keyring" : "";
        SettingsSecrets secrets(&store, "Pelicast.ini");
        const Result r = waitFor([&](SettingsSecrets::Done done) { secrets.load(fromFile, done); });
        QVERIFY2(r.done, qPrintable(r.note));
        QCOMPARE(r.settings.ServerPWD, password);
        QCOMPARE(r.settings.OAuthRefreshToken, refreshToken);
        QCOMPARE(store.reads, reads);
        if (note.isEmpty())
            QCOMPARE(r.note, QString());
        else
            QVERIFY2(r.note.contains(note), qPrintable(r.note));
    }

    // The keyring may answer after the object that asked is gone (the window closed): the
    // answer is dropped, done is never called, and nothing of the object is touched. The
    // failing keyring makes the answer build its note from the object's own fields.
    void answerAfterTheAskerIsGone_data()
    {
        QTest::addColumn<bool>("saving");
        QTest::newRow("load, keyring unreachable") << false;
        QTest::newRow("save, keyring refuses the secrets") << true;
    }
    void answerAfterTheAskerIsGone()
    {
        QFETCH(bool, saving);
        MemorySecretStore store;
        store.unreachable = saving ? "" : "no keyring";
        store.refuseWrites = saving ? "locked" : "";
        ScriptedPrompts prompts;
        bool called = false;
        // This only records a call; it must never run.
        const auto done = [&called](const ServerSettings &, const QString &) { called = true; };
        // Allocated on the heap so it can be deleted while its request to the store is still
        // pending.
        auto *secrets = new SettingsSecrets(&store, "Pelicast.ini");
        if (saving)
            secrets->prepareSave(account("pw", "", true), prompts, done);
        else
            secrets->load(account("", "", true), done);
        // Deleted before control returns to the event loop, so every store answer arrives
        // afterwards.
        delete secrets;
        // The store's answers are queued before this one, so they have all run by then.
        bool answered = false;
        QMetaObject::invokeMethod(&store, [&answered] { answered = true; }, Qt::QueuedConnection);
        QVERIFY(QTest::qWaitFor([&] { return answered; }, 5000));
        // The load issued both reads before it was deleted.
        QCOMPARE(store.reads, saving ? 0 : 2); // the load did ask
        QVERIFY(!called);
        // The marker was already set, so even the save asked nothing.
        QVERIFY(prompts.asked.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestSettingsSecrets)
#include "tst_SettingsSecrets.moc"
