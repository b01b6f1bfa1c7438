/*
 * Implements RecipientsPage over the main form's widgets. apply() works out each control's enabled
 * state from what a command last asked for (m_wanted), the send run's lock (m_runLocked) and, for
 * Import From TXT only, the import flag; any lock that is held disables the control. The
 * constructor takes the designer's initial enabled states as the first wishes, so a lock set
 * before any command has spoken still returns to those states.
 */
#include "ui/RecipientsPageControls.h"

#include "ui_TMainForm.h"

namespace pelicast {

// Example: a maximum of 0 gives the range 0..1 and the text "0 / 0"; a maximum of 25 gives the
// range 0..25, shown as, say, "3 / 25".
void setBarMaximum(QProgressBar *bar, int maximum)
{
    // A bar whose maximum equals its minimum shows a busy animation; an empty list is
    // nothing to wait for.
    bar->setRange(0, std::max(1, maximum));
    // "dealt with / total"; an empty list has no total to count towards.
    bar->setFormat(maximum > 0 ? QStringLiteral("%v / %m") : QStringLiteral("0 / 0"));
    // From the first run or import on, the bar says how far it has come.
    bar->setTextVisible(true);
}

RecipientsPageControls::RecipientsPageControls(Ui::TMainForm &ui, QLabel *statusPanel)
    : ui(ui), m_statusPanel(statusPanel)
{
    // The loop relies on RecipientControl values running from 0 to RetryTemporary with no gaps.
    for (int i = 0; i < ControlCount; ++i)
        m_wanted[i] = widget(RecipientControl(i))->isEnabled();
}

QWidget *RecipientsPageControls::widget(RecipientControl control) const
{
    switch (control) {
    case RecipientControl::NewAddress: return ui.Edit1;
    case RecipientControl::Add: return ui.BitBtn1;
    case RecipientControl::Delete: return ui.Button6;
    case RecipientControl::Edit: return ui.BitBtn2;
    case RecipientControl::Find: return ui.BitBtn3;
    case RecipientControl::OpenDatabase: return ui.Button3;
    case RecipientControl::SaveDatabase: return ui.Button4;
    case RecipientControl::Clear: return ui.Button5;
    case RecipientControl::ImportText: return ui.Button17Open;
    case RecipientControl::ExportText: return ui.Button22;
    case RecipientControl::MoveSuccessToAll: return ui.Button13;
    case RecipientControl::MoveErrorToAll: return ui.Button_move_all2;
    case RecipientControl::RetryTemporary: return ui.Button_retry_temporary;
    }
    // Not reached for any listed control; it gives a widget for a value outside the enum.
    return ui.Edit1;
}

void RecipientsPageControls::apply(RecipientControl control)
{
    const int i = int(control);
    const bool importLocked = m_importRunning && control == RecipientControl::ImportText;
    // A control is enabled only when it is wanted and no lock holds it; for example, Delete wanted
    // during a run stays disabled until clearRunLocks applies it again.
    widget(control)->setEnabled(m_wanted[i] && !m_runLocked[i] && !importLocked);
}

int RecipientsPageControls::selectedListTab() const
{
    return ui.PageControl2->currentIndex();
}

QString RecipientsPageControls::newAddressText() const
{
    return ui.Edit1->text();
}

void RecipientsPageControls::setNewAddressText(const QString &text)
{
    ui.Edit1->setText(text);
}

void RecipientsPageControls::setCountLabel(const QString &text)
{
    ui.Label1->setText(text);
}

void RecipientsPageControls::setControlEnabled(RecipientControl control, bool enabled)
{
    // The wish is stored even while a lock holds the control, so it takes effect when the lock
    // ends.
    m_wanted[int(control)] = enabled;
    apply(control);
}

void RecipientsPageControls::setStatusText(const QString &text)
{
    m_statusPanel->setText(text);
}

void RecipientsPageControls::showStatusNow(const QString &text)
{
    m_statusPanel->setText(text);
    m_statusPanel->repaint(); // painted now: no event is processed until the command ends
}

void RecipientsPageControls::setAbortButtonVisible(bool visible)
{
    ui.AbortButton->setVisible(visible);
}

void RecipientsPageControls::setProgressMaximum(int maximum)
{
    setBarMaximum(ui.ProgressBar, maximum);
}

void RecipientsPageControls::setProgressPosition(int position)
{
    ui.ProgressBar->setValue(position);
}

void RecipientsPageControls::lockForRun()
{
    setRunLocks(true);
}

void RecipientsPageControls::clearRunLocks()
{
    setRunLocks(false);
}

void RecipientsPageControls::setRunLocks(bool locked)
{
    // Every control is locked or unlocked at once and then reapplied. The import flag is separate,
    // so Import From TXT stays disabled after a run while an import is still going.
    m_runLocked.fill(locked);
    for (int i = 0; i < ControlCount; ++i)
        apply(RecipientControl(i));
}

void RecipientsPageControls::setImportRunning(bool running)
{
    m_importRunning = running;
    apply(RecipientControl::ImportText);
}

} // namespace pelicast
