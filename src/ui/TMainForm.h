#pragma once

#include "common/DialogFolders.h"
#include "delivery/ServerSettings.h"
#include "draft/MessageDraft.h"
#include "recipients/AbortFlag.h"
#include "shell/CloseSequence.h"

#include <QMainWindow>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>

class QAction;
class QLabel;
class QWindow;

namespace Ui {
class TMainForm;
}

namespace pelicast {

class RunLogFile;

class ActivityLogView;
class AppState;
class MessageDraftCommands;
class MessagePageControls;
class Prompts;
class QtPrompts;
class RecipientCommands;
class RecipientList;
class RecipientsPageControls;
class SendRun;
class TestSend;
class SettingsPageControls;
class SecretStore;
class SettingsSecrets;
class SignInControls;
class TDataModule1;
class TextImport;

// The program's one window. Every handler reads its controls, calls the command of the core
// and writes the result back; each runs through runHandler(), which shows the error that
// ends it. The window follows the send run through its signals, and locks and restores its
// own controls around it; the "Recipents" and "Message" pages are seen by their commands
// through RecipientsPageControls and MessagePageControls.
class TMainForm : public QMainWindow, private CloseSequence::Context
{
    Q_OBJECT
public:
    // prompts: where questions and messages go; null for the real boxes over this window.
    explicit TMainForm(TDataModule1 &data, Prompts *prompts = nullptr,
                       QWidget *parent = nullptr);
    ~TMainForm() override;

    Prompts &prompts() const override { return *m_prompts; }
    QStringList logLines();

    // The draft as the "Message" tab shows it.
    MessageDraft &draft();
    // Shows a draft (as read at start-up) and runs the handlers that follow its values.
    void showDraft(const MessageDraft &draft);

    // The "Settings" tab. A choice whose value names no entry of its list shows no
    // selection and is given back unchanged.
    ServerSettings serverSettings() const;
    void setServerSettings(const ServerSettings &settings);

    // A send run, a Send Test or an import is under way; a close now waits for it to end.
    bool isBusy() const override;

    // Keeps the password and the sign-in in this keyring once the user agrees (the
    // program's own; tests leave it out and keep today's file). Before startUp.
    void useKeyring(SecretStore *store);
    // Start-up on the program's state: the settings, the three lists and the body are read
    // through state and shown, then the charset handlers, the list buttons and the logo
    // timer follow. From then on a close writes them back through state, and the window
    // stays open when that fails. A window started without a state saves nothing.
    void startUp(AppState &state);

    // Shown in the status bar while a close waits for the send in flight.
    static QString closingText();

public Q_SLOTS:
    // "Recipents"
    void PageControl2Change();
    void Edit1Change();
    void BitBtn1Click(); // Add
    void Button6Click(); // Delete
    void BitBtn2Click(); // Edit
    void BitBtn3Click(); // Find
    void Button5Click(); // Clear
    void Button13Click(); // both "<<--- Move to All"
    void retryTemporaryClick(); // "Retry temporary failures" on the Error tab
    void Button2Click(); // Send
    void AbortSendBtn1Click();
    void Button3Click();
    void Button4Click();
    void Button17OpenClick();
    void Button22Click();
    void exportWithReasons(); // the Error grid's menu: Export To TXT with the reasons
    void AbortButtonClick();
    // "Message"
    void Button7Click();
    void Button8Click();
    void Button9Click();
    void Button10Click();
    void Button11Click();
    void CheckBox1Click();
    void RadioButton3Click();
    void ComboBox3Change();
    void Edit12Change();
    void Sripts_About_BtnClick();
    void btnSendTestClick(); // asks for an address, then sends it the message alone
    void btnPreviewClick();  // the message as the selected address of All receives it
    // "Settings"
    void Button14Click();
    // "Statistics"
    void Button15Click(); // "Clear Log"
    // Menu
    void Exit1Click();
    void About1Click();
    // The logo of the companion library goes one second after start-up.
    void LogoCloseTimerTimer();

protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The send run's signals
    void onRunAboutToStart();
    void onRunStarted(int total);
    void onRunAboutToFinish();
    void onSendRunFinished();

    void setStopButtonsVisible(bool visible);
    void setMessageTabEnabled(bool enabled);
    void setListGridsEnabled(bool enabled);
    void setSettingsTabEnabled(bool enabled);
    void setSendEnabled(bool enabled);
    void setProgressMaximum(int maximum);
    void setProgressPosition(int position);
    void RefreshRecipientCount();

    // The standard error display, for an error that reaches the window as text.
    void showError(const QString &text);

    void setUpControls();
    void focusIntoPage();
    void showFirstRunHint();
    void wireHandlers();
    void wireDraftFields();
    void showDraftFields();
    void runCharsetHandlers();
    void runGuarded(const std::function<void()> &handler);
    template<typename Sender, typename Signal>
    void wire(Sender *sender, Signal signal, void (TMainForm::*handler)());
    void cboSecurityChange();
    void cboAuthTypeChange();
    void btnSignInClick();
    void gridDelete(RecipientList &list);
    void applySendEnabled();
    void onImportFinished();
    void loadSecrets(const ServerSettings &settings);

    // CloseSequence::Context
    void stopForClose(bool again) override;
    ServerSettings currentSettings() const override { return serverSettings(); }
    void note(const QString &text) override;
    bool saveForClose(const ServerSettings &settings) override;
    void closeAgain() override;

    std::unique_ptr<Ui::TMainForm> ui;
    TDataModule1 &m_data;
    std::unique_ptr<QtPrompts> m_ownPrompts;
    Prompts *m_prompts;
    QLabel *m_statusPanel = nullptr;
    QAction *m_exportWithReasons = nullptr; // File > Export With Reasons...
    ActivityLogView *m_log = nullptr;
    std::unique_ptr<RecipientsPageControls> m_page;
    std::unique_ptr<RecipientCommands> m_recipientCommands;
    std::unique_ptr<MessagePageControls> m_messagePage;
    std::unique_ptr<SettingsPageControls> m_settingsPage;
    SignInControls *m_signIn = nullptr;
    SecretStore *m_keyring = nullptr;
    SettingsSecrets *m_secrets = nullptr;
    MessageDraft m_draft;
    DialogFolders m_dialogFolders;
    std::unique_ptr<MessageDraftCommands> m_draftCommands;
    std::unique_ptr<RunLogFile> m_logFile; // from startUp() on
    QPointer<QWindow> m_watchedHandle;      // the window's handle, its close events seen first
    void showLogFileError();
    void showLogFilePlace(const QString &path);
    SendRun *m_sendRun = nullptr;
    TestSend *m_testSend = nullptr;
    QTimer m_logoCloseTimer;
    QTimer m_importCountTimer; // the count label follows a running import
    // A run's progress and counts reach the screen at most this often, however fast the
    // addresses go: a repaint per address made a watched run several times slower.
    QTimer m_runViewTimer;
    int m_runDealtWith = 0;
    int m_runSent = 0;   // of the run: sent, and sent to Error
    int m_runFailed = 0;
    void tellHowTheRunEnded();
    void showRunProgress();
    void linkGridsToLists(bool linked);
    AppState *m_state = nullptr;
    AbortFlag m_abort;
    QPointer<TextImport> m_import;
    bool m_bodyEdited = false;
    QString m_lastTestAddress;
    bool m_listTabHandlerAttached = true;
    bool m_sendWanted = true;
    CloseSequence *m_close = nullptr;
};

} // namespace pelicast
