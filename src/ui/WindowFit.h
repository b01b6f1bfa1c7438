#pragma once

#include <QRect>
#include <QSize>

class QTabWidget;
class QWidget;

namespace pelicast {

// Large fonts on a small screen (144 dpi at 800x600 leaves 533x400 to lay out) make the
// pages taller and wider than the window can be. Each page of the tab widget is put into a
// frameless scroll area: at its usual size nothing changes, and on a small screen the page
// scrolls instead of pushing the window, its buttons and its status bar off the screen.
// A page whose fixed-width column of buttons is what makes it tall gets a scroll area
// around that column only, so that the rest of the page (a list and its buttons) stays in
// view; the page is then left as it is.
void makePagesScrollable(QTabWidget *pages, QWidget *scrollingColumn);

// Where a window of the given size goes on a screen's available area: shrunk to fit,
// never below its minimum, title bar included, centred. A window that cannot shrink enough
// keeps its title bar on the screen.
QRect fittedWindowGeometry(QSize current, QSize minimum, const QRect &available, int titleBar);

} // namespace pelicast
