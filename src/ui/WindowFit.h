#pragma once

#include <QList>
#include <QRect>
#include <QSize>

class QBoxLayout;
class QTabWidget;
class QWidget;

namespace pelicast {

// Large fonts on a small screen (144 dpi at 800x600 leaves 533x400 to lay out) make the
// pages taller and wider than the window can be. Each page of the tab widget is put into a
// frameless scroll area: at its usual size nothing changes, and on a small screen the page
// scrolls instead of pushing the window, its buttons and its status bar off the screen.
// A page whose fixed-width column of buttons is what makes it tall gets a scroll area
// around that column only, so that the rest of the page (a list, the body editor) stays in
// view with its own scroll bar alone; the page is then left as it is.
void makePagesScrollable(QTabWidget *pages, const QList<QWidget *> &scrollingColumns);

// Columns side by side (a horizontal box layout on a page made scrollable above) that are
// put one under the other while the page is too narrow for them, so that the page scrolls
// only up and down.
void stackWhenNarrow(QBoxLayout *columns);

// Sizes a top-level window (the main window, a dialog) to fit its screen's available area,
// title bar included; the main window is centred there, a dialog goes over its window.
void fitOnScreen(QWidget *window);

// Where a window of the given size goes on a screen's available area: shrunk to fit,
// never below its minimum, title bar included, centred. A window that cannot shrink enough
// keeps its title bar on the screen.
QRect fittedWindowGeometry(QSize current, QSize minimum, const QRect &available, int titleBar);

} // namespace pelicast
