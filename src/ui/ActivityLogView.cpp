#include "ui/ActivityLogView.h"

#include <QEvent>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>

namespace pelicast {

namespace {
// Often enough to look live, rarely enough that painting never dominates a fast run.
constexpr int FlushIntervalMs = 40;
constexpr int CueMargin = 4;
// A million-address run writes three to four million lines: the view keeps the newest
// (some 25,000 addresses' worth, about 10 MB of text), the log file keeps them all.
constexpr int KeptLines = 100000;
} // namespace

ActivityLogView::ActivityLogView(QPlainTextEdit *editor, QObject *parent)
    : QObject(parent), m_editor(editor), m_cue(new QPushButton(editor))
{
    m_flushTimer.setSingleShot(true);
    m_flushTimer.setInterval(FlushIntervalMs);
    connect(&m_flushTimer, &QTimer::timeout, this, &ActivityLogView::flush);

    m_editor->setMaximumBlockCount(KeptLines);
    // Read-only text takes no keys by default; Ctrl+Home, Ctrl+End and the page keys
    // should still move through the log.
    m_editor->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);

    m_cue->setObjectName(QStringLiteral("NewLinesCue"));
    m_cue->setText(tr("New lines below"));
    m_cue->setFocusPolicy(Qt::NoFocus);
    m_cue->setCursor(Qt::PointingHandCursor);
    m_cue->hide();
    connect(m_cue, &QPushButton::clicked, this, &ActivityLogView::scrollToEnd);
    m_editor->installEventFilter(this);

    // Whether to follow is decided from where the view stood before an append. A line
    // wider than the view brings in the horizontal scroll bar, which grows the vertical
    // range only at the next layout: a view that stood at the end then moves with it.
    QScrollBar *bar = m_editor->verticalScrollBar();
    m_lastMaximum = bar->maximum();
    connect(bar, &QScrollBar::rangeChanged, this, &ActivityLogView::onRangeChanged);
    connect(bar, &QScrollBar::valueChanged, this, &ActivityLogView::hideCueAtEnd);
    // Paging through the bar moves the view without a valueChanged().
    connect(bar, &QScrollBar::actionTriggered, this, &ActivityLogView::hideCueAtEnd,
            Qt::QueuedConnection);
}

void ActivityLogView::addLine(const QString &line)
{
    m_pending << line;
    if (!m_flushTimer.isActive())
        m_flushTimer.start();
}

void ActivityLogView::clear()
{
    m_pending.clear();
    m_flushTimer.stop();
    m_editor->clear();
    m_hasLines = false;
    scrollToEnd();
}

void ActivityLogView::flush()
{
    m_flushTimer.stop();
    if (m_pending.isEmpty())
        return;
    const bool follow = isFollowing();
    QString text = m_pending.join(u'\n');
    // An editor holding one empty line looks empty to appendPlainText(), which would write
    // into that line instead of after it.
    if (m_hasLines && m_editor->document()->isEmpty())
        text.prepend(u'\n');
    m_editor->appendPlainText(text);
    m_pending.clear();
    m_hasLines = true;
    if (follow) {
        scrollToEnd();
    } else {
        placeCue();
        m_cue->show();
    }
}

bool ActivityLogView::isFollowing() const
{
    const QScrollBar *bar = m_editor->verticalScrollBar();
    return bar->value() >= bar->maximum();
}

void ActivityLogView::scrollToEnd()
{
    QScrollBar *bar = m_editor->verticalScrollBar();
    bar->setValue(bar->maximum());
    m_cue->hide();
}

void ActivityLogView::hideCueAtEnd()
{
    if (isFollowing())
        m_cue->hide();
}

void ActivityLogView::onRangeChanged(int, int maximum)
{
    QScrollBar *bar = m_editor->verticalScrollBar();
    if (bar->value() >= m_lastMaximum)
        bar->setValue(maximum);
    m_lastMaximum = maximum;
}

void ActivityLogView::placeCue()
{
    m_cue->adjustSize();
    const QRect area = m_editor->viewport()->geometry();
    m_cue->move(area.right() - m_cue->width() - CueMargin,
                area.bottom() - m_cue->height() - CueMargin);
    m_cue->raise();
}

bool ActivityLogView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_editor && event->type() == QEvent::Resize && !m_cue->isHidden())
        placeCue();
    // The editor's own Ctrl+End brings the last line into view but may stop a line short of
    // the scroll bar's end; once it has moved the cursor, the view goes to the very end and
    // follows again.
    if (watched == m_editor && event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent *>(event)->matches(QKeySequence::MoveToEndOfDocument))
        QMetaObject::invokeMethod(this, &ActivityLogView::scrollToEnd, Qt::QueuedConnection);
    return QObject::eventFilter(watched, event);
}

QStringList ActivityLogView::lines()
{
    flush();
    QStringList out;
    if (!m_hasLines) // an empty editor still holds one empty block
        return out;
    for (QTextBlock b = m_editor->document()->begin(); b.isValid(); b = b.next())
        out << b.text();
    return out;
}

} // namespace pelicast
