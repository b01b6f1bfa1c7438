/*
 * Links a command-line SendFolder to the system keyring. load() copies the folder's settings and,
 * when they keep their secrets in the keyring, blocks in a local event loop until SettingsSecrets
 * returns the password and the refresh token. account() builds the OAuth2 account and connects its
 * refreshTokenChanged signal to storeRefreshToken(). Each store is counted in m_storing and
 * announced by stored(), which waitUntilStored() waits for. What is saved is m_loaded, the
 * settings as read, with only the new token put in.
 */
#include "FolderSecrets.h"

#include "Console.h"
#include "SendFolder.h"

#include "common/Error.h"
#include "common/QuietPrompts.h"
#include "shell/OAuthProviders.h"
#include "shell/SecretStore.h"
#include "shell/SettingsFile.h"
#include "shell/SettingsSecrets.h"

#include <QEventLoop>
#include <QPointer>

namespace pelicast::cli {

FolderSecrets::FolderSecrets(SendFolder &folder, QObject *parent)
    : QObject(parent), m_folder(folder), m_loaded(folder.settings)
{
    m_secrets = new SettingsSecrets(newSystemKeyring(this), folder.filePath(settingsFileName()),
                                    this);
}

FolderSecrets::~FolderSecrets() = default;

void FolderSecrets::load()
{
    // Taken before the early return, so m_loaded matches the folder's settings even when the
    // secrets are kept in the settings file.
    m_loaded = m_folder.settings;
    if (!m_loaded.SecretsInKeyring)
        return;
    QEventLoop loop;
    m_secrets->load(m_loaded, [&](const ServerSettings &s, const QString &note) {
        // Only the two secrets are copied into the folder's settings; every other field of the
        // folder stays as it was.
        m_folder.settings.ServerPWD = s.ServerPWD;
        m_folder.settings.OAuthRefreshToken = s.OAuthRefreshToken;
        m_loaded = s;
        if (!note.isEmpty())
            Console::instance().err(note);
        loop.quit();
    });
    loop.exec();
}

std::shared_ptr<OAuthAccount> FolderSecrets::account(bool needSignIn)
{
    const std::optional<Authentication> auth = authenticationOf(m_folder.settings.ServerAuthComboIndex);
    if (!auth || !isOAuth2(*auth))
        return nullptr;
    std::shared_ptr<OAuthAccount> account = makeOAuthAccount(m_folder.settings);
    // With needSignIn false, an account without a refresh token is still returned, so the login
    // command can sign in with it.
    if (needSignIn && account->refreshToken().isEmpty())
        throw Error(QStringLiteral("Not signed in to the OAuth2 account: run \"pelicast-cli "
                                   "login\" (or Sign in on the window's Settings page) first"));
    // A token renewed while the account is in use is then written back through storeRefreshToken.
    connect(account.get(), &OAuthAccount::refreshTokenChanged, this,
            &FolderSecrets::storeRefreshToken);
    return account;
}

void FolderSecrets::storeRefreshToken(const QString &token)
{
    m_loaded.OAuthRefreshToken = token;
    m_folder.settings.OAuthRefreshToken = token;
    // Counted before the asynchronous save starts, so isStoring() is true from this call until the
    // matching callback runs. Two overlapping tokens make m_storing 2.
    ++m_storing;
    auto prompts = std::make_shared<QuietPrompts>();
    m_secrets->prepareSave(m_loaded, *prompts,
                           [this, self = QPointer<FolderSecrets>(this),
                            prompts](const ServerSettings &forFile, const QString &note) {
                               if (!self)
                                   return;
                               QString said = note;
                               try {
                                   SaveSettings(m_folder.filePath(settingsFileName()),
                                                m_folder.draft, forFile);
                               } catch (const Error &e) {
                                   // A failed save replaces the note, so stored() still fires and
                                   // the counter still drops; the waiter receives the error as
                                   // text.
                                   said = e.text();
                               }
                               --m_storing;
                               emit stored(said);
                           });
}

void FolderSecrets::waitUntilStored()
{
    if (!isStoring())
        return;
    QEventLoop loop;
    connect(this, &FolderSecrets::stored, &loop, [&](const QString &note) {
        if (!note.isEmpty())
            Console::instance().err(note);
        // Every stored() prints its note, but the loop ends only once no store is pending.
        if (!isStoring())
            loop.quit();
    });
    loop.exec();
}

} // namespace pelicast::cli
