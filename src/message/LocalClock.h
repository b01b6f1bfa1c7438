#pragma once

#include <QDateTime>

namespace pelicast {

// The local time, at the local offset from UTC. The offset is looked up again only when a
// second has passed since the last lookup, or the clock went back: every lookup reads the
// time-zone file, and a send run composes thousands of messages a minute.
class LocalClock
{
public:
    QDateTime now() { return at(QDateTime::currentDateTimeUtc()); }

    // The instant `utc` at the offset this clock holds for it.
    QDateTime at(const QDateTime &utc);

private:
    bool m_known = false;
    qint64 m_checkedAt = 0; // ms since the epoch
    int m_offset = 0;       // seconds east of UTC
};

} // namespace pelicast
