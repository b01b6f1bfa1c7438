// An address import runs while the window stays usable: its Abort button and status text,
// what it holds back while it reads, and a close that waits for it.
#include "support/MainWindowFixture.h"

#include <QtTest>
#include <QtWidgets>

#include <functional>
#include <optional>

using namespace pelicast;

class TestMainWindowImport : public QObject
{
    Q_OBJECT
    QTemporaryDir dir;
    QString bigFile;
    static constexpr int Lines = 200000;

    struct Window : test::MainWindowFixture
    {
        Window()
        {
            build();
            form->show();
        }
        bool importing() const { return !child("AbortButton")->isHidden(); }
        void startImport(const QString &path)
        {
            if (data.MainTable.count() > 0) // an empty All is not asked about
                prompts.answer(Answer::No); // keep All as it is
            prompts.answerFile(path);
            child<QPushButton>("Button17Open")->click();
        }
        // Runs `action` once, between two slices of the reading, as soon as the import has
        // stored its first lines: however fast or slow the machine, the import is then
        // surely running. A zero timer gets its turn between any two slices.
        void onceImporting(std::function<void()> action)
        {
            untilDoneWhileImporting([action] {
                action();
                return true;
            });
        }
        // The same, for an action that waits for its moment: it runs between every two
        // slices until it returns true.
        void untilDoneWhileImporting(std::function<bool()> action)
        {
            auto *poll = new QTimer(form.get());
            poll->setInterval(0);
            QObject::connect(poll, &QTimer::timeout, form.get(), [this, poll, action] {
                if (!child<QLabel>("StatusPanel0")->text().startsWith("Imported: "))
                    return;
                if (!action())
                    return;
                poll->stop();
                poll->deleteLater();
            });
            poll->start();
        }
    };

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        bigFile = dir.filePath("addresses.txt");
        QFile f(bigFile);
        QVERIFY(f.open(QIODevice::WriteOnly));
        for (int i = 0; i < Lines; ++i)
            f.write(QStringLiteral("Reader %1 <r%1@example.org>\r\n").arg(i).toLatin1());
    }

    void windowWhileImporting()
    {
        Window w;
        w.startImport(bigFile);
        QVERIFY(w.importing());
        bool looked = false;
        w.onceImporting([&] {
            looked = true;
            QVERIFY(w.importing());
            // Held back while the file is read: a second import, and a run that would take
            // All's first address while the import stores new ones.
            QVERIFY(!w.child("Button17Open")->isEnabled());
            QVERIFY(!w.child("Button2")->isEnabled());
            for (const char *usable : {"Edit1", "Button3", "Button4", "Button5", "Button22",
                                       "TabSheet1", "TabSheet3", "DBGrid1"})
                QVERIFY2(w.child(usable)->isEnabled(), usable);
            QVERIFY(w.child("AbortSendBtn1")->isHidden());
        });
        QTRY_VERIFY(looked);
        // The count follows the import, not only its end: a later slice shows it grown.
        // The label is refreshed every 250 ms, and an optimised build may read the whole file
        // in less: holding the window up once makes the refresh due while the import still runs.
        bool counted = false;
        int recordCommandsEnabled = 0; // Delete, Edit and Find, once records are counted
        bool heldUp = false;
        w.untilDoneWhileImporting([&] {
            if (!heldUp) {
                heldUp = true;
                QThread::msleep(300);
                return false;
            }
            if (w.child<QLabel>("Label1")->text().toInt() == 0)
                return false;
            // All's records can be worked on as soon as they are counted.
            for (const char *usable : {"Button6", "BitBtn2", "BitBtn3"})
                if (!w.child(usable)->isEnabled())
                    qWarning("%s is not enabled", usable);
                else
                    ++recordCommandsEnabled;
            counted = true;
            w.child<QPushButton>("AbortButton")->click();
            return true;
        });
        QTRY_VERIFY(counted);
        QCOMPARE(recordCommandsEnabled, 3);
        QTRY_VERIFY(looked);
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY(!w.importing());
        QVERIFY(w.child("Button17Open")->isEnabled());
        QVERIFY(w.child("Button2")->isEnabled());
        QCOMPARE(w.child<QLabel>("StatusPanel0")->text(), QString());
        const int stored = w.data.MainTable.AddressCount();
        QVERIFY(stored > 0 && stored < Lines);
        QCOMPARE(w.child<QLabel>("Label1")->text(), QString::number(stored));
        QCOMPARE(w.prompts.asked.size(), 1); // the file dialog: an empty All is not asked about
    }

    void closeWaitsForTheImport()
    {
        Window w;
        w.startImport(bigFile);
        std::optional<bool> closed;
        bool visibleAfterClose = false;
        w.onceImporting([&] {
            closed = w.form->close();
            visibleAfterClose = w.form->isVisible();
        });
        QTRY_VERIFY(closed.has_value());
        QVERIFY(!*closed);
        QVERIFY(visibleAfterClose);
        QTRY_VERIFY(!w.form->isVisible());
        QVERIFY(!w.importing());
        QVERIFY(w.data.MainTable.AddressCount() < Lines);
        QCOMPARE(w.prompts.asked.size(), 1); // the file dialog; no question on close
    }

    // An import that ends at once leaves nothing held back.
    void vanishedFileImportsNothing()
    {
        Window w;
        w.startImport(dir.filePath("gone.txt"));
        QVERIFY(!w.importing());
        QCOMPARE(w.data.MainTable.AddressCount(), 0);
        QVERIFY(w.child("Button17Open")->isEnabled());
        QVERIFY(w.child("Button2")->isEnabled());
    }

    void importErrorIsShown()
    {
        Window w;
        const QString hundred(100, u'a');
        w.data.MainTable.AppendAddress(hundred);
        const QString path = dir.filePath("long.txt");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("first\r\n" + QByteArray(150, 'a') + "\r\nlast\r\n");
        f.close();
        w.startImport(path);
        QTRY_VERIFY(!w.importing());
        QCOMPARE(w.prompts.asked.mid(2),
                 QStringList{"error: Duplicate index value. Operation aborted."});
        QCOMPARE(w.data.MainTable.AddressCount(), 2); // "first" stays, "last" never read
        QVERIFY(w.child("Button2")->isEnabled());
        QVERIFY(w.child("Button17Open")->isEnabled());
    }
};

QTEST_MAIN(TestMainWindowImport)
#include "tst_MainWindowImport.moc"
