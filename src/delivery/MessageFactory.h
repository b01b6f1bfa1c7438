#pragma once

#include "common/MessageText.h"
#include "common/Recipient.h"
#include "common/SmtpEnvelope.h"
#include "message/InlinePictures.h"

#include <QString>
#include <QStringList>

#include <memory>

namespace pelicast {

class OutgoingMessage;
struct MessageDraft;
struct ServerSettings;

// The run's message, made once from the draft and the sender's settings, and each
// recipient's copy of it: the one place where a message is composed, for the SMTP
// transport, the dry run's files, Send Test and both previews. It never touches a
// connection.
//
// Each transport of a run has one of its own (a copy shares with the others what the
// composer shares: the attachments' parts), prepared from the same draft and settings.
class MessageFactory
{
public:
    MessageFactory();
    ~MessageFactory();
    MessageFactory(const MessageFactory &) = delete;
    MessageFactory &operator=(const MessageFactory &) = delete;

    // take() and check(): the run's message, made ready and checked. Never changes the
    // draft or the settings.
    void prepare(const MessageDraft &draft, const ServerSettings &settings);
    // Copies the sender, format, charset, priority and attachments of one run; the subject
    // and the body lines are kept with their merge fields. Never fails: a transport checks
    // its own settings between this and check(), so that its errors come first.
    void take(const MessageDraft &draft, const ServerSettings &settings);
    // Throws pelicast::Error when the sender's e-mail is empty or not a mailbox or the
    // charset name is not one, then when the unsubscribe link is not a mailto: or https://
    // link or a local picture of an HTML body is refused (see InlinePictures::find).
    void check(const MessageDraft &draft, const ServerSettings &settings);

    // Makes the message the recipient's: its subject and its To. Returns the first part of
    // the stored address that is not a mailbox, as the reason the copy cannot be sent; empty
    // when every part is one.
    QString personalise(const Recipient &recipient);
    // The personalised copy with its envelope. Throws pelicast::Error when an attachment
    // cannot be read, an address cannot be sent safely, or an address needs SMTPUTF8 and the
    // server does not offer it (serverSmtpUtf8).
    SmtpEnvelope compose(bool serverSmtpUtf8);
    // The recipient's copy as a mail program saves it: headers and body, every line (the
    // last one too) ended by CR LF, not dot-stuffed; the server is taken to offer SMTPUTF8.
    // Throws as compose() does, and for an address that is not a mailbox.
    MessageText saved(const Recipient &recipient);

    // The pictures every copy carries (known after prepare).
    QList<InlinePicture> pictures() const;
    // The run's message as prepared, with the subject and To of the last personalised copy.
    const OutgoingMessage &message() const;

    // The subject and the body lines of the draft as the recipient's copy shows them, for a
    // preview that needs no prepared run.
    static QString subjectFor(const MessageDraft &draft, const Recipient &recipient);
    static QStringList bodyLinesFor(const MessageDraft &draft, const Recipient &recipient);

private:
    static void checkSender(const QString &email);
    void prepareExtras(const MessageDraft &draft, const ServerSettings &settings);

    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace pelicast
