#include "message/MimeComposer.h"

#include "common/Error.h"
#include "draft/CharsetTable.h"
#include "message/AttachmentParts.h"
#include "message/BodyPieces.h"
#include "message/MergeTemplate.h"
#include "message/CharsetEncoder.h"
#include "message/HtmlText.h"
#include "message/InlinePictures.h"
#include "message/LocalClock.h"
#include "message/MimeEncoding.h"
#include "message/MimeHeaders.h"
#include "message/MultipartEntity.h"
#include "message/OutgoingMessage.h"
#include "message/UnsubscribeLink.h"

#include <QRandomGenerator>

namespace pelicast {

namespace {

std::optional<QByteArray> toUtf8(QStringView text)
{
    return text.toUtf8();
}

bool isAscii(QStringView text)
{
    for (QChar c : text) {
        if (c.unicode() >= 0x80)
            return false;
    }
    return true;
}

bool isToken(const QString &text)
{
    if (text.isEmpty())
        return false;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u <= 0x20 || u >= 0x7f || QStringView(u"()<>@,;:\\\"/[]?=").contains(c))
            return false;
    }
    return true;
}

// The text of one recipient's copy, in the charset it goes out in.
struct EncodedText
{
    QByteArray label;        // the charset parameter; empty for none
    QByteArray wordCharset;  // the charset of the subject's encoded words
    MimeHeaders::Encoder wordEncoder;
    QByteArray body;
    QByteArray alternative; // the plain-text alternative of an HTML body, when there is one
};

// Whether the subject goes in the charset the body is declared in: when nothing is declared
// it must be ASCII, when ICU knows the charset it must hold it.
bool subjectFits(const OutgoingMessage &message, const QString &subject)
{
    const CharsetEncoder &encoder = message.encoder();
    if (message.CharSet().isEmpty())
        return isAscii(subject);
    return !encoder.isKnown() || encoder.encode(MimeHeaders::singleLine(subject)).has_value();
}

// One charset for the subject, the body and its plain-text alternative.
EncodedText encodeText(const OutgoingMessage &message, bool subjectFits, const QString &body,
                       const QString &alternative)
{
    const CharsetEncoder &encoder = message.encoder();
    const QString declared = message.CharSet();
    EncodedText out{QByteArray(), "UTF-8", toUtf8, QByteArray(), QByteArray()};
    if (declared.isEmpty()) {
        // Nothing declared means US-ASCII to the reader.
        if (subjectFits && isAscii(body) && isAscii(alternative)) {
            out.body = body.toLatin1();
            out.alternative = alternative.toLatin1();
            return out;
        }
    } else if (!encoder.isKnown()) {
        out.label = declared.toUtf8();
    } else if (subjectFits) {
        std::optional<QByteArray> bytes = encoder.encode(body);
        std::optional<QByteArray> plain = alternative.isEmpty() ? QByteArray()
                                                                : encoder.encode(alternative);
        if (bytes && plain) {
            out.label = declared.toUtf8();
            out.body = std::move(*bytes);
            out.alternative = std::move(*plain);
            if (isToken(declared)) {
                out.wordCharset = out.label;
                out.wordEncoder = [&encoder](QStringView t) { return encoder.encode(t); };
            }
            return out;
        }
    }
    if (out.label.isEmpty())
        out.label = "UTF-8";
    out.body = body.toUtf8();
    out.alternative = alternative.toUtf8();
    return out;
}

// The text of a copy whose body goes out as UTF-8 bytes, from the body's pieces, chosen as
// encodeText chooses; nothing where the declared charset needs the whole text converted.
std::optional<EncodedText> utf8Text(const OutgoingMessage &message, bool subjectFits,
                                    const BodyPieces &pieces, const QStringList &values)
{
    const CharsetEncoder &encoder = message.encoder();
    const QString declared = message.CharSet();
    EncodedText out{QByteArray(), "UTF-8", toUtf8, QByteArray(), QByteArray()};
    if (declared.isEmpty()) {
        if (!subjectFits || !pieces.isAscii(values))
            out.label = "UTF-8";
    } else if (!encoder.isKnown()) {
        out.label = declared.toUtf8();
    } else if (!encoder.isUtf8()) {
        return std::nullopt;
    } else if (subjectFits) {
        out.label = declared.toUtf8();
        if (isToken(declared)) {
            out.wordCharset = out.label;
            out.wordEncoder = [&encoder](QStringView t) { return encoder.encode(t); };
        }
    } else {
        out.label = "UTF-8";
    }
    out.body = pieces.utf8(values);
    return out;
}

