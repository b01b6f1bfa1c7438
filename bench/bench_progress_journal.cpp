// What the progress journal adds to each recipient of a send run: its three records
// (sending, handed over with the Message-ID, sent with its time), written with plain write(2) calls to a journal on the disk
// (/var/tmp), the group syncs running on their own thread as in a run. Compare the
// figure with the run's time per recipient (bench_send_run, send_journal_cost.sh).
#include "delivery/ProgressJournal.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QTemporaryDir>

using namespace pelicast;

namespace {

void BM_JournalOneRecipient(benchmark::State &state)
{
    QTemporaryDir dir(QStringLiteral("/var/tmp/pelicast-bench-XXXXXX"));
    ProgressJournal journal(dir.filePath(ProgressJournal::fileName()));
    journal.open();
    int n = 0;
    // As the composer makes them: the time and a random number in base 36, the domain.
    const QByteArray messageId = "<mj3k2l9x.1k2j3h4g5f6d7@example.org>";
    for (auto _ : state) {
        const QString address = QStringLiteral("Reader %1 <r%1@example.org>").arg(++n);
        journal.recordSending(address);
        journal.recordHandedOver(address, messageId);
        journal.recordSent(address, QDateTime::currentSecsSinceEpoch());
        // A run's event loop runs between recipients; the sync timer fires from it.
        if (n % 256 == 0)
            QCoreApplication::processEvents();
    }
    journal.close();
    if (journal.hasFailed())
        state.SkipWithError(qPrintable(journal.error()));
}
BENCHMARK(BM_JournalOneRecipient)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
