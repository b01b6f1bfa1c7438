// The window as the user first sees it: every control with its kind, caption and hint,
// the sizes of the fixed strips and panels, and the start state.
#include "shell/TDataModule1.h"
#include "support/ScriptedPrompts.h"
#include "ui/TMainForm.h"

#include <QtTest>
#include <QtWidgets>

using namespace pelicast;

namespace {

// Returns the caption a user sees by trying each kind in turn, so a QCheckBox or QRadioButton is
// read through QAbstractButton. A combo box, table view, progress bar or plain text edit matches
// none of the kinds and yields an empty string, which is why their rows below give no caption.
QString captionOf(QObject *o)
{
    if (auto *b = qobject_cast<QAbstractButton *>(o))
        return b->text();
    if (auto *l = qobject_cast<QLabel *>(o))
        return l->text();
    if (auto *g = qobject_cast<QGroupBox *>(o))
        return g->title();
    if (auto *e = qobject_cast<QLineEdit *>(o))
        return e->text();
    if (auto *m = qobject_cast<QMenu *>(o))
        return m->title();
    if (auto *a = qobject_cast<QAction *>(o))
        return a->text();
    return {};
}

// Collects the item texts in index order; an empty combo box gives an empty list.
QStringList entriesOf(QComboBox *combo)
{
    QStringList out;
    for (int i = 0; i < combo->count(); ++i)
        out << combo->itemText(i);
    return out;
}

} // namespace

// One TDataModule1 and one prompts object serve every form built here. `form` is built once and
// reused by most slots, while startState and fitsOnTheScreen build forms of their own. Qt Test
// runs the slots in the order they are declared, so a slot that switches tabs puts them back
// before it returns.
class TestTMainFormLayout : public QObject
{
    Q_OBJECT
    TDataModule1 lists;
    test::ScriptedPrompts prompts;
    // Declared after lists and prompts, so it is destroyed before them; the form is handed both
    // and must not outlive them.
    std::unique_ptr<TMainForm> form;

    // Finds a descendant of the form by object name. A missing control calls qFatal, which ends
    // the whole run rather than failing one case, so a renamed control stops every later check;
    // the result is never null.
    template<typename T = QWidget> T *child(const char *name)
    {
        auto *w = form->findChild<T *>(QString::fromLatin1(name));
        if (!w)
            qFatal("no control %s", name);
        return w;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The lists are opened before the form is built on them.
        lists.openAll();
        form = std::make_unique<TMainForm>(lists, &prompts);
    }