// The sender's domain names the message, as RFC 5322 asks: the sender is always a mailbox.
// The number only has to be unique, not unguessable: the program's generator (seeded from
// the system's) gives it without a trip to the system's source for every copy.
QByteArray messageId(const QByteArray &senderWire, const QDateTime &now)
{
    const QByteArray domain = senderWire.mid(senderWire.lastIndexOf('@') + 1);
    const quint64 random = QRandomGenerator::global()->generate64();
    return '<' + QByteArray::number(now.toMSecsSinceEpoch(), 36) + '.'
           + QByteArray::number(random, 36) + "@" + domain + '>';
}

QByteArray textPartHeaders(const QByteArray &contentType, const EncodedText &text,
                           bool sevenBit)
{
    QList<QByteArray> type{contentType};
    if (!text.label.isEmpty()) {
        type.last() += ';';
        type << "charset=" + MimeHeaders::parameterValue(text.label);
    }
    return MimeHeaders::field("Content-Type", type)
           + MimeHeaders::field("Content-Transfer-Encoding",
                                {sevenBit ? "7bit" : "quoted-printable"});
}

// An HTML body with its pictures or its plain-text alternative: a multipart text entity.
bool isRich(const OutgoingMessage &message)
{
    return message.ContentType == u"text/html"
           && (message.TextAlternative || !message.Pictures.isEmpty());
}

// The HTML part with its pictures ("multipart/related") and its plain-text alternative
// ("multipart/alternative", the plain text first as RFC 2046 asks).
QByteArray richTextEntity(const OutgoingMessage &message, const EncodedText &text,
                          const QByteArray &htmlPart, const QList<QByteArray> &pictureParts)
{
    QByteArray entity = htmlPart;
    if (!pictureParts.isEmpty())
        entity = MultipartEntity::build("related", QList<QByteArray>{entity} + pictureParts,
                                        "type=\"text/html\"");
    if (message.TextAlternative) {
        const bool sevenBit = MimeEncoding::isSevenBit(text.alternative);
        const QByteArray plain = textPartHeaders("text/plain", text, sevenBit) + "\r\n"
                                 + (sevenBit ? text.alternative
                                             : MimeEncoding::quotedPrintable(text.alternative));
        entity = MultipartEntity::build("alternative", {plain, entity});
    }
    return entity;
}

} // namespace


// What every copy of a run shares, made once.
struct MimeComposer::Private
{
    const OutgoingMessage *message = nullptr;
    MergeTemplate body;
    AttachmentParts attachments;
    std::optional<QList<QByteArray>> pictureParts; // read at the first copy that needs them

    // The sender, its From field and the fields every copy has, for the sender they were
    // made from.
    std::optional<QString> senderAddress;
    WireAddress sender;
    QByteArray fromField;
    QByteArray commonFields;

    // The text part of the last copy, kept while the next copy's body and charset are the
    // same: a body without macros is encoded once per run.
    struct Text
    {
        QString body;
        std::optional<QStringList> values; // made from the body's pieces for these values
        bool subjectFits = false;
        EncodedText encoded; // its charset; the bytes are in the entity
        QByteArray entity;
        bool sevenBit = false;
    };
    std::optional<Text> text;
    // The text part's header fields and the Date field, while they stay the same (the date
    // for a second).
    std::optional<std::pair<QByteArray, bool>> textFieldsKey;
    QByteArray textFields;
    std::optional<std::pair<qint64, int>> dateKey;
    QByteArray dateField;

    const WireAddress &senderOf(const OutgoingMessage &m);
    const QByteArray &dateOf(const QDateTime &now);
    const QByteArray &textFieldsOf(const OutgoingMessage &m, const EncodedText &t, bool sevenBit);
    const QList<QByteArray> &pictures(const OutgoingMessage &m);
    BodyPieces pieces;
    const Text &textFor(const OutgoingMessage &m, const QStringList &values, bool fits);
    const Text &textOf(const OutgoingMessage &m, const QString &body, bool fits);
    const Text &keep(const OutgoingMessage &m, Text t);
};

