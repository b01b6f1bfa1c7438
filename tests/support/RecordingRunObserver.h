#pragma once

#include <QStringList>

namespace pelicast {
class SendRun;
}

namespace pelicast::test {

// Follows a send run as the main window does and writes what the window would do, in
// order, into a list of events shared with the test's log sink, so that one list shows the
// order of controls, progress and log lines:
//   "statistics tab", "stop buttons shown", "message tab off", "grids off",
//   "list-tab handler detached", "list commands locked", "settings tab off", "send off",
//   "progress max 25", "progress 3", "count", "PageControl2Change", "error: <text>".
// Log lines go in as "log: <line>" through logLine(). The error that ended a run goes in
// as "error: <text>" when the run's finished() arrives.
class RecordingRunObserver
{
public:
    QStringList events;

    void logLine(const QString &line) { events << QStringLiteral("log: ") + line; }
    // Records every run of `run` from now on; the connections go with the run.
    void observe(const SendRun &run);
    // The events of one kind, e.g. those that start with "progress ".
    QStringList eventsStartingWith(const QString &prefix) const;
    // The log lines alone.
    QStringList log() const;
};

} // namespace pelicast::test
