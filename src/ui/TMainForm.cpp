#include "ui/TMainForm.h"

#include "common/Error.h"
#include "delivery/SendRun.h"
#include "delivery/TestSend.h"
#include "draft/CharsetTable.h"
#include "draft/MessageDraftCommands.h"
#include "draft/SampleAddress.h"
#include "message/MailAddress.h"
#include "recipients/DatabaseCommands.h"
#include "recipients/RecipientCommands.h"
#include "recipients/RecipientCount.h"
#include "recipients/TextExport.h"
#include "recipients/TextFileCommands.h"
#include "recipients/TextImport.h"
#include "shell/RunLogFile.h"
#include "shell/AppState.h"
#include "shell/CompanionLibrary.h"
#include "shell/DefaultPort.h"
#include "shell/SecretStore.h"
#include "shell/SettingsFile.h"
#include "shell/SettingsSecrets.h"
#include "shell/TDataModule1.h"
#include "ui/ActivityLogView.h"
#include "ui/ButtonIcons.h"
#include "ui/HandlerGuard.h"
#include "ui/MessagePageControls.h"
#include "ui/MessagePreview.h"
#include "ui/QtPrompts.h"
#include "ui/ReadMe.h"
#include "ui/RecipientGrid.h"
#include "ui/RecipientsPageControls.h"
#include "ui/SettingsPageControls.h"
#include "ui/SignInControls.h"
#include "ui/WindowFit.h"
#include "ui_TMainForm.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QBoxLayout>
#include <QCloseEvent>
#include <QDir>
#include <QLabel>
#include <QProgressBar>
#include <QShortcut>
#include <QStyle>
#include <QTableView>
#include <QWindow>

#include <exception>

namespace pelicast {

TMainForm::TMainForm(TDataModule1 &data, Prompts *prompts, QWidget *parent)
    : QMainWindow(parent), ui(std::make_unique<Ui::TMainForm>()), m_data(data)
{
    ui->setupUi(this);
    if (!prompts) {
        m_ownPrompts = std::make_unique<QtPrompts>(this);
        m_ownPrompts->setDialogFolders(&m_dialogFolders);
        prompts = m_ownPrompts.get();
    }
    m_prompts = prompts;
    setUpControls();

    m_page = std::make_unique<RecipientsPageControls>(*ui, m_statusPanel);
    m_recipientCommands = std::make_unique<RecipientCommands>(m_data, *m_page, *m_prompts);
    m_messagePage = std::make_unique<MessagePageControls>(*ui);
    m_settingsPage = std::make_unique<SettingsPageControls>(*ui);
    m_signIn = new SignInControls(*ui, *m_settingsPage, this);
    m_draftCommands = std::make_unique<MessageDraftCommands>(m_draft, *m_messagePage, *m_prompts);
    m_log = new ActivityLogView(ui->LogMemo, this);
    m_data.Log.setSink([log = QPointer<ActivityLogView>(m_log), form = QPointer<TMainForm>(this)](
                           const QString &line) {
        if (log)
            log->addLine(line);
        if (form && form->m_logFile)
            form->m_logFile->add(line);
    });
    m_sendRun = new SendRun(m_data.connections, m_data, m_data.Log, this);
    connect(m_sendRun, &SendRun::aboutToStart, this, &TMainForm::onRunAboutToStart);
    connect(m_sendRun, &SendRun::started, this, &TMainForm::onRunStarted);
    // The run's progress is shown a few dozen times a second at most. Its closing
    // progress(0, total) is not shown: after a run the bar says what was dealt with.
    m_runViewTimer.setSingleShot(true);
    m_runViewTimer.setInterval(33);
    connect(&m_runViewTimer, &QTimer::timeout, this, &TMainForm::showRunProgress);
    const auto showSoon = [this] {
        if (!m_runViewTimer.isActive())
            m_runViewTimer.start();
    };
    connect(m_sendRun, &SendRun::addressDone, this, [this, showSoon](const Delivery &delivery) {
        ++(delivery.result == SendResult::Sent ? m_runSent : m_runFailed);
        showSoon();
    });
    connect(m_sendRun, &SendRun::progress, this, [this, showSoon](int done) {
        if (done == 0)
            return;
        m_runDealtWith = done;
        showSoon();
    });
    connect(m_sendRun, &SendRun::aboutToFinish, this, &TMainForm::onRunAboutToFinish);
    connect(m_sendRun, &SendRun::finished, this, &TMainForm::onSendRunFinished);
    m_close = new CloseSequence(*this, this);

    // The keyboard: Ctrl+Return sends, as the Send button does when it may; Esc stops a run.
    for (const QKeySequence &keys : {QKeySequence(Qt::CTRL | Qt::Key_Return),
                                     QKeySequence(Qt::CTRL | Qt::Key_Enter)}) {
        auto *send = new QShortcut(keys, this);
        connect(send, &QShortcut::activated, this, [this] {
            if (ui->Button2->isEnabled())
                ui->Button2->click();
        });
    }
    // Ctrl+N: to the "New:" field of All, where Enter adds what is typed.
    auto *newAddress = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_N), this);
    connect(newAddress, &QShortcut::activated, this, [this] {
        ui->PageControl1->setCurrentWidget(ui->TabSheet2);
        ui->PageControl2->setCurrentWidget(ui->TabSheet5);
        if (ui->Edit1->isEnabled()) {
            ui->Edit1->setFocus(Qt::ShortcutFocusReason);
            ui->Edit1->selectAll();
        }
    });
    auto *stop = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(stop, &QShortcut::activated, this, [this] {
        if (m_sendRun->isActive())
            ui->AbortSendBtn1->click();
    });

    new RecipientGrid(ui->DBGrid1, data.DataSource1, [this] { gridDelete(m_data.MainTable); });
    new RecipientGrid(ui->DBGrid2, data.DataSource2, [this] { gridDelete(m_data.SuccessTable); });
    new RecipientGrid(ui->DBGrid3, data.DataSource3, [this] { gridDelete(m_data.ErrorTable); });

    m_logoCloseTimer.setObjectName(QStringLiteral("LogoCloseTimer"));
    m_logoCloseTimer.setInterval(1000);
    m_logoCloseTimer.setSingleShot(true);

    wireHandlers();
    wireDraftFields();
    showDraft(m_draft);
    cboSecurityChange();
    cboAuthTypeChange();
    setWindowIcon(applicationIcon());
    // Large fonts or a small screen can make the window larger than the screen.
    pelicast::fitOnScreen(this);
    ui->PageControl1->setCurrentWidget(ui->TabSheet1);
    ui->PageControl2->setCurrentWidget(ui->TabSheet5);
    runGuarded([this] { PageControl2Change(); });
    ui->Edit2->setFocus();
}

