#pragma once

#include <QObject>
#include <QStringList>
#include <QTimer>

class QPlainTextEdit;
class QPushButton;

namespace pelicast {

// Feeds the activity log's lines into the log editor (LogMemo). A send run can write
// thousands of lines a second, so lines are gathered and appended as one block at most every
// few milliseconds, and the editor repaints once per block, not per line. The editor keeps
// the newest 100,000 lines (the window's log file keeps every line).
//
// The view follows the end of the log unless the user has scrolled away from it, and
// follows again once they scroll back to the end (or press Ctrl+End). While it does not follow,
// a "New lines below" cue over the log's corner says that lines arrived out of sight.
class ActivityLogView : public QObject
{
    Q_OBJECT
public:
    explicit ActivityLogView(QPlainTextEdit *editor, QObject *parent = nullptr);

    // One AddLog line, unchanged.
    void addLine(const QString &line);
    // Empties the log, lines not yet shown included.
    void clear();
    // Appends the gathered lines now.
    void flush();
    // Every line of the log, the gathered ones included.
    QStringList lines();

    // The view stands at the end of the log.
    bool isFollowing() const;
    // Shows the end of the log and follows it again.
    void scrollToEnd();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void hideCueAtEnd();
    void onRangeChanged(int minimum, int maximum);
    void placeCue();

    QPlainTextEdit *m_editor;
    QPushButton *m_cue;
    QStringList m_pending;
    QTimer m_flushTimer;
    bool m_hasLines = false;
    int m_lastMaximum = 0;
};

} // namespace pelicast
