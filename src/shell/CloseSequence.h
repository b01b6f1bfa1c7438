#pragma once

#include "delivery/ServerSettings.h"

#include <QObject>
#include <QString>

#include <optional>

namespace pelicast {

class Prompts;
class SettingsSecrets;

// How the main window closes. A close while a send run, a Send Test or an import is under
// way does not close: it asks the work to end (a run gets StopGrace for the send in flight,
// a second close cuts it off) and closes once the work has ended, so that the lists are
// written as the work leaves them. With a keyring, the close first settles where the
// secrets go, which may ask the user and always answers from the event loop, and closes
// again with the settings as the file is then to hold them. Only then is the state written,
// and the window closes when that succeeds.
//
// The sequence knows no window: it asks its context what runs and what to save, and calls
// back through it.
class CloseSequence : public QObject
{
    Q_OBJECT
public:
    class Context
    {
    public:
        virtual ~Context() = default;
        // A send run, a Send Test or an import is under way.
        virtual bool isBusy() const = 0;
        // Asks the work under way to end. again: a close asked before and is still
        // waiting; nothing should wait for a silent server any longer.
        virtual void stopForClose(bool again) = 0;
        // The settings as the user sees them now.
        virtual ServerSettings currentSettings() const = 0;
        // Where the keyring's question goes; must outlive the sequence.
        virtual Prompts &prompts() const = 0;
        // A note for the user's log (where the secrets are kept, why a keyring failed).
        virtual void note(const QString &text) = 0;
        // Writes the state with these settings: true when the window may close.
        virtual bool saveForClose(const ServerSettings &settings) = 0;
        // Closes the window again (the sequence then runs anew).
        virtual void closeAgain() = 0;
    };

    // context must outlive the sequence.
    explicit CloseSequence(Context &context, QObject *parent = nullptr);

    // The keyring's side of the settings; none: the settings are saved as they are shown.
    // Must outlive the sequence (or be destroyed with it).
    void setSecrets(SettingsSecrets *secrets) { m_secrets = secrets; }

    // The window is asked to close: true when it may close now. False while the work
    // ends or the keyring answers; the sequence closes again itself when it is time.
    bool closeRequested();

    // Something that ran has ended: a close that waited for it goes ahead (from the event
    // loop), once nothing runs any more.
    void workEnded();

    // A close waits for the work under way to end.
    bool isWaitingForWork() const { return m_waitingForWork; }
    // The close's save runs, and may be asking the user: a close now is for its question.
    bool isSaving() const { return m_saving; }

private:
    bool secretsReady();

    Context &m_context;
    SettingsSecrets *m_secrets = nullptr;
    bool m_waitingForWork = false;
    bool m_preparingSecrets = false;
    bool m_saving = false; // the save runs, and may be asking the user
    // The settings as the file is to hold them, once the keyring has answered.
    std::optional<ServerSettings> m_settingsForFile;
};

} // namespace pelicast
