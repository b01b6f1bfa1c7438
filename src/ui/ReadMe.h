#pragma once

class QDialog;
class QWidget;

namespace pelicast {

// Help > Read Me: the README that comes with the program, built into it, in a window of its
// own beside the main window (not modal), sized to the screen.
QDialog *showReadMe(QWidget *parent);

} // namespace pelicast
