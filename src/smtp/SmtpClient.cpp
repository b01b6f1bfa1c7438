#include "smtp/SmtpClient.h"

#include "common/LogCategories.h"

namespace pelicast {

SmtpClient::SmtpClient(QObject *parent)
    : QObject(parent),
      m_login(m_session,
              {[this] { m_transaction.continueAfterLogin(); },
               [this](const QString &why, bool permanent) { failSend(why, permanent); },
               [this](const QString &why, bool permanent) {
                   m_loginRefused = true;
                   failSend(why, permanent);
               }}),
      m_transaction(m_session,
                    {[this] { login(); },
                     [this] { return !beforeHandOver || beforeHandOver(); },
                     [this] { finishSend(true); },
                     [this](const QString &why, bool permanent) { failSend(why, permanent); }})
{
    connect(&m_session, &SmtpSession::connectionStood, this, &SmtpClient::OnConnected);
    connect(&m_session, &SmtpSession::connectionEnded, this, &SmtpClient::OnDisconnected);
    connect(&m_session, &SmtpSession::connectFinished, this, &SmtpClient::connectFinished);
    connect(&m_session, &SmtpSession::closed, this, &SmtpClient::closed);
    connect(&m_session, &SmtpSession::exchangeBroken, this, &SmtpClient::onExchangeBroken);
    connect(&m_session, &SmtpSession::exchangeAnswered, this, &SmtpClient::sendAnswered);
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
    m_session.open();
}

void SmtpClient::Send(const SmtpEnvelope &envelope)
{
    if (m_session.isBusy()) {
        qWarning("SmtpClient::Send while busy");
        return;
    }
    m_loginRefused = false;
    m_session.beginExchange();
    if (!m_session.isReady()) {
        m_session.noteFailure(QStringLiteral("not connected"), false);
        return finishSend(false);
    }
    m_transaction.start(envelope, loginPending());
}

void SmtpClient::Disconnect()
{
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
        return m_transaction.continueAfterLogin();
    m_login.start(m_accessToken);
}

void SmtpClient::onExchangeBroken(const QString &why)
{
    // The whole message and its final "." went out: the server may have taken it, and
    // sending it again could deliver it twice.
    if (m_transaction.awaitingFinalReply() && !m_session.isWritingMessage())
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
}

} // namespace pelicast
