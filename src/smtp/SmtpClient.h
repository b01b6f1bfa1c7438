#pragma once

#include "common/SmtpEnvelope.h"
#include "smtp/SendResult.h"
#include "smtp/SmtpDataWriter.h"
#include "smtp/SmtpReply.h"
#include "smtp/SmtpTimeouts.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QSslCertificate>
#include <QSslError>
#include <QString>
#include <QTimer>

#include <functional>

class QSslSocket;
class QTcpSocket;

namespace pelicast {

// The program's SMTP client, on QSslSocket. Every operation is asynchronous: Connect and
// Send start a conversation whose result arrives by connectFinished / sendFinished, always
// from the event loop and never from inside the call. Each protocol state has its own reply
// handler, and every wait has a timer (SmtpTimeouts).
//
// OnConnected fires as soon as the TCP connection stands; OnDisconnected fires once for
// every connection that stood, when the program closes it or notices that the server did.
// After a failed Send the connection is left for the caller to Disconnect. A connection
// closed with QUIT takes its leave while the event loop runs: closed() says when it is gone.
class SmtpClient : public QObject
{
    Q_OBJECT
public:
    // atOAuth2 signs in with a bearer token (AccessToken) through OAUTHBEARER or XOAUTH2.
    enum AuthenticationType { atNone, atLogin, atOAuth2 };
    enum class Security { None = 0, StartTls = 1, Tls = 2 };

    explicit SmtpClient(QObject *parent = nullptr);
    ~SmtpClient() override;

    QString Host;
    int Port = 25;
    AuthenticationType authenticationType = atNone;
    QString Username;
    QString Password;
    QString AccessToken;
    Security security = Security::None;
    bool acceptAnyCertificate = false;
    SmtpTimeouts timeouts;
    // Trusted in addition to the system's CA store (a test's own certificate).
    QList<QSslCertificate> extraCaCertificates;
    // Asked just before the message and its final "." go out, once the server has said
    // 354: from then on the server may deliver it even if its answer never comes. When it
    // answers false, the send fails there and nothing of the message is written.
    std::function<bool()> beforeHandOver;

    bool Connected();
    void Connect();
    void Send(const SmtpEnvelope &envelope);
    void Disconnect();

    bool isBusy() const { return m_op != Op::None; }
    // What the server offered in its last EHLO reply; the keyword in upper case, as the
    // offered ones are kept ("SIZE", "PIPELINING").
    bool hasExtension(const QString &keyword) const;
    // Why the last Connect or Send failed: as one text ("recipient refused: 550 ...") and
    // as the reason a send run keeps (the reply that decided it, or our own reason).
    QString lastError() const { return m_lastError; }
    FailureReason lastFailure() const { return m_failure; }
    // The last Send failed at the login: the server refused it, or offers no mechanism
    // that we speak. Every further send on this server would fail the same way.
    bool loginRefused() const { return m_loginRefused; }
    // This connection has logged in; the next Send goes straight to MAIL.
    bool isAuthenticated() const { return m_authenticated; }
    // A connection closed with QUIT is still waiting for the server to hang up.
    bool isClosing() const { return m_closing > 0; }
    // The last Send found the connection gone before the server answered any of its
    // commands: the server had closed it between two messages, and nothing was delivered.
    bool closedBeforeReply() const { return m_closedBeforeReply; }

Q_SIGNALS:
    void OnConnected();
    void OnDisconnected();
    void connectFinished(bool ok);
    void sendFinished(bool ok);
    // The last connection that was closing is gone (see isClosing()).
    void closed();

private:
    enum class Op { None, Connect, Send };
    enum class Link { Closed, Connecting, Ready, Broken };
    using Handler = void (SmtpClient::*)(const SmtpReply &);

