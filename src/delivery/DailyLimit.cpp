#include "delivery/DailyLimit.h"

#include "delivery/SentLog.h"

#include <QDateTime>

#include <algorithm>
#include <utility>

namespace pelicast {

DailyLimit::DailyLimit(Clock clock) : m_clock(std::move(clock)) {}

qint64 DailyLimit::now() const
{
    return m_clock ? m_clock() : QDateTime::currentSecsSinceEpoch();
}

void DailyLimit::loadSentLog(const QString &path)
{
    const QList<SentLog::Entry> entries = SentLog::read(path);
    m_sentAt.clear();
    for (const SentLog::Entry &entry : entries)
        m_sentAt.push_back(entry.sentAt);
    // Oldest first, as they are written; a clock set back meanwhile may have mixed them.
    std::sort(m_sentAt.begin(), m_sentAt.end());
    forgetOlderThanADay();
}

void DailyLimit::noteSent()
{
    const qint64 at = now();
    // Kept in order even should the clock go back.
    m_sentAt.insert(std::upper_bound(m_sentAt.begin(), m_sentAt.end(), at), at);
}

void DailyLimit::forgetOlderThanADay()
{
    const qint64 from = now() - Day;
    while (!m_sentAt.empty() && m_sentAt.front() <= from)
        m_sentAt.pop_front();
}

int DailyLimit::sentInLastDay()
{
    forgetOlderThanADay();
    return int(m_sentAt.size());
}

qint64 DailyLimit::nextRoomAt()
{
    forgetOlderThanADay();
    return m_sentAt.empty() ? now() : m_sentAt.front() + Day;
}

} // namespace pelicast