TMainForm::~TMainForm()
{
    m_data.Log.setSink({});
}

void TMainForm::setUpControls()
{
    // The body is in the user's font, as every other field.
    QPalette memoPalette = ui->Memo1->palette();
    for (auto group : {QPalette::Active, QPalette::Inactive}) // disabled text stays grey
        memoPalette.setColor(group, QPalette::Text, Qt::black);
    ui->Memo1->setPalette(memoPalette);

    ui->Edit1->setToolTip(newAddressHint());
    // The SMTP password is masked like the client secret; a toggle in the field shows it.
    for (QLineEdit *secret : {ui->Edit16, ui->editClientSecret}) {
        secret->setEchoMode(QLineEdit::Password);
        QAction *show = secret->addAction(style()->standardIcon(QStyle::SP_FileDialogContentsView),
                                          QLineEdit::TrailingPosition);
        show->setObjectName(secret->objectName() + QStringLiteral("Show"));
        show->setCheckable(true);
        show->setToolTip(QStringLiteral("Show what is typed"));
        connect(show, &QAction::toggled, secret, [secret, show](bool shown) {
            secret->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
            show->setToolTip(shown ? QStringLiteral("Hide what is typed")
                                   : QStringLiteral("Show what is typed"));
        });
    }
    ui->ComboBox3->addItems(charsetComboTexts());
    // A scrolling list of ten rows on every style (some open a menu of all rows), in a box
    // wide enough for its longest entry.
    ui->ComboBox3->setStyleSheet(QStringLiteral("QComboBox { combobox-popup: 0; }"));
    ui->ComboBox3->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    ui->ComboBox3->setMinimumWidth(ui->ComboBox3->sizeHint().width());
    ui->ComboBox3->view()->setMinimumWidth(ui->ComboBox3->view()->sizeHintForColumn(0) + 24);
    // Its scroll bar always shows: the entries below the tenth (UTF-8 among them) are there.
    ui->ComboBox3->view()->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The message tab's right-hand column widens with larger fonts to hold the box whole.
    ui->Panel3->setFixedWidth(
        std::max(ui->Panel3->minimumWidth(), ui->Panel3->minimumSizeHint().width()));

    // Tab moves on, as in every other field; Ctrl+I still types a tab character.
    ui->Memo1->setTabChangesFocus(true);
    auto *insertTab = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_I), ui->Memo1);
    insertTab->setContext(Qt::WidgetShortcut);
    connect(insertTab, &QShortcut::activated, ui->Memo1,
            [memo = ui->Memo1] { memo->insertPlainText(QStringLiteral("\t")); });

    // "dealt with / total", shown once a run or an import has set the total.
    for (QProgressBar *bar : {ui->ProgressBar, ui->ProgressBar1}) {
        bar->setFormat(QStringLiteral("%v / %m"));
        bar->setTextVisible(false);
    }
    m_importCountTimer.setInterval(250);
    connect(&m_importCountTimer, &QTimer::timeout, this, [this] { RefreshRecipientCount(); });

    makePagesScrollable(ui->PageControl1, {ui->Panel7, ui->Panel3});
    stackWhenNarrow(ui->SettingsGroupsLayout);
    connect(ui->PageControl1, &QTabWidget::currentChanged, this, [this] {
        if (m_sendRun && m_sendRun->isActive())
            linkGridsToLists(ui->PageControl1->currentWidget() == ui->TabSheet2);
        focusIntoPage();
    });

    m_statusPanel = new QLabel(ui->StatusBar);
    m_statusPanel->setObjectName(QStringLiteral("StatusPanel0"));
    m_statusPanel->setFixedWidth(300);
    ui->StatusBar->addWidget(m_statusPanel);

    // The stop and abort buttons appear and vanish without moving the others.
    for (QPushButton *w : {ui->AbortSendBtn1, ui->AbortSendBtn2, ui->AbortButton}) {
        QSizePolicy policy = w->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        w->setSizePolicy(policy);
    }
    applyButtonIcons(*ui);

    // Tab goes through the list commands as they stand, row by row: "New:", Add and Send
    // side by side at the top, then the column of list buttons, then import and export.
    const QList<QWidget *> listCommands{ui->Edit1,   ui->BitBtn1, ui->Button2,      ui->AbortSendBtn1,
                                        ui->Button6, ui->BitBtn2, ui->BitBtn3,      ui->Button3,
                                        ui->Button4, ui->Button5, ui->Button17Open, ui->Button22,
                                        ui->AbortButton};
    for (qsizetype i = 1; i < listCommands.size(); ++i)
        setTabOrder(listCommands[i - 1], listCommands[i]);
}

