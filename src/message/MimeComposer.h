#pragma once

#include "common/Recipient.h"
#include "common/SmtpEnvelope.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <memory>

namespace pelicast {

class OutgoingMessage;

// Builds each recipient's copy of the message as it travels: headers, the text part and the
// attachments, with its envelope.
//
// A send run prepares it once: what every copy shares (the sender's header, the body cut
// at its macros, a body that is the same for everyone in its final encoding, the encoded
// parts of the attachments and pictures) is made then or at the first copy, and each copy
// adds only its own To, Subject, Date, Message-ID, unsubscribe link and name. An attachment's
// part is held once and shared by every copy (and by every composer of the program that
// attaches the same file), never joined into one block per copy.
//
// Layout: without attachments the message is the text part itself; with them it is
// "multipart/mixed" with the text part first and one base64 "application/octet-stream"
// part per file. The text goes in the declared charset when that charset holds the whole
// personalised subject and body, in UTF-8 (and declared so) otherwise, and in UTF-8
// under the typed name when ICU does not know the name; "7bit" when the bytes allow it,
// quoted-printable otherwise.
class MimeComposer
{
public:
    MimeComposer();
    ~MimeComposer();
    MimeComposer(const MimeComposer &) = delete;
    MimeComposer &operator=(const MimeComposer &) = delete;

    // The run's message: the sender, format, charset, priority, attachments and pictures of
    // `message` (read where they are: the message must outlive the composer and keep them
    // until the next prepare), and the body lines with their merge fields. Reads no file
    // and never fails: what cannot be sent fails each copy.
    void prepare(const OutgoingMessage &message, const QStringList &body);

    // The copy with the message's Subject and Recipients as they stand, and the body and the
    // unsubscribe link for the recipient (whose stored address the Recipients were parsed
    // from). Throws pelicast::Error when an attachment cannot be
    // read (the pictures were read when the run was prepared), an address cannot be sent
    // safely, or an address needs SMTPUTF8 and the server does not offer it.
    SmtpEnvelope composeCopy(const Recipient &recipient, bool serverSmtpUtf8,
                             const QDateTime &now = currentTime());

    // The message as it stands, its Subject, Body and Recipients taken as they are.
    static SmtpEnvelope compose(const OutgoingMessage &message, bool serverSmtpUtf8,
                                const QDateTime &now = currentTime());

    // The time now, at the local offset from UTC (see LocalClock).
    static QDateTime currentTime();

    static constexpr const char *MailAgent = "Pelicast 3.0";

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace pelicast
