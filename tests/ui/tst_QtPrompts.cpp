// The real boxes and file dialogs, and the guard that shows a handler's error.
#include "common/Error.h"
#include "support/ScriptedPrompts.h"
#include "ui/HandlerGuard.h"
#include "common/DialogFolders.h"
#include "ui/QtPrompts.h"

#include <QtTest>
#include <QtWidgets>

#include <functional>
#include <new>
#include <stdexcept>

using namespace pelicast;

namespace {

// What a message box showed, and the answer given by pressing one of its buttons.
struct SeenBox
{
    QString caption, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons; // in the order of their standard-button value
    QString defaultButton;
};

// The standard buttons get fixed English names whatever their shown text; any other button is
// named by its text.
QString buttonName(QMessageBox *box, QAbstractButton *b)
{
    switch (box->standardButton(b)) {
    case QMessageBox::Yes: return QStringLiteral("Yes");
    case QMessageBox::No: return QStringLiteral("No");
    case QMessageBox::Ok: return QStringLiteral("OK");
    case QMessageBox::Cancel: return QStringLiteral("Cancel");
    default: return b->text();
    }
}

// Runs ask() and, once its box is up, records it and presses the button named press.
SeenBox answerBox(const std::function<void()> &ask, const QString &press)
{
    SeenBox seen;
    // ask() blocks in the box's modal loop; this timer runs inside that loop and checks every 10
    // ms for the box.
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // Until the box is up, the active modal widget is not a QMessageBox and the tick does
        // nothing.
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        // Stopped first, so that one box is recorded and answered only once.
        poll.stop();
        seen.caption = box->windowTitle();
        seen.text = box->text();
        seen.icon = box->icon();
        for (QAbstractButton *b : box->buttons())
            seen.buttons << buttonName(box, b);
        // Sorted by name, so the checks do not depend on the order of the layout: Yes, No and
        // Cancel give "Cancel", "No", "Yes".
        seen.buttons.sort();
        if (box->defaultButton())
            seen.defaultButton = buttonName(box, box->defaultButton());
        for (QAbstractButton *b : box->buttons())
            if (buttonName(box, b) == press)
                b->click();
    });
    poll.start();
    // Returns once the pressed button has closed the box.
    ask();
    return seen;
}

} // namespace