// The focus follows a change of page (Ctrl+Tab, a click on a tab, a Send that brings the log
// to the front) into the page's first field, where it shows, instead of staying on a control
// now hidden or going to whatever comes first in the page. Keyboard navigation along the tabs
// themselves keeps it on the tab bar.
void TMainForm::focusIntoPage()
{
    QWidget *page = ui->PageControl1->currentWidget();
    if (!page || QApplication::focusWidget() == ui->PageControl1->tabBar())
        return;
    QWidget *first = nullptr;
    if (page == ui->TabSheet1)
        first = ui->Edit2;
    else if (page == ui->TabSheet2)
        first = ui->Edit1->isEnabled() ? static_cast<QWidget *>(ui->Edit1)
                                        : ui->PageControl2->currentWidget()->findChild<QTableView *>();
    else if (page == ui->TabSheet3)
        first = ui->Edit4;
    else
        first = ui->LogMemo;
    if (first && first->isEnabled())
        first->setFocus(Qt::TabFocusReason);
}

void TMainForm::runGuarded(const std::function<void()> &handler)
{
    runHandler(*m_prompts, [&] {
        draft(); // the commands see the body as the editor holds it
        handler();
    });
}

template<typename Sender, typename Signal>
void TMainForm::wire(Sender *sender, Signal signal, void (TMainForm::*handler)())
{
    connect(sender, signal, this,
            [this, handler] { runGuarded([this, handler] { (this->*handler)(); }); });
}

