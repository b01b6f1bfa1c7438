#pragma once

#include <QString>

#include <optional>

namespace pelicast {

// How the connection to the server is secured. The numbers are those of the settings file
// and the entries of the window's list, in this order.
enum class ConnectionSecurity { None = 0, StartTls = 1, Tls = 2 };

// Whether and how the program logs in to the server; the numbers as for
// ConnectionSecurity. The OAuth2 entries differ only in the provider's preset endpoints.
enum class Authentication { None = 0, Login = 1, OAuth2Google = 2, OAuth2Microsoft = 3,
                            OAuth2Other = 4 };

inline bool isOAuth2(Authentication a)
{
    return a == Authentication::OAuth2Google || a == Authentication::OAuth2Microsoft
           || a == Authentication::OAuth2Other;
}

// The SMTP server and sender settings. Each field is named like its key in "Pelicast.ini".
struct ServerSettings
{
    QString Server;
    QString ServerPort = QStringLiteral("25"); // as typed; a number only when a run starts
    int ServerAuthComboIndex = 0;              // Authentication, also outside it as read
    QString ServerLogin;
    QString ServerPWD;
    QString Name;                              // sender's display name
    QString Email;                             // sender's address
    // ConnectionSecurity's number as text, kept as read: a value that names none ("3",
    // "tls") must reach the run, which refuses it, and a save must not turn it into "0".
    QString ServerSecurity = QStringLiteral("0");
    bool ServerAcceptAnyCertificate = false;   // accept certificates that do not verify
    // mailto: and/or https:// links for the List-Unsubscribe header; empty: none.
    QString UnsubscribeLink;
    int ServerConnections = 1;                 // messages in flight at once, 1-20
    int ServerMessagesPerMinute = 0;           // 0: no limit
    int ServerRetries = 3;                     // further attempts after a temporary failure
    int ServerMessagesPerConnection = 10;      // a connection is closed after so many; 0: never
    int ServerMessagesPerDay = 0;              // in any 24 hours, across runs; 0: no limit
    // OAuth2: the program's registration at the provider, and for "OAuth2 (other)" the
    // provider's endpoints and scopes (the other two entries have theirs built in).
    QString OAuthClientID;
    QString OAuthClientSecret;
    QString OAuthAuthorizationURL;
    QString OAuthTokenURL;
    QString OAuthScope;
    // What the sign-in yields; empty when it is kept in the keyring instead.
    QString OAuthRefreshToken;
    // The password and the refresh token are in the desktop's keyring, not in this file.
    bool SecretsInKeyring = false;
};

// The ranges the window's spin boxes and the run keep the numbers in.
constexpr int MaxServerConnections = 20;
constexpr int MaxMessagesPerMinute = 100000;
constexpr int MaxServerRetries = 10;
constexpr int MaxMessagesPerConnection = 100000;
constexpr int MaxMessagesPerDay = 10000000;

// The security a ServerSecurity text names; nothing when it names none. Never a weaker
// choice for a text that is not one of the three numbers.
inline std::optional<ConnectionSecurity> connectionSecurityOf(const QString &text)
{
    bool ok = false;
    const int number = text.toInt(&ok, 10);
    if (!ok || number < int(ConnectionSecurity::None) || number > int(ConnectionSecurity::Tls))
        return std::nullopt;
    return ConnectionSecurity(number);
}

inline QString settingText(ConnectionSecurity security)
{
    return QString::number(int(security));
}

// The authentication a ServerAuthComboIndex names; nothing when it names none, which
// leaves a client's login choice as it was.
inline std::optional<Authentication> authenticationOf(int index)
{
    if (index < int(Authentication::None) || index > int(Authentication::OAuth2Other))
        return std::nullopt;
    return Authentication(index);
}

} // namespace pelicast
