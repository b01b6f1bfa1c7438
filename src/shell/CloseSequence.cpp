/*
 * Decides, each time the window asks to close, whether it may close now. Work under way is asked
 * to stop and the close waits for it. A keyring's answer is awaited once. Only then is the state
 * saved. Later closes come from the event loop, so the window runs closeRequested() again, this
 * time with the stored settings.
 */
#include "shell/CloseSequence.h"

#include "shell/SettingsSecrets.h"

#include <QPointer>
#include <QScopedValueRollback>

#include <utility>

namespace pelicast {

CloseSequence::CloseSequence(Context &context, QObject *parent)
    : QObject(parent), m_context(context)
{
}

bool CloseSequence::closeRequested()
{
    if (m_context.isBusy()) {
        // The flag is passed before it is set, so the first close asks gently and a second close,
        // still waiting, cuts the work off.
        m_context.stopForClose(m_waitingForWork);
        m_waitingForWork = true;
        return false;
    }
    m_waitingForWork = false;
    if (!secretsReady())
        return false;
    // The keyring's settings are used once and cleared, so a close after a failed save asks the
    // keyring again.
    const ServerSettings settings = m_settingsForFile ? *std::exchange(m_settingsForFile, {})
                                                      : m_context.currentSettings();
    // Set only for the save's duration, so isSaving() is true while the save may be asking the
    // user.
    const QScopedValueRollback<bool> saving(m_saving, true);
    return m_context.saveForClose(settings);
}

void CloseSequence::workEnded()
{
    // Only a close that was deferred for work goes on, and only once nothing runs any more.
    if (!m_waitingForWork || m_context.isBusy())
        return;
    QMetaObject::invokeMethod(
        this, [this] { m_context.closeAgain(); }, Qt::QueuedConnection);
}

// With a keyring the close first settles where the secrets go, then closes again; false
// until then. A close meanwhile waits for the same answer rather than asking again.
bool CloseSequence::secretsReady()
{
    if (!m_secrets || m_settingsForFile)
        return true;
    if (!m_preparingSecrets) {
        m_preparingSecrets = true;
        m_secrets->prepareSave(
            m_context.currentSettings(), m_context.prompts(),
            [self = QPointer<CloseSequence>(this)](const ServerSettings &forFile,
                                                   const QString &note) {
                // The sequence may be destroyed before the keyring answers; the guard then drops
                // the answer.
                if (!self)
                    return;
                self->m_preparingSecrets = false;
                self->m_settingsForFile = forFile;
                if (!note.isEmpty())
                    self->m_context.note(note);
                self->m_context.closeAgain();
            });
    }
    return false;
}

} // namespace pelicast
