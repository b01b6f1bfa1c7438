#pragma once

#include "common/Recipient.h"
#include "message/InlinePictures.h"
#include "smtp/SendResult.h"

#include <QObject>
#include <QString>

#include <functional>

namespace pelicast {

struct MessageDraft;
struct ServerSettings;

// Where the send run hands its messages: "deliver this message to this address, and tell
// me later how it went". The SMTP conversation (SmtpTransport) is one transport, the dry run's
// folder of .eml files (FileTransport) another.
//
// The run prepares the transport once (PrepareMessage), then hands over one recipient at a
// time (SendToRecipient) and waits for its Delivery. A transport that can carry several messages at once says so with
// capacity(); the run never has more than that many in flight.
class MessageTransport : public QObject
{
    Q_OBJECT
public:
    using DeliveryCallback = std::function<void(const Delivery &)>;

    using QObject::QObject;
    ~MessageTransport() override = default;

    // Takes what the run needs of the draft and the settings (both are copied). Throws
    // pelicast::Error when the run cannot start.
    virtual void PrepareMessage(const MessageDraft &draft, const ServerSettings &settings) = 0;

    // Hands over the message for one recipient (the stored text of a list entry and the
    // other fields of its record). `done` is called exactly once, from the event loop and
    // never inside this call. Throws
    // pelicast::Error when the transport itself cannot go on (a file that cannot be
    // written): the run then ends with that error and the address stays in All.
    virtual void SendToRecipient(const Recipient &recipient, DeliveryCallback done) = 0;

    // How many messages may be in flight now (known after PrepareMessage). It may grow
    // while messages are in flight (roomForMore()), and shrink back as they end.
    virtual int capacity() const { return 1; }

    // Gives back every message that waits behind another one on its connection, nothing of
    // it sent: each gets its Delivery, SendResult::Withdrawn, from the event loop. The
    // messages in progress go on.
    virtual void withdrawQueued() {}

    // A connection the run may close between messages (at the end of a run).
    virtual bool hasOpenConnection() = 0;
    virtual void closeConnection() = 0;

    // Ends the message in flight to the address now, without waiting for the server (a
    // stop's grace has run out): its Delivery still comes, from the event loop. False, and
    // nothing done, when no message to it is waiting on the other side.
    virtual bool abortSend(const QString &address)
    {
        Q_UNUSED(address);
        return false;
    }

    // Asked with the address and the message's Message-ID just before a message is handed
    // over for good (for SMTP: the text and its final "." about to be written). A false
    // answer fails that message before any of it goes out. None by default.
    using HandOverCheck = std::function<bool(const QString &address, const QByteArray &messageId)>;
    virtual void setHandOverCheck(HandOverCheck check) { Q_UNUSED(check); }

    // True while a closed connection is still taking its leave of the server (its QUIT on
    // the way out); closed() follows when it is gone.
    virtual bool isClosing() const { return false; }

    // The pictures every message carries (known after prepare), for the run to list.
    virtual QList<InlinePicture> pictures() const { return {}; }

Q_SIGNALS:
    void closed();
    // capacity() has grown: one more message may be handed over.
    void roomForMore();
};

} // namespace pelicast