    // One row per control, with the object name as the data tag. A row that leaves out the caption
    // or hint asserts that the control has none: both default to an empty string.
    void controls_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("hint");
        auto row = [](const char *name, const char *kind, const char *caption = "",
                      const char *hint = "") {
            QTest::newRow(name) << QString::fromLatin1(kind) << QString::fromLatin1(caption)
                                << QString::fromLatin1(hint);
        };
        row("File1", "QMenu", "&File");
        row("Exit1", "QAction", "&Exit");
        row("Help1", "QMenu", "&Help");
        row("About1", "QAction", "&About");
        row("ReadMe1", "QAction", "&Read Me");
        // "Message"
        row("Label4", "QLabel", "Subject:");
        row("Edit2", "QLineEdit", "", "Subject");
        row("Memo1", "QPlainTextEdit");
        row("Button7", "QPushButton", "Open", "Open Message");
        row("Button8", "QPushButton", "Save", "Save Mmessage");
        row("Button9", "QPushButton", "Clear", "Clear Message");
        row("Sripts_About_Btn", "QPushButton", "About Scripts", "How to write scripts");
        row("CheckBox1", "QCheckBox", "WordWrap");
        row("GroupBox6", "QGroupBox", "Message Format:");
        row("RadioButton1", "QRadioButton", "HTML", "Send as HTML");
        row("RadioButton2", "QRadioButton", "TEXT", "Send as TEXT");
        row("lblPriority", "QLabel", "Priority:");
        row("cboPriority", "QComboBox");
        row("GroupBox8", "QGroupBox", "Message Encoding:");
        row("RadioButton3", "QRadioButton");
        row("RadioButton5", "QRadioButton");
        // The hint is the name of the charset selected at start, the same one comboEntries reads
        // from the current entry.
        row("ComboBox3", "QComboBox", "", "windows-1251");
        row("Edit12", "QLineEdit");
        row("Label5", "QLabel", "Attachments:", "Attachment");
        row("ListBox1", "QListWidget", "", "Attachment");
        row("Button10", "QPushButton", "Add", "Add Attachment");
        row("Button11", "QPushButton", "Clear", "Delete Dttachment");
        // "Recipents"
        row("Label3", "QLabel", "New:");
        row("Edit1", "QLineEdit", "", "FORMAT: Name <john@example.com>");
        row("BitBtn1", "QPushButton", "Add", "Add Recipent");
        row("Button6", "QPushButton", "Delete", "Delete Selected Recipent");
        row("BitBtn2", "QPushButton", "Edit", "Edit Selected Recipent");
        row("BitBtn3", "QPushButton", "Find", "Find Recipent");
        row("Button3", "QPushButton", "Open", "Open Database (*.sdb)");
        row("Button4", "QPushButton", "Save", "Save To Database (*.sdb)");
        row("Button5", "QPushButton", "Clear", "Clear All Recipents");
        row("GroupBox7", "QGroupBox");
        row("Button17Open", "QPushButton", "Import From TXT");
        row("Button22", "QPushButton", "Export To TXT");
        row("AbortButton", "QPushButton", "Abort", "Abort Current Process");
        row("Button2", "QPushButton", "Send");
        row("AbortSendBtn1", "QPushButton", "Stop / Disconnect");
        row("Label2", "QLabel", "Total Recipents:");
        // Shows the recipient count, which starts at "0".
        row("Label1", "QLabel", "0");
        row("DBGrid1", "QTableView");
        row("DBGrid2", "QTableView");
        row("DBGrid3", "QTableView");
        row("Button13", "QPushButton", "<<--- Move to All");
        row("Button_move_all2", "QPushButton", "<<--- Move to All");
        row("Button_retry_temporary", "QPushButton", "Retry temporary failures",
            "Moves the addresses that failed for a passing reason (a 4xx reply, a lost "
            "connection) back to All; those that failed for good stay");
        row("ExportWithReasons1", "QAction", "Export With Reasons...");
        row("ProgressBar", "QProgressBar");
        // "Settings"
        row("GroupBox2", "QGroupBox", "SMTP Server Settings:");
        row("Label6", "QLabel", "Server:");
        row("Edit4", "QLineEdit");
        row("Label7", "QLabel", "Port:");
        row("Edit5", "QLineEdit", "25");
        row("Button14", "QPushButton", "Set Default");
        row("lblSecurity", "QLabel", "Security:");
        row("cboSecurity", "QComboBox");
        row("chkAcceptAnyCertificate", "QCheckBox", "Accept any certificate");
        row("lblAuthenticationType", "QLabel", "Authentication:");
        row("cboAuthType", "QComboBox");
        row("Label8", "QLabel", "Login:");
        row("Edit6", "QLineEdit");
        row("Label16", "QLabel", "Password:");
        row("Edit16", "QLineEdit");
        row("GroupBox3", "QGroupBox", "Personal Settings:");
        row("Label9", "QLabel", "Name:");
        row("Edit7", "QLineEdit");
        row("Label10", "QLabel", "E-mail:");
        row("Edit8", "QLineEdit");
        // "Statistics"
        row("GroupBox4", "QGroupBox", "Log:");
        row("LogMemo", "QPlainTextEdit");
        row("Button15", "QPushButton", "Clear Log");
        row("AbortSendBtn2", "QPushButton", "Stop / Disconnect");
        row("ProgressBar1", "QProgressBar");
    }
    void controls()
    {
        QFETCH(QString, kind);
        QFETCH(QString, caption);
        QFETCH(QString, hint);
        // Looked up as QObject so that QMenu and QAction entries are found too, not only widgets.
        QObject *o = form->findChild<QObject *>(QString::fromLatin1(QTest::currentDataTag()));
        QVERIFY(o);
        // className gives the most derived class, so a control built from a subclass of the
        // expected kind fails here.
        QCOMPARE(o->metaObject()->className(), kind);
        QCOMPARE(captionOf(o), caption);
        // Actions are not widgets, so only their caption is checked; menus are widgets and have
        // their hint checked.
        if (auto *w = qobject_cast<QWidget *>(o))
            QCOMPARE(w->toolTip(), hint);
    }

    void windowAndStrips()
    {
        QCOMPARE(form->windowTitle(), QStringLiteral("Pelicast"));
        // Checked before the window is first shown.
        QCOMPARE(form->size(), QSize(703, 493));
        auto *pages = child<QTabWidget>("PageControl1");
        QCOMPARE(form->centralWidget(), pages);
        QStringList tabs, sheets;
        for (int i = 0; i < pages->count(); ++i) {
            tabs << pages->tabText(i);
            sheets << pages->widget(i)->objectName();
        }
        QCOMPARE(tabs, (QStringList{"Message", "Recipents", "Settings", "Statistics"}));
        QCOMPARE(sheets, (QStringList{"TabSheet1", "TabSheet2", "TabSheet3", "TabSheet4"}));
        auto *inner = child<QTabWidget>("PageControl2");
        QCOMPARE(inner->tabText(0), QStringLiteral("All"));
        QCOMPARE(inner->tabText(1), QStringLiteral("Success"));
        QCOMPARE(inner->tabText(2), QStringLiteral("Error"));

        // A page that has never been shown is not laid out, so each outer page is shown once, and
        // inner tabs 2 and 1, before any panel size is read.
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        for (int i = 0; i < pages->count(); ++i) { // lay every page out
            pages->setCurrentIndex(i);
            QApplication::processEvents();
        }
        inner->setCurrentIndex(2);
        QApplication::processEvents();
        inner->setCurrentIndex(1);
        QApplication::processEvents();
        // At least its usual width, and wide enough to show the charset box whole.
        QVERIFY(child("Panel3")->width() >= 201);
        // right() is inclusive (x + width - 1), so being strictly below the group box's width
        // means the combo box ends inside it.
        QVERIFY(child("ComboBox3")->geometry().right() < child("GroupBox8")->width());
        QCOMPARE(child("Panel7")->width(), 238);
        QCOMPARE(child("Panel5")->height(), 32);
        QCOMPARE(child("Panel9")->height(), 21);
        QCOMPARE(child("Panel10")->height(), 21);
        QCOMPARE(child("Panel11")->height(), 32);
        QCOMPARE(child("Panel12")->height(), 32);
        QCOMPARE(child("ProgressBar1")->height(), 18);
        QCOMPARE(child("StatusPanel0")->width(), 300);
        // The strips sit where the user expects them: the Panel9 progress strip along the
        // bottom of the whole tab, Panel3 along the right edge.
        QCOMPARE(child("Panel9")->geometry().bottom(), child("TabSheet2")->height() - 1);
        // Maps Panel3's top-right corner into TabSheet1's coordinates; its x equals TabSheet1's
        // width - 1 only when the panel touches the right edge.
        QCOMPARE(child("Panel3")->mapTo(child("TabSheet1"), child("Panel3")->rect().topRight()).x(),
                 child("TabSheet1")->width() - 1);
        // The shared form is hidden again and both tab widgets go back to their first tab, so the
        // slots that follow see the start layout.
        form->hide();
        inner->setCurrentIndex(0);
        pages->setCurrentIndex(0);
    }

    void comboEntries()
    {
        auto *priority = child<QComboBox>("cboPriority");
        QCOMPARE(entriesOf(priority), (QStringList{"Highest", "High", "Normal", "Low", "Lowest"}));
        // Index 2 is "Normal".
        QCOMPARE(priority->currentIndex(), 2);
        QVERIFY(!priority->isEditable());
        auto *auth = child<QComboBox>("cboAuthType");
        QCOMPARE(entriesOf(auth), (QStringList{"None", "Simple Login", "OAuth2 (Google)",
                                               "OAuth2 (Microsoft)", "OAuth2 (other)"}));
        QCOMPARE(auth->currentIndex(), 0);
        QVERIFY(!auth->isEditable());
        QCOMPARE(entriesOf(child<QComboBox>("cboSecurity")),
                 (QStringList{"None", "STARTTLS", "SSL/TLS"}));
        auto *charsets = child<QComboBox>("ComboBox3");
        QVERIFY(!charsets->isEditable());
        QCOMPARE(charsets->maxVisibleItems(), 10);
        // Twenty entries but at most ten visible, so the popup scrolls; looks() measures that
        // popup.
        QCOMPARE(charsets->count(), 20);
        QCOMPARE(charsets->currentText(), QStringLiteral("Cyrillic ( windows-1251 )"));
        QCOMPARE(charsets->toolTip(), QStringLiteral("windows-1251"));
    }

    void startState()
    {
        // A form of its own, so the tab switching done on the shared form cannot alter what is
        // checked here.
        TMainForm fresh(lists, &prompts);
        fresh.show();
        // Waiting for activation, not only exposure, is needed before focusWidget() can report the
        // field that has the keyboard focus.
        QVERIFY(QTest::qWaitForWindowActive(&fresh));
        auto *pages = fresh.findChild<QTabWidget *>("PageControl1");
        QCOMPARE(pages->currentWidget()->objectName(), QStringLiteral("TabSheet1"));
        QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("Edit2"));
        QCOMPARE(fresh.findChild<QTabWidget *>("PageControl2")->currentIndex(), 0);
        QVERIFY(!fresh.findChild<QWidget *>("BitBtn1")->isEnabled());
        // The name is passed as the message so a failure says which button was found visible.
        for (const char *hidden : {"AbortSendBtn1", "AbortSendBtn2", "AbortButton"})
            QVERIFY2(fresh.findChild<QWidget *>(hidden)->isHidden(), hidden);
        QVERIFY(fresh.findChild<QCheckBox *>("CheckBox1")->isChecked());
        QVERIFY(fresh.findChild<QRadioButton *>("RadioButton1")->isChecked());
        QVERIFY(fresh.findChild<QRadioButton *>("RadioButton3")->isChecked());
        QCOMPARE(fresh.findChild<QWidget *>("ListBox1")->focusPolicy(), Qt::ClickFocus);
        QVERIFY(fresh.findChild<QPlainTextEdit *>("LogMemo")->isReadOnly());
        QVERIFY(!fresh.findChild<QPlainTextEdit *>("LogMemo")->isUndoRedoEnabled());
        QVERIFY(!fresh.findChild<QWidget *>("chkAcceptAnyCertificate")->isEnabled());
    }

    void looks()
    {
        // A null 64-pixel pixmap would mean the window has no icon set.
        QVERIFY(!form->windowIcon().pixmap(64).isNull()); // the program's own icon

        auto *charsets = child<QComboBox>("ComboBox3");
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        // Widths are measured with the combo box's own font; its width must be strictly greater
        // than the widest entry.
        int longest = 0;
        for (const QString &entry : entriesOf(charsets))
            longest = std::max(longest, charsets->fontMetrics().horizontalAdvance(entry));
        QVERIFY2(charsets->width() > longest, qPrintable(QString::number(charsets->width())));
        charsets->showPopup();
        QAbstractItemView *list = charsets->view();
        QTRY_VERIFY(list->isVisible());
        // The popup should be about ten rows high. With a 20-pixel row the list must be between
        // 161 and 239 pixels high, which leaves room for the frame and margins.
        const int rowHeight = list->sizeHintForRow(0);
        QVERIFY2(list->height() < 12 * rowHeight && list->height() > 8 * rowHeight,
                 qPrintable(QStringLiteral("%1 / %2").arg(list->height()).arg(rowHeight)));
        // The popup is closed and the form hidden, so later slots start with nothing open.
        charsets->hidePopup();
        form->hide();
    }

    // Large fonts: the window fits on the screen, title bar included; when it cannot
    // shrink that far, its title bar still stays on the screen.
    void fitsOnTheScreen_data()
    {
        QTest::addColumn<double>("scale");
        QTest::addColumn<bool>("fits");
        QTest::newRow("1.5 times") << 1.5 << true;
        QTest::newRow("3 times") << 3.0 << false;
    }
    // The large font is in effect while the form is constructed. The usual font is restored before
    // any check runs, so a failed QVERIFY, which returns early, cannot leave it changed for the
    // slots that follow.
    void fitsOnTheScreen()
    {
        QFETCH(double, scale);
        QFETCH(bool, fits);
        const QFont usual = QApplication::font();
        QFont large = usual;
        large.setPointSizeF(usual.pointSizeF() * scale);
        QApplication::setFont(large);
        TMainForm big(lists, &prompts);
        QApplication::setFont(usual);
        big.show();
        QVERIFY(QTest::qWaitForWindowExposed(&big));
        const QRect screen = big.screen()->availableGeometry();
        // geometry() excludes the frame, so a top strictly below the screen's top leaves room for
        // the title bar above it.
        QVERIFY(big.geometry().top() > screen.top());
        QVERIFY(big.geometry().left() >= screen.left());
        // At three times the usual size the window may not fit, so only the position of its top
        // and left edges is required.
        if (fits)
            QVERIFY(screen.contains(big.geometry()));
    }

    void buttonPictures()
    {
        // Icons that share the same data have the same cacheKey, so equal keys mean one shared
        // picture.
        auto key = [this](const char *name) {
            return child<QAbstractButton>(name)->icon().cacheKey();
        };
        const char *withPicture[] = {"Button7", "Button8", "Button9", "Button10", "Button11",
                                     "BitBtn1", "Button6", "BitBtn2", "BitBtn3", "Button3",
                                     "Button4", "Button5", "Button2"};
        QSet<qint64> distinct;
        for (const char *name : withPicture) {
            QVERIFY2(!child<QAbstractButton>(name)->icon().isNull(), name);
            distinct.insert(key(name));
        }
        QCOMPARE(key("Button7"), key("Button3")); // both "Open"
        QCOMPARE(key("Button9"), key("Button5")); // the message's and the list's "Clear"
        // The two pairs above share a picture, so the thirteen buttons show eleven distinct ones.
        QCOMPARE(distinct.size(), qsizetype(std::size(withPicture)) - 2);
        // Clear Log is the one button here with no picture.
        QVERIFY(child<QAbstractButton>("Button15")->icon().isNull());
    }
};

// QTEST_MAIN builds the application object and runs the slots once each, in the order they are
// declared.
QTEST_MAIN(TestTMainFormLayout)
#include "tst_TMainFormLayout.moc"