void TMainForm::wireHandlers()
{
    wire(ui->PageControl2, &QTabWidget::currentChanged, &TMainForm::PageControl2Change);
    wire(ui->Edit1, &QLineEdit::textChanged, &TMainForm::Edit1Change);
    wire(ui->BitBtn1, &QPushButton::clicked, &TMainForm::BitBtn1Click);
    // Enter in "New:" adds, as the Add button would.
    connect(ui->Edit1, &QLineEdit::returnPressed, ui->BitBtn1, [this] {
        if (ui->BitBtn1->isEnabled())
            ui->BitBtn1->click();
    });
    wire(ui->Button6, &QPushButton::clicked, &TMainForm::Button6Click);
    wire(ui->BitBtn2, &QPushButton::clicked, &TMainForm::BitBtn2Click);
    wire(ui->BitBtn3, &QPushButton::clicked, &TMainForm::BitBtn3Click);
    wire(ui->Button5, &QPushButton::clicked, &TMainForm::Button5Click);
    wire(ui->Button13, &QPushButton::clicked, &TMainForm::Button13Click);
    wire(ui->Button_move_all2, &QPushButton::clicked, &TMainForm::Button13Click);
    wire(ui->Button_retry_temporary, &QPushButton::clicked, &TMainForm::retryTemporaryClick);
    wire(ui->Button2, &QPushButton::clicked, &TMainForm::Button2Click);
    wire(ui->AbortSendBtn1, &QPushButton::clicked, &TMainForm::AbortSendBtn1Click);
    wire(ui->AbortSendBtn2, &QPushButton::clicked, &TMainForm::AbortSendBtn1Click);
    wire(ui->Button3, &QPushButton::clicked, &TMainForm::Button3Click);
    wire(ui->Button4, &QPushButton::clicked, &TMainForm::Button4Click);
    wire(ui->Button17Open, &QPushButton::clicked, &TMainForm::Button17OpenClick);
    wire(ui->Button22, &QPushButton::clicked, &TMainForm::Button22Click);
    // The Error grid's own menu exports its addresses with the reasons beside them.
    auto *exportReasons = new QAction(QStringLiteral("Export With Reasons..."), ui->DBGrid3);
    exportReasons->setObjectName(QStringLiteral("ExportWithReasons"));
    ui->DBGrid3->addAction(exportReasons);
    ui->DBGrid3->setContextMenuPolicy(Qt::ActionsContextMenu);
    wire(exportReasons, &QAction::triggered, &TMainForm::exportWithReasons);
    // The same from the File menu: the Error list comes to the front and is exported.
    m_exportWithReasons = new QAction(QStringLiteral("Export With Reasons..."), this);
    m_exportWithReasons->setObjectName(QStringLiteral("ExportWithReasons1"));
    ui->File1->insertAction(ui->Exit1, m_exportWithReasons);
    ui->File1->insertSeparator(ui->Exit1);
    connect(m_exportWithReasons, &QAction::triggered, this, [this] {
        ui->PageControl1->setCurrentWidget(ui->TabSheet2);
        ui->PageControl2->setCurrentWidget(ui->TabSheet7);
        runGuarded([this] { exportWithReasons(); });
    });
    wire(ui->AbortButton, &QPushButton::clicked, &TMainForm::AbortButtonClick);

    wire(ui->Button7, &QPushButton::clicked, &TMainForm::Button7Click);
    wire(ui->Button8, &QPushButton::clicked, &TMainForm::Button8Click);
    wire(ui->Button9, &QPushButton::clicked, &TMainForm::Button9Click);
    wire(ui->btnSendTest, &QPushButton::clicked, &TMainForm::btnSendTestClick);
    wire(ui->btnPreview, &QPushButton::clicked, &TMainForm::btnPreviewClick);
    wire(ui->Button10, &QPushButton::clicked, &TMainForm::Button10Click);
    wire(ui->Button11, &QPushButton::clicked, &TMainForm::Button11Click);
    wire(ui->CheckBox1, &QCheckBox::toggled, &TMainForm::CheckBox1Click);
    wire(ui->RadioButton3, &QRadioButton::toggled, &TMainForm::RadioButton3Click);
    wire(ui->ComboBox3, &QComboBox::currentIndexChanged, &TMainForm::ComboBox3Change);
    wire(ui->Edit12, &QLineEdit::textChanged, &TMainForm::Edit12Change);
    wire(ui->Sripts_About_Btn, &QPushButton::clicked, &TMainForm::Sripts_About_BtnClick);

    wire(ui->Button14, &QPushButton::clicked, &TMainForm::Button14Click);
    wire(ui->cboSecurity, &QComboBox::currentIndexChanged, &TMainForm::cboSecurityChange);
    wire(ui->cboAuthType, &QComboBox::currentIndexChanged, &TMainForm::cboAuthTypeChange);
    wire(ui->btnSignIn, &QPushButton::clicked, &TMainForm::btnSignInClick);
    wire(ui->Button15, &QPushButton::clicked, &TMainForm::Button15Click);
    wire(ui->Exit1, &QAction::triggered, &TMainForm::Exit1Click);
    wire(ui->About1, &QAction::triggered, &TMainForm::About1Click);
    auto *readMe = new QAction(QStringLiteral("&Read Me"), this);
    readMe->setObjectName(QStringLiteral("ReadMe1"));
    readMe->setShortcut(QKeySequence::HelpContents);
    ui->Help1->insertAction(ui->About1, readMe);
    connect(readMe, &QAction::triggered, this, [this] { showReadMe(this); });
    wire(&m_logoCloseTimer, &QTimer::timeout, &TMainForm::LogoCloseTimerTimer);
}

// Subject, body, format and priority go into the draft as the user edits them; the body,
// which can be long, is read from the editor only when something needs the draft.
void TMainForm::wireDraftFields()
{
    connect(ui->Edit2, &QLineEdit::textChanged, this,
            [this](const QString &text) { m_draft.Subject = text; });
    connect(ui->Memo1, &QPlainTextEdit::textChanged, this, [this] { m_bodyEdited = true; });
    connect(ui->RadioButton1, &QRadioButton::toggled, this,
            [this](bool html) { m_draft.HTML = html; });
    connect(ui->chkTextAlternative, &QCheckBox::toggled, this,
            [this](bool on) { m_draft.TextAlternative = on; });
    connect(ui->cboPriority, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index >= 0)
            m_draft.Priority = index;
    });
}

MessageDraft &TMainForm::draft()
{
    if (m_bodyEdited) {
        m_draft.Body = m_messagePage->bodyLines();
        m_bodyEdited = false;
    }
    return m_draft;
}

void TMainForm::showDraft(const MessageDraft &draft)
{
    m_draft = draft;
    showDraftFields();
    runCharsetHandlers();
}

void TMainForm::showDraftFields()
{
    m_messagePage->showDraft(m_draft);
    m_bodyEdited = false;
    m_draftCommands->refreshAttachmentList();
    m_draftCommands->setWordWrap(m_draft.WordWrap);
}

void TMainForm::runCharsetHandlers()
{
    m_draftCommands->setCharsetFromTable(m_draft.EncodingInternal);
    m_draftCommands->setCharsetIndex(m_draft.EncodingComboIndex);
    m_draftCommands->setCustomCharset(m_draft.EncodingEditBox);
}

