#pragma once

#include "common/SmtpEnvelope.h"
#include "smtp/SmtpReply.h"

#include <QString>

#include <chrono>
#include <functional>

namespace pelicast {

class SmtpSession;

// One mail transaction on the session's ready connection: RSET, MAIL, an RCPT for every
// recipient, DATA and the message. Where the server offers PIPELINING and no login has to
// come between them, RSET, MAIL, every RCPT and DATA go out as one group instead, and their
// replies are read in order (SmtpTransactionGroup.cpp).
//
// One command at a time, the login has its place after RSET: the transaction asks for it
// (the `login` step) and goes on with continueAfterLogin(). It ends in one of its outcomes:
// delivered, or failed with the first reason.
class SmtpTransaction
{
public:
    struct Steps
    {
        std::function<void()> login;
        // Asked with the message's Message-ID just before it goes out, once the server has
        // said 354; false holds it back.
        std::function<bool(const QByteArray &messageId)> mayHandOver;
        std::function<void()> delivered;
        std::function<void(const QString &why, bool permanent)> failed;
    };

    SmtpTransaction(SmtpSession &session, Steps steps);

    // A login that has still to run keeps the transaction to one command at a time.
    void start(const SmtpEnvelope &envelope, bool loginPending);
    void continueAfterLogin();
    // The transaction goes as one pipelined group.
    bool isPipelined() const { return m_pipelined; }

    // Behind another transaction's message (RFC 2920 section 3.1): the group is written
    // right after that message's final ".", and its replies are read once that message has
    // its own (readGroupReplies). False, with nothing written, when the transaction cannot go as a
    // group or the server would refuse its size: it then waits to be started.
    bool writeAhead(const SmtpEnvelope &envelope);
    void readGroupReplies();
    // The whole message and its final "." went to the server, whose answer has not come: it
    // may have taken the message.
    bool awaitingFinalReply() const { return m_awaitingFinalReply; }

private:
    using Handler = void (SmtpTransaction::*)(const SmtpReply &);

    void onRset(const SmtpReply &reply);
    void onMailFrom(const SmtpReply &reply);
    void onRcptTo(const SmtpReply &reply);
    void onData(const SmtpReply &reply);
    void onDataEnd(const SmtpReply &reply);
    void sendNextRecipient();
    QByteArray mailFromLine() const;
    qint64 messageSize() const;
    bool tooLargeForServer();
    void refusedAt(const QString &step, const SmtpReply &reply);
    void command(const QByteArray &line, Handler handler, std::chrono::milliseconds timeout);
    void expect(Handler handler, std::chrono::milliseconds timeout);

    // The pipelined group.
    bool mayPipeline(bool loginPending) const;
    void reset(const SmtpEnvelope &envelope);
    void writeGroup();
    void onGroupRset(const SmtpReply &reply);
    void onGroupMail(const SmtpReply &reply);
    void onGroupRcpt(const SmtpReply &reply);
    void onGroupData(const SmtpReply &reply);
    void expectNextGroupReply();
    void noteGroupRefusal(bool accepted, const QString &step, const SmtpReply &reply);

    SmtpSession &m_session;
    Steps m_steps;
    SmtpEnvelope m_envelope;
    qsizetype m_nextRecipient = 0;
    bool m_awaitingFinalReply = false;
    bool m_pipelined = false;
    QString m_groupRefusal; // the first refusal inside a pipelined group
};

} // namespace pelicast
