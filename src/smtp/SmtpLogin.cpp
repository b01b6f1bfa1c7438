#include "smtp/SmtpLogin.h"

#include "common/LogCategories.h"
#include "smtp/SmtpSession.h"

#include <algorithm>

namespace pelicast {

namespace {

QByteArray base64(const QString &text)
{
    return text.toUtf8().toBase64();
}

// RFC 5801's saslname: the two characters that delimit the GS2 header, escaped.
QByteArray saslName(const QString &name)
{
    QByteArray bytes = name.toUtf8();
    return bytes.replace('=', "=3D").replace(',', "=2C");
}

bool hasControl(const QString &text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; });
}

} // namespace

SmtpLogin::SmtpLogin(SmtpSession &session, Outcomes outcomes)
    : m_session(session), m_outcomes(std::move(outcomes))
{
}

void SmtpLogin::command(const QByteArray &line, void (SmtpLogin::*handler)(const SmtpReply &),
                        bool secret)
{
    m_session.command(
        line, [this, handler](const SmtpReply &reply) { (this->*handler)(reply); },
        m_session.settings().timeouts.command, secret);
}

void SmtpLogin::start(const QString &accessToken)
{
    const SmtpSettings &settings = m_session.settings();
    // The connection may stand from a run that wanted no TLS.
    if (settings.security != SmtpSettings::Security::None && !m_session.isEncrypted())
        return m_outcomes.failed(QStringLiteral("credentials are never sent without TLS"), true);
    if (settings.authentication == SmtpSettings::Authentication::OAuth2)
        return startToken(accessToken);
    const QStringList &mechanisms = m_session.authMechanisms();
    if (mechanisms.contains(QStringLiteral("LOGIN")))
        return command("AUTH LOGIN", &SmtpLogin::onAuthLogin, false);
    if (mechanisms.contains(QStringLiteral("PLAIN"))) {
        const QString plain = QChar(0) + settings.username + QChar(0) + settings.password;
        return command("AUTH PLAIN " + base64(plain), &SmtpLogin::onAuthPassword, true);
    }
    // Sending without the login the settings ask for would only have every message
    // refused, or relayed as someone else.
    refuse(QStringLiteral("no login mechanism offered (LOGIN or PLAIN)"));
}

void SmtpLogin::onAuthLogin(const SmtpReply &reply)
{
    if (!reply.is(334))
        return refuse(QStringLiteral("AUTH LOGIN refused: "), &reply);
    command(base64(m_session.settings().username), &SmtpLogin::onAuthUsername, true);
}

void SmtpLogin::onAuthUsername(const SmtpReply &reply)
{
    if (!reply.is(334))
        return refuse(QStringLiteral("user name refused: "), &reply);
    command(base64(m_session.settings().password), &SmtpLogin::onAuthPassword, true);
}

void SmtpLogin::onAuthPassword(const SmtpReply &reply)
{
    if (!reply.is(235))
        return refuse(QStringLiteral("login refused: "), &reply);
    m_session.setAuthenticated();
    m_outcomes.loggedIn();
}

// OAUTHBEARER (RFC 7628) where the server offers it, else the older XOAUTH2 of the large
// providers; both carry the token in their initial response.
void SmtpLogin::startToken(const QString &token)
{
    const QStringList &mechanisms = m_session.authMechanisms();
    const bool bearer = mechanisms.contains(QStringLiteral("OAUTHBEARER"));
    if (!bearer && !mechanisms.contains(QStringLiteral("XOAUTH2")))
        return refuse(QStringLiteral("no OAuth2 login offered (OAUTHBEARER or XOAUTH2)"));
    const SmtpSettings &settings = m_session.settings();
    // A ^A inside either would end the field early and let the rest pass for another one.
    if (hasControl(settings.username) || hasControl(token) || token.isEmpty())
        return refuse(QStringLiteral("the user name or the access token is not usable"));
    QByteArray response;
    if (bearer) {
        m_tokenMechanism = QStringLiteral("OAUTHBEARER");
        response = "n,a=" + saslName(settings.username) + ",\x01host=" + settings.host.toUtf8()
                   + "\x01port=" + QByteArray::number(settings.port) + "\x01" "auth=Bearer "
                   + token.toUtf8() + "\x01\x01";
    } else {
        m_tokenMechanism = QStringLiteral("XOAUTH2");
        response = "user=" + settings.username.toUtf8() + "\x01" "auth=Bearer "
                   + token.toUtf8() + "\x01\x01";
    }
    command("AUTH " + m_tokenMechanism.toLatin1() + ' ' + response.toBase64(),
            &SmtpLogin::onAuthToken, true);
}

void SmtpLogin::onAuthToken(const SmtpReply &reply)
{
    if (reply.is(235)) {
        m_session.setAuthenticated();
        return m_outcomes.loggedIn();
    }
    if (!reply.is(334))
        return refuse(QStringLiteral("login refused: "), &reply);
    // A refused token comes as a challenge holding the error; the exchange must be ended
    // before the server gives its final answer: an empty line for XOAUTH2, a lone ^A for
    // OAUTHBEARER.
    qCDebug(lcSmtp).noquote() << "token refused:"
                             << QByteArray::fromBase64(reply.lines.value(0).toLatin1());
    const QByteArray end = m_tokenMechanism == QLatin1String("OAUTHBEARER")
                               ? QByteArray("\x01").toBase64()
                               : QByteArray();
    command(end, &SmtpLogin::onAuthTokenError, false);
}

void SmtpLogin::onAuthTokenError(const SmtpReply &reply)
{
    refuse(QStringLiteral("login refused: "), &reply);
}

void SmtpLogin::refuse(const QString &why, const SmtpReply *reply)
{
    if (!reply)
        return m_outcomes.refused(why, true);
    m_session.noteReply(*reply);
    m_outcomes.refused(why + reply->summary(), false);
}

} // namespace pelicast
