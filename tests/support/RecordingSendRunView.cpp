/*
 * Records each SendRunView call as one event string, in call order, into the public events list
 * that logLine() also writes. One list therefore interleaves UI changes, progress and log lines.
 * Toggle calls map to fixed texts, with onOff() supplying the " on" or " off" suffix, and follow()
 * adds the error line from a run's finished().
 */
#include "support/RecordingSendRunView.h"

#include "delivery/SendRun.h"

namespace pelicast::test {

namespace {
// The leading space lets the result be appended directly: "grids" + onOff(false) gives "grids
// off".
QString onOff(bool on)
{
    return on ? QStringLiteral(" on") : QStringLiteral(" off");
}
} // namespace

// Filters in order, keeping only the events that start with the prefix; an empty prefix keeps all
// of them.
QStringList RecordingSendRunView::eventsStartingWith(const QString &prefix) const
{
    QStringList out;
    for (const QString &e : events)
        if (e.startsWith(prefix))
            out << e;
    return out;
}

QStringList RecordingSendRunView::log() const
{
    QStringList out;
    // Strips the five characters of "log: "; a line logged as empty comes back empty.
    for (const QString &e : eventsStartingWith(QStringLiteral("log: ")))
        out << e.mid(5);
    return out;
}

void RecordingSendRunView::showStatisticsTab()
{
    events << QStringLiteral("statistics tab");
}

void RecordingSendRunView::setStopButtonsVisible(bool visible)
{
    events << (visible ? QStringLiteral("stop buttons shown") : QStringLiteral("stop buttons hidden"));
}

void RecordingSendRunView::setMessageTabEnabled(bool enabled)
{
    events << QStringLiteral("message tab") + onOff(enabled);
}

void RecordingSendRunView::setListGridsEnabled(bool enabled)
{
    events << QStringLiteral("grids") + onOff(enabled);
}

void RecordingSendRunView::setListTabHandlerAttached(bool attached)
{
    events << (attached ? QStringLiteral("list-tab handler attached")
                        : QStringLiteral("list-tab handler detached"));
}

void RecordingSendRunView::lockListCommands()
{
    events << QStringLiteral("list commands locked");
}

void RecordingSendRunView::setSettingsTabEnabled(bool enabled)
{
    events << QStringLiteral("settings tab") + onOff(enabled);
}

void RecordingSendRunView::setSendEnabled(bool enabled)
{
    events << QStringLiteral("send") + onOff(enabled);
}

// Each call is recorded even when the value repeats, so a test sees every set, not only changes.
void RecordingSendRunView::setProgressMaximum(int maximum)
{
    events << QStringLiteral("progress max %1").arg(maximum);
}

void RecordingSendRunView::setProgressPosition(int position)
{
    events << QStringLiteral("progress %1").arg(position);
}

void RecordingSendRunView::RefreshRecipientCount()
{
    events << QStringLiteral("count");
}

void RecordingSendRunView::PageControl2Change()
{
    events << QStringLiteral("PageControl2Change");
}

void RecordingSendRunView::follow(const SendRun &run)
{
    // The view outlives the runs it follows, and the connection goes with the run.
    QObject::connect(&run, &SendRun::finished, &run, [this, &run] {
        // The error is read from the run itself when finished() arrives, not from the signal's
        // arguments, so the lambda holds the run by reference. It can only run while the run
        // lives, because the run is the connection's context.
        if (run.ending() == SendRun::Ending::Error)
            events << QStringLiteral("error: ") + run.error();
    });
}

} // namespace pelicast::test
