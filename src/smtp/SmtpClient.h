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
    // Asked just before the message and its final "." go out, once the server has said
    // 354: from then on the server may deliver it even if its answer never comes. When it
    // answers false, the send fails there and nothing of the message is written.
    std::function<bool()> beforeHandOver;

    bool Connected();
    void Connect();
    void Send(const SmtpEnvelope &envelope);
    void Disconnect();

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

Q_SIGNALS:
    void OnConnected();
    void OnDisconnected();
    void connectFinished(bool ok);
    void sendFinished(bool ok);
    // The server has answered the first command of a Send: the connection carried it.
    void sendAnswered();
    // The last connection that was closing is gone (see isClosing()).
    void closed();

private:
    bool loginPending() const;
    void login();
    void onExchangeBroken(const QString &why);
    void failSend(const QString &why, bool permanent = false);
    void finishSend(bool ok);

    SmtpSession m_session;
    SmtpLogin m_login;
    SmtpTransaction m_transaction;
    QString m_accessToken;
    bool m_loginRefused = false;
};

} // namespace pelicast
