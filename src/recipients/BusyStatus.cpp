/*
 * Throttles a long list command's status text: counts are shown only once the interval has passed
 * since the last showing, and the destructor clears the text only if some was shown.
 */
#include "recipients/BusyStatus.h"

#include "recipients/RecipientsPage.h"

namespace pelicast {

BusyStatus::BusyStatus(RecipientsPage &page, QString what, int interval)
    : m_page(page), m_what(std::move(what)), m_interval(interval)
{
    m_sinceShown.start();
}

BusyStatus::~BusyStatus()
{
    if (m_shown)
        m_page.setStatusText(QString());
}

void BusyStatus::report(qint64 done, qint64 total)
{
    if (m_sinceShown.elapsed() < m_interval)
        return;
    m_page.showStatusNow(total < 0 ? QStringLiteral("%1: %2").arg(m_what).arg(done)
                                   : QStringLiteral("%1: %2 of %3").arg(m_what).arg(done).arg(total));
    m_shown = true;
    m_sinceShown.restart();
}

void BusyStatus::stage(QString what)
{
    m_what = std::move(what);
    // Once a text is up, a new stage replaces it at once, so no stale name stays in the status
    // bar.
    if (!m_shown && m_sinceShown.elapsed() < m_interval)
        return;
    m_page.showStatusNow(m_what);
    m_shown = true;
    m_sinceShown.restart();
}

} // namespace pelicast