void TMainForm::startUp(AppState &state)
{
    m_state = &state;
    // The view keeps the last lines; the file beside the state files keeps every line.
    m_logFile = std::make_unique<RunLogFile>(state.folder());
    showLogFilePlace(m_logFile->path());
    m_sendRun->setJournal(&state.journal());
    m_sendRun->setDailyLimit(&state.dailyLimit());
    state.setDialogFolders(&m_dialogFolders);
    ServerSettings settings = serverSettings();
    StartUpHooks hooks;
    hooks.showLoadedState = [&] {
        showDraftFields();
        setServerSettings(settings);
    };
    hooks.charsetHandlers = [this] { runGuarded([this] { runCharsetHandlers(); }); };
    hooks.listTabChanged = [this] { runGuarded([this] { PageControl2Change(); }); };
    hooks.startLogoTimer = [this] { m_logoCloseTimer.start(); };
    runGuarded([&] { state.startUp(m_draft, settings, hooks); });
    if (m_keyring)
        m_secrets = new SettingsSecrets(m_keyring, state.filePath(settingsFileName()), this);
    m_close->setSecrets(m_secrets);
    loadSecrets(serverSettings());
    showFirstRunHint();
}

// With no server set, the window opens where the user has to start, with a line saying
// what to fill in; the line goes once a server is typed.
void TMainForm::showFirstRunHint()
{
    if (!serverSettings().Server.trimmed().isEmpty())
        return;
    auto *hint = new QLabel(QStringLiteral("To send, fill in the Server and its Port, and your "
                                           "E-mail under Personal Settings; then write the "
                                           "message and add the recipients."),
                            ui->TabSheet3);
    hint->setObjectName(QStringLiteral("FirstRunHint"));
    hint->setWordWrap(true);
    QFont bold = hint->font();
    bold.setBold(true);
    hint->setFont(bold);
    if (auto *column = qobject_cast<QBoxLayout *>(ui->SettingsGroupsLayout->parent()))
        column->insertWidget(0, hint);
    connect(ui->Edit4, &QLineEdit::textChanged, hint,
            [hint](const QString &server) { hint->setVisible(server.trimmed().isEmpty()); });
    ui->PageControl1->setCurrentWidget(ui->TabSheet3);
}

void TMainForm::useKeyring(SecretStore *store)
{
    m_keyring = store;
}

// The file says the secrets are in the keyring: they are filled in when it answers.
void TMainForm::loadSecrets(const ServerSettings &settings)
{
    if (!settings.SecretsInKeyring)
        return;
    if (!m_secrets) {
        m_data.Log.AddLog(QStringLiteral("The password and the sign-in are kept in a keyring "
                                         "that this program does not use here: enter the "
                                         "password or sign in again."));
        return;
    }
    // The keyring answers from the event loop, whenever it likes: an answer that finds the
    // window gone is dropped.
    m_secrets->load(settings, [this, self = QPointer<TMainForm>(this)](const ServerSettings &s,
                                                                        const QString &note) {
        if (!self)
            return;
        if (!note.isEmpty())
            m_data.Log.AddLog(note);
        // Only what the user has not typed meanwhile.
        if (ui->Edit16->text().isEmpty())
            ui->Edit16->setText(s.ServerPWD);
        if (m_settingsPage->settings().OAuthRefreshToken.isEmpty())
            m_settingsPage->setRefreshToken(s.OAuthRefreshToken);
    });
}

bool TMainForm::isBusy() const
{
    return m_sendRun->isActive() || m_import || (m_testSend && m_testSend->isRunning());
}

QStringList TMainForm::logLines()
{
    return m_log->lines();
}

// "Recipents"

void TMainForm::PageControl2Change()
{
    if (m_listTabHandlerAttached)
        m_recipientCommands->listTabChanged();
}

void TMainForm::Edit1Change() { m_recipientCommands->newAddressChanged(); }
// An entry that is not an e-mail address is added as it always was, with a warning now
// rather than a failure at send.
void TMainForm::BitBtn1Click()
{
    const QString entry = m_page->newAddressText();
    if (!m_recipientCommands->addAddress())
        return;
    if (const QString problem = MailAddress::entryProblem(entry); !problem.isEmpty())
        ui->StatusBar->showMessage(QStringLiteral("Added, but a send to it will fail: ") + problem,
                                   20000);
}
void TMainForm::Button6Click() { m_recipientCommands->deleteAddress(); }
void TMainForm::BitBtn2Click() { m_recipientCommands->editAddress(); }
void TMainForm::BitBtn3Click() { m_recipientCommands->findAddress(); }
void TMainForm::Button5Click() { m_recipientCommands->clearList(); }
void TMainForm::Button13Click() { m_recipientCommands->moveToAll(); }
void TMainForm::retryTemporaryClick() { m_recipientCommands->retryTemporaryFailures(); }

void TMainForm::gridDelete(RecipientList &list)
{
    runGuarded([&] { m_recipientCommands->deleteRecordFromGrid(list); });
}

