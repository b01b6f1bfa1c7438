#pragma once

#include "message/InlinePictures.h"
#include "message/MailAddress.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

namespace pelicast {

class CharsetEncoder;

// The message component: what every recipient's copy is built from. The per-run fields
// are set once by PrepareMessage, Subject and Recipients by each send; the run's composer
// makes each copy's body from the draft's lines, so Body is read only by
// MimeComposer::compose, which sends the message as it stands.
class OutgoingMessage
{
public:
    OutgoingMessage();
    ~OutgoingMessage();
    OutgoingMessage(const OutgoingMessage &) = delete;
    OutgoingMessage &operator=(const OutgoingMessage &) = delete;

    // Per run.
    QString FromName;
    QString FromAddress;
    int Priority = 2;                               // 0 Highest ... 4 Lowest
    QString ContentType = QStringLiteral("text/plain");
    QStringList Attachments;                        // full paths; each looked at every send
    // An HTML body goes with a plain-text alternative made from it, and its local pictures
    // inside the message; the unsubscribe setting as typed (see UnsubscribeLink).
    bool TextAlternative = false;
    QList<InlinePicture> Pictures;
    QString UnsubscribeLink;
    void setCharSet(const QString &charset);        // empty: no charset declared
    QString CharSet() const;
    const CharsetEncoder &encoder() const { return *m_encoder; }

    // Per recipient.
    QStringList Body;
    QString Subject;
    QList<Mailbox> Recipients;

private:
    std::unique_ptr<CharsetEncoder> m_encoder;
};

} // namespace pelicast
