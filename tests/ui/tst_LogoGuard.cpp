// The start-up logo never stays above a message box or dialog.
#include "ui/LogoGuard.h"
#include "ui/QtPrompts.h"

#include <QtTest>
#include <QtWidgets>

using namespace pelicast;

class TestLogoGuard : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void firstModalWindowClosesTheLogo()
    {
        int closed = 0;
        LogoGuard guard([&] { ++closed; });
        QWidget plain; // the main window appearing is no reason to close it
        plain.show();
        QVERIFY(QTest::qWaitForWindowExposed(&plain));
        QCOMPARE(closed, 0);

        QtPrompts prompts(&plain);
        QTimer::singleShot(0, [&] {
            QCOMPARE(closed, 1); // already gone while the box is open
            if (QWidget *box = QApplication::activeModalWidget())
                box->close();
        });
        prompts.error("\"db.sdb\" could not be read.");
        QCOMPARE(closed, 1);

        QDialog second(&plain);
        second.setModal(true);
        second.show();
        QCOMPARE(closed, 1); // closed once only
    }
};

QTEST_MAIN(TestLogoGuard)
#include "tst_LogoGuard.moc"
