#pragma once

#include "delivery/MessageTransport.h"
#include "smtp/SendResult.h"
#include "smtp/SmtpTimeouts.h"

#include <QObject>
#include <QSslCertificate>
#include <QString>

#include <functional>
#include <memory>

namespace pelicast {

class AccessTokenSource;
class ActivityLog;
class MessageFactory;
struct SmtpSettings;
struct MessageDraft;
struct ServerSettings;

// The SMTP transport: one connection, carrying one message at a time, and where the server
// pipelines, the next one right behind it (acceptsNext()). The run's message
// comes from its MessageFactory (the program's SMTPMessage); the connection is its SmtpClient
// (the program's SMTP), which PrepareMessage gives the server settings. Everything is
// asynchronous: SendToRecipient returns at once and the result arrives later from the event
// loop, never from inside the call.
//
// A connection that cannot be opened is reported as NotConnected after "Can't connect to:
// <server>:<port>" and "Connection failed: <why>". A login that the server refuses (or
// cannot offer) ends the run: it is reported as NotConnected, after "Login refused by the
// server: <reply>". With OAuth2 the token comes
// from the token source before the first message of a connection, and a refused token is
// renewed and tried once more on a new connection before the login counts as refused.
class SmtpTransport : public MessageTransport
{
    Q_OBJECT
public:
    // The log must outlive the transport; its lines are the activity log of the program.
    explicit SmtpTransport(const ActivityLog &log, QObject *parent = nullptr);
    ~SmtpTransport() override;

    // Copies the sender, format, charset, priority, attachments and server settings of one
    // run; the subject and the body lines are kept for the personalised copies. Throws
    // pelicast::Error "'<port>' is not a valid integer value" when the port text is not an
    // integer (the fields before the port have taken effect by then), "Unknown connection
    // security '<value>': ..." when ServerSecurity names no security, before the port is
    // looked at, and when the sender's e-mail is empty or not a mailbox or the charset name
    // is not one (after all fields have taken effect), then when the unsubscribe link is not a
    // mailto: or https:// link or a local picture of an HTML body is refused (see
    // InlinePictures::find). Never changes the draft or the settings.
    void PrepareMessage(const MessageDraft &draft, const ServerSettings &settings) override;

    // Personalises the message for the recipient, opens the connection when none is open,
    // sends and logs. A stored text with a part that is not a mailbox fails at once, without
    // the connection: "Send Fail: <address> (not an e-mail address: <part>)". A failure is
    // logged "Send Fail: <address>" only when no retry could mend it (mayBeRetried): the
    // others are for the caller to report (a run tries them again, or logs them once out of
    // retries). The result is
    // delivered exactly once, after this call has returned, with the reason of a failure;
    // the next send may be started from `done`. One send at a time, except that a send may
    // wait behind the one in progress while acceptsNext(); any other call while isSending()
    // is a programming error (std::logic_error).
    void SendToRecipient(const Recipient &recipient, DeliveryCallback done) override;
    bool isSending() const;

    // The send in progress goes as one pipelined group (RFC 2920) on a connection that has
    // logged in, and none waits behind it: the next one may be handed over now. Its
    // commands then follow this message's final "." without waiting for its answer, and it
    // goes on when this one has succeeded. When this one fails, or withdrawQueued() comes
    // first, it is given back (SendResult::Withdrawn) with nothing of its message sent; if
    // its commands were out, the connection is closed without QUIT. roomForMore() says
    // when a send in progress begins to accept one.
    bool acceptsNext() const;
    void withdrawQueued() override;
    // The send in progress and the one behind it, or room for it.
    int capacity() const override;

    // True while a connection is open. A connection that the server has closed is noticed
    // here at the latest, and "Disconnected!" is logged then.
    bool hasOpenConnection() override;
    // Writes QUIT without waiting for the reply, closes the connection and logs
    // "Disconnected!"; nothing when no connection is open. Never fails: a connection that
    // is already broken is simply closed. A send in progress ends then (NotConnected while
    // connecting, Failed after).
    void closeConnection() override;
    bool isClosing() const override;
    bool abortSend(const QString &address) override;
    void setHandOverCheck(HandOverCheck check) override;
    QList<InlinePicture> pictures() const override;

    // Prepares a factory as PrepareMessage prepares this transport's, with the same errors
    // in the same order (the server settings included): for what stands in for a run over
    // SMTP without connecting (the dry run, the command line's preview).
    static void prepareAsForARun(MessageFactory &factory, const MessageDraft &draft,
                                 const ServerSettings &settings);

    // Where an OAuth2 login takes its token; without one such a login is refused.
    void setTokenSource(std::shared_ptr<AccessTokenSource> source);

    // Shorter waits for tests; the defaults are those of a real mail client.
    void setTimeouts(const SmtpTimeouts &timeouts);
    // Trusted in addition to the system's CA store (a test's own certificate).
    void setExtraCaCertificates(const QList<QSslCertificate> &certificates);

    // The run's message as prepared, the server settings the connection uses, and why the
    // last connection or send failed, in one text ("login refused: 535 ...").
    const MessageFactory &factory() const;
    const SmtpSettings &smtpSettings() const;
    QString lastError() const;

private:
    // Handlers of the client's connection events: one log line each.
    void SMTPConnected();
    void SMTPDisconnected();

    void onConnectFinished(bool ok);
    void onSendFinished(bool ok);
    void openConnection();
    void startSend();
    void logSending();
    void sendFailed(const FailureReason &reason);
    void tokenMissing(const QString &why);
    void finish(SendResult result, const FailureReason &reason = {});
    void deliverResult(SendResult result, const FailureReason &reason);
    void queueNext(const Recipient &recipient, DeliveryCallback done);
    bool withdrawNext();
    void giveBackNext();
    void promoteNext();

    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace pelicast
