#pragma once

#include <QElapsedTimer>
#include <QString>

namespace pelicast {

class RecipientsPage;

// The progress of a list command that holds the event loop until it ends (a million
// addresses moved to All): at most every `interval` ms it shows "<what>: done of total" (or
// "<what>: done" when the total is -1, not known) in the status bar at once, so the window
// shows signs of life; the text goes when the command ends, if it was shown.
class BusyStatus
{
public:
    static constexpr int DefaultInterval = 100;

    BusyStatus(RecipientsPage &page, QString what, int interval = DefaultInterval);
    ~BusyStatus();
    BusyStatus(const BusyStatus &) = delete;
    BusyStatus &operator=(const BusyStatus &) = delete;

    // Cheap enough to call per record: the clock is read once every 1024 calls.
    void step(qint64 done, qint64 total)
    {
        if ((done & 1023) == 0 && done > 0)
            report(done, total);
    }

    // The command goes on to a stage that counts nothing (a sort) or counts afresh: its name
    // is shown at once, unless the command is still too young to show anything, and the
    // steps from here on are counted under it.
    void stage(QString what);

private:
    void report(qint64 done, qint64 total);

    RecipientsPage &m_page;
    QString m_what;
    int m_interval;
    QElapsedTimer m_sinceShown;
    bool m_shown = false;
};

} // namespace pelicast
