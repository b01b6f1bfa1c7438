// Building and personalising one recipient's copy of a message: a 10 KB body and two
// 100 KB attachments, prepared once; per recipient only the body, the subject and the
// recipients change, and the attachment files are looked at again (as at every send).
// BM_Newsletter is the message of bench_send_run: the composing part of its send call.

#include "message/MailAddress.h"
#include "message/MimeComposer.h"
#include "message/OutgoingMessage.h"
#include "message/ProcessTextUnit.h"
#include "smtp/SmtpDataWriter.h"

#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

using namespace pelicast;

namespace {

struct Prepared
{
    QTemporaryDir dir;
    OutgoingMessage message;
    MimeComposer composer;
    QString subject;
    QStringList body;

    explicit Prepared(bool cyrillic)
    {
        for (const char *name : {"first.bin", "second.pdf"}) {
            QFile file(dir.filePath(QString::fromLatin1(name)));
            if (!file.open(QIODevice::WriteOnly))
                std::abort();
            QByteArray data(100 * 1024, Qt::Uninitialized);
            for (qsizetype i = 0; i < data.size(); ++i)
                data[i] = char((i * 131 + i / 7) % 256);
            file.write(data);
            message.Attachments << file.fileName();
        }
        const QString line = cyrillic
                                 ? QString::fromUtf8("Здравствуйте, %NAME%! Это строка письма номер ")
                                 : QStringLiteral("Hello %NAME%, this is line number ");
        qsizetype size = 0;
        for (int i = 0; size < 10 * 1024; ++i) {
            body << line + QString::number(i) + QStringLiteral(" of the body text.");
            size += body.last().toUtf8().size() + 2;
        }
        subject = cyrillic ? QString::fromUtf8("Новости для %NAME%") : QStringLiteral("News for %NAME%");
        message.FromName = QStringLiteral("Pelicast Bench");
        message.FromAddress = QStringLiteral("sender@example.org");
        message.ContentType = QStringLiteral("text/html");
        message.setCharSet(QStringLiteral("windows-1251"));
        composer.prepare(message, body);
        // A file changed within the last second is read again for every copy; a run's
        // attachments are older than that.
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    }

    MessageText personalise(const QString &address)
    {
        message.Subject = ExpandNameInText(address, subject);
        message.Recipients = MailAddress::parseList(address);
        return composer.composeCopy(Recipient(address), false).message;
    }
};

void run(benchmark::State &state, bool cyrillic, bool wire)
{
    Prepared prepared(cyrillic);
    int n = 0;
    qsizetype bytes = 0;
    for (auto _ : state) {
        const QString address = QStringLiteral("Recipient %1 <r%1@example.org>").arg(n++);
        const MessageText message = prepared.personalise(address);
        bytes = message.size();
        if (wire) {
            SmtpDataWriter writer(message);
            while (!writer.atEnd()) {
                const QByteArray chunk = writer.next(256 * 1024);
                benchmark::DoNotOptimize(chunk.data());
            }
        }
        benchmark::DoNotOptimize(&message);
    }
    state.counters["message_bytes"] = double(bytes);
}

void BM_MessageAscii7bit(benchmark::State &state) { run(state, false, false); }
void BM_MessageCyrillicQuotedPrintable(benchmark::State &state) { run(state, true, false); }
void BM_MessageCyrillicWithDataBlock(benchmark::State &state) { run(state, true, true); }

// bench_send_run's letter: HTML in UTF-8, 22 short lines, the name in the subject and in
// 21 of the lines, no attachment; the copy and its bytes for the wire.
void BM_Newsletter(benchmark::State &state)
{
    OutgoingMessage message;
    message.FromName = QStringLiteral("Pelicast Bench");
    message.FromAddress = QStringLiteral("bench@example.org");
    message.ContentType = QStringLiteral("text/html");
    message.setCharSet(QStringLiteral("UTF-8"));
    QStringList body{QStringLiteral("<html><body>"), QStringLiteral("<p>Dear %NAME%,</p>")};
    for (int i = 0; i < 20; ++i)
        body << QStringLiteral("<p>Line %1 of this month's letter, written for %NAME% "
                               "and nobody else.</p>")
                    .arg(i);
    body << QStringLiteral("</body></html>");
    MimeComposer composer;
    composer.prepare(message, body);
    const QString subject = QStringLiteral("News for %NAME%");
    int n = 0;
    for (auto _ : state) {
        const QString address =
            QStringLiteral("Reader %1 <r%1@example.org>").arg(++n, 6, 10, QLatin1Char('0'));
        message.Subject = ExpandNameInText(address, subject);
        message.Recipients = MailAddress::parseList(address);
        SmtpDataWriter writer(composer.composeCopy(Recipient(address), false).message);
        const QByteArray data = writer.next(256 * 1024);
        benchmark::DoNotOptimize(data.data());
    }
}

} // namespace

BENCHMARK(BM_MessageAscii7bit)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MessageCyrillicQuotedPrintable)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MessageCyrillicWithDataBlock)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Newsletter)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
