/*
 * Turns a SendRun's signals into the same event strings that RecordingSendRunView writes, so a
 * test can check the window's order of reactions from the signals alone. Every connection uses the
 * run as its context, so it is removed when the run is destroyed. The observer must outlive the
 * run, since each lambda captures this.
 */
#include "support/RecordingRunObserver.h"

#include "delivery/SendRun.h"

namespace pelicast::test {

// Keeps the order of events; an empty prefix returns every event.
QStringList RecordingRunObserver::eventsStartingWith(const QString &prefix) const
{
    QStringList out;
    for (const QString &e : events)
        if (e.startsWith(prefix))
            out << e;
    return out;
}

QStringList RecordingRunObserver::log() const
{
    QStringList out;
    // mid(5) drops the five characters of "log: ".
    for (const QString &e : eventsStartingWith(QStringLiteral("log: ")))
        out << e.mid(5);
    return out;
}

// The window's answers to each signal, in the window's order (TMainForm).
void RecordingRunObserver::observe(const SendRun &run)
{
    // aboutToStart adds all eight events in one step, so no other event from the run can come
    // between them.
    QObject::connect(&run, &SendRun::aboutToStart, &run, [this] {
        events << QStringLiteral("statistics tab") << QStringLiteral("stop buttons shown")
               << QStringLiteral("message tab off") << QStringLiteral("grids off")
               << QStringLiteral("list-tab handler detached")
               << QStringLiteral("list commands locked") << QStringLiteral("settings tab off")
               << QStringLiteral("send off");
    });
    // The maximum comes first and then the position is reset to 0. For example, total 25 gives
    // "progress max 25", then "progress 0".
    QObject::connect(&run, &SendRun::started, &run, [this](int total) {
        events << QStringLiteral("progress max %1").arg(total) << QStringLiteral("progress 0");
    });
    QObject::connect(&run, &SendRun::addressDone, &run,
                     [this] { events << QStringLiteral("count"); });
    QObject::connect(&run, &SendRun::progress, &run, [this](int done) {
        events << QStringLiteral("progress %1").arg(done);
    });
    QObject::connect(&run, &SendRun::aboutToFinish, &run, [this] {
        events << QStringLiteral("send on") << QStringLiteral("stop buttons hidden")
               << QStringLiteral("message tab on") << QStringLiteral("grids on")
               << QStringLiteral("list-tab handler attached")
               << QStringLiteral("PageControl2Change") << QStringLiteral("settings tab on");
    });
    // Only an Error ending is recorded, with the detail text appended unchanged; other endings add
    // nothing.
    QObject::connect(&run, &SendRun::finished, &run,
                     [this](SendRun::Ending ending, const QString &detail) {
                         if (ending == SendRun::Ending::Error)
                             events << QStringLiteral("error: ") + detail;
                     });
}

} // namespace pelicast::test
