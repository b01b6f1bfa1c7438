#pragma once

#include "smtp/SmtpTimeouts.h"

#include <QList>
#include <QSslCertificate>
#include <QString>

namespace pelicast {

// Where and how the SMTP client connects and logs in: one run's server settings, with the
// waits and the extra trusted certificates that stay from one run to the next.
struct SmtpSettings
{
    enum class Security { None = 0, StartTls = 1, Tls = 2 };
    // OAuth2 signs in with a bearer token (SmtpClient::setAccessToken) through OAUTHBEARER or
    // XOAUTH2.
    enum class Authentication { None, Login, OAuth2 };

    QString host;
    int port = 25;
    Security security = Security::None;
    bool acceptAnyCertificate = false;
    Authentication authentication = Authentication::None;
    QString username;
    QString password;
    SmtpTimeouts timeouts;
    // Trusted in addition to the system's CA store (a test's own certificate).
    QList<QSslCertificate> extraCaCertificates;
};

} // namespace pelicast
