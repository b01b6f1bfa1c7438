/*
 * Builds the outgoing messages of a run from a draft and the server settings. prepare() copies the
 * draft into one OutgoingMessage and the composer, then checks the sender, the charset, the
 * unsubscribe link and the pictures. Each copy is made by personalise() followed by compose(),
 * which share the recipient kept in Private, or by saved(), which does both for a file. subjectFor
 * and bodyLinesFor merge a draft for one recipient without a prepared factory.
 */
#include "delivery/MessageFactory.h"

#include "common/Error.h"
#include "common/TextLines.h"
#include "delivery/ServerSettings.h"
#include "draft/CharsetTable.h"
#include "draft/MessageDraft.h"
#include "message/MergeTemplate.h"
#include "message/MimeComposer.h"
#include "message/OutgoingMessage.h"
#include "message/UnsubscribeLink.h"

namespace pelicast {

struct MessageFactory::Private
{
    OutgoingMessage message;
    MimeComposer composer;
    MergeTemplate subject;
    Recipient recipient; // of the copy personalised last
};

MessageFactory::MessageFactory() : d(std::make_unique<Private>()) {}

MessageFactory::~MessageFactory() = default;

void MessageFactory::prepare(const MessageDraft &draft, const ServerSettings &settings)
{
    // Taken before it is checked, so every copied field has taken effect when check() throws.
    take(draft, settings);
    check(draft, settings);
}

void MessageFactory::take(const MessageDraft &draft, const ServerSettings &settings)
{
    OutgoingMessage &m = d->message;
    m.FromName = settings.Name;
    m.FromAddress = settings.Email;
    m.Priority = draft.Priority;
    // The built-in charset list gives the name by index; otherwise the typed name is used as it
    // stands and is only validated in check().
    m.setCharSet(draft.EncodingInternal ? CharsetName(draft.EncodingComboIndex)
                                        : draft.EncodingEditBox);
    m.ContentType = draft.HTML ? QStringLiteral("text/html") : QStringLiteral("text/plain");
    m.Attachments = draft.Attachments;
    d->subject = MergeTemplate(draft.Subject, MergeTemplate::messageFields());
    d->composer.prepare(m, draft.Body);
}

void MessageFactory::check(const MessageDraft &draft, const ServerSettings &settings)
{
    const OutgoingMessage &m = d->message;
    checkSender(settings.Email);
    if (!isCharsetName(m.CharSet()))
        throw Error(QStringLiteral("The charset name on the Message page is not valid: \"%1\"")
                        .arg(escapeControls(m.CharSet())));
    prepareExtras(draft, settings);
}

// What providers and readers expect of a bulk message today; all of it off by default.
void MessageFactory::prepareExtras(const MessageDraft &draft, const ServerSettings &settings)
{
    OutgoingMessage &m = d->message;
    // A text alternative comes only with an HTML body; a plain body ignores the draft's choice.
    m.TextAlternative = draft.HTML && draft.TextAlternative;
    // Cleared first, so a preparation that throws below leaves no pictures or link from an earlier
    // run.
    m.Pictures.clear();
    m.UnsubscribeLink.clear();
    // The result is unused; the call stands before the assignment, so a link it rejects by
    // throwing is never stored.
    UnsubscribeLink::links(settings.UnsubscribeLink);
    m.UnsubscribeLink = settings.UnsubscribeLink;
    if (draft.HTML) {
        const QByteArray sender = MailAddress::toWire(settings.Email).bytes;
        // The part of the sender's wire address after its last '@' is passed on; with no '@',
        // lastIndexOf gives -1 and mid(0) passes the whole address.
        m.Pictures = InlinePictures::find(draft.Body.join(u'\n'), draft.BodyFolder,
                                          sender.mid(sender.lastIndexOf('@') + 1));
    }
}

// Without a real sender the messages would go out with the null path of a bounce.
void MessageFactory::checkSender(const QString &email)
{
    if (email.isEmpty())
        throw Error(QStringLiteral("The sender's E-mail on the Settings page is empty"));
    try {
        // Only whether the conversion succeeds matters; the wire form is dropped.
        MailAddress::toWire(email);
    } catch (const Error &) {
        throw Error(QStringLiteral("The sender's E-mail on the Settings page is not an e-mail "
                                   "address: \"%1\"").arg(escapeControls(email)));
    }
}

QString MessageFactory::personalise(const Recipient &recipient)
{
    d->recipient = recipient;
    d->message.Subject = d->subject.text(recipient);
    // The stored text may name several mailboxes. The error text of the first refused one is
    // returned, with Subject and Recipients already set; an empty text means all passed.
    d->message.Recipients = MailAddress::parseList(recipient.address);
    for (const Mailbox &box : d->message.Recipients) {
        try {
            MailAddress::toWire(box.address);
        } catch (const Error &e) {
            return e.text();
        }
    }
    return {};
}

SmtpEnvelope MessageFactory::compose(bool serverSmtpUtf8)
{
    // Uses the recipient from the last personalise(), so personalise must come first for each
    // copy.
    return d->composer.composeCopy(d->recipient, serverSmtpUtf8);
}

MessageText MessageFactory::saved(const Recipient &recipient)
{
    personalise(recipient);
    // Composed as for a server that accepts SMTPUTF8.
    MessageText message = compose(true).message;
    // Its last line ends in CR LF, as on the wire (SmtpDataWriter) and in a saved message.
    if (!message.endsWith("\r\n"))
        message.append("\r\n");
    return message;
}

QList<InlinePicture> MessageFactory::pictures() const
{
    return d->message.Pictures;
}

const OutgoingMessage &MessageFactory::message() const
{
    return d->message;
}

QString MessageFactory::subjectFor(const MessageDraft &draft, const Recipient &recipient)
{
    // Uses no state of the factory: a template is built from the draft on each call, so no
    // prepare() is needed.
    return MergeTemplate(draft.Subject, MergeTemplate::messageFields()).text(recipient);
}

QStringList MessageFactory::bodyLinesFor(const MessageDraft &draft, const Recipient &recipient)
{
    QStringList lines;
    lines.reserve(draft.Body.size());
    for (const QString &line : draft.Body)
        lines << MergeTemplate(line, MergeTemplate::messageFields()).text(recipient);
    return lines;
}

} // namespace pelicast