void TMainForm::Button2Click()
{
    if (m_testSend && m_testSend->isRunning()) // the run would need the connection in use
        return;
    // Nothing is sent that could not be recorded and saved afterwards.
    if (m_state && !m_sendRun->isActive())
        m_state->checkBeforeRun();
    if (!m_sendRun->isActive())
        m_data.connections.setTokenSource(m_signIn->tokenSourceFor(serverSettings()));
    m_sendRun->start(m_draft, serverSettings());
}

void TMainForm::AbortSendBtn1Click()
{
    m_sendRun->requestStop();
}

void TMainForm::Button3Click()
{
    pelicast::openDatabase(m_data, *m_page, *m_prompts);
}

void TMainForm::Button4Click()
{
    pelicast::saveDatabase(m_data, *m_page, *m_prompts);
}

void TMainForm::Button17OpenClick()
{
    TextImport *import = pelicast::importAddresses(
        m_data, *m_page, *m_prompts, m_abort, this,
        [this](const QString &text) { showError(text); });
    if (!import)
        return;
    m_import = import;
    connect(import, &TextImport::finished, this, &TMainForm::onImportFinished);
    m_importCountTimer.start();
    m_page->setImportRunning(true);
    applySendEnabled();
}

void TMainForm::Button22Click()
{
    pelicast::exportAddresses(m_data, *m_page, *m_prompts, m_abort);
}

void TMainForm::exportWithReasons()
{
    TextExport exporter(m_data, *m_page, *m_prompts, m_abort);
    exporter.setWithReasons(true);
    exporter.run();
}

void TMainForm::AbortButtonClick()
{
    pelicast::abortImportOrExport(m_abort);
}

void TMainForm::onImportFinished()
{
    m_import = nullptr;
    m_importCountTimer.stop();
    m_page->setImportRunning(false);
    applySendEnabled();
    m_close->workEnded();
}

// "Message"

void TMainForm::Button7Click() { m_draftCommands->openBody(); }
void TMainForm::Button8Click() { m_draftCommands->saveBody(); }
void TMainForm::Button9Click() { m_draftCommands->clearBody(); }

void TMainForm::btnSendTestClick()
{
    const std::optional<QString> address = m_prompts->inputBox(
        QStringLiteral("Send Test"), QStringLiteral("Send the message to:"), m_lastTestAddress);
    if (!address || address->trimmed().isEmpty())
        return;
    m_lastTestAddress = address->trimmed();
    // Not while a run or a test is on. Asked after the dialog, which lets a run start while
    // it is open.
    if (m_sendRun->isActive() || (m_testSend && m_testSend->isRunning()))
        throw Error(QStringLiteral("A send is in progress: try the test when it has ended"));
    if (!m_testSend) {
        m_testSend = new TestSend(m_data.testConnection, m_data.Log, this);
        connect(m_testSend, &TestSend::finished, this, [this](bool sent) {
            // The answer where the user is, not only in the log on another tab; none for a
            // test that a close cut short.
            ui->StatusBar->showMessage(m_testSend->resultText());
            if (!m_close->isWaitingForWork()) {
                if (sent)
                    m_prompts->message(m_testSend->resultText());
                else
                    m_prompts->error(m_testSend->resultText());
            }
            m_close->workEnded();
        });
    }
    m_data.connections.setTokenSource(m_signIn->tokenSourceFor(serverSettings()));
    m_data.connections.configure(m_data.testConnection);
    m_testSend->start(draft(), serverSettings(), m_lastTestAddress);
}

void TMainForm::btnPreviewClick()
{
    const int row = ui->DBGrid1->currentIndex().isValid() ? ui->DBGrid1->currentIndex().row() : 0;
    if (m_data.MainTable.count() == 0)
        throw Error(QStringLiteral("The All list is empty: add the address to preview for"));
    const QString address = m_data.MainTable.addressAt(qBound(0, row, m_data.MainTable.count() - 1));
    auto *preview = new MessagePreview(draft(), serverSettings(), address, this);
    preview->setAttribute(Qt::WA_DeleteOnClose);
    preview->show(); // not modal: the window keeps working while it is open
}
void TMainForm::Button10Click() { m_draftCommands->addAttachment(); }
void TMainForm::Button11Click() { m_draftCommands->clearAttachments(); }
void TMainForm::Sripts_About_BtnClick() { m_draftCommands->showScriptsHelp(); }

void TMainForm::CheckBox1Click()
{
    m_draftCommands->setWordWrap(ui->CheckBox1->isChecked());
}

void TMainForm::RadioButton3Click()
{
    m_draftCommands->setCharsetFromTable(ui->RadioButton3->isChecked());
}

void TMainForm::ComboBox3Change()
{
    m_draftCommands->setCharsetIndex(ui->ComboBox3->currentIndex());
}

void TMainForm::Edit12Change()
{
    m_draftCommands->setCustomCharset(ui->Edit12->text());
}

// "Settings"

void TMainForm::Button14Click()
{
    ServerSettings settings = serverSettings();
    pelicast::setDefaultPort(settings);
    ui->Edit5->setText(settings.ServerPort);
}