const WireAddress &MimeComposer::Private::senderOf(const OutgoingMessage &m)
{
    if (senderAddress != m.FromAddress) {
        senderAddress.reset();
        sender = MailAddress::toWire(m.FromAddress);
        fromField = MimeHeaders::field("From", MimeHeaders::mailbox(m.FromName, sender.bytes,
                                                                    MimeHeaders::firstRoom("From")));
        commonFields = "MIME-Version: 1.0\r\n" + MimeHeaders::field("X-Mailer", {MailAgent})
                       + "X-Priority: " + QByteArray::number(qBound(1, m.Priority + 1, 5))
                       + "\r\n";
        senderAddress = m.FromAddress;
    }
    return sender;
}

const QByteArray &MimeComposer::Private::dateOf(const QDateTime &now)
{
    const std::pair<qint64, int> key{now.toSecsSinceEpoch(), now.offsetFromUtc()};
    if (dateKey != key) {
        dateField = MimeHeaders::field("Date", {MimeHeaders::date(now)});
        dateKey = key;
    }
    return dateField;
}

const QByteArray &MimeComposer::Private::textFieldsOf(const OutgoingMessage &m,
                                                      const EncodedText &t, bool sevenBit)
{
    const std::pair<QByteArray, bool> key{t.label, sevenBit};
    if (textFieldsKey != key) {
        textFields = textPartHeaders(m.ContentType.toLatin1(), t, sevenBit);
        textFieldsKey = key;
    }
    return textFields;
}

const QList<QByteArray> &MimeComposer::Private::pictures(const OutgoingMessage &m)
{
    if (!pictureParts) {
        QList<QByteArray> parts;
        for (const InlinePicture &picture : m.Pictures)
            parts << InlinePictures::part(picture);
        pictureParts = std::move(parts);
    }
    return *pictureParts;
}

const MimeComposer::Private::Text &MimeComposer::Private::textFor(const OutgoingMessage &m,
                                                                  const QStringList &values,
                                                                  bool fits)
{
    if (!isRich(m) && pieces.serves(values)) {
        if (text && text->values == values && text->subjectFits == fits)
            return *text;
        if (std::optional<EncodedText> encoded = utf8Text(m, fits, pieces, values))
            return keep(m, Text{QString(), values, fits, std::move(*encoded), {}, false});
    }
    return textOf(m, body.text(values), fits);
}

const MimeComposer::Private::Text &MimeComposer::Private::textOf(const OutgoingMessage &m,
                                                                 const QString &personal,
                                                                 bool fits)
{
    if (text && !text->values && text->subjectFits == fits && text->body == personal)
        return *text;
    text.reset();
    QString body = personal;
    QString alternative;
    if (isRich(m) && m.TextAlternative)
        alternative = HtmlText::toPlainText(body);
    if (isRich(m))
        body = InlinePictures::rewrite(body, m.Pictures);
    return keep(m, Text{personal, std::nullopt, fits, encodeText(m, fits, body, alternative),
                        {}, false});
}

// The text part made of the encoded text, kept for the next copy.
const MimeComposer::Private::Text &MimeComposer::Private::keep(const OutgoingMessage &m, Text t)
{
    text.reset();
    t.sevenBit = MimeEncoding::isSevenBit(t.encoded.body);
    const QByteArray &fields = textFieldsOf(m, t.encoded, t.sevenBit);
    const QByteArray content = t.sevenBit ? t.encoded.body
                                          : MimeEncoding::quotedPrintable(t.encoded.body);
    t.entity.reserve(fields.size() + 2 + content.size());
    t.entity.append(fields).append("\r\n").append(content);
    if (isRich(m))
        t.entity = richTextEntity(m, t.encoded, t.entity, pictures(m));
    t.encoded.body.clear();
    t.encoded.alternative.clear();
    return text.emplace(std::move(t));
}

MimeComposer::MimeComposer() : d(std::make_unique<Private>()) {}

MimeComposer::~MimeComposer() = default;

void MimeComposer::prepare(const OutgoingMessage &message, const QStringList &body)
{
    d->message = &message;
    d->body = MergeTemplate::ofLines(body, MergeTemplate::messageFields());
    d->pieces = BodyPieces(d->body);
    d->attachments.setFiles(message.Attachments);
    d->pictureParts.reset();
    d->senderAddress.reset();
    d->text.reset();
    d->textFieldsKey.reset();
}

