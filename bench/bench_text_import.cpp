// The address text import and export on a large file, end to end: questions answered, the
// event loop driven until the import has finished, the status text set after every stored
// line. bench/import_vs_sort.sh runs it beside sort -u on the same file.
//
// Environment:
//   PELICAST_BENCH_FILE  the address file to import (default: one generated in /tmp,
//                        1,000,000 lines of about 40 bytes, 5% duplicates)
//   LC_ALL               the locale whose collation orders an All in address order
#include "common/Error.h"
#include "common/QuietPrompts.h"
#include "recipients/AbortFlag.h"
#include "recipients/RecipientLists.h"
#include "recipients/RecipientsPage.h"
#include "recipients/TextExport.h"
#include "recipients/TextImport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>

#include <sys/resource.h>

using namespace pelicast;

namespace {

// Stands in for the window: every call does nothing except setStatusText, which keeps the last
// text and counts the calls, so status_updates reports how many times the import set the status
// during one run.
class BenchPage : public RecipientsPage
{
public:
    qint64 statusUpdates = 0;
    QString status;
    int selectedListTab() const override { return 0; }
    QString newAddressText() const override { return {}; }
    void setNewAddressText(const QString &) override {}
    void setCountLabel(const QString &) override {}
    void setControlEnabled(RecipientControl, bool) override {}
    void setStatusText(const QString &text) override
    {
        status = text;
        ++statusUpdates;
    }
    void setAbortButtonVisible(bool) override {}
    void setProgressMaximum(int) override {}
    void setProgressPosition(int) override {}
};

// A function-local static, so the folder is made on first use and shared by the generated input
// and the export output for the rest of the process.
QTemporaryDir &scratch()
{
    static QTemporaryDir dir;
    return dir;
}

// 1,000,000 lines of about 40 bytes in random order, 5% of them repeating earlier lines.
QString generatedFile()
{
    const QString path = scratch().filePath(QStringLiteral("addresses.txt"));
    // Generated once per process, so both import benchmarks read the very same file.
    if (QFile::exists(path))
        return path;
    // Seed 7 here and for the shuffle, so with the same standard library every run writes the same
    // lines.
    QRandomGenerator rng(7);
    const int unique = 950000;
    std::vector<QByteArray> lines;
    lines.reserve(1000000);
    for (int i = 0; i < unique; ++i) {
        lines.push_back("Recipient " + QByteArray::number(rng.bounded(100000, 999999)) + " <user"
                        + QByteArray::number(i) + "@example" + QByteArray::number(i % 97)
                        + ".org>");
    }
    // The other 50,000 lines, 5% of the million, copy a random one of the unique lines, and one
    // line may be copied more than once.
    for (int i = unique; i < 1000000; ++i)
        lines.push_back(lines[size_t(rng.bounded(unique))]);
    // Shuffled so the copies are spread through the file instead of all coming at its end.
    std::shuffle(lines.begin(), lines.end(), std::mt19937(7));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    for (const QByteArray &line : lines)
        f.write(line + "\r\n");
    return path;
}

QString inputFile()
{
    const QByteArray given = qgetenv("PELICAST_BENCH_FILE");
    // An unset or empty variable falls back to the generated file.
    return given.isEmpty() ? generatedFile() : QString::fromLocal8Bit(given);
}

double peakMegabytes()
{
    struct rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // On Linux ru_maxrss is in kilobytes, so dividing by 1024 gives megabytes. It is the process's
    // peak so far, which includes the file generation and any earlier benchmark.
    return double(usage.ru_maxrss) / 1024.0;
}

void importInto(benchmark::State &state, bool fileOrder)
{
    const QString file = inputFile();
    for (auto _ : state) {
        // New lists on every iteration, so stored counts only this import.
        RecipientLists lists;
        lists.openAll();
        if (fileOrder) { // as after a start with a state file
            lists.MainTable.beginLoad(false);
            lists.MainTable.finishLoad();
        }
        BenchPage page;
        QuietPrompts prompts;
        // The file question is answered with this path instead of a dialog.
        prompts.file = file;
        AbortFlag abort;
        TextImport import(lists, page, prompts, abort);
        QString error;
        QObject::connect(&import, &TextImport::failed, [&](const QString &e) { error = e; });
        QEventLoop loop;
        // Queued, so a finished emitted inside start() reaches quit only once loop.exec() is
        // running; a direct quit before exec would be lost and the loop would wait forever.
        QObject::connect(&import, &TextImport::finished, &loop, &QEventLoop::quit,
                         Qt::QueuedConnection);

        QElapsedTimer timer;
        timer.start();
        // When start() refuses, the loop is skipped and only start() is timed.
        if (import.start())
            loop.exec();
        // Manual time, so setting up and destroying the lists is left out of the figure.
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);

        if (!error.isEmpty())
            state.SkipWithError(qPrintable(error));
        state.counters["lines"] = double(import.linesRead());
        state.counters["duplicates"] = double(import.duplicates());
        state.counters["status_updates"] = double(page.statusUpdates);
        state.counters["stored"] = double(lists.MainTable.count());
        state.counters["peak_MB"] = peakMegabytes();
    }
}

void BM_ImportFileOrder(benchmark::State &state)
{
    importInto(state, true);
}

void BM_ImportAddressOrder(benchmark::State &state)
{
    importInto(state, false);
}

void BM_Export(benchmark::State &state)
{
    RecipientLists lists;
    lists.openAll();
    // Filled once, outside the timed loop, with a million unique addresses; the display number
    // cycles through 100000 + i % 900000.
    lists.MainTable.beginLoad(false, 1000000);
    for (int i = 0; i < 1000000; ++i)
        lists.MainTable.addLoadedRecordUtf8("Recipient " + QByteArray::number(100000 + i % 900000)
                                                + " <user" + QByteArray::number(i)
                                                + "@example.org>",
                                            RecipientList::Added);
    lists.MainTable.finishLoad();
    BenchPage page;
    QuietPrompts prompts;
    AbortFlag abort;
    const QString path = scratch().filePath(QStringLiteral("export.txt"));
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        try {
            // Errors come as Error exceptions; one marks the run skipped but still records its
            // time.
            TextExport(lists, page, prompts, abort).writeList(lists.MainTable, path);
        } catch (const Error &e) {
            state.SkipWithError(e.what());
        }
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        // The size of the file just written.
        state.counters["bytes"] = double(QFile(path).size());
    }
}

} // namespace

// One iteration for each import, because a single iteration already reads the whole file.
BENCHMARK(BM_ImportFileOrder)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ImportAddressOrder)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Export)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char **argv)
{
    // Made before any benchmark runs, because the imports use a QEventLoop.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
