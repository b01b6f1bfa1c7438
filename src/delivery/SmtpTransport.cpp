#include "delivery/SmtpTransport.h"

#include "common/Error.h"
#include "common/TextLines.h"
#include "delivery/AccessTokenSource.h"
#include "delivery/ActivityLog.h"
#include "delivery/ServerSettings.h"
#include "delivery/MessageFactory.h"
#include "draft/MessageDraft.h"
#include "message/InlinePictures.h"
#include "smtp/SenderRefusal.h"
#include "smtp/SmtpClient.h"

#include <QPointer>
#include <QScopeGuard>
#include <QScopedValueRollback>

#include <stdexcept>
#include <utility>

namespace pelicast {

namespace {

// A security setting the program does not know ends the run before any connection: read
// as "none", it would send the login and the password in clear.
SmtpSettings::Security clientSecurity(const QString &setting)
{
    const std::optional<ConnectionSecurity> security = connectionSecurityOf(setting);
    if (!security)
        throw Error(QStringLiteral("Unknown connection security '%1': the setting ServerSecurity "
                                   "must be 0 (none), 1 (STARTTLS) or 2 (SSL/TLS)")
                        .arg(setting));
    switch (*security) {
    case ConnectionSecurity::None:
        break;
    case ConnectionSecurity::StartTls:
        return SmtpSettings::Security::StartTls;
    case ConnectionSecurity::Tls:
        return SmtpSettings::Security::Tls;
    }
    return SmtpSettings::Security::None;
}

int portOf(const QString &text)
{
    bool ok = false;
    const int port = text.toInt(&ok, 10);
    if (!ok)
        throw Error(QStringLiteral("'%1' is not a valid integer value").arg(text));
    return port;
}

} // namespace

struct SmtpTransport::Private
{
    explicit Private(const ActivityLog &l) : log(l) {}

    enum class Stage { Idle, Connecting, Sending, Delivering };

    const ActivityLog &log;
    SmtpClient smtp;
    MessageFactory factory;

    // Per run: the server as the user typed it.
    QString serverText;
    QString portText = QStringLiteral("25");

    // The send in progress.
    Stage stage = Stage::Idle;
    Recipient recipient;
    QByteArray messageId; // of the copy to the recipient, once it is composed
    DeliveryCallback done;
    bool aborted = false;   // cut off by abortSend
    bool reused = false;    // the message went out on a connection opened before it
    bool reopened = false;  // the connection was opened again for this address
    bool sendingLogged = false; // "Sending to ... <address>" is in the log
    // The client's answer is being handled: it comes from the event loop, so a result
    // decided now is no caller's own call and is delivered at once.
    bool answering = false;
    HandOverCheck handOverCheck;

