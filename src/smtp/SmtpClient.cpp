#include "smtp/SmtpClient.h"

#include "common/LogCategories.h"

#include <utility>

namespace pelicast {

SmtpClient::SmtpClient(QObject *parent)
    : QObject(parent),
      m_login(m_session,
              {[this] { m_transaction->continueAfterLogin(); },
               [this](const QString &why, bool permanent) { failSend(why, permanent); },
               [this](const QString &why, bool permanent) {
                   m_loginRefused = true;
                   failSend(why, permanent);
               }}),
      m_transactions{{m_session, transactionSteps()}, {m_session, transactionSteps()}}
{
    connect(&m_session, &SmtpSession::connectionStood, this, &SmtpClient::OnConnected);
    connect(&m_session, &SmtpSession::connectionEnded, this, &SmtpClient::OnDisconnected);
    connect(&m_session, &SmtpSession::connectFinished, this, &SmtpClient::connectFinished);
    connect(&m_session, &SmtpSession::closed, this, &SmtpClient::closed);
    connect(&m_session, &SmtpSession::exchangeBroken, this, &SmtpClient::onExchangeBroken);
    connect(&m_session, &SmtpSession::exchangeAnswered, this, &SmtpClient::sendAnswered);
    connect(&m_session, &SmtpSession::messageQueued, this, [this] {
        m_messageQueued = true;
        writeNextAhead();
    });
}

// Only the send in progress reads replies, so the steps of both transactions are its steps.
SmtpTransaction::Steps SmtpClient::transactionSteps()
{
    return {[this] { login(); },
            [this](const QByteArray &messageId) { return !beforeHandOver || beforeHandOver(messageId); },
            [this] { finishSend(true); },
            [this](const QString &why, bool permanent) { failSend(why, permanent); }};
}

SmtpClient::~SmtpClient()
{
    m_session.disconnect(this);
}

bool SmtpClient::Connected()
{
    return m_session.checkConnected();
}

void SmtpClient::Connect()
{
    if (m_session.isBusy() || !m_session.isClosed()) {
        qWarning("SmtpClient::Connect while a connection is open or busy");
        return;
    }
    m_loginRefused = false;
    m_next = Next::None;
    m_nextEnvelope = {};
    m_session.open();
}

void SmtpClient::Send(const SmtpEnvelope &envelope)
{
    if (m_session.isBusy()) {
        if (!acceptsNext()) {
            qWarning("SmtpClient::Send while busy");
            return;
        }
        m_next = Next::Waiting;
        m_nextWithdrawn = false;
        m_nextEnvelope = envelope;
        if (m_messageQueued)
            writeNextAhead();
        return;
    }
    m_next = Next::None;
    m_nextEnvelope = {};
    m_session.beginExchange();
    if (!m_session.isReady()) {
        m_session.noteFailure(QStringLiteral("not connected"), false);
        return finishSend(false);
    }
    startTransaction(envelope);
}

void SmtpClient::startTransaction(const SmtpEnvelope &envelope)
{
    m_loginRefused = false;
    m_messageQueued = false;
    m_transaction->start(envelope, loginPending());
    if (acceptsNext())
        emit roomForNext();
}

bool SmtpClient::acceptsNext() const
{
    return m_session.isExchanging() && m_transaction->isPipelined() && m_next == Next::None;
}

// Right behind the message in progress, before its answer: the server reads the commands
// once it has taken the message.
void SmtpClient::writeNextAhead()
{
    if (m_next != Next::Waiting || m_nextWithdrawn || !m_session.isExchanging())
        return;
    if (m_behind->writeAhead(m_nextEnvelope)) {
        m_next = Next::Written;
        m_nextEnvelope = {};
    }
}

// The send in progress has succeeded: the one behind it goes on, its replies next in line.
void SmtpClient::takeNext()
{
    const Next next = std::exchange(m_next, Next::None);
    if (next == Next::None)
        return;
    if (m_nextWithdrawn) {
        m_next = next; // written and given up: the close leaves without QUIT (Disconnect)
        return;
    }
    std::swap(m_transaction, m_behind);
    m_session.beginExchange();
    if (next == Next::Waiting)
        return startTransaction(std::exchange(m_nextEnvelope, {}));
    m_loginRefused = false;
    m_messageQueued = false;
    m_transaction->readGroupReplies();
    emit roomForNext();
}

SmtpClient::Withdrawal SmtpClient::withdrawNext()
{
    switch (m_next) {
    case Next::None:
        return Withdrawal::TooLate;
    case Next::Waiting:
        m_next = Next::None;
        m_nextEnvelope = {};
        return Withdrawal::Now;
    case Next::Written:
        // Its commands stay out until the connection closes, which Disconnect does without
        // QUIT.
        m_nextWithdrawn = true;
        return Withdrawal::AfterCurrent;
    }
    return Withdrawal::TooLate;
}

void SmtpClient::Disconnect()
{
    // The commands of a send written behind the message in progress may have opened a
    // message on the server: the connection leaves without QUIT, which would be read as
    // its text.
    // (It stays marked, for the caller to withdraw; the next Connect or Send forgets it.)
    if (m_next == Next::Written)
        m_session.setMessageOpen(true);
    if (m_session.isExchanging())
        failSend(QStringLiteral("disconnected while sending"));
    m_session.close();
}

bool SmtpClient::loginPending() const
{
    return settings().authentication != SmtpSettings::Authentication::None
           && !m_session.isAuthenticated();
}

// One command at a time the login comes after RSET, once per connection.
void SmtpClient::login()
{
    if (!loginPending())
        return m_transaction->continueAfterLogin();
    m_login.start(m_accessToken);
}

void SmtpClient::onExchangeBroken(const QString &why)
{
    // The whole message and its final "." went out: the server may have taken it, and
    // sending it again could deliver it twice.
    if (m_transaction->awaitingFinalReply() && !m_session.isWritingMessage())
        return failSend(QStringLiteral("interrupted after the message was handed to the server (")
                            + why + u')',
                        true);
    failSend(why);
}

void SmtpClient::failSend(const QString &why, bool permanent)
{
    m_session.noteFailure(why, permanent);
    qCDebug(lcSmtp).noquote() << "send failed:" << m_session.lastError();
    m_session.abandonExchange();
    QMetaObject::invokeMethod(this, [this] { emit sendFinished(false); }, Qt::QueuedConnection);
}

void SmtpClient::finishSend(bool ok)
{
    m_session.endExchange();
    QMetaObject::invokeMethod(this, [this, ok] { emit sendFinished(ok); }, Qt::QueuedConnection);
    if (ok)
        takeNext();
}

} // namespace pelicast
