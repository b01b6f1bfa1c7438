#pragma once

#include <QString>

#include <deque>
#include <functional>

namespace pelicast {

// ServerMessagesPerDay: the messages sent in the last 24 hours, a rolling day counted across
// runs and restarts. It starts from the sent log beside the lists (what earlier runs sent,
// once their lists were saved or their journal replayed) and hears of every message a run
// sends from then on. The sent log keeps its newest 50,000 messages at least, so a limit up to
// that is counted in full.
class DailyLimit
{
public:
    static constexpr qint64 Day = 24 * 60 * 60; // seconds

    // Seconds since the epoch; the system clock unless a test gives another.
    using Clock = std::function<qint64()>;
    explicit DailyLimit(Clock clock = {});

    // Starts again from the sent log's entries (none for an absent file). Throws
    // pelicast::Error when the log is there and cannot be read.
    void loadSentLog(const QString &path);
    // A message went out now.
    void noteSent();
    // How many went out in the 24 hours up to now.
    int sentInLastDay();
    // When the oldest of those leaves the day, making room for one more; now when there
    // are none.
    qint64 nextRoomAt();
    qint64 now() const;

private:
    void forgetOlderThanADay();

    Clock m_clock;
    std::deque<qint64> m_sentAt; // oldest first
};

} // namespace pelicast
