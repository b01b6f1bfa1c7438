// The window with a keyring: a close that moves the password there when the user agrees,
// and a start that fills it back in from there.
#include "shell/AppState.h"
#include "shell/SettingsFile.h"
#include "support/MainWindowFixture.h"
#include "support/MemorySecretStore.h"

#include <QtTest>
#include <QtWidgets>

using namespace pelicast;

namespace {

QByteArray bytesOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

struct Window : test::MainWindowFixture
{
    Window(const QString &folder, SecretStore &keyring)
    {
        build();
        form->useKeyring(&keyring);
        state = std::make_unique<AppState>(data, data.Log, prompts, folder);
        form->startUp(*state);
        form->show();
    }
    std::unique_ptr<AppState> state;
};

} // namespace

class TestMainWindowKeyring : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void closeMovesThePassword_data()
    {
        QTest::addColumn<bool>("agree");
        QTest::newRow("the user agrees") << true;
        QTest::newRow("the user declines") << false;
    }
    void closeMovesThePassword()
    {
        QFETCH(bool, agree);
        QTemporaryDir dir;
        test::MemorySecretStore keyring;
        {
            Window w(dir.path(), keyring);
            w.child<QLineEdit>("Edit4")->setText("smtp.example.com");
            w.child<QLineEdit>("Edit6")->setText("jo");
            w.child<QLineEdit>("Edit16")->setText("s3cret");
            w.prompts.answerOk(agree);
            w.form->close();
            QTRY_VERIFY_WITH_TIMEOUT(!w.form->isVisible(), 5000);
            QCOMPARE(w.prompts.asked.size(), 1);
            QVERIFY2(w.prompts.asked.first().contains("keyring"), qPrintable(w.prompts.asked.first()));
        }
        const QByteArray file = bytesOf(dir.filePath(settingsFileName()));
        QVERIFY2(file.contains(agree ? "ServerPWD=\r\n" : "ServerPWD=s3cret\r\n"), file.constData());
        QVERIFY(file.contains(agree ? "SecretsInKeyring=1\r\n" : "SecretsInKeyring=0\r\n"));
        QCOMPARE(keyring.entries.value("jo@smtp.example.com password"), agree ? "s3cret" : "");

        Window again(dir.path(), keyring);
        QTRY_COMPARE_WITH_TIMEOUT(again.child<QLineEdit>("Edit16")->text(), QString("s3cret"), 5000);
    }
};

QTEST_MAIN(TestMainWindowKeyring)
#include "tst_MainWindowKeyring.moc"
