/*
 * Runs the SecretStore from newSystemKeyring against the keyring of the current D-Bus session. It
 * checks raw writes, reads and removal, then the full path of a password from a settings file into
 * the keyring and back through SettingsSecrets. initTestCase probes the store once and skips every
 * case when there is no store, no session bus or no answering keyring.
 */
#include "shell/SecretStore.h"
#include "shell/SettingsFile.h"
#include "shell/SettingsSecrets.h"
#include "draft/MessageDraft.h"
#include "support/ScriptedPrompts.h"

#include <QtTest>

#include <memory>

using namespace pelicast;

namespace {

// Waits for an answer that must come from the event loop.
template<typename T, typename Call> std::optional<T> waitFor(Call call)
{
    auto got = std::make_shared<std::optional<T>>();
    call([got](T value) { *got = std::move(value); });
    // Returns no value both when the callback ran inside the call and when ten seconds pass; the
    // shared optional makes a late answer harmless.
    if (got->has_value() || !QTest::qWaitFor([&] { return got->has_value(); }, 10000))
        return std::nullopt;
    return *got;
}

} // namespace

// The real keyring through QtKeychain. CTest runs this in a private D-Bus session with a
// GNOME keyring of its own (tests/support/with-keyring.sh); where none can be started the
// cases skip and say why.
class TestSystemKeyring : public QObject
{
    Q_OBJECT
    std::unique_ptr<SecretStore> store;

private Q_SLOTS:
    void initTestCase()
    {
        store.reset(newSystemKeyring());
        if (!store)
            QSKIP("built without QtKeychain");
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            QSKIP("no D-Bus session (dbus-run-session or gnome-keyring-daemon missing)");
        // probe answers with empty text on success and the failure otherwise. No answer at all
        // fails the run instead of skipping it.
        const auto error = waitFor<QString>([&](auto done) { store->probe(done); });
        QVERIFY(error.has_value());
        if (!error->isEmpty())
            QSKIP(qPrintable("no keyring answers: " + *error));
    }

    void writeReadRemove()
    {
        const QString key = "jo@smtp.example.com password";
        // Non-ASCII characters and spaces must survive the keyring unchanged.
        QCOMPARE(waitFor<QString>([&](auto done) { store->write(key, "pa ss \u00fc", done); }), QString());
        using Read = std::pair<QString, QString>;
        const auto read = [&] {
            return waitFor<Read>([&](auto done) {
                store->read(key, [done](const QString &v, const QString &e) { done(Read{v, e}); });
            });
        };
        QCOMPARE(read(), (Read{"pa ss \u00fc", QString()}));
        // Writing an empty value removes the entry: a read afterwards gives an empty value and no
        // error.
        QCOMPARE(waitFor<QString>([&](auto done) { store->write(key, QString(), done); }), QString());
        QCOMPARE(read(), (Read{QString(), QString()}));
    }

    // From a settings file with the password in it to one without, and back on the next start.
    void passwordMovesOutOfTheFileAndComesBack()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(settingsFileName());
        ServerSettings settings;
        settings.Server = "smtp.example.com";
        settings.ServerLogin = "ann";
        settings.ServerPWD = "s3cret";
        settings.OAuthRefreshToken = "rt-1";
        // The first save puts both secrets in the file, as when no keyring was used.
        SaveSettings(path, MessageDraft(), settings);

        test::ScriptedPrompts prompts;
        // One yes for the single question about moving the secrets.
        prompts.answerOk(true);
        SettingsSecrets secrets(store.get(), path);
        using Saved = std::pair<ServerSettings, QString>;
        const auto saved = waitFor<Saved>([&](auto done) {
            secrets.prepareSave(settings, prompts,
                                [done](const ServerSettings &s, const QString &n) { done(Saved{s, n}); });
        });
        QVERIFY(saved);
        QCOMPARE(saved->second, QString());
        // The settings prepared by the save, with the secrets removed and the marker set, are what
        // go to disk.
        SaveSettings(path, MessageDraft(), saved->first);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        QVERIFY2(!text.contains("s3cret") && !text.contains("rt-1"), text.constData());
        QVERIFY(text.contains("ServerPWD=\r\n"));
        QVERIFY(text.contains("SecretsInKeyring=1\r\n"));

        MessageDraft draft;
        ServerSettings read;
        // The fresh load sees an empty password and the marker, so both secrets must come from the
        // keyring.
        LoadSettings(path, draft, read);
        const auto loaded = waitFor<Saved>([&](auto done) {
            secrets.load(read, [done](const ServerSettings &s, const QString &n) { done(Saved{s, n}); });
        });
        QVERIFY(loaded);
        QCOMPARE(loaded->second, QString());
        QCOMPARE(loaded->first.ServerPWD, "s3cret");
        QCOMPARE(loaded->first.OAuthRefreshToken, "rt-1");
    }
};

QTEST_GUILESS_MAIN(TestSystemKeyring)
#include "tst_SystemKeyring.moc"