void TMainForm::cboSecurityChange()
{
    ui->chkAcceptAnyCertificate->setEnabled(ui->cboSecurity->currentIndex() > 0);
}

void TMainForm::cboAuthTypeChange()
{
    m_signIn->authTypeChanged();
}

void TMainForm::btnSignInClick()
{
    m_signIn->signIn(serverSettings());
}

ServerSettings TMainForm::serverSettings() const
{
    return m_settingsPage->settings();
}

void TMainForm::setServerSettings(const ServerSettings &s)
{
    m_settingsPage->show(s);
    cboAuthTypeChange();
}

// "Statistics" and the menu

void TMainForm::Button15Click()
{
    m_log->clear();
}

void TMainForm::Exit1Click()
{
    close();
}

void TMainForm::About1Click()
{
    ShowAboutForm();
}

void TMainForm::LogoCloseTimerTimer()
{
    m_logoCloseTimer.stop();
    CloseLogo();
}

QString TMainForm::closingText()
{
    return QStringLiteral("Closing when the current message is done...");
}

// Closing while a send run, a Send Test or an import is under way asks it to stop and
// closes once it has ended, so that the lists are written as the command leaves them; with
// a keyring the secrets are settled first. CloseSequence decides; the window answers its
// questions and does what it asks. A run waits for a silent server only a few seconds
// (SendRun::StopGrace), and not at all at a second close; a Send Test does not wait. The
// state is then written; the window stays open when that fails.
// A close from the window manager while the close's save asks its question would close the
// window under the question: Qt takes a close that comes during a close as done, without
// asking the window. It is turned away at the window's handle; the question decides.
void TMainForm::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    if (QWindow *handle = windowHandle(); handle && handle != m_watchedHandle) {
        handle->installEventFilter(this);
        m_watchedHandle = handle;
    }
}

