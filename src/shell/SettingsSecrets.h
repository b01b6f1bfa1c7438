#pragma once

#include "delivery/ServerSettings.h"

#include <QObject>

#include <functional>

namespace pelicast {

class Prompts;
class SecretStore;

// Where the password and the refresh token live: in the settings file as they always did,
// or, once the user has agreed, in the desktop's keyring, with ServerPWD and
// OAuthRefreshToken left empty in the file and SecretsInKeyring set. Every step is
// asynchronous (a keyring answers over D-Bus); the callbacks run from the event loop.
class SettingsSecrets : public QObject
{
    Q_OBJECT
public:
    // The settings and a note for the user: why a secret is missing, or where it is kept.
    using Done = std::function<void(const ServerSettings &settings, const QString &note)>;

    // store: the keyring, or nullptr where there is none.
    SettingsSecrets(SecretStore *store, const QString &settingsPath, QObject *parent = nullptr);

    // After the file was read: fills in the secrets the keyring holds for it.
    void load(const ServerSettings &settings, Done done);

    // Before the file is written: gives the settings as the file is to hold them. Secrets
    // already in the keyring are written there; secrets in the file are moved only when
    // the user agrees, asked once per program run. Whatever fails, no secret is lost: it
    // stays where it was, or in the file. The prompts must outlive the answer.
    void prepareSave(const ServerSettings &settings, Prompts &prompts, Done done);

    // The keys under which the keyring keeps the two secrets of these settings.
    static QString passwordKey(const ServerSettings &settings);
    static QString refreshTokenKey(const ServerSettings &settings);

private:
    void moveToStore(const ServerSettings &settings, Done done);
    QString inFileNote() const;

    SecretStore *m_store;
    QString m_path;
    bool m_declined = false;
};

} // namespace pelicast
