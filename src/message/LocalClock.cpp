/*
 * Converts each UTC instant to local time with one offset lookup per second, so a daylight-saving
 * switch can show up to a second late.
 */
#include "message/LocalClock.h"

namespace pelicast {

QDateTime LocalClock::at(const QDateTime &utc)
{
    const qint64 ms = utc.toMSecsSinceEpoch();
    if (!m_known || ms < m_checkedAt || ms - m_checkedAt >= 1000) {
        m_known = true;
        m_offset = utc.toLocalTime().offsetFromUtc();
        m_checkedAt = ms;
    }
    return utc.toOffsetFromUtc(m_offset);
}

} // namespace pelicast
