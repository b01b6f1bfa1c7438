#pragma once

#include "common/MessageText.h"
#include "net/NetConnection.h"
#include "smtp/SendResult.h"
#include "smtp/SmtpDataWriter.h"
#include "smtp/SmtpReply.h"
#include "smtp/SmtpSettings.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

namespace pelicast {

// One SMTP connection and its conversation, below any mail transaction: the connection
// (NetConnection), the greeting, EHLO or HELO and what the server offers, STARTTLS, the
// replies as they come in and the handler that waits for the next one with its timer,
// the message text on its way out as fast as the connection takes it, and QUIT on the way out.
// It also keeps why the last connect or exchange failed: the first failure, never one of its
// consequences.
//
// Opening is an operation of its own (connectFinished). The client then runs exchanges on
// the ready connection (beginExchange ... endExchange or abandonExchange); a timeout, a
// lost connection or a protocol error during one is reported by exchangeBroken, and the
// client decides what it means. connectionStood fires as soon as the TCP connection stands;
// connectionEnded fires once for every connection that stood, when it is closed or found
// closed.
class SmtpSession : public QObject
{
    Q_OBJECT
public:
    using ReplyHandler = std::function<void(const SmtpReply &)>;

    explicit SmtpSession(QObject *parent = nullptr);
    ~SmtpSession() override;

    // Read when a connection opens and whenever an exchange needs them.
    void setSettings(const SmtpSettings &settings) { m_settings = settings; }
    const SmtpSettings &settings() const { return m_settings; }

    // Starts connecting (the connection must be closed and the session idle).
    void open();
    // Closes the connection: while connecting the connect fails; else QUIT goes out and the
    // connection leaves with a grace. An exchange must have ended first.
    void close();
    // The connection stands. One that the server has closed while no exchange runs is
    // closed here (connectionEnded).
    bool checkConnected();
    bool isClosed() const { return m_link == Link::Closed; }
    bool isReady() const { return m_link == Link::Ready && m_net.isConnected(); }
    bool isBusy() const { return m_op != Op::None; }
    bool isExchanging() const { return m_op == Op::Exchange; }
    bool isClosing() const { return m_net.isClosing(); }

    // What the server offered in its last EHLO reply; the keyword in upper case.
    bool hasExtension(const QString &keyword) const { return m_extensions.contains(keyword); }
    const QStringList &authMechanisms() const { return m_authMechanisms; }
    // The SIZE the server named; 0 when it named none.
    qint64 maxSize() const { return m_maxSize; }
    bool isEncrypted() const { return m_net.isEncrypted(); }
    bool isAuthenticated() const { return m_authenticated; }
    void setAuthenticated() { m_authenticated = true; }

    // An exchange on the connection. It starts with the outcome cleared.
    void beginExchange();
    void endExchange() { m_op = Op::None; }
    // The exchange failed: no more waiting and writing, the connection's events are no
    // longer heard and it is left for close().
    void abandonExchange();
    // The exchange ended by a lost connection before the server answered any of its commands.
    bool closedBeforeReply() const { return m_closedBeforeReply; }
    // The server has answered a command of the exchange.
    bool exchangeWasAnswered() const { return m_repliedToExchange; }

    // Writes a command line (CR LF added) and waits for its reply; a secret one is logged
    // without its text.
    void command(const QByteArray &line, ReplyHandler handler, SmtpTimeouts::ms timeout,
                 bool secret = false);
    void expect(ReplyHandler handler, SmtpTimeouts::ms timeout);
    void put(QByteArrayView bytes) { m_net.put(bytes); }
    // The message after DATA, dot-stuffed and ended by its "." line, written as the connection
    // takes it; the reply is waited for with expect() before. `soon`: it starts once the
    // event loop has handled what is already waiting in it, where the next message may be
    // handed over, to leave with this one's end.
    void writeMessage(MessageText message, bool soon = false);
    bool isWritingMessage() const { return m_writingData; }
    void stopMessage();
    // The server has said 354: until the message's final "." is written, all that goes out
    // is read as the message. The connection is then never left with QUIT, which would be a
    // line of it, but closed, and the server drops the transaction unfinished, delivering
    // nothing.
    void setMessageOpen(bool open) { m_messageOpen = open; }

    QString lastError() const { return m_lastError; }
    FailureReason lastFailure() const { return m_failure; }
    // The reply that decided a failure, when nothing was noted before it.
    void noteReply(const SmtpReply &reply);
    // The failure's own reason, when nothing was noted before it.
    void noteFailure(const QString &why, bool permanent);

Q_SIGNALS:
    void connectionStood();
    void connectionEnded();
    void connectFinished(bool ok);
    void exchangeBroken(const QString &why);
    // The server has answered the first command of the exchange: the connection carried it.
    void exchangeAnswered();
    // The whole message and its final "." are in the connection's hands (not yet all on the
    // wire): what is written now follows the message.
    void messageQueued();
    // The last connection that was leaving is gone.
    void closed();

private:
    enum class Op { None, Connect, Exchange };
    enum class Link { Closed, Connecting, Ready, Broken };

    // Opening: one handler per state.
    void onGreeting(const SmtpReply &reply);
    void onEhlo(const SmtpReply &reply);
    void onHelo(const SmtpReply &reply);
    void onStartTls(const SmtpReply &reply);
    void sendEhlo();
    void connectionReady();
    void noteExtensions(const SmtpReply &reply);
    QByteArray heloName() const;
    ReplyHandler on(void (SmtpSession::*handler)(const SmtpReply &));

    // Connection events.
    void onConnected();
    void onEncrypted();
    void onReceived(const QByteArray &bytes);
    void onWritten();
    void onLost();

    void fail(const QString &why);
    void failConnect(const QString &why, bool sayQuit);
    void drop(bool sayQuit);
    void fireEnded();

    SmtpSettings m_settings;
    NetConnection m_net;
    SmtpReplyReader m_reader;
    ReplyHandler m_handler;
    Op m_op = Op::None;
    Link m_link = Link::Closed;
    bool m_tcpStood = false;     // connectionStood fired, connectionEnded still owed
    bool m_authenticated = false;
    bool m_tlsStarted = false;   // STARTTLS accepted on this connection
    QSet<QString> m_extensions;
    QStringList m_authMechanisms;
    qint64 m_maxSize = 0;
    bool m_writingData = false;
    bool m_messageOpen = false;  // the server reads what comes as the message
    SmtpDataWriter m_dataWriter; // the message text while it goes out
    bool m_repliedToExchange = false; // the server answered a command of the exchange
    bool m_closedBeforeReply = false;
    QString m_lastError;
    FailureReason m_failure;
};

} // namespace pelicast
