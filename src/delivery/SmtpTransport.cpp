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

    // The send waiting behind the one in progress on the same connection, its commands
    // written right after that message (one round trip a message). It becomes the send in
    // progress when that one has succeeded, and is given back (SendResult::Withdrawn) when
    // that one fails or the caller withdraws it.
    struct Next
    {
        bool present = false;
        Recipient recipient;
        QByteArray messageId;
        DeliveryCallback done;
        bool withdrawn = false; // given back once the send in progress has its answer
        bool aborted = false;   // cut off by abortSend when it had gone on in the client
    } next;
    bool factoryHoldsNext = false; // the factory is personalised for the next send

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
    connect(&d->smtp, &SmtpClient::roomForNext, this, [this] {
        if (acceptsNext())
            emit roomForMore();
    });
    // The client may hand over the next message before this one's result has come through
    // the event loop: the Message-ID says whose it is.
    d->smtp.beforeHandOver = [this](const QByteArray &messageId) {
        const QString &address = d->next.present && messageId == d->next.messageId
                                     ? d->next.recipient.address
                                     : d->recipient.address;
        return !d->handOverCheck || d->handOverCheck(address, messageId);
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
    if (d->stage != Private::Stage::Idle) {
        if (!acceptsNext())
            throw std::logic_error("SmtpTransport::SendToRecipient while a send is running");
        return queueNext(recipient, std::move(done));
    }

    const QString reason = d->factory.personalise(recipient);
    d->factoryHoldsNext = false;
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

bool SmtpTransport::acceptsNext() const
{
    return d->stage == Private::Stage::Sending && !d->next.present && !d->aborted
           && !d->awaitingToken && d->smtp.acceptsNext();
}

// The next recipient's copy goes to the client at once, to follow the message in progress.
// A copy that cannot be made fails as it would as the send in progress, and the connection
// goes on.
void SmtpTransport::queueNext(const Recipient &recipient, DeliveryCallback done)
{
    const QString &address = recipient.address;
    const auto failNow = [&](const FailureReason &reason) {
        QMetaObject::invokeMethod(
            this,
            [done = std::move(done), delivery = Delivery{address, SendResult::Failed, reason}] {
                done(delivery);
            },
            Qt::QueuedConnection);
    };
    d->factoryHoldsNext = true;
    const QString reason = d->factory.personalise(recipient);
    if (!reason.isEmpty()) {
        d->log.AddLog(QStringLiteral("Send Fail: ") + address + QStringLiteral(" (") + reason
                      + u')');
        return failNow({0, reason, true});
    }
    SmtpEnvelope envelope;
    try {
        envelope = d->factory.compose(d->smtp.hasExtension(QStringLiteral("SMTPUTF8")));
    } catch (const Error &e) {
        d->log.AddLog(QStringLiteral("Sending to ... ") + address);
        d->log.AddLog(QStringLiteral("Send Fail: ") + address);
        return failNow({0, e.text(), true});
    }
    d->next = {true, recipient, envelope.messageId, std::move(done)};
    d->smtp.Send(envelope);
}

// Nothing more of the next send goes out. It is given back at once when nothing of it was
// written, else with the answer to the send in progress, when the connection is closed.
// False when none waits or it has gone on in the client already.
bool SmtpTransport::withdrawNext()
{
    if (!d->next.present)
        return false;
    if (d->next.withdrawn)
        return true;
    switch (d->smtp.withdrawNext()) {
    case SmtpClient::Withdrawal::TooLate:
        return false;
    case SmtpClient::Withdrawal::Now:
        giveBackNext();
        return true;
    case SmtpClient::Withdrawal::AfterCurrent:
        d->next.withdrawn = true;
        return true;
    }
    return false;
}

// The next send goes back to the caller, from the event loop, with nothing of it sent.
void SmtpTransport::giveBackNext()
{
    if (!d->next.present)
        return;
    d->smtp.withdrawNext();
    Private::Next next = std::exchange(d->next, {});
    QMetaObject::invokeMethod(
        this,
        [done = std::move(next.done), address = next.recipient.address] {
            done(Delivery{address, SendResult::Withdrawn, {}});
        },
        Qt::QueuedConnection);
}

void SmtpTransport::withdrawQueued()
{
    withdrawNext();
}

int SmtpTransport::capacity() const
{
    return d->stage != Private::Stage::Idle && (d->next.present || acceptsNext()) ? 2 : 1;
}

// The next send becomes the send in progress: it goes on the connection this one leaves.
void SmtpTransport::promoteNext()
{
    Private::Next next = std::exchange(d->next, {});
    d->stage = Private::Stage::Sending;
    d->recipient = std::move(next.recipient);
    d->messageId = std::move(next.messageId);
    d->done = std::move(next.done);
    d->aborted = next.aborted;
    d->reused = true;
    d->reopened = false;
    d->sendingLogged = false;
    d->tokenRetried = false;
    d->factoryHoldsNext = false;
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
    if (std::exchange(d->factoryHoldsNext, false))
        d->factory.personalise(d->recipient); // checked when it was handed over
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
        giveBackNext();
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
        giveBackNext();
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
    // The send behind this one goes on after a success; otherwise nothing more of it goes
    // out, unless the client had gone on with it already (a send cut off after its answer).
    if (d->next.present && result != SendResult::Sent)
        withdrawNext();
    bool promoted = false;
    DeliveryCallback givenBack;
    QString givenBackAddress;
    if (d->next.withdrawn) {
        // Its DATA may have opened a message: the connection closes, without QUIT, before
        // anything else can use it.
        d->smtp.Disconnect();
        Private::Next next = std::exchange(d->next, {});
        givenBack = std::move(next.done);
        givenBackAddress = next.recipient.address;
    } else if (d->next.present) {
        promoteNext();
        promoted = true;
    }
    // The next send is in place before the caller hears of this one: it may hand over
    // another address from the callback, to follow the next one.
    if (done)
        done(Delivery{address, result, reason});
    if (givenBack)
        givenBack(Delivery{givenBackAddress, SendResult::Withdrawn, {}});
    // Its commands went out long ago; logged now when the server has answered them, else
    // when it does (or the connection was found closed, and the new one comes first).
    if (promoted && d->stage == Private::Stage::Sending && d->smtp.sendWasAnswered())
        logSending();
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
    if (d->next.present && address == d->next.recipient.address) {
        if (!withdrawNext())
            d->next.aborted = true;
        return true;
    }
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