QDateTime MimeComposer::currentTime()
{
    thread_local LocalClock clock;
    return clock.now();
}

SmtpEnvelope MimeComposer::compose(const OutgoingMessage &message, bool serverSmtpUtf8,
                                   const QDateTime &now)
{
    MimeComposer composer;
    composer.d->message = &message;
    composer.d->body = MergeTemplate::ofLines(message.Body, {});
    composer.d->attachments.setFiles(message.Attachments);
    const Recipient recipient(message.Recipients.isEmpty() ? QString()
                                                           : message.Recipients.first().address);
    return composer.composeCopy(recipient, serverSmtpUtf8, now);
}

SmtpEnvelope MimeComposer::composeCopy(const Recipient &recipient, bool serverSmtpUtf8,
                                       const QDateTime &now)
{
    const OutgoingMessage &message = *d->message;
    if (!isCharsetName(message.CharSet()))
        throw Error(QStringLiteral("not a charset name: ") + message.CharSet());
    SmtpEnvelope envelope;
    const WireAddress &sender = d->senderOf(message);
    envelope.sender = sender.bytes;
    envelope.smtpUtf8 = sender.needsSmtpUtf8;
    QList<QByteArray> to;
    for (const Mailbox &box : message.Recipients) {
        const WireAddress wire = MailAddress::toWire(box.address);
        envelope.recipients << wire.bytes;
        envelope.smtpUtf8 = envelope.smtpUtf8 || wire.needsSmtpUtf8;
        if (!to.isEmpty())
            to.last() += ',';
        to << MimeHeaders::mailbox(box.name, wire.bytes,
                                   to.isEmpty() ? MimeHeaders::firstRoom("To")
                                                : MimeHeaders::MaxEncodedWord);
    }
    if (envelope.smtpUtf8 && !serverSmtpUtf8)
        throw Error(QStringLiteral("a mailbox is not ASCII and the server lacks SMTPUTF8"));

    const Private::Text &text = d->textFor(message, d->body.values(recipient),
                                           subjectFits(message, message.Subject));
    QByteArray out;
    out.reserve(2048);
    out += d->dateOf(now);
    out += d->fromField;
    if (!to.isEmpty())
        out += MimeHeaders::field("To", to);
    out += MimeHeaders::field("Subject", MimeHeaders::unstructured(message.Subject,
                                                                  text.encoded.wordCharset,
                                                                  text.encoded.wordEncoder,
                                                                  MimeHeaders::firstRoom("Subject")));
    envelope.messageId = messageId(sender.bytes, now);
    out += MimeHeaders::field("Message-ID", {envelope.messageId});
    out += d->commonFields;
    if (!message.UnsubscribeLink.isEmpty() && !message.Recipients.isEmpty())
        out += UnsubscribeLink::headerFields(message.UnsubscribeLink, recipient);

    if (message.Attachments.isEmpty()) {
        // The text part is shared with the next copies while it serves them, not copied.
        envelope.message.append(std::move(out));
        envelope.message.append(text.entity);
        return envelope;
    }
    const QList<QByteArray> parts = d->attachments.parts();

    // Quoted-printable and base64 can never hold "=_", so only 7bit text can hold the
    // boundary by chance.
    const bool rich = isRich(message);
    QByteArray boundary = MultipartEntity::newBoundary();
    while ((text.sevenBit || rich) && text.entity.contains(boundary))
        boundary = MultipartEntity::newBoundary();
    const QByteArray delimiter = "\r\n--" + boundary + "\r\n";

    out += MimeHeaders::field("Content-Type", {"multipart/mixed;", "boundary=\"" + boundary + '"'});
    out += "\r\nThis is a multi-part message in MIME format.\r\n";
    out.append(delimiter).append(text.entity);
    // Each attachment's part is the run's own, shared by every copy, never copied in here.
    for (const QByteArray &part : parts) {
        out.append(delimiter);
        envelope.message.append(std::exchange(out, {}));
        envelope.message.append(part);
    }
    out.append("\r\n--").append(boundary).append("--\r\n");
    envelope.message.append(std::move(out));
    return envelope;
}

} // namespace pelicast