    // Reply handlers, one per protocol state.
    void onGreeting(const SmtpReply &reply);
    void onEhlo(const SmtpReply &reply);
    void onHelo(const SmtpReply &reply);
    void onStartTls(const SmtpReply &reply);
    void onRset(const SmtpReply &reply);
    void onAuthLogin(const SmtpReply &reply);
    void onAuthUsername(const SmtpReply &reply);
    void onAuthPassword(const SmtpReply &reply);
    void onAuthToken(const SmtpReply &reply);
    void onAuthTokenError(const SmtpReply &reply);
    void onMailFrom(const SmtpReply &reply);
    void onRcptTo(const SmtpReply &reply);
    void onData(const SmtpReply &reply);
    void onDataEnd(const SmtpReply &reply);

    // The same transaction with PIPELINING (SmtpClientPipeline.cpp): RSET, MAIL, every RCPT
    // and DATA go out as one group, and their replies are read in order.
    bool mayPipeline() const;
    void sendGroup();
    void onGroupRset(const SmtpReply &reply);
    void onGroupMail(const SmtpReply &reply);
    void onGroupRcpt(const SmtpReply &reply);
    void onGroupData(const SmtpReply &reply);
    void onGroupDiscarded(const SmtpReply &reply);
    void expectNextGroupReply();
    void noteGroupRefusal(bool accepted, const QString &step, const SmtpReply &reply);
    QByteArray mailFromLine() const;
    bool tooLargeForServer();

    // Socket events.
    void onSocketConnected();
    void onEncrypted();
    void onReadyRead();
    void onBytesWritten();
    void writeData();
    void put(QByteArrayView bytes);
    qint64 unwrittenBytes() const;
    void onSocketLost();
    void onSslErrors(const QList<QSslError> &errors);
    void onTimeout();

    void command(const QByteArray &line, Handler handler, SmtpTimeouts::ms timeout);
    void expect(Handler handler, SmtpTimeouts::ms timeout);
    void sendEhlo();
    void connectionReady();
    void startAuthentication();
    void startTokenAuthentication();
    void sendMailFrom();
    void sendNextRecipient();
    void noteExtensions(const SmtpReply &reply);
    QByteArray heloName() const;

    void fail(const QString &why, bool sayQuit = false);
    void failConnect(const QString &why, bool sayQuit);
    void failSend(const QString &why, bool permanent = false);
    void refusedAt(const QString &step, const SmtpReply &reply);
    void refuseLogin(const QString &why, const SmtpReply *reply = nullptr);
    void noteReply(const SmtpReply &reply);
    void noteFailure(const QString &why, bool permanent);
    void letClose(QTcpSocket *socket);
    void finish(Op op, bool ok);
    void dropSocket(bool sayQuit);
    void fireDisconnected();

    // A QSslSocket only when the connection may carry TLS: setting one up costs far more
    // than the messages a plain connection carries.
    QTcpSocket *m_socket = nullptr;
    QSslSocket *tlsSocket() const;
    QTimer m_timer;
    SmtpReplyReader m_reader;
    Handler m_handler = nullptr;
    Op m_op = Op::None;
    Link m_link = Link::Closed;
    bool m_tcpStood = false;     // OnConnected fired, OnDisconnected still owed
    bool m_authenticated = false;
    bool m_tlsStarted = false;   // STARTTLS accepted on this connection
    bool m_writingData = false;
    QSet<QString> m_extensions;
    QStringList m_authMechanisms;
    QString m_tokenMechanism;        // the OAuth2 mechanism of the login under way
    SmtpEnvelope m_envelope;
    SmtpDataWriter m_dataWriter; // the message text while it goes out
    qsizetype m_nextRecipient = 0;
    QString m_lastError;
    FailureReason m_failure;
    bool m_loginRefused = false;
    bool m_repliedToSend = false;    // the server answered a command of the current Send
    bool m_closedBeforeReply = false;
    qint64 m_maxSize = 0;
    QString m_groupRefusal;          // the first refusal inside a pipelined group
    int m_closing = 0; // sockets saying QUIT on their way out
};

} // namespace pelicast