    // OAuth2: where the token comes from, whether the next one must be new (the server
    // refused the last), and which request for one is current (an older answer is stale).
    std::shared_ptr<AccessTokenSource> tokens;
    bool renewToken = false;
    bool tokenRetried = false;  // the send's login was refused once and is tried again
    bool awaitingToken = false;
    quint64 tokenRequest = 0;
};

SmtpTransport::SmtpTransport(const ActivityLog &log, QObject *parent)
    : MessageTransport(parent), d(std::make_unique<Private>(log))
{
    connect(&d->smtp, &SmtpClient::OnConnected, this, &SmtpTransport::SMTPConnected);
    connect(&d->smtp, &SmtpClient::OnDisconnected, this, &SmtpTransport::SMTPDisconnected);
    connect(&d->smtp, &SmtpClient::connectFinished, this, &SmtpTransport::onConnectFinished);
    connect(&d->smtp, &SmtpClient::sendFinished, this, &SmtpTransport::onSendFinished);
    connect(&d->smtp, &SmtpClient::sendAnswered, this, [this] {
        if (d->stage == Private::Stage::Sending)
            logSending();
    });
    connect(&d->smtp, &SmtpClient::closed, this, &MessageTransport::closed);
    d->smtp.beforeHandOver = [this] {
        return !d->handOverCheck || d->handOverCheck(d->recipient.address, d->messageId);
    };
}

SmtpTransport::~SmtpTransport()
{
    d->smtp.disconnect(this);
}

void SmtpTransport::PrepareMessage(const MessageDraft &draft, const ServerSettings &settings)
{
    d->factory.take(draft, settings);
    // The client takes the server settings as they stand when this returns or throws: the
    // fields filled before an error take effect.
    SmtpSettings smtp = d->smtp.settings();
    const auto handOver = qScopeGuard([&] { d->smtp.setSettings(smtp); });
    if (const auto authentication = authenticationOf(settings.ServerAuthComboIndex))
        smtp.authentication = isOAuth2(*authentication) ? SmtpSettings::Authentication::OAuth2
                              : *authentication == Authentication::Login
                                  ? SmtpSettings::Authentication::Login
                                  : SmtpSettings::Authentication::None;
    smtp.username = settings.ServerLogin;
    smtp.password = settings.ServerPWD;
    smtp.host = settings.Server;

    smtp.security = clientSecurity(settings.ServerSecurity);
    smtp.acceptAnyCertificate = settings.ServerAcceptAnyCertificate;
    d->serverText = settings.Server;
    d->portText = settings.ServerPort;

    smtp.port = portOf(settings.ServerPort);

    d->factory.check(draft, settings);
}

void SmtpTransport::prepareAsForARun(MessageFactory &factory, const MessageDraft &draft,
                                     const ServerSettings &settings)
{
    factory.take(draft, settings);
    clientSecurity(settings.ServerSecurity);
    portOf(settings.ServerPort);
    factory.check(draft, settings);
}

void SmtpTransport::SendToRecipient(const Recipient &recipient, DeliveryCallback done)
{
    if (d->stage != Private::Stage::Idle)
        throw std::logic_error("SmtpTransport::SendToRecipient while a send is running");

    const QString reason = d->factory.personalise(recipient);
    d->recipient = recipient;
    const QString &address = recipient.address;
    d->messageId.clear();
    d->done = std::move(done);
    d->aborted = false;
    d->reopened = false;
    d->sendingLogged = false;
    d->tokenRetried = false;
    // Text that is not an address never reaches a server, which might take it for one of
    // its own local mailboxes; the connection stays as it is.
    if (!reason.isEmpty()) {
        d->log.AddLog(QStringLiteral("Send Fail: ") + address + QStringLiteral(" (") + reason
                      + u')');
        return finish(SendResult::Failed, FailureReason{0, reason, true});
    }
    d->reused = d->smtp.Connected();
    if (!d->reused)
        return openConnection();
    startSend();
}

void SmtpTransport::openConnection()
{
    d->stage = Private::Stage::Connecting;
    d->log.AddLog(QStringLiteral("Connecting...") + d->serverText + u':' + d->portText);
    d->smtp.Connect();
}

void SmtpTransport::onConnectFinished(bool ok)
{
    const QScopedValueRollback<bool> answering(d->answering, true);
    if (d->stage != Private::Stage::Connecting)
        return;
    if (d->aborted)
        return finish(SendResult::NotConnected);
    if (!ok) {
        // The first line as it has always been (scripts look for it), then why.
        const FailureReason why = d->smtp.lastFailure();
        d->log.AddLog(QStringLiteral("Can't connect to: ") + d->serverText + u':' + d->portText);
        if (!why.isEmpty())
            d->log.AddLog(QStringLiteral("Connection failed: ") + why.toString());
        return finish(SendResult::NotConnected, why);
    }
    startSend();
}

void SmtpTransport::startSend()
{
    d->stage = Private::Stage::Sending;
    // On a connection kept open from the message before, the line waits for the server's
    // first answer: a server that closed it right after its last one is found out first, and
    // the log shows the new connection before the send, in the order things happened.
    if (!d->reused || d->reopened)
        logSending();
    SmtpEnvelope envelope;
    try {
        envelope = d->factory.compose(d->smtp.hasExtension(QStringLiteral("SMTPUTF8")));
    } catch (const Error &e) {
        // An unreadable attachment, an address that cannot be sent: no retry mends it.
        return sendFailed({0, e.text(), true});
    }
    d->messageId = envelope.messageId;
    if (d->smtp.settings().authentication != SmtpSettings::Authentication::OAuth2
        || d->smtp.isAuthenticated())
        return d->smtp.Send(envelope);
    if (!d->tokens)
        return tokenMissing(QStringLiteral("no OAuth2 account is set up; sign in first"));
    d->awaitingToken = true;
    const quint64 request = ++d->tokenRequest;
    d->tokens->fetchToken(std::exchange(d->renewToken, false),
                          [this, guard = QPointer<SmtpTransport>(this), request,
                           envelope](const QString &token, const QString &error) {
                              if (!guard || request != d->tokenRequest || !d->awaitingToken)
                                  return;
                              d->awaitingToken = false;
                              if (token.isEmpty())
                                  return tokenMissing(error);
                              d->smtp.setAccessToken(token);
                              d->smtp.Send(envelope);
                          });
}

// Without a token there is no login, and every further address would fail the same way:
// the run ends as after a refused login.
void SmtpTransport::tokenMissing(const QString &why)
{
    const FailureReason reason{0, why, true};
    d->log.AddLog(QStringLiteral("Login refused by the server: ") + why);
    d->smtp.Disconnect();
    finish(SendResult::NotConnected, reason);
}

void SmtpTransport::logSending()
{
    if (!std::exchange(d->sendingLogged, true))
        d->log.AddLog(QStringLiteral("Sending to ... ") + d->recipient.address);
}

void SmtpTransport::onSendFinished(bool ok)
{
    const QScopedValueRollback<bool> answering(d->answering, true);
    if (d->stage != Private::Stage::Sending)
        return;
    const bool foundClosed = !ok && d->smtp.closedBeforeReply() && d->reused && !d->reopened;
    if (!foundClosed)
        logSending();
    if (d->aborted)
        return finish(SendResult::Failed);
    // The server itself turned the token down (not a mechanism missing or a bad name).
    const bool tokenRefused = !ok && d->smtp.loginRefused()
                              && d->smtp.settings().authentication
                                     == SmtpSettings::Authentication::OAuth2
                              && d->smtp.lastFailure().replyCode != 0;
    if (tokenRefused && !d->tokenRetried && d->tokens) {
        // A token may be refused before its stated expiry (revoked, or the clocks differ):
        // one more try with a fresh one, on a new connection, since the server ended this
        // login.
        d->tokenRetried = true;
        d->renewToken = true;
        d->reopened = true;
        d->smtp.Disconnect();
        return openConnection();
    }
    if (!ok && d->smtp.loginRefused()) {
        // Every further address would meet the same refusal, and a server counting failed
        // logins locks the account: the run ends here, the address stays where it is.
        FailureReason reason = d->smtp.lastFailure();
        if (tokenRefused)
            reason.text += QStringLiteral(" (the account's sign-in is no longer accepted: "
                                          "sign in again on the Settings page)");
        d->log.AddLog(QStringLiteral("Login refused by the server: ") + reason.toString());
        d->smtp.Disconnect();
        return finish(SendResult::NotConnected, reason);
    }
    if (foundClosed) {
        // The server closed the connection between two messages and it was found closed
        // only now: nothing reached the server, and a new connection carries the message.
        d->reopened = true;
        d->smtp.Disconnect();
        return openConnection();
    }
    if (!ok)
        return sendFailed(d->smtp.lastFailure());
    d->log.AddLog(QStringLiteral("Send Success: ") + d->recipient.address);
    finish(SendResult::Sent);
}

void SmtpTransport::sendFailed(const FailureReason &reason)
{
    logSending();
    // A failure that may be tried again is for the owner to report: a run tries again later
    // ("Will retry later") or, out of retries, logs the failure itself.
    if (!mayBeRetried(reason))
        d->log.AddLog(QStringLiteral("Send Fail: ") + d->recipient.address);
    d->smtp.Disconnect();
    finish(SendResult::Failed, reason);
}

void SmtpTransport::finish(SendResult result, const FailureReason &reason)
{
    // A caller never sees its result inside its own SendToRecipient call: a result decided
    // there is delivered from the event loop. One decided while the client's answer is
    // handled comes from the event loop already and goes out at once, a turn of the loop
    // sooner. Either way the next send may be started from the callback, and a result it
    // decides at once is again delivered later.
    if (std::exchange(d->answering, false))
        return deliverResult(result, reason);
    d->stage = Private::Stage::Delivering;
    QMetaObject::invokeMethod(
        this, [this, result, reason] { deliverResult(result, reason); }, Qt::QueuedConnection);
}

void SmtpTransport::deliverResult(SendResult result, const FailureReason &reason)
{
    d->stage = Private::Stage::Idle;
    const QString address = d->recipient.address;
    const DeliveryCallback done = std::exchange(d->done, {});
    if (done)
        done(Delivery{address, result, reason});
}

bool SmtpTransport::isSending() const
{
    return d->stage != Private::Stage::Idle;
}

bool SmtpTransport::isClosing() const
{
    return d->smtp.isClosing();
}

bool SmtpTransport::hasOpenConnection()
{
    return d->smtp.Connected();
}

bool SmtpTransport::abortSend(const QString &address)
{
    if (address != d->recipient.address
        || (d->stage != Private::Stage::Connecting && d->stage != Private::Stage::Sending))
        return false;
    d->aborted = true;
    if (std::exchange(d->awaitingToken, false)) {
        // Nothing went to the server yet: the address stays where it is.
        d->smtp.Disconnect();
        finish(SendResult::NotConnected);
        return true;
    }
    d->smtp.Disconnect();
    return true;
}

void SmtpTransport::setHandOverCheck(HandOverCheck check)
{
    d->handOverCheck = std::move(check);
}

void SmtpTransport::closeConnection()
{
    d->smtp.Disconnect();
}

void SmtpTransport::setTokenSource(std::shared_ptr<AccessTokenSource> source)
{
    d->tokens = std::move(source);
}

void SmtpTransport::setTimeouts(const SmtpTimeouts &timeouts)
{
    SmtpSettings settings = d->smtp.settings();
    settings.timeouts = timeouts;
    d->smtp.setSettings(settings);
}

void SmtpTransport::setExtraCaCertificates(const QList<QSslCertificate> &certificates)
{
    SmtpSettings settings = d->smtp.settings();
    settings.extraCaCertificates = certificates;
    d->smtp.setSettings(settings);
}

const SmtpSettings &SmtpTransport::smtpSettings() const
{
    return d->smtp.settings();
}

QString SmtpTransport::lastError() const
{
    return d->smtp.lastError();
}

QList<InlinePicture> SmtpTransport::pictures() const
{
    return d->factory.pictures();
}

const MessageFactory &SmtpTransport::factory() const
{
    return d->factory;
}

void SmtpTransport::SMTPConnected()
{
    d->log.AddLog(QStringLiteral("Connected Successfully!"));
}

void SmtpTransport::SMTPDisconnected()
{
    d->log.AddLog(QStringLiteral("Disconnected!"));
}

} // namespace pelicast
