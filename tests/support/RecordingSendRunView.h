#pragma once

#include "delivery/SendRunView.h"

#include <QStringList>

namespace pelicast {
class SendRun;
}

namespace pelicast::test {

// A SendRunView that writes every call, in order, into a list of events shared with the
// test's log sink, so that one list shows the order of controls, progress and log lines:
//   "statistics tab", "stop buttons shown", "message tab off", "grids off",
//   "list-tab handler detached", "list commands locked", "settings tab off", "send off",
//   "progress max 25", "progress 3", "count", "PageControl2Change", "error: <text>".
// Log lines go in as "log: <line>" through logLine(). The error that ended a run goes in
// as "error: <text>" when the run's finished() arrives, once follow() has been called.
class RecordingSendRunView : public SendRunView
{
public:
    QStringList events;

    void logLine(const QString &line) { events << QStringLiteral("log: ") + line; }
    // Records the error of every run of `run` that ends with one, as the window shows it:
    // from the run's finished().
    void follow(const SendRun &run);
    // The events of one kind, e.g. those that start with "progress ".
    QStringList eventsStartingWith(const QString &prefix) const;
    // The log lines alone.
    QStringList log() const;

    void showStatisticsTab() override;
    void setStopButtonsVisible(bool visible) override;
    void setMessageTabEnabled(bool enabled) override;
    void setListGridsEnabled(bool enabled) override;
    void setListTabHandlerAttached(bool attached) override;
    void lockListCommands() override;
    void setSettingsTabEnabled(bool enabled) override;
    void setSendEnabled(bool enabled) override;
    void setProgressMaximum(int maximum) override;
    void setProgressPosition(int position) override;
    void RefreshRecipientCount() override;
    void PageControl2Change() override;
};

} // namespace pelicast::test
