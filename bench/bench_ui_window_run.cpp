// A whole send run in the window, as a user starts it: the program's folder (--dir=<folder>,
// prepared by window_vs_cli.sh with its lists, body and Pelicast.ini) is opened as the program
// opens its own, the window is shown, and Send is clicked; the run goes to its end with the
// window on the tab Send brings up. Run it under a display (xvfb-run) so that painting is paid
// for as on a screen.
//
// Reports: msgs_per_s (addresses dealt with per second, the click to the run's end), wall_s,
// cpu_s (this process), peak_rss_mb (the process's peak resident memory, start-up included),
// progress_paints (paint events of the progress bars during the run).
#include "shell/AppState.h"
#include "shell/TDataModule1.h"
#include "delivery/SendRun.h"
#include "ui/QtPrompts.h"
#include "ui/TMainForm.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QProgressBar>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstring>
#include <vector>

using namespace pelicast;

namespace {

QString g_dir;

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double peakRssMb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

// Counts the paint events of the widgets it watches.
struct PaintCounter : QObject
{
    int paints = 0;
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return QObject::eventFilter(watched, event);
    }
};

void BM_WindowRun(benchmark::State &state)
{
    if (g_dir.isEmpty()) {
        state.SkipWithError("needs --dir=<a prepared program folder>");
        return;
    }
    for (auto _ : state) {
        TDataModule1 data;
        data.openAll();
        TMainForm form(data);
        AppState appState(data, data.Log, form.prompts(), g_dir);
        form.startUp(appState);
        form.show();
        QApplication::processEvents();
        const int total = data.MainTable.AddressCount();

        auto *run = form.findChild<SendRun *>();
        auto *send = form.findChild<QAbstractButton *>(QStringLiteral("Button2"));
        if (!run || !send || total == 0) {
            state.SkipWithError("no run, no Send button, or an empty list in the folder");
            return;
        }
        PaintCounter counter;
        for (QProgressBar *bar : form.findChildren<QProgressBar *>())
            bar->installEventFilter(&counter);

        QEventLoop loop;
        QObject::connect(run, &SendRun::finished, &loop, &QEventLoop::quit);
        const double cpuBefore = cpuSeconds();
        QElapsedTimer wall;
        wall.start();
        send->click();
        if (run->isActive())
            loop.exec();
        const double seconds = wall.nsecsElapsed() / 1e9;
        state.SetIterationTime(seconds);
        const int dealtWith = total - data.MainTable.AddressCount();
        if (dealtWith != total) {
            state.SkipWithError(qPrintable(QStringLiteral("%1 of %2 dealt with: %3")
                                               .arg(dealtWith)
                                               .arg(total)
                                               .arg(run->error())));
            return;
        }
        state.counters["msgs_per_s"] = dealtWith / seconds;
        state.counters["wall_s"] = seconds;
        state.counters["cpu_s"] = cpuSeconds() - cpuBefore;
        state.counters["peak_rss_mb"] = peakRssMb();
        state.counters["progress_paints"] = counter.paints;
    }
}
BENCHMARK(BM_WindowRun)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // Our own flag first; Google Benchmark refuses flags it does not know.
    std::vector<char *> rest;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--dir=", 6) == 0)
            g_dir = QString::fromLocal8Bit(argv[i] + 6);
        else
            rest.push_back(argv[i]);
    }
    int restCount = int(rest.size());
    benchmark::Initialize(&restCount, rest.data());
    if (benchmark::ReportUnrecognizedArguments(restCount, rest.data()))
        return 1;
    QApplication app(restCount, rest.data());
    QApplication::setApplicationName(QStringLiteral("Pelicast"));
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