class TestQtPrompts : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void boxes()
    {
        QtPrompts prompts;
        // Starts as Yes, so the result No shows that the answer came from the pressed button.
        Answer answer = Answer::Yes;
        SeenBox seen = answerBox([&] { answer = prompts.warningYesNoCancel("Really clear?"); },
                                 "No");
        QCOMPARE(seen.caption, QStringLiteral("Warning"));
        QCOMPARE(seen.text, QStringLiteral("Really clear?"));
        QCOMPARE(seen.icon, QMessageBox::Warning);
        QCOMPARE(seen.buttons, (QStringList{"Cancel", "No", "Yes"}));
        // Without a second argument, Yes is the default.
        QCOMPARE(seen.defaultButton, QStringLiteral("Yes"));
        QCOMPARE(answer, Answer::No);
        answerBox([&] { answer = prompts.warningYesNoCancel("?"); }, "Cancel");
        QCOMPARE(answer, Answer::Cancel);
        // A question that would lose data asks with No as its default.
        seen = answerBox([&] { answer = prompts.warningYesNoCancel("Really clear?", Answer::No); },
                         "Yes");
        QCOMPARE(seen.defaultButton, QStringLiteral("No"));
        QCOMPARE(answer, Answer::Yes);

        bool ok = false;
        seen = answerBox([&] { ok = prompts.confirmOkCancel("Delete record?"); }, "OK");
        QCOMPARE(seen.caption, QStringLiteral("Confirm"));
        QCOMPARE(seen.buttons, (QStringList{"Cancel", "OK"}));
        QCOMPARE(seen.defaultButton, QStringLiteral("OK"));
        QVERIFY(ok);
        answerBox([&] { ok = prompts.confirmOkCancel("Delete record?"); }, "Cancel");
        QVERIFY(!ok);

        seen = answerBox([&] { ok = prompts.confirmYesNo("Clear?"); }, "No");
        QCOMPARE(seen.caption, QStringLiteral("Confirm"));
        QCOMPARE(seen.icon, QMessageBox::Question);
        QCOMPARE(seen.buttons, (QStringList{"No", "Yes"}));
        QCOMPARE(seen.defaultButton, QStringLiteral("Yes"));
        QVERIFY(!ok);
        seen = answerBox([&] { ok = prompts.confirmYesNo("Quit?", Answer::No); }, "Yes");
        QCOMPARE(seen.defaultButton, QStringLiteral("No"));
        QVERIFY(ok);

        // A plain message has the program's name as its caption, no icon and one OK button.
        seen = answerBox([&] { prompts.message("\" x \"  Not Found!"); }, "OK");
        QCOMPARE(seen.caption, QStringLiteral("Pelicast"));
        QCOMPARE(seen.icon, QMessageBox::NoIcon);
        QCOMPARE(seen.buttons, QStringList{"OK"});

        seen = answerBox([&] { prompts.error("Stream read error."); }, "OK");
        QCOMPARE(seen.caption, QStringLiteral("Error"));
        QCOMPARE(seen.text, QStringLiteral("Stream read error."));
        QCOMPARE(seen.buttons, QStringList{"OK"});
    }

    void inputBox()
    {
        QtPrompts prompts;
        // It stays true only if all three dialogs are wide enough.
        bool roomy = true;
        auto typeAndPress = [&roomy](const QString &text, bool accept) {
            // inputBox blocks in the dialog's modal loop; the zero-delay timer fires inside it,
            // with the dialog up.
            QTimer::singleShot(0, [=, &roomy] {
                auto *dialog = qobject_cast<QInputDialog *>(QApplication::activeModalWidget());
                QVERIFY(dialog);
                QCOMPARE(dialog->windowTitle(), QStringLiteral("Find:"));
                QCOMPARE(dialog->labelText(), QStringLiteral("Find:"));
                // Room for a name and its address (Send Test's box was a cramped 180 px).
                roomy = roomy && dialog->width() >= 50 * dialog->fontMetrics().averageCharWidth();
                dialog->setTextValue(text);
                accept ? dialog->accept() : dialog->reject();
            });
        };
        typeAndPress("jo@example.com", true);
        QCOMPARE(prompts.inputBox("Find:", "Find:", ""), std::optional<QString>("jo@example.com"));
        typeAndPress("", true);
        // An empty text that is accepted gives an empty string, not nullopt.
        QCOMPARE(prompts.inputBox("Find:", "Find:", ""), std::optional<QString>(""));
        typeAndPress("x", false);
        // Cancel gives nullopt, whatever was typed.
        QCOMPARE(prompts.inputBox("Find:", "Find:", ""), std::nullopt);
        QVERIFY(roomy);
    }

    void fileDialogs()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QFile existing(dir.filePath("old.txt"));
        QVERIFY(existing.open(QIODevice::WriteOnly));
        existing.close();
        QtPrompts prompts;

        // Caption, filter of name and pattern pairs, default extension, and whether to ask before
        // overwriting.
        FileDialogSpec save{"Save", "Text files|*.txt|All files|*.*", "txt", true};
        QTimer::singleShot(0, [&] {
            auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            QVERIFY(dialog);
            QCOMPARE(dialog->windowTitle(), QStringLiteral("Save"));
            QCOMPARE(dialog->acceptMode(), QFileDialog::AcceptSave);
            // "|" pairs become Qt filters, "*.*" turns into "*", and the first pair is selected.
            QCOMPARE(dialog->nameFilters(), (QStringList{"Text files (*.txt)", "All files (*)"}));
            QCOMPARE(dialog->selectedNameFilter(), QStringLiteral("Text files (*.txt)"));
            QVERIFY(!dialog->testOption(QFileDialog::DontConfirmOverwrite));
            // A name with no extension; saveFile returns it with .txt added.
            dialog->selectFile(dir.filePath("letter"));
            static_cast<QDialog *>(dialog)->accept();
        });
        QCOMPARE(prompts.saveFile(save), std::optional<QString>(dir.filePath("letter.txt")));

        // With confirmOverwrite off, the dialog has DontConfirmOverwrite set.
        save.confirmOverwrite = false;
        QTimer::singleShot(0, [&] {
            auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            QVERIFY(dialog);
            QVERIFY(dialog->testOption(QFileDialog::DontConfirmOverwrite));
            dialog->reject();
        });
        QCOMPARE(prompts.saveFile(save), std::nullopt);

        // The second pair's name has a trailing space.
        FileDialogSpec open{"", "Text files|*.txt|All Files |*.*", "", false};
        QTimer::singleShot(0, [&] {
            auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            QVERIFY(dialog);
            QCOMPARE(dialog->acceptMode(), QFileDialog::AcceptOpen);
            // An open dialog accepts only a file that exists.
            QCOMPARE(dialog->fileMode(), QFileDialog::ExistingFile);
            dialog->selectFile(existing.fileName());
            static_cast<QDialog *>(dialog)->accept();
        });
        QCOMPARE(prompts.openFile(open), std::optional<QString>(existing.fileName()));
    }

    // Each kind of file opens where a file of that kind was last chosen.
    void dialogsRememberTheirFolder()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(QDir(dir.path()).mkpath("lists") && QDir(dir.path()).mkpath("bodies"));
        const QString list = dir.filePath("lists/old.sdb");
        const QString body = dir.filePath("bodies/letter.txt");
        // Opening a temporary QFile for writing creates each file empty.
        for (const QString &file : {list, body})
            QVERIFY(QFile(file).open(QIODevice::WriteOnly));
        DialogFolders folders;
        QtPrompts prompts;
        prompts.setDialogFolders(&folders);
        const FileDialogSpec lists{"", "Pelicast DataBase|*.sdb", "", false, FileKind::Lists};
        const FileDialogSpec bodies{"", "Text files|*.txt", "", false, FileKind::Bodies};

        QString openedIn;
        // Schedules the answer to the next dialog: an empty name cancels, and either way it
        // records the folder the dialog opened in.
        auto pick = [&](const QString &file) {
            QTimer::singleShot(0, [&, file] {
                auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
                QVERIFY(dialog);
                openedIn = dialog->directory().absolutePath();
                if (file.isEmpty()) {
                    dialog->reject();
                } else {
                    dialog->selectFile(file);
                    static_cast<QDialog *>(dialog)->accept();
                }
            });
        };
        pick(list);
        QCOMPARE(prompts.openFile(lists), std::optional<QString>(list));
        // Choosing a list remembers its folder under FileKind::Lists.
        QCOMPARE(folders.folder(FileKind::Lists), dir.filePath("lists"));
        pick({});
        QCOMPARE(prompts.openFile(lists), std::nullopt);
        // A cancelled dialog still opens in the folder of the last list chosen.
        QCOMPARE(openedIn, dir.filePath("lists"));
        pick(body);
        QCOMPARE(prompts.openFile(bodies), std::optional<QString>(body));
        pick({});
        QCOMPARE(prompts.openFile(lists), std::nullopt);
        // Choosing a body does not move the folder of lists.
        QCOMPARE(openedIn, dir.filePath("lists")); // not where the body was chosen
        pick({});
        QCOMPARE(prompts.saveFile(bodies), std::nullopt);
        // A save dialog for bodies opens where a body was last opened.
        QCOMPARE(openedIn, dir.filePath("bodies"));
    }

    // Each "|" pair becomes "name (patterns)": the name is trimmed, "*.*" turns into "*" and ";"
    // turns into a space; an empty filter gives no filters.
    void nameFilters_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("text and all, name with trailing space")
            << "Text files|*.txt|All Files |*.*"
            << QStringList{"Text files (*.txt)", "All Files (*)"};
        QTest::newRow("one pair") << "All files|*.*" << QStringList{"All files (*)"};
        QTest::newRow("database") << "Pelicast DataBase|*.sdb|All Files|*.*"
                                  << QStringList{"Pelicast DataBase (*.sdb)", "All Files (*)"};
        QTest::newRow("several patterns") << "Web pages|*.htm;*.html"
                                          << QStringList{"Web pages (*.htm *.html)"};
        QTest::newRow("empty") << "" << QStringList{};
    }
    void nameFilters()
    {
        QFETCH(QString, filter);
        QFETCH(QStringList, expected);
        QCOMPARE(QtPrompts::nameFilters(filter), expected);
    }

    void guardShowsTheErrorAndGoesOn_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("shown");
        QTest::newRow("program error with full stop")
            << 0 << "error: Duplicate index value. Operation aborted.";
        // The guard adds the full stop when the message lacks one.
        QTest::newRow("program error gets its full stop") << 1 << "error: Stream read error.";
        // A standard exception shows its what() text with a full stop added.
        QTest::newRow("library exception") << 2 << "error: bad thing.";
        QTest::newRow("no error") << 3 << "";
        // bad_alloc shows as "Out of memory."
        QTest::newRow("out of memory") << 4 << "error: Out of memory.";
    }
    void guardShowsTheErrorAndGoesOn()
    {
        QFETCH(int, kind);
        QFETCH(QString, shown);
        test::ScriptedPrompts prompts;
        bool after = false;
        // runHandler catches what the handler throws and shows it through prompts.error;
        // ScriptedPrompts records it with the "error: " prefix.
        runHandler(prompts, [&] {
            switch (kind) {
            case 0: throw Error("Duplicate index value. Operation aborted.");
            case 1: throw Error("Stream read error");
            case 2: throw std::runtime_error("bad thing");
            case 4: throw std::bad_alloc();
            default: break;
            }
            after = true;
        });
        QCOMPARE(prompts.asked.join(u'\n'), shown);
        // A throw ends the handler, so after is set only when nothing is thrown; the guard itself
        // returns normally.
        QCOMPARE(after, kind == 3);
    }
};

QTEST_MAIN(TestQtPrompts)
#include "tst_QtPrompts.moc"
