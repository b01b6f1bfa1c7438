// A whole send run against a real SMTP server on this machine (send_vs_smtplib.sh starts
// Postfix's smtp-sink for it): --port=<port> [--count=<recipients>] [--journal=<folder>]
// [--split-socket-calls].
// With --journal the run records its progress in a journal in that folder, as the window
// and the command line do.
//
// Reports, per run:
//   msgs_per_s        recipients dealt with per second of wall time, Send to finished();
//   run_us_per_rcpt   CPU time of the run's own steps per recipient, measured with this
//                     thread's CPU clock around each posted call the event loop delivers
//                     (time the shared CPU spends in the server does not count). Every step
//                     of the run is one: the client's answer reaching the mailer, the
//                     result's delivery, the list moves, the periodic close, the count, the
//                     progress, the log lines, the stop check, the next address, its
//                     personalising and composing, and the write of its first commands.
//                     Socket and timer events, the client's reading of the replies and
//                     writing of the message text, are not counted;
//   clock_us_per_rcpt what the thread clock's own readings add to run_us_per_rcpt (one reading,
//                     measured back to back, per timed call);
//   socket_us_per_rcpt with --split-socket-calls only: the part of run_us_per_rcpt spent in
//                     the socket calls made inside those steps (send, connect, socket, close:
//                     the first commands going to the kernel, the periodic reconnect), the
//                     calls any client makes for the same conversation. Each such call is
//                     timed with two more clock readings, which run_us_per_rcpt then also
//                     holds: compare run_us_per_rcpt of runs without the flag;
//   own_us_per_rcpt   with --split-socket-calls only: run_us_per_rcpt less the socket calls
//                     and less the clock's readings (one per timed call and one more per
//                     timed socket call), the work of the run itself;
//   cpu_user_us_per_rcpt, cpu_sys_us_per_rcpt
//                     all CPU time of this process per recipient from Send to finished()
//                     (the SMTP client's reading and writing and Qt's event loop included),
//                     split user / kernel, as smtplib_send.py reports its own.
// The log is kept in memory as the window's log view keeps it; the window is a stand-in
// that keeps the progress values and the count label's text.
#include "delivery/ActivityLog.h"
#include "delivery/SmtpConnectionPool.h"
#include "delivery/ProgressJournal.h"
#include "delivery/SendRun.h"
#include "delivery/ServerSettings.h"
#include "draft/MessageDraft.h"
#include "recipients/RecipientLists.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QStringList>

#include <dlfcn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using namespace pelicast;

namespace {

int g_port = 0;
int g_count = 10000;
QString g_journalDir;
bool g_splitSocketCalls = false;

// Set while a timed call runs; the socket calls made then are timed on their own.
bool g_inTimedCall = false;
qint64 g_socketNs = 0;
qint64 g_socketCalls = 0;

qint64 threadCpuNs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

struct CpuTimes
{
    double userUs = 0;
    double sysUs = 0;
};

CpuTimes processTimes()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return {ru.ru_utime.tv_sec * 1e6 + ru.ru_utime.tv_usec,
            ru.ru_stime.tv_sec * 1e6 + ru.ru_stime.tv_usec};
}

// Calls the real function of the C library, timing it when a timed call makes it.
template<typename Function, typename... Args>
auto timedSocketCall(const char *name, Args... args)
{
    static const auto real = reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
    if (!g_splitSocketCalls || !g_inTimedCall)
        return real(args...);
    const qint64 start = threadCpuNs();
    const auto result = real(args...);
    g_socketNs += threadCpuNs() - start;
    ++g_socketCalls;
    return result;
}

} // namespace

// The socket calls of the program and of Qt come through these (this program's own symbols
// take the place of the C library's).
extern "C" ssize_t send(int fd, const void *buf, size_t n, int flags)
{
    return timedSocketCall<ssize_t (*)(int, const void *, size_t, int)>("send", fd, buf, n, flags);
}

extern "C" int connect(int fd, const sockaddr *address, socklen_t length)
{
    return timedSocketCall<int (*)(int, const sockaddr *, socklen_t)>("connect", fd, address,
                                                                      length);
}

extern "C" int socket(int domain, int type, int protocol)
{
    return timedSocketCall<int (*)(int, int, int)>("socket", domain, type, protocol);
}

extern "C" int close(int fd)
{
    return timedSocketCall<int (*)(int)>("close", fd);
}

namespace {

// What one reading of the thread's CPU clock adds to a timed span: on a virtual machine it is
// a system call of a few microseconds, and every timed event pays it once.
qint64 clockReadingNs()
{
    qint64 least = std::numeric_limits<qint64>::max();
    for (int i = 0; i < 1000; ++i) {
        const qint64 start = threadCpuNs();
        least = std::min(least, threadCpuNs() - start);
    }
    return least;
}

// Times the posted calls the event loop delivers while a run is timed.
class TimingApplication : public QCoreApplication
{
public:
    using QCoreApplication::QCoreApplication;

    bool timing = false;
    qint64 runNs = 0;
    qint64 timedEvents = 0;

    bool notify(QObject *receiver, QEvent *event) override
    {
        if (!timing || g_inTimedCall || event->type() != QEvent::MetaCall)
            return QCoreApplication::notify(receiver, event);
        g_inTimedCall = true;
        const qint64 start = threadCpuNs();
        const bool result = QCoreApplication::notify(receiver, event);
        runNs += threadCpuNs() - start;
        g_inTimedCall = false;
        ++timedEvents;
        return result;
    }
};

// The window, reduced to the state it would show.
class MemoryView
{
public:
    MemoryView(RecipientLists &lists, const SendRun &run) : m_lists(lists)
    {
        QObject::connect(&run, &SendRun::started, &run, [this](int total) {
            maximum = total;
            position = 0;
        });
        QObject::connect(&run, &SendRun::addressDone, &run, [this] { refreshCount(); });
        QObject::connect(&run, &SendRun::progress, &run, [this](int done) { position = done; });
        QObject::connect(&run, &SendRun::aboutToFinish, &run, [this] { refreshCount(); });
    }
    QString countLabel;
    int maximum = 0;
    int position = 0;

private:
    void refreshCount() { countLabel = QString::number(m_lists.MainTable.AddressCount()); }

