// Composes one recipient's copy from a random draft, sender, charset and stored address
// text. A compose may refuse (pelicast::Error); what it hands to the wire must be safe:
// envelope addresses without control characters that read back as themselves, a message
// whose only CR and LF are CR LF line ends, no NUL, no line over 998 octets, and a header
// made only of the fields the composer writes, each once.

#include "FuzzCheck.h"
#include "common/Error.h"
#include "message/MailAddress.h"
#include "message/MimeComposer.h"
#include "message/OutgoingMessage.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace pelicast;

namespace {

QString text(FuzzedDataProvider &in, std::size_t maxBytes)
{
    const std::string bytes = in.ConsumeRandomLengthString(maxBytes);
    // Half the texts as UTF-8, half as UTF-16 code units, lone surrogates included.
    if (bytes.size() % 2 == 0 && !bytes.empty() && (uchar(bytes[0]) & 1))
        return QString(reinterpret_cast<const QChar *>(bytes.data()), qsizetype(bytes.size() / 2));
    return QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
}

// A file to attach under a random name; empty when the name cannot be a file name here.
QString attachment(FuzzedDataProvider &in, const QTemporaryDir &dir)
{
    QString name = text(in, 120);
    name.replace(u'/', u'_').replace(QChar(0), u'_');
    if (name.isEmpty() || name == u"." || name == u".." || name.toUtf8().size() > 200)
        return {};
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(QByteArray::fromStdString(in.ConsumeRandomLengthString(64)));
    return path;
}

void checkAddress(const QByteArray &wire)
{
    for (char c : wire)
        check(uchar(c) >= 0x20 && uchar(c) != 0x7f, "no control character in an address");
    check(wire.size() <= 254, "address of at most 254 octets");
    check(MailAddress::toWire(QString::fromUtf8(wire)).bytes == wire, "address reads back");
}

void checkLines(const QByteArray &message)
{
    check(!message.contains('\0'), "no NUL");
    qsizetype lineStart = 0;
    for (qsizetype i = 0; i < message.size(); ++i) {
        const char c = message.at(i);
        if (c == '\r')
            check(i + 1 < message.size() && message.at(i + 1) == '\n', "CR only before LF");
        if (c == '\n') {
            check(i > 0 && message.at(i - 1) == '\r', "LF only after CR");
            check(i - 1 - lineStart <= 998, "line of at most 998 octets");
            lineStart = i + 1;
        }
    }
    check(message.size() - lineStart <= 998, "last line of at most 998 octets");
}

void checkHeader(const QByteArray &message, bool smtpUtf8)
{
    static const QSet<QByteArray> known{"Date", "From", "To", "Subject", "Message-ID",
                                        "MIME-Version", "X-Mailer", "X-Priority",
                                        "Content-Type", "Content-Transfer-Encoding"};
    const qsizetype end = message.indexOf("\r\n\r\n");
    check(end > 0, "a header and a body");
    QSet<QByteArray> seen;
    for (const QByteArray &line : message.left(end).split('\n')) {
        const QByteArray content = line.endsWith('\r') ? line.chopped(1) : line;
        for (char c : content)
            check(smtpUtf8 || uchar(c) < 0x80, "header in ASCII");
        if (content.startsWith(' ') || content.startsWith('\t')) {
            check(!content.trimmed().isEmpty(), "no blank continuation line");
            check(!seen.isEmpty(), "continuation after a field");
            continue;
        }
        const QByteArray name = content.left(content.indexOf(':'));
        check(known.contains(name), "only the composer's own fields");
        check(!seen.contains(name), "each field once");
        seen.insert(name);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static QTemporaryDir dir;
    FuzzedDataProvider in(data, size);

    OutgoingMessage message;
    message.FromName = text(in, 300);
    message.FromAddress = text(in, 300);
    message.Priority = in.ConsumeIntegralInRange(-2, 6);
    message.ContentType = in.ConsumeBool() ? QStringLiteral("text/html")
                                           : QStringLiteral("text/plain");
    message.setCharSet(text(in, 60));
    message.Subject = text(in, 2000);
    const int lines = in.ConsumeIntegralInRange(0, 8);
    for (int i = 0; i < lines; ++i)
        message.Body << text(in, 1500);
    if (in.ConsumeBool()) {
        const QString path = attachment(in, dir);
        if (!path.isEmpty())
            message.Attachments << path;
    }
    const bool serverSmtpUtf8 = in.ConsumeBool();
    message.Recipients = MailAddress::parseList(text(in, 600));

    SmtpEnvelope envelope;
    try {
        envelope = MimeComposer::compose(message, serverSmtpUtf8);
    } catch (const Error &) {
        for (const QString &path : message.Attachments)
            QFile::remove(path);
        return 0;
    }
    for (const QString &path : message.Attachments)
        QFile::remove(path);

    check(!envelope.sender.isEmpty(), "a sender");
    checkAddress(envelope.sender);
    for (const QByteArray &recipient : envelope.recipients)
        checkAddress(recipient);
    check(serverSmtpUtf8 || !envelope.smtpUtf8, "SMTPUTF8 only when offered");
    const QByteArray bytes = envelope.message.toByteArray();
    checkLines(bytes);
    checkHeader(bytes, envelope.smtpUtf8);
    return 0;
}
