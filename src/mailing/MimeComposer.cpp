/*
 * Turns an OutgoingMessage into an SmtpEnvelope: the envelope addresses plus the complete message
 * bytes for one recipient's copy. compose converts the addresses and joins the body. encodeText
 * then picks one charset for the subject, the body and the plain-text alternative, so all three
 * agree. richTextEntity wraps an HTML body with its pictures and alternative. compose writes the
 * header fields and, when there are attachments, a multipart/mixed body made of the text entity
 * and one attachmentPart per file.
 */
#include "mailing/MimeComposer.h"

#include "common/Error.h"
#include "mailing/CharsetEncoder.h"
#include "mailing/LocalClock.h"
#include "draft/CharsetTable.h"
#include "mailing/HtmlText.h"
#include "mailing/InlinePictures.h"
#include "mailing/MimeEncoding.h"
#include "mailing/MimeHeaders.h"
#include "mailing/MultipartEntity.h"
#include "mailing/OutgoingMessage.h"
#include "mailing/UnsubscribeLink.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

namespace pelicast {

namespace {

// Matches MimeHeaders::Encoder so it can be the default word encoder; UTF-8 holds any text, so the
// result always has a value.
std::optional<QByteArray> toUtf8(QStringView text)
{
    return text.toUtf8();
}

// True when every UTF-16 unit is below 0x80; an empty text counts as ASCII.
bool isAscii(QStringView text)
{
    for (QChar c : text) {
        if (c.unicode() >= 0x80)
            return false;
    }
    return true;
}

// A MIME token: non-empty printable ASCII with no space and none of the listed specials; only such
// a charset name is put inside the subject's encoded words.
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

// The body's lines joined with CR LF; a line break inside a line becomes CR LF too, so that
// no bare CR or LF ever reaches the wire.
QString joinedBody(const QStringList &lines)
{
    // Reserves room for every line plus its CR LF, so lines without breaks are appended without
    // reallocating.
    qsizetype size = 0;
    for (const QString &line : lines)
        size += line.size() + 2;
    QString text;
    text.reserve(size);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (i > 0)
            text += QLatin1String("\r\n");
        const QString &line = lines.at(i);
        if (!line.contains(u'\r') && !line.contains(u'\n')) {
            text += line;
            continue;
        }
        // CR LF first becomes LF, then any lone CR becomes LF, and only then every LF becomes CR
        // LF; e.g. "a\r\nb\rc" gives "a\nb\nc" and then "a\r\nb\r\nc", with no doubled breaks.
        QString normal = line;
        normal.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(u'\r', u'\n');
        text += normal.replace(QLatin1String("\n"), QLatin1String("\r\n"));
    }
    return text;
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

// One charset for the subject, the body and its plain-text alternative.
EncodedText encodeText(const OutgoingMessage &message, const QString &subject,
                       const QString &body, const QString &alternative = {})
{
    const CharsetEncoder &encoder = message.encoder();
    const QString declared = message.CharSet();
    // Defaults of no charset label and UTF-8 subject words; every path that falls through to the
    // end keeps them.
    EncodedText out{QByteArray(), "UTF-8", toUtf8, QByteArray(), QByteArray()};
    if (declared.isEmpty()) {
        // Nothing declared means US-ASCII to the reader.
        if (isAscii(subject) && isAscii(body) && isAscii(alternative)) {
            // Only ASCII here, so toLatin1 yields the same bytes and no charset parameter is
            // written.
            out.body = body.toLatin1();
            out.alternative = alternative.toLatin1();
            return out;
        }
    } else if (!encoder.isKnown()) {
        // An unknown name is kept as the label while the bytes below are UTF-8.
        out.label = declared.toUtf8();
    } else {
        // The declared charset is used only when it encodes the body, the alternative (an empty
        // one counts as encodable) and the subject as it will appear on one line; any failure
        // drops to UTF-8 below.
        std::optional<QByteArray> bytes = encoder.encode(body);
        std::optional<QByteArray> plain = alternative.isEmpty() ? QByteArray()
                                                                : encoder.encode(alternative);
        if (bytes && plain && encoder.encode(MimeHeaders::singleLine(subject))) {
            out.label = declared.toUtf8();
            out.body = std::move(*bytes);
            out.alternative = std::move(*plain);
            // A name that is not a token cannot sit inside "=?charset?B?...?=", so the subject
            // then keeps UTF-8 words while the body uses the declared charset. The lambda refers
            // to the message's encoder, so the result must not outlive the message.
            if (isToken(declared)) {
                out.wordCharset = out.label;
                out.wordEncoder = [&encoder](QStringView t) { return encoder.encode(t); };
            }
            return out;
        }
    }
    // Reached with non-ASCII text and nothing declared, or with a declared charset that could not
    // hold the text (label still empty), or with an unknown name (label already set).
    if (out.label.isEmpty())
        out.label = "UTF-8";
    out.body = body.toUtf8();
    out.alternative = alternative.toUtf8();
    return out;
}

// 24 characters drawn from the 62-character alphabet after a fixed prefix; sizeof counts the
// terminating NUL, hence the minus one.
QByteArray newBoundary()
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QByteArray boundary = "=_Pelicast_";
    for (int i = 0; i < 24; ++i)
        boundary += alphabet[QRandomGenerator::global()->bounded(int(sizeof alphabet - 1))];
    return boundary;
}

// The sender's domain names the message, as RFC 5322 asks: the sender is always a mailbox.
QByteArray messageId(const QByteArray &senderWire, const QDateTime &now)
{
    // The part after the last '@'; with no '@' lastIndexOf gives -1 and the whole sender is used.
    const QByteArray domain = senderWire.mid(senderWire.lastIndexOf('@') + 1);
    const quint64 random = QRandomGenerator::system()->generate64();
    // Milliseconds since the epoch and a 64-bit random number, both written in base 36, form the
    // left part.
    return '<' + QByteArray::number(now.toMSecsSinceEpoch(), 36) + '.'
           + QByteArray::number(random, 36) + "@" + domain + '>';
}

// The ';' goes on the type and the charset parameter is a separate token, so MimeHeaders::field
// may fold between them, e.g. "text/plain;" then "charset=UTF-8".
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

QByteArray attachmentPart(const QString &path)
{
    QFile file(path);
    // Failing to open or to read ends the whole compose with an Error.
    if (!file.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("cannot read attachment: ") + path);
    const QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw Error(QStringLiteral("cannot read attachment: ") + path);

    const QString name = MimeHeaders::attachmentName(QFileInfo(path).fileName());
    // The name parameter gets an ASCII-only fallback, while filename carries the full name, RFC
    // 2231-encoded when needed.
    QList<QByteArray> type{"application/octet-stream;"};
    type << MimeHeaders::fileNameParameter("name", MimeHeaders::asciiFallback(name));
    QList<QByteArray> disposition{"attachment;"};
    disposition << MimeHeaders::fileNameParameter("filename", name);

    QByteArray part = MimeHeaders::field("Content-Type", type);
    // Reserved for the base64 text, its line breaks and the header fields, so the appends below do
    // not reallocate for large files.
    part.reserve(data.size() * 4 / 3 + data.size() / 38 + 512);
    part.append(MimeHeaders::field("Content-Transfer-Encoding", {"base64"}))
        .append(MimeHeaders::field("Content-Disposition", disposition))
        .append("\r\n")
        .append(MimeEncoding::base64Lines(data));
    return part;
}

// The HTML part with its pictures ("multipart/related") and its plain-text alternative
// ("multipart/alternative", the plain text first as RFC 2046 asks).
QByteArray richTextEntity(const OutgoingMessage &message, const EncodedText &text,
                          const QByteArray &htmlPart)
{
    // The nesting is related(html, pictures...) first and then alternative(plain, that entity), so
    // the pictures stay beside the HTML that refers to them.
    QByteArray entity = htmlPart;
    if (!message.Pictures.isEmpty()) {
        QList<QByteArray> parts{entity};
        for (const InlinePicture &picture : message.Pictures)
            parts << InlinePictures::part(picture);
        entity = MultipartEntity::build("related", parts, "type=\"text/html\"");
    }
    if (message.TextAlternative) {
        // The plain part chooses its transfer encoding from its own bytes, independently of the
        // HTML part.
        const bool sevenBit = MimeEncoding::isSevenBit(text.alternative);
        const QByteArray plain = textPartHeaders("text/plain", text, sevenBit) + "\r\n"
                                 + (sevenBit ? text.alternative
                                             : MimeEncoding::quotedPrintable(text.alternative));
        entity = MultipartEntity::build("alternative", {plain, entity});
    }
    return entity;
}

} // namespace

