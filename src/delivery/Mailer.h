#pragma once

#include "common/MessageText.h"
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
class SmtpClient;
struct MessageDraft;
struct ServerSettings;

// The program's outgoing message (SMTPMessage) and its SMTP client (SMTP), together: one
// long-lived object that a send run prepares once and then asks to send to one address
// after the other. Everything is asynchronous: SendToRecipient returns at once and the
// result arrives later from the event loop, never from inside the call.
//
// As a send run's transport it delivers over SMTP, one message at a time on one connection.
// A login that the server refuses (or cannot offer) ends the run: it is reported as
// NotConnected, after "Login refused by the server: <reply>". With OAuth2 the token comes
// from the token source before the first message of a connection, and a refused token is
// renewed and tried once more on a new connection before the login counts as refused.
class Mailer : public MessageTransport
{
    Q_OBJECT
public:
    using SendCallback = std::function<void(SendResult)>;

    // The log must outlive the mailer; its lines are the activity log of the program.
    explicit Mailer(const ActivityLog &log, QObject *parent = nullptr);
    ~Mailer() override;

    // Copies the sender, format, charset, priority, attachments and server settings of one
    // run; the subject and the body lines are kept for the personalised copies. Throws
    // pelicast::Error "'<port>' is not a valid integer value" when the port text is not an
    // integer (the fields before the port have taken effect by then), "Unknown connection
    // security '<value>': ..." when ServerSecurity names no security, before the port is
    // looked at, and when the sender's e-mail is empty or not a mailbox or the charset name
    // is not one (after all fields have taken effect), then when the unsubscribe link is not a
    // mailto: or https:// link or a local picture of an HTML body is refused (see
    // InlinePictures::find). Never changes the draft or the settings.
    void PrepareMessage(const MessageDraft &draft, const ServerSettings &settings);

    // Personalises the message for the address (the stored text of a list entry), opens the
    // connection when none is open, sends and logs. A stored text with a part that is not
    // a mailbox fails at once, without the connection: "Send Fail: <address> (not an
    // e-mail address: <part>)". The result is delivered exactly once,
    // after this call has returned: first to `done` (when given), then by sendFinished();
    // the next send may be started from either. One send at a time: a second call while
    // isSending() is a programming error (std::logic_error).
    void SendToRecipient(const QString &address, SendCallback done = {});
    bool isSending() const;

    // MessageTransport: PrepareMessage, SendToRecipient, Connected and Disconnect, with the
    // reason of a failure kept in the Delivery.
    void prepare(const MessageDraft &draft, const ServerSettings &settings) override;
    void deliver(const Recipient &recipient, DeliveryCallback done) override;
    bool hasOpenConnection() override { return Connected(); }
    void closeConnection() override { Disconnect(); }
    bool isClosing() const override;
    bool abortSend(const QString &address) override;
    void setHandOverCheck(HandOverCheck check) override;
    QList<InlinePicture> pictures() const override;

    // True while a connection is open. A connection that the server has closed is noticed
    // here at the latest, and "Disconnected!" is logged then.
    bool Connected();
    // Writes QUIT without waiting for the reply, closes the connection and logs
    // "Disconnected!"; nothing when no connection is open. Never fails: a connection that
    // is already broken is simply closed. A send in progress ends then (NotConnected while
    // connecting, Failed after).
    void Disconnect();

    // The errors PrepareMessage finds in the server settings, without the message: for a
    // transport that stands in for this one (the dry run).
    static void checkServer(const ServerSettings &settings);

    // Where an OAuth2 login takes its token; without one such a login is refused.
    void setTokenSource(std::shared_ptr<AccessTokenSource> source);
    std::shared_ptr<AccessTokenSource> tokenSource() const;

    // Shorter waits for tests; the defaults are those of a real mail client.
    void setTimeouts(const SmtpTimeouts &timeouts);
    // Trusted in addition to the system's CA store (a test's own certificate).
    void setExtraCaCertificates(const QList<QSslCertificate> &certificates);

    // The two components, for the draft's view of the message and for tests.
    SmtpClient &SMTP();
    const MessageFactory &factory() const;

Q_SIGNALS:
    void sendFinished(const QString &address, pelicast::SendResult result);

private:
    // Handlers of the client's connection events: one log line each.
    void SMTPConnected();
    void SMTPDisconnected();

    void onConnectFinished(bool ok);
    void onSendFinished(bool ok);
    void openConnection();
    void startSend();
    void sendFailed(const FailureReason &reason);
    void tokenMissing(const QString &why);
    void finish(SendResult result, const FailureReason &reason = {});
    void deliverResult(SendResult result, const FailureReason &reason);

    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace pelicast
