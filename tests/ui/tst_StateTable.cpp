// Which controls the window enables and shows in each of its states: idle with each inner
// tab of "Recipents" in front, during a send run, during an import, and after each.
#include "shell/TDataModule1.h"
#include "support/ScriptedPrompts.h"
#include "ui/TMainForm.h"

#include <QtTest>
#include <QtWidgets>

using namespace pelicast;

namespace {

// The controls whose enabled state is checked. actualDisabled is built in this order and compared
// with QCOMPARE, so each expected list must follow the same order.
const QStringList StateControls = {
    "TabSheet1", "TabSheet3", "Edit1",   "BitBtn1", "Button6",          "BitBtn2",
    "BitBtn3",   "Button3",   "Button17Open", "Button4", "Button5",     "Button22",
    "Button2",   "Button13",  "Button_move_all2", "Button_retry_temporary", "DBGrid1", "DBGrid2",
    "DBGrid3"};
// These three buttons are hidden when idle. AbortSendBtn1 and 2 show during a send run,
// AbortButton during an import. The lambdas below read the run and import states from them.
const QStringList StopAndAbort = {"AbortSendBtn1", "AbortSendBtn2", "AbortButton"};

// The controls disabled whenever Success or Error is in front, in StateControls order.
const QStringList OnlyOnAll = {"Edit1", "BitBtn1", "Button6", "BitBtn2",
                               "BitBtn3", "Button3", "Button17Open"};

enum class State { IdleAll, IdleSuccess, IdleError, SendRun, AfterSendRunOnSuccess, Import, AfterImport };

} // namespace

// QTest::addColumn<State> needs State registered as a metatype.
Q_DECLARE_METATYPE(State)

class TestStateTable : public QObject
{
    Q_OBJECT
    QTemporaryDir dir;
    QString bigFile;

private Q_SLOTS:
    void initTestCase()
    {
        bigFile = dir.filePath("addresses.txt");
        QFile f(bigFile);
        QVERIFY(f.open(QIODevice::WriteOnly));
        for (int i = 0; i < 200000; ++i)
            f.write(QStringLiteral("r%1@example.org\n").arg(i).toLatin1());
    }

    void controls_data()
    {
        QTest::addColumn<State>("state");
        QTest::addColumn<QStringList>("disabled");
        QTest::addColumn<QStringList>("shown");
        QTest::newRow("idle, All") << State::IdleAll << QStringList{} << QStringList{};
        QTest::newRow("idle, Success") << State::IdleSuccess << OnlyOnAll << QStringList{};
        QTest::newRow("idle, Error") << State::IdleError << OnlyOnAll << QStringList{};
        // During a send run every listed control is disabled, and only the two send abort buttons
        // show.
        QTest::newRow("send run") << State::SendRun << StateControls
                                  << QStringList{"AbortSendBtn1", "AbortSendBtn2"};
        QTest::newRow("after a run started on Success")
            << State::AfterSendRunOnSuccess << OnlyOnAll << QStringList{};
        // An import holds back a second import and Send; everything else stays as it was.
        QTest::newRow("import") << State::Import << QStringList{"Button17Open", "Button2"}
                                << QStringList{"AbortButton"};
        QTest::newRow("after an import") << State::AfterImport << QStringList{} << QStringList{};
    }
    // Brings a fresh window into the given state, then compares the disabled and shown controls
    // with the row. Nothing runs at its end.
    void controls()
    {
        QFETCH(State, state);
        QFETCH(QStringList, disabled);
        QFETCH(QStringList, shown);

        TDataModule1 data;
        data.openAll();
        // Success holds one address, so Label1 reads 1 whenever the Success tab is in front.
        data.SuccessTable.AppendAddress("s@example.org");
        test::ScriptedPrompts prompts;
        TMainForm form(data, &prompts);
        form.show();
        auto *inner = form.findChild<QTabWidget *>("PageControl2");
        auto click = [&](const char *name) { form.findChild<QAbstractButton *>(name)->click(); };
        auto isRunning = [&] { return !form.findChild<QWidget *>("AbortSendBtn1")->isHidden(); };
        auto isImporting = [&] { return !form.findChild<QWidget *>("AbortButton")->isHidden(); };
        // Text in Edit1 would enable Add on its own. When Add is disabled, the state must be what
        // disables it.
        form.findChild<QLineEdit *>("Edit1")->setText("typed@example.org");

        switch (state) {
        case State::IdleAll: break;
        case State::IdleSuccess: inner->setCurrentIndex(1); break;
        case State::IdleError: inner->setCurrentIndex(2); break;
        case State::SendRun: // an empty All: the run ends on its own at the next pass
            click("Button2");
            QVERIFY(isRunning());
            break;
        case State::AfterSendRunOnSuccess:
            inner->setCurrentIndex(1);
            click("Button2");
            // QTRY_VERIFY processes events until the run with an empty All ends by itself.
            QTRY_VERIFY(!isRunning());
            break;
        case State::Import:
        case State::AfterImport:
            prompts.answerFile(bigFile); // All is empty: no question first
            click("Button17Open");
            QVERIFY(isImporting());
            if (state == State::AfterImport) {
                // Aborted early, All keeps whatever the import had stored, which the record rule
                // below allows for.
                click("AbortButton");
                QTRY_VERIFY(!isImporting());
            }
            break;
        }

        QStringList actualDisabled, actualShown;
        for (const QString &name : StateControls)
            if (!form.findChild<QWidget *>(name)->isEnabled())
                actualDisabled << name;
        for (const QString &name : StopAndAbort)
            if (!form.findChild<QWidget *>(name)->isHidden())
                actualShown << name;
        // Delete, Edit and Find also need a record in All (the table's All starts empty; an
        // import may have stored some by now).
        if (data.MainTable.count() == 0) {
            // With All empty, Button6, BitBtn2 and BitBtn3 are added to the expected list, keeping
            // StateControls order. For example, idle All expects {} and becomes {Button6, BitBtn2,
            // BitBtn3}. An empty-All import becomes those three, then Button17Open and Button2.
            QStringList withRecordRule;
            for (const QString &name : StateControls)
                if (disabled.contains(name) || name == "Button6" || name == "BitBtn2"
                    || name == "BitBtn3")
                    withRecordRule << name;
            disabled = withRecordRule;
        }
        QCOMPARE(actualDisabled, disabled);
        QCOMPARE(actualShown, shown);
        // Label1 must read 1 with Success in front (its one address) and All's address count on
        // any other tab.
        QCOMPARE(form.findChild<QLabel *>("Label1")->text(),
                 QString::number(inner->currentIndex() == 1 ? 1 : data.MainTable.AddressCount()));

        // Any send run or import still going is ended before the form and tables are destroyed.
        if (isRunning())
            QTRY_VERIFY(!isRunning());
        if (isImporting()) {
            click("AbortButton");
            QTRY_VERIFY(!isImporting());
        }
    }
};

QTEST_MAIN(TestStateTable)
#include "tst_StateTable.moc"