// One clock per thread, so calls from different threads share no LocalClock state.
QDateTime MimeComposer::currentTime()
{
    thread_local LocalClock clock;
    return clock.now();
}

SmtpEnvelope MimeComposer::compose(const OutgoingMessage &message, bool serverSmtpUtf8,
                                   const QDateTime &now)
{
    // Checked first, so a bad name fails before any address is converted or attachment read.
    if (!isCharsetName(message.CharSet()))
        throw Error(QStringLiteral("not a charset name: ") + message.CharSet());
    SmtpEnvelope envelope;
    const WireAddress sender = MailAddress::toWire(message.FromAddress);
    envelope.sender = sender.bytes;
    // SMTPUTF8 is needed as soon as the sender or any recipient needs it.
    envelope.smtpUtf8 = sender.needsSmtpUtf8;
    QList<QByteArray> to;
    for (const Mailbox &box : message.Recipients) {
        const WireAddress wire = MailAddress::toWire(box.address);
        envelope.recipients << wire.bytes;
        envelope.smtpUtf8 = envelope.smtpUtf8 || wire.needsSmtpUtf8;
        // Each earlier mailbox gets its separating comma on its last token, so a folded line never
        // starts with a comma.
        if (!to.isEmpty())
            to.last() += ',';
        to << MimeHeaders::mailbox(box.name, wire.bytes,
                                   to.isEmpty() ? MimeHeaders::firstRoom("To")
                                                : MimeHeaders::MaxEncodedWord);
    }
    // Checked once all addresses are converted, since any one of them can require SMTPUTF8.
    if (envelope.smtpUtf8 && !serverSmtpUtf8)
        throw Error(QStringLiteral("a mailbox is not ASCII and the server lacks SMTPUTF8"));

    const bool html = message.ContentType == u"text/html";
    // The multipart structure is used only for HTML with an alternative or pictures; plain HTML
    // and every other type go out as a single text part.
    const bool rich = html && (message.TextAlternative || !message.Pictures.isEmpty());
    QString body = joinedBody(message.Body);
    QString alternative;
    // The plain text is made from the HTML before InlinePictures::rewrite changes it.
    if (rich && message.TextAlternative)
        alternative = HtmlText::toPlainText(body);
    if (rich)
        body = InlinePictures::rewrite(body, message.Pictures);
    const EncodedText text = encodeText(message, message.Subject, body, alternative);
    // 7bit when the encoded bytes allow it, quoted-printable otherwise; the same flag later
    // decides whether the boundary must be checked against the text.
    const bool sevenBit = MimeEncoding::isSevenBit(text.body);
    const QByteArray content = sevenBit ? text.body : MimeEncoding::quotedPrintable(text.body);
    QByteArray textEntity = textPartHeaders(message.ContentType.toLatin1(), text, sevenBit)
                            + "\r\n" + content;
    if (rich)
        textEntity = richTextEntity(message, text, textEntity);

    QByteArray &out = envelope.message;
    // A first estimate; the attachment case reserves again once the part sizes are known.
    out.reserve(content.size() + 2048);
    out += MimeHeaders::field("Date", {MimeHeaders::date(now)});
    out += MimeHeaders::field("From", MimeHeaders::mailbox(message.FromName, sender.bytes,
                                                           MimeHeaders::firstRoom("From")));
    if (!to.isEmpty())
        out += MimeHeaders::field("To", to);
    out += MimeHeaders::field("Subject", MimeHeaders::unstructured(message.Subject,
                                                                  text.wordCharset,
                                                                  text.wordEncoder,
                                                                  MimeHeaders::firstRoom("Subject")));
    out += MimeHeaders::field("Message-ID", {messageId(sender.bytes, now)});
    out += "MIME-Version: 1.0\r\n";
    out += MimeHeaders::field("X-Mailer", {MailAgent});
    // Maps Priority into X-Priority's range 1 to 5: 0 gives 1, 2 gives 3, 7 is clamped to 5 and -3
    // to 1.
    out += "X-Priority: " + QByteArray::number(qBound(1, message.Priority + 1, 5)) + "\r\n";
    // The unsubscribe fields are built from the first recipient's address only.
    if (!message.UnsubscribeLink.isEmpty() && !message.Recipients.isEmpty())
        out += UnsubscribeLink::headerFields(message.UnsubscribeLink,
                                             message.Recipients.first().address);

    // Without attachments the text entity's own Content-Type fields end the header block and its
    // content is the whole body.
    if (message.Attachments.isEmpty()) {
        out += textEntity;
        return envelope;
    }

    // Every attachment is read and encoded before any multipart header is written, so an
    // unreadable file throws before the output is assembled.
    QList<QByteArray> parts;
    for (const QString &path : message.Attachments)
        parts << attachmentPart(path);

    // Quoted-printable and base64 can never hold "=_", so only 7bit text can hold the
    // boundary by chance.
    QByteArray boundary = newBoundary();
    // A rich entity is checked as well, since its nested parts may be 7bit.
    while ((sevenBit || rich) && textEntity.contains(boundary))
        boundary = newBoundary();

    // Room for the headers, the text entity, each part with its delimiter line, and the closing
    // delimiter.
    qsizetype total = out.size() + textEntity.size() + 1024;
    for (const QByteArray &part : parts)
        total += part.size() + 64;
    out.reserve(total);
    out += MimeHeaders::field("Content-Type", {"multipart/mixed;", "boundary=\"" + boundary + '"'});
    out += "\r\nThis is a multi-part message in MIME format.\r\n";
    // Each delimiter starts with CR LF, which RFC 2046 counts as part of the boundary, so the
    // preceding part keeps its last line intact.
    const auto delimiter = [&] { out.append("\r\n--").append(boundary).append("\r\n"); };
    delimiter();
    out.append(textEntity);
    for (const QByteArray &part : parts) {
        delimiter();
        out.append(part);
    }
    // The closing delimiter adds "--" after the boundary and ends the message.
    out.append("\r\n--").append(boundary).append("--\r\n");
    return envelope;
}

} // namespace pelicast
