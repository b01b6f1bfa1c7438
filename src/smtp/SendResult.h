#pragma once

#include <QString>

namespace pelicast {

// The outcome of sending to one recipient.
enum class SendResult {
    NotConnected, // nothing was sent and the transport can go no further for now (no
                  // connection could be opened, or the server refused the login); the
                  // address stays in All and the run ends
    Sent,         // the server accepted the message
    Failed,       // the send was attempted and did not complete, and the connection is
                  // closed; or the stored text has a part that is not a mailbox
    Withdrawn,    // given back unsent: it waited behind another message on its connection,
                  // and that one failed or the run stopped; the address stays in All, to be
                  // handed over again
};

// Why a send did not succeed: the server's reply when one decided it, else our own reason.
struct FailureReason
{
    int replyCode = 0;      // the server's reply code; 0 when the reason is our own
    QString text;           // the reply's first line after its code, or our own text
    bool permanent = false; // a 5xx reply, or a fault that no retry can mend

    bool isEmpty() const { return replyCode == 0 && text.isEmpty(); }
    // "550 5.1.1 No such user", or the text alone when it is our own.
    QString toString() const
    {
        return replyCode ? QString::number(replyCode) + u' ' + text : text;
    }
};

// What a transport reports for one message handed to it.
struct Delivery
{
    QString address;
    SendResult result = SendResult::Failed;
    FailureReason reason; // empty when the message was sent
};

} // namespace pelicast
