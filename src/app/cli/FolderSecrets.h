#pragma once

#include "delivery/ServerSettings.h"

#include <QObject>

#include <memory>

namespace pelicast {
class OAuthAccount;
class SecretStore;
class SettingsSecrets;
}

namespace pelicast::cli {

class SendFolder;

// The secrets of a folder's settings for the command line: read from the keyring where
// the settings file says they are, and a new refresh token written back to where the
// folder keeps it (the keyring or the settings file). A command line never moves a secret
// into the keyring on its own: that question belongs to the window.
class FolderSecrets : public QObject
{
    Q_OBJECT
public:
    explicit FolderSecrets(SendFolder &folder, QObject *parent = nullptr);
    ~FolderSecrets() override;

    // Fills in the folder's secrets; waits for the keyring. Call it outside any event loop.
    // A secret that cannot be read is said on standard error.
    void load();

    // The account of the folder's OAuth2 settings, its new refresh tokens kept; nullptr
    // when the settings ask for no OAuth2. Throws Error when they are incomplete, or, with
    // needSignIn, when nobody has signed in yet.
    std::shared_ptr<OAuthAccount> account(bool needSignIn);

    // Writes the refresh token where the folder keeps its secrets; done() follows.
    void storeRefreshToken(const QString &token);
    bool isStoring() const { return m_storing > 0; }
    // Returns once every refresh token given so far is written (a renewed one may be the
    // only one the provider still accepts); says on standard error what it noted.
    void waitUntilStored();

Q_SIGNALS:
    void stored(const QString &note);

private:
    SendFolder &m_folder;
    ServerSettings m_loaded; // as read, before a command's options change them
    SettingsSecrets *m_secrets = nullptr;
    int m_storing = 0;
};

} // namespace pelicast::cli
