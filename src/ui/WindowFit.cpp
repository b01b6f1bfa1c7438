#include "ui/WindowFit.h"

#include <QBoxLayout>
#include <QEvent>
#include <QGuiApplication>
#include <QLayout>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace pelicast {

namespace {

// Keeps a scrolling column as wide as its contents plus the scroll bar while one shows, so
// that it never scrolls sideways and looks as before while it does not scroll.
class ColumnWidth : public QObject
{
public:
    ColumnWidth(QScrollArea *scroll, QWidget *column)
        : QObject(scroll), m_scroll(scroll), m_column(column)
    {
        scroll->verticalScrollBar()->installEventFilter(this);
        update();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::Show:
        case QEvent::Hide:
            update();
            break;
        default:
            break;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void update()
    {
        const QScrollBar *bar = m_scroll->verticalScrollBar();
        const int barWidth = bar->isVisibleTo(m_scroll) ? bar->sizeHint().width() : 0;
        const int columnWidth = std::clamp(m_column->sizeHint().width(), m_column->minimumWidth(),
                                           m_column->maximumWidth());
        m_scroll->setFixedWidth(columnWidth + barWidth);
    }

    QScrollArea *m_scroll;
    QWidget *m_column;
};

// A frameless scroll area named after `name`, its contents still to be given: the tab's own
// background shows through, as before, and it takes no focus (a frame to scroll with, not a
// field: the focus would rest there unseen).
QScrollArea *scrollFrame(const QString &name, QWidget *parent = nullptr)
{
    auto *scroll = new QScrollArea(parent);
    scroll->setObjectName(name + QStringLiteral("Scroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setWidgetResizable(true);
    scroll->viewport()->setAutoFillBackground(false);
    return scroll;
}

void wrapColumn(QWidget *column)
{
    QLayout *layout = column->parentWidget()->layout();
    auto *scroll = scrollFrame(column->objectName());
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    delete layout->replaceWidget(column, scroll, Qt::FindChildrenRecursively);
    scroll->setWidget(column); // after the replace, which looks for it in the layout
    column->setAutoFillBackground(false);
    new ColumnWidth(scroll, column);
}

// Turns a box layout from side by side to one under the other, and back, as the width of
// the scroll area's viewport allows.
class StackWhenNarrow : public QObject
{
public:
    StackWhenNarrow(QScrollArea *scroll, QBoxLayout *columns)
        : QObject(columns), m_scroll(scroll), m_columns(columns)
    {
        scroll->viewport()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Resize)
            update();
        return QObject::eventFilter(watched, event);
    }

private:
    void update()
    {
        QWidget *contents = m_scroll->widget();
        if (m_wideMinimum < 0) { // measured once, side by side
            m_columns->setDirection(QBoxLayout::LeftToRight);
            m_wideMinimum = contents->layout()->minimumSize().width();
        }
        const auto direction = m_scroll->viewport()->width() >= m_wideMinimum
                                   ? QBoxLayout::LeftToRight
                                   : QBoxLayout::TopToBottom;
        if (m_columns->direction() != direction)
            m_columns->setDirection(direction);
    }

    QScrollArea *m_scroll;
    QBoxLayout *m_columns;
    int m_wideMinimum = -1;
};

} // namespace

void stackWhenNarrow(QBoxLayout *columns)
{
    for (QWidget *w = columns->parentWidget(); w; w = w->parentWidget())
        if (auto *scroll = qobject_cast<QScrollArea *>(w)) {
            new StackWhenNarrow(scroll, columns);
            return;
        }
}

void fitOnScreen(QWidget *window)
{
    const QScreen *s = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!s)
        return;
    // The frame is not known before the window is shown; leave room for a title bar.
    const int titleBar = window->style()->pixelMetric(QStyle::PM_TitleBarHeight) + 8;
    const QRect fitted = fittedWindowGeometry(window->size(), window->minimumSizeHint(),
                                              s->availableGeometry(), titleBar);
    // A dialog goes over its window when shown, as dialogs do; the main window where the fit
    // puts it.
    window->resize(fitted.size());
    if (!window->parentWidget())
        window->move(fitted.topLeft());
}

void makePagesScrollable(QTabWidget *pages, const QList<QWidget *> &scrollingColumns)
{
    for (int i = 0; i < pages->count(); ++i) {
        QWidget *page = pages->widget(i);
        bool columnOnly = false;
        for (QWidget *column : scrollingColumns)
            if (page->isAncestorOf(column)) {
                wrapColumn(column);
                columnOnly = true;
            }
        if (columnOnly)
            continue;
        QLayout *contents = page->layout();
        if (!contents)
            continue;
        auto *inner = new QWidget;
        inner->setObjectName(page->objectName() + QStringLiteral("Contents"));
        inner->setLayout(contents); // takes the layout and its widgets off the page
        auto *scroll = scrollFrame(page->objectName(), page);
        scroll->setWidget(inner);
        inner->setAutoFillBackground(false);
        auto *outer = new QVBoxLayout(page);
        outer->setContentsMargins(0, 0, 0, 0);
        outer->addWidget(scroll);
    }
}

QRect fittedWindowGeometry(QSize current, QSize minimum, const QRect &available, int titleBar)
{
    const QRect area = available.adjusted(4, titleBar, -4, -4);
    const QSize fitted = current.boundedTo(area.size()).expandedTo(minimum);
    QRect placed = QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, fitted, area);
    placed.moveTopLeft(
        QPoint(std::max(placed.left(), area.left()), std::max(placed.top(), area.top())));
    return placed;
}

} // namespace pelicast
