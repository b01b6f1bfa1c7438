#pragma once

#include "smtp/SmtpReply.h"

#include <QString>

#include <functional>

namespace pelicast {

class SmtpSession;

// The login of one connection, on the session's ready connection: with the user name and
// the password through LOGIN where the server offers it, else PLAIN; with a bearer token
// through OAUTHBEARER where the server offers it, else XOAUTH2. Credentials never go out on
// a connection that should carry TLS and does not.
//
// It ends in exactly one of its three outcomes: logged in (the session remembers it), failed,
// or refused: the server turned the login down or offers no mechanism that we speak, so that
// every further login on this server would fail the same way.
class SmtpLogin
{
public:
    struct Outcomes
    {
        std::function<void()> loggedIn;
        std::function<void(const QString &why, bool permanent)> failed;
        std::function<void(const QString &why, bool permanent)> refused;
    };

    SmtpLogin(SmtpSession &session, Outcomes outcomes);

    // With the session's settings; the token only serves an OAuth2 login.
    void start(const QString &accessToken);

private:
    void startToken(const QString &accessToken);
    void onAuthLogin(const SmtpReply &reply);
    void onAuthUsername(const SmtpReply &reply);
    void onAuthPassword(const SmtpReply &reply);
    void onAuthToken(const SmtpReply &reply);
    void onAuthTokenError(const SmtpReply &reply);
    void refuse(const QString &why, const SmtpReply *reply = nullptr);
    void command(const QByteArray &line, void (SmtpLogin::*handler)(const SmtpReply &),
                 bool secret);

    SmtpSession &m_session;
    Outcomes m_outcomes;
    QString m_tokenMechanism; // the OAuth2 mechanism of the login under way
};

} // namespace pelicast
