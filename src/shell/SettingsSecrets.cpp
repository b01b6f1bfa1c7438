/*
 * Moves the password and refresh token between the settings file and a SecretStore, answering
 * every request through a Done callback from the event loop. load reads both keys and patches them
 * into a copy of the settings. prepareSave decides what the file should hold: it writes to the
 * keyring when the settings already use it, or asks the user once per object after a probe.
 * moveToStore writes both secrets and falls back to the file if either write fails. Each pair of
 * calls shares a counter and the first error through a shared_ptr. QPointer checks drop answers
 * that arrive after this object is gone.
 */
#include "shell/SettingsSecrets.h"

#include "common/Prompts.h"
#include "shell/SecretStore.h"

#include <QDir>
#include <QPointer>

#include <memory>

namespace pelicast {

namespace {

bool holdsSecrets(const ServerSettings &s)
{
    return !s.ServerPWD.isEmpty() || !s.OAuthRefreshToken.isEmpty();
}

// Calls done from the event loop, as every answer of this class comes.
void later(QObject *context, SettingsSecrets::Done done, const ServerSettings &s, const QString &note)
{
    // Queued even when the answer is known at once, so done never runs inside load or prepareSave;
    // if context is destroyed first, Qt drops the call.
    QMetaObject::invokeMethod(context, [done, s, note] { done(s, note); }, Qt::QueuedConnection);
}

} // namespace

SettingsSecrets::SettingsSecrets(SecretStore *store, const QString &settingsPath, QObject *parent)
    : QObject(parent), m_store(store), m_path(settingsPath)
{
}

QString SettingsSecrets::passwordKey(const ServerSettings &s)
{
    return s.ServerLogin + u'@' + s.Server + QStringLiteral(" password");
}

QString SettingsSecrets::refreshTokenKey(const ServerSettings &s)
{
    return s.ServerLogin + u'@' + s.Server + QStringLiteral(" OAuth2 refresh token");
}

QString SettingsSecrets::inFileNote() const
{
    return QStringLiteral("The password and the sign-in are kept in %1, readable by its owner "
                          "only.").arg(QDir::toNativeSeparators(m_path));
}

void SettingsSecrets::load(const ServerSettings &settings, Done done)
{
    // Settings kept in the file already hold their secrets, so they come back unchanged.
    if (!settings.SecretsInKeyring)
        return later(this, done, settings, {});
    if (!m_store)
        return later(this, done, settings,
                     QStringLiteral("The password and the sign-in are kept in a keyring, but "
                                    "this program was built without keyring support: enter "
                                    "the password or sign in again."));
    struct State
    {
        ServerSettings s;
        // Two reads are outstanding; the answer that brings this to zero calls done, once.
        int waiting = 2;
        QString error;
    };
    auto state = std::make_shared<State>(State{settings, 2, QString()});
    // The keyring answers whenever it likes: an answer that finds this object gone is
    // dropped, and done with it, since done belongs to whoever owns this object.
    const auto arrived = [self = QPointer<SettingsSecrets>(this), state,
                          done](QString ServerSettings::*field) {
        return [self, state, done, field](const QString &value, const QString &error) {
            if (!self)
                return;
            // A failed read leaves that field as it came in; only the first error is reported.
            if (error.isEmpty())
                state->s.*field = value;
            else if (state->error.isEmpty())
                state->error = error;
            if (--state->waiting > 0)
                return;
            done(state->s, state->error.isEmpty()
                               ? QString()
                               : QStringLiteral("%1 cannot be read (%2): enter the password or "
                                                "sign in again.")
                                     .arg(self->m_store->name(), state->error));
        };
    };
    // The two answers may come in either order; each sets only its own field.
    m_store->read(passwordKey(settings), arrived(&ServerSettings::ServerPWD));
    m_store->read(refreshTokenKey(settings), arrived(&ServerSettings::OAuthRefreshToken));
}

void SettingsSecrets::prepareSave(const ServerSettings &settings, Prompts &prompts, Done done)
{
    if (!m_store) {
        if (settings.SecretsInKeyring) // what the keyring holds stays there
            return later(this, done, settings, {});
        return later(this, done, settings, holdsSecrets(settings) ? inFileNote() : QString());
    }
    if (settings.SecretsInKeyring)
        return moveToStore(settings, done);
    // After a refusal in this object's life the question is not asked again and the secrets stay
    // in the file.
    if (!holdsSecrets(settings) || m_declined)
        return later(this, done, settings, holdsSecrets(settings) ? inFileNote() : QString());
    QPointer<SettingsSecrets> self(this);
    // The probe comes first so the user is never asked about a keyring that cannot be used;
    // prompts is captured by reference.
    m_store->probe([self, settings, &prompts, done](const QString &error) {
        if (!self)
            return;
        if (!error.isEmpty())
            return done(settings, self->inFileNote());
        const bool move = prompts.confirmYesNo(
            QStringLiteral("The settings file holds your password or sign-in. Move it to %1?")
                .arg(self->m_store->name()),
            Answer::Yes);
        if (!move) {
            self->m_declined = true;
            return done(settings, self->inFileNote());
        }
        ServerSettings moved = settings;
        // The flag is set before writing so that, on success, the file copy drops the secrets and
        // records that they live in the keyring.
        moved.SecretsInKeyring = true;
        self->moveToStore(moved, done);
    });
}

void SettingsSecrets::moveToStore(const ServerSettings &settings, Done done)
{
    struct State
    {
        int waiting = 2;
        QString error;
    };
    // Counts the two writes; only after both have answered is the outcome known.
    auto state = std::make_shared<State>();
    const auto written = [self = QPointer<SettingsSecrets>(this), state, settings,
                          done](const QString &error) {
        if (!self)
            return;
        if (!error.isEmpty() && state->error.isEmpty())
            state->error = error;
        if (--state->waiting > 0)
            return;
        // If either write failed, both secrets stay in the file and the flag is cleared, e.g.
        // password written but token refused still keeps both in the file.
        if (!state->error.isEmpty()) {
            // Better in the file than nowhere.
            ServerSettings kept = settings;
            kept.SecretsInKeyring = false;
            return done(kept, QStringLiteral("%1 did not take the secrets (%2). %3")
                                  .arg(self->m_store->name(), state->error, self->inFileNote()));
        }
        ServerSettings forFile = settings;
        forFile.ServerPWD.clear();
        forFile.OAuthRefreshToken.clear();
        done(forFile, QString());
    };
    // An empty value removes the key, so a cleared password also clears any earlier one in the
    // keyring.
    m_store->write(passwordKey(settings), settings.ServerPWD, written);
    m_store->write(refreshTokenKey(settings), settings.OAuthRefreshToken, written);
}

} // namespace pelicast
