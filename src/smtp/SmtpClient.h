#pragma once

#include "common/SmtpEnvelope.h"
#include "smtp/SendResult.h"
#include "smtp/SmtpLogin.h"
#include "smtp/SmtpSession.h"
#include "smtp/SmtpSettings.h"
#include "smtp/SmtpTransaction.h"

#include <QObject>
#include <QString>

#include <functional>

namespace pelicast {

// The program's SMTP client: the session of one connection, its login and one mail
// transaction per Send. Every operation is asynchronous: Connect and Send start a
// conversation whose result arrives by connectFinished / sendFinished, always from the event
// loop and never from inside the call.
//
// OnConnected fires as soon as the TCP connection stands; OnDisconnected fires once for
// every connection that stood, when the program closes it or notices that the server did.
// After a failed Send the connection is left for the caller to Disconnect. A connection
// closed with QUIT takes its leave while the event loop runs: closed() says when it is gone.
class SmtpClient : public QObject
{
    Q_OBJECT
public:
    explicit SmtpClient(QObject *parent = nullptr);
    ~SmtpClient() override;

    // Those of the next Connect, and of the login and the waits of every Send from then on:
    // a connection that stays open logs in as the latest settings say.
    void setSettings(const SmtpSettings &settings) { m_session.setSettings(settings); }
    const SmtpSettings &settings() const { return m_session.settings(); }
    // The bearer token of an OAuth2 login; it is fetched just before the first Send of a
    // connection.
    void setAccessToken(const QString &token) { m_accessToken = token; }
    // Asked with the Message-ID of the envelope just before the message and its final "."
    // go out, once the server has said 354: from then on the server may deliver it even if
    // its answer never comes. When it answers false, the send fails there and nothing of the
    // message is written.
    std::function<bool(const QByteArray &messageId)> beforeHandOver;

    bool Connected();
    void Connect();
    // Starts a send. While a send runs that acceptsNext(), the envelope waits behind it
    // instead: its commands follow that message's final "." at once (one round trip a
    // message), and it becomes the send in progress when that one has succeeded. Its
    // sendFinished comes after the first one's. When the first send fails, the one behind
    // it never goes on: the caller withdraws it (withdrawNext) and disconnects.
    void Send(const SmtpEnvelope &envelope);
    void Disconnect();

    // The send in progress goes as a pipelined group on a connection that has logged in,
    // and nothing waits behind it yet.
    bool acceptsNext() const;
    // The send waiting behind the one in progress is given up.
    enum class Withdrawal {
        TooLate,      // none waits: it is the send in progress already
        Now,          // nothing of it was written
        AfterCurrent, // its commands are out: nothing more of it goes, and the connection
                      // must be closed (Disconnect, without QUIT) once the send in progress
                      // has its answer
    };
    Withdrawal withdrawNext();

    // What the server offered in its last EHLO reply; the keyword in upper case, as the
    // offered ones are kept ("SIZE", "PIPELINING").
    bool hasExtension(const QString &keyword) const { return m_session.hasExtension(keyword); }
    // Why the last Connect or Send failed: as one text ("recipient refused: 550 ...") and
    // as the reason a send run keeps (the reply that decided it, or our own reason).
    QString lastError() const { return m_session.lastError(); }
    FailureReason lastFailure() const { return m_session.lastFailure(); }
    // The last Send failed at the login: the server refused it, or offers no mechanism
    // that we speak. Every further send on this server would fail the same way.
    bool loginRefused() const { return m_loginRefused; }
    // This connection has logged in; the next Send goes straight to MAIL.
    bool isAuthenticated() const { return m_session.isAuthenticated(); }
    // A connection closed with QUIT is still waiting for the server to hang up.
    bool isClosing() const { return m_session.isClosing(); }
    // The last Send found the connection gone before the server answered any of its
    // commands: the server had closed it between two messages, and nothing was delivered.
    bool closedBeforeReply() const { return m_session.closedBeforeReply(); }
    // The server has answered a command of the send in progress.
    bool sendWasAnswered() const { return m_session.exchangeWasAnswered(); }

Q_SIGNALS:
    void OnConnected();
    void OnDisconnected();
    void connectFinished(bool ok);
    void sendFinished(bool ok);
    // The server has answered the first command of a Send: the connection carried it.
    void sendAnswered();
    // The last connection that was closing is gone (see isClosing()).
    void closed();
    // A send may now wait behind the one in progress (acceptsNext()).
    void roomForNext();

private:
    bool loginPending() const;
    void login();
    void onExchangeBroken(const QString &why);
    void failSend(const QString &why, bool permanent = false);
    void finishSend(bool ok);
    void startTransaction(const SmtpEnvelope &envelope);
    void writeNextAhead();
    void takeNext();
    SmtpTransaction::Steps transactionSteps();

    SmtpSession m_session;
    SmtpLogin m_login;
    // The send in progress, and the one that may wait behind it; they change places when
    // the second one goes on.
    SmtpTransaction m_transactions[2];
    SmtpTransaction *m_transaction = &m_transactions[0];
    SmtpTransaction *m_behind = &m_transactions[1];
    enum class Next { None, Waiting, Written };
    Next m_next = Next::None;
    bool m_nextWithdrawn = false;
    SmtpEnvelope m_nextEnvelope;    // while it waits to be written
    bool m_messageQueued = false;  // the message in progress and its "." are written
    QString m_accessToken;
    bool m_loginRefused = false;
};

} // namespace pelicast