bool TMainForm::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_watchedHandle && event->type() == QEvent::Close && m_close
        && m_close->isSaving()) {
        event->ignore();
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

void TMainForm::closeEvent(QCloseEvent *event)
{
    if (m_close->closeRequested())
        event->accept();
    else
        event->ignore();
}

void TMainForm::stopForClose(bool again)
{
    if (m_sendRun->isActive()) {
        // A second request to close does not wait for a silent server any longer.
        if (again) {
            m_sendRun->stopNow();
        } else {
            m_sendRun->requestStopQuietly();
            ui->StatusBar->showMessage(closingText());
        }
    }
    if (m_import)
        m_abort.request();
    // A test changes no list: it is cut off rather than waited for.
    if (m_testSend)
        m_testSend->stop();
}

void TMainForm::note(const QString &text)
{
    m_data.Log.AddLog(text);
}

bool TMainForm::saveForClose(const ServerSettings &settings)
{
    bool mayClose = !m_state;
    if (m_state)
        runGuarded([&] { mayClose = m_state->closeQuery(draft(), settings); });
    return mayClose;
}

void TMainForm::closeAgain()
{
    close();
}

// The send run

// The lock-down: the Statistics tab, where the log is, comes to the front, the stop
// buttons appear, and the draft, the lists, the settings and Send hold still until the run
// is over. The list commands go off with Edit1 and both "<<--- Move to All" buttons: typing
// an address enables Add, and Add moves All's current record, while Move to All appends to
// All; the run deletes All's current record after each send and relies on it being the
// address it sent. The list-tab handler stays detached until the restore runs it.
void TMainForm::onRunAboutToStart()
{
    ui->PageControl1->setCurrentWidget(ui->TabSheet4);
    linkGridsToLists(false);
    if (m_logFile) {
        m_logFile->startRun();
        showLogFileError();
    }
    setStopButtonsVisible(true);
    setMessageTabEnabled(false);
    setListGridsEnabled(false);
    m_listTabHandlerAttached = false;
    m_page->lockForRun();
    setSettingsTabEnabled(false);
    setSendEnabled(false);
}

void TMainForm::onRunStarted(int total)
{
    m_runDealtWith = 0;
    m_runSent = 0;
    m_runFailed = 0;
    setProgressMaximum(total);
    setProgressPosition(0);
}

// The grids out of sight need not follow a run address by address (each move costs the
// views a row's worth of work): during a run they are linked to their lists only while the
// Recipients tab is shown, and linked again, with one reset, when it is or the run ends.
void TMainForm::linkGridsToLists(bool linked)
{
    for (RecipientListModel *model : {&m_data.DataSource1, &m_data.DataSource2, &m_data.DataSource3})
        model->setViewLinkEnabled(linked);
}

// Under the log view, which keeps only its last lines: where the whole log is.
void TMainForm::showLogFilePlace(const QString &path)
{
    const QString text = QStringLiteral("The whole log of the last %1 runs: %2")
                             .arg(RunLogFile::Kept)
                             .arg(QDir::toNativeSeparators(path));
    ui->LogMemo->setToolTip(text);
    auto *label = ui->GroupBox4->findChild<QLabel *>(QStringLiteral("LogFilePlace"));
    if (!label) {
        label = new QLabel(ui->GroupBox4);
        label->setObjectName(QStringLiteral("LogFilePlace"));
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        // One line, as wide as the page allows (the log's tooltip has it whole): a wrapped
        // label would make the page ask for the log's full height and scroll around it.
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        ui->GroupBox4->layout()->addWidget(label);
    }
    label->setText(text);
}

// The run's outcome where the user is (the status bar), and a box when it could not go on:
// no connection, a refused login, a provider's limit. The log has the details.
void TMainForm::tellHowTheRunEnded()
{
    const int left = m_data.MainTable.AddressCount();
    QString summary = m_runSent + m_runFailed == 0 && left == 0
                          ? QStringLiteral("All is empty: there was nothing to send.")
                          : QStringLiteral("Sent: %1. To Error: %2. Still in All: %3.")
                                .arg(m_runSent)
                                .arg(m_runFailed)
                                .arg(left);
    if (m_runSent == 0 && m_runFailed + left > 0)
        summary.prepend(QStringLiteral("Nothing was sent. "));
    ui->StatusBar->showMessage(summary);
    if (m_sendRun->ending() == SendRun::Ending::Unavailable && !m_close->isWaitingForWork())
        runGuarded([&] {
            m_prompts->error(QStringLiteral("Sending stopped: %1\n\n%2")
                                 .arg(m_sendRun->unavailableReason().toString(), summary));
        });
}

void TMainForm::showLogFileError()
{
    if (const QString why = m_logFile->takeError(); !why.isEmpty())
        m_data.Log.AddLog(why);
}

void TMainForm::showRunProgress()
{
    m_runViewTimer.stop();
    setProgressPosition(m_runDealtWith);
    RefreshRecipientCount();
}

// The restore, each step whatever the others do; the first error goes back to the run,
// which ends with it (and the window shows it once the run has finished). The list
// commands come back as the list tab now shown allows, not one by one.
void TMainForm::onRunAboutToFinish()
{
    std::exception_ptr first;
    const auto step = [&first](auto &&f) {
        try {
            f();
        } catch (const std::exception &) {
            if (!first)
                first = std::current_exception();
        }
    };
    step([this] { showRunProgress(); });
    step([this] { linkGridsToLists(true); });
    step([this] { setSendEnabled(true); });
    step([this] { setStopButtonsVisible(false); });
    step([this] { setMessageTabEnabled(true); });
    step([this] { setListGridsEnabled(true); });
    step([this] {
        m_listTabHandlerAttached = true;
        PageControl2Change();
    });
    step([this] { setSettingsTabEnabled(true); });
    if (first)
        std::rethrow_exception(first);
}

void TMainForm::setStopButtonsVisible(bool visible)
{
    ui->AbortSendBtn1->setVisible(visible);
    ui->AbortSendBtn2->setVisible(visible);
}

void TMainForm::setMessageTabEnabled(bool enabled)
{
    ui->TabSheet1->setEnabled(enabled);
}

void TMainForm::setListGridsEnabled(bool enabled)
{
    for (QWidget *grid : {ui->DBGrid1, ui->DBGrid2, ui->DBGrid3})
        grid->setEnabled(enabled);
    // The export reads Error while a run fills it.
    m_exportWithReasons->setEnabled(enabled);
}

void TMainForm::setSettingsTabEnabled(bool enabled)
{
    ui->TabSheet3->setEnabled(enabled);
}

void TMainForm::setSendEnabled(bool enabled)
{
    m_sendWanted = enabled;
    applySendEnabled();
}

// Send waits for an import to end: the run takes All's first address at every step, and
// the import's stores would move that record under it.
void TMainForm::applySendEnabled()
{
    ui->Button2->setEnabled(m_sendWanted && !m_import);
}

void TMainForm::setProgressMaximum(int maximum)
{
    setBarMaximum(ui->ProgressBar, maximum);
    setBarMaximum(ui->ProgressBar1, maximum);
}

void TMainForm::setProgressPosition(int position)
{
    ui->ProgressBar->setValue(position);
    ui->ProgressBar1->setValue(position);
}

void TMainForm::RefreshRecipientCount()
{
    pelicast::refreshRecipientCount(m_data, *m_page);
}

void TMainForm::showError(const QString &text)
{
    m_prompts->error(standardErrorText(text));
}

void TMainForm::onSendRunFinished()
{
    if (ui->StatusBar->currentMessage() == closingText())
        ui->StatusBar->clearMessage();
    // The restore has run the button rule; what it enabled takes effect now.
    m_page->clearRunLocks();
    // The run's last line ("DONE.") is in the log by now.
    if (m_logFile) {
        m_logFile->flush();
        showLogFileError();
    }
    // The error that ended the run is shown once the run is over, and before a close that
    // waited for the run goes ahead.
    if (m_sendRun->ending() == SendRun::Ending::Error)
        runGuarded([this] { showError(m_sendRun->error()); });
    else
        tellHowTheRunEnded();
    m_close->workEnded();
}

} // namespace pelicast
