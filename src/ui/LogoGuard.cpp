/*
 * Watches the events of every object in the application from construction on. The first modal
 * top-level window to be shown runs the close callback once, and the watch then stops.
 */
#include "ui/LogoGuard.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

namespace pelicast {

LogoGuard::LogoGuard(std::function<void()> closeLogo, QObject *parent)
    : QObject(parent), m_closeLogo(std::move(closeLogo))
{
    QCoreApplication::instance()->installEventFilter(this);
}

LogoGuard::~LogoGuard()
{
    // The application object may already be gone when the guard is destroyed, so the filter is
    // removed only if it still exists.
    if (QCoreApplication *app = QCoreApplication::instance())
        app->removeEventFilter(this);
}

bool LogoGuard::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Show && watched->isWidgetType()) {
        auto *widget = static_cast<QWidget *>(watched);
        if (widget->isWindow() && widget->isModal() && m_closeLogo) {
            // Once closed, the logo does not come back: nothing more to watch.
            std::exchange(m_closeLogo, {})();
            QCoreApplication::instance()->removeEventFilter(this);
        }
    }
    // The Show event is always passed on, so the modal window still appears as usual.
    return QObject::eventFilter(watched, event);
}

} // namespace pelicast