    RecipientLists &m_lists;
};

MessageDraft newsletter()
{
    MessageDraft draft;
    draft.Subject = QStringLiteral("News for %NAME%");
    draft.HTML = true;
    draft.EncodingComboIndex = 18; // UTF-8
    draft.Body << QStringLiteral("<html><body>") << QStringLiteral("<p>Dear %NAME%,</p>");
    for (int i = 0; i < 20; ++i)
        draft.Body << QStringLiteral("<p>Line %1 of this month's letter, written for %NAME% "
                                     "and nobody else.</p>")
                          .arg(i);
    draft.Body << QStringLiteral("</body></html>");
    return draft;
}

void BM_SendRun(benchmark::State &state)
{
    auto *app = static_cast<TimingApplication *>(QCoreApplication::instance());
    if (g_port <= 0) {
        state.SkipWithError("needs --port=<port of an SMTP sink on 127.0.0.1>");
        return;
    }
    for (auto _ : state) {
        RecipientLists lists;
        lists.openAll();
        for (int i = 1; i <= g_count; ++i)
            lists.MainTable.AppendAddress(
                QStringLiteral("Reader %1 <r%1@example.org>").arg(i, 6, 10, QLatin1Char('0')));

        ActivityLog log;
        QStringList lines;
        lines.reserve(g_count * 3);
        log.setSink([&lines](const QString &line) { lines << line; });
        SmtpConnectionPool pool(log);
        SendRun run(pool, lists, log);
        MemoryView view(lists, run);
        std::unique_ptr<ProgressJournal> journal;
        if (!g_journalDir.isEmpty()) {
            journal = std::make_unique<ProgressJournal>(
                QDir(g_journalDir).filePath(ProgressJournal::fileName()));
            journal->remove();
            journal->open();
            run.setJournal(journal.get());
        }
        app->runNs = 0;
        app->timedEvents = 0;
        g_socketNs = 0;
        g_socketCalls = 0;

        MessageDraft draft = newsletter();
        ServerSettings settings;
        settings.Server = QStringLiteral("127.0.0.1");
        settings.ServerPort = QString::number(g_port);
        settings.Name = QStringLiteral("Pelicast Bench");
        settings.Email = QStringLiteral("bench@example.org");

        QEventLoop loop;
        QObject::connect(&run, &SendRun::finished, &loop, &QEventLoop::quit);
        const CpuTimes before = processTimes();
        QElapsedTimer wall;
        wall.start();
        app->timing = true;
        run.start(draft, settings);
        loop.exec();
        app->timing = false;
        const double seconds = wall.nsecsElapsed() / 1e9;
        const CpuTimes after = processTimes();
        state.SetIterationTime(seconds);

        const int sent = lists.SuccessTable.AddressCount();
        if (sent != g_count || !run.error().isEmpty()) {
            state.SkipWithError(qPrintable(QStringLiteral("%1 of %2 sent, %3 failed %4")
                                               .arg(sent)
                                               .arg(g_count)
                                               .arg(lists.ErrorTable.AddressCount())
                                               .arg(run.error())));
            return;
        }
        state.counters["msgs_per_s"] = sent / seconds;
        const qint64 clockNs = clockReadingNs();
        state.counters["run_us_per_rcpt"] = app->runNs / 1e3 / sent;
        state.counters["clock_us_per_rcpt"] = double(app->timedEvents * clockNs) / 1e3 / sent;
        state.counters["timed_calls_per_rcpt"] = double(app->timedEvents) / sent;
        if (g_splitSocketCalls) {
            state.counters["socket_us_per_rcpt"] = g_socketNs / 1e3 / sent;
            state.counters["socket_calls_per_rcpt"] = double(g_socketCalls) / sent;
            state.counters["own_us_per_rcpt"] =
                (app->runNs - g_socketNs - (app->timedEvents + g_socketCalls) * clockNs) / 1e3 / sent;
        }
        state.counters["cpu_user_us_per_rcpt"] = (after.userUs - before.userUs) / sent;
        state.counters["cpu_sys_us_per_rcpt"] = (after.sysUs - before.sysUs) / sent;
        state.counters["log_lines"] = double(lines.size());
    }
}
BENCHMARK(BM_SendRun)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // Our own flags first; Google Benchmark refuses flags it does not know.
    std::vector<char *> rest;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--port=", 7) == 0)
            g_port = std::stoi(argv[i] + 7);
        else if (std::strncmp(argv[i], "--count=", 8) == 0)
            g_count = std::stoi(argv[i] + 8);
        else if (std::strncmp(argv[i], "--journal=", 10) == 0)
            g_journalDir = QString::fromLocal8Bit(argv[i] + 10);
        else if (std::strcmp(argv[i], "--split-socket-calls") == 0)
            g_splitSocketCalls = true;
        else
            rest.push_back(argv[i]);
    }
    int restCount = int(rest.size());
    benchmark::Initialize(&restCount, rest.data());
    if (benchmark::ReportUnrecognizedArguments(restCount, rest.data()))
        return 1;
    TimingApplication app(restCount, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
