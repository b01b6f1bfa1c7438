// The Message tab's text version, Send Test and Preview, and the Settings tab's unsubscribe
// link, as the user reaches them in the window.
#include "shell/TDataModule1.h"
#include "support/AiosmtpdPeer.h"
#include "support/ListRows.h"
#include "support/ScriptedPrompts.h"
#include "ui/TMainForm.h"

#include <QJsonArray>
#include <QtTest>
#include <QtWidgets>

using namespace pelicast;

namespace {

// The Cyrillic literals below are UTF-8 bytes; this turns them into QString.
QString u8(const char *text)
{
    return QString::fromUtf8(text);
}

// qFatal ends the whole test program at once when a control is missing, rather than going on to
// use a null pointer.
template<typename T = QWidget> T *child(QObject &parent, const char *name)
{
    auto *w = parent.findChild<T *>(QString::fromLatin1(name));
    if (!w)
        qFatal("no control %s", name);
    return w;
}

} // namespace

// All test functions share one data module, with the two addresses from initTestCase; the tests
// that use it must leave MainTable as they found it, and two of them check that they do.
class TestMessageExtras : public QObject
{
    Q_OBJECT
    TDataModule1 data;

private Q_SLOTS:
    void initTestCase()
    {
        data.openAll();
        // Row 0 is Ann Lee and row 1 is the Cyrillic name, which previewShowsTheSelectedRecipient
        // picks by its row.
        data.MainTable.appendAddressUtf8("Ann Lee <ann@example.org>");
        data.MainTable.appendAddressUtf8(u8("Иван Петров <ivan@example.org>").toUtf8());
    }

    void textVersionIsPartOfTheDraft()
    {
        test::ScriptedPrompts prompts;
        TMainForm form(data, &prompts);
        MessageDraft draft;
        draft.TextAlternative = true;
        form.showDraft(draft);
        auto *box = child<QCheckBox>(form, "chkTextAlternative");
        QVERIFY(box->isChecked());
        // A click unchecks the box, and the draft follows at once.
        box->click();
        QCOMPARE(form.draft().TextAlternative, false);
    }

    void previewShowsTheSelectedRecipient()
    {
        test::ScriptedPrompts prompts;
        TMainForm form(data, &prompts);
        QTemporaryDir dir;
        QImage logo(160, 48, QImage::Format_RGB32);
        logo.fill(Qt::darkCyan);
        QVERIFY(logo.save(dir.filePath("logo.png")));
        MessageDraft draft;
        // %NAME% is followed straight by "&", and the rest holds characters that HTML would read
        // as an entity and a tag.
        draft.Subject = "Hello %NAME%& \"friends\" <b>";
        draft.Body = {"<p><img src=\"logo.png\"></p><p>Dear <b>%NAME%</b>,</p><p>news</p>"};
        draft.BodyFolder = dir.path();
        draft.Attachments = {"/tmp/report.pdf", "/tmp/plan.odt"};
        form.showDraft(draft);
        auto *grid = child<QAbstractItemView>(form, "DBGrid1");
        // Row 1 is the recipient that the preview must address and name.
        grid->setCurrentIndex(grid->model()->index(1, 0));

        child<QPushButton>(form, "btnPreview")->click();
        auto *preview = child<QDialog>(form, "MessagePreview");
        QCOMPARE(child<QLabel>(*preview, "previewTo")->text(),
                 u8("Иван Петров <ivan@example.org>"));
        // Shown as sent: no entity or tag of the subject is interpreted.
        auto *subject = child<QLabel>(*preview, "previewSubject");
        // %NAME% becomes the display name plus a space: "Hello %NAME%&" shows as "Hello Иван
        // Петров &".
        QCOMPARE(subject->text(), u8("Hello Иван Петров & \"friends\" <b>"));
        QCOMPARE(subject->textFormat(), Qt::PlainText);
        // Only file names are shown, in draft order; the /tmp paths are never created here.
        QCOMPARE(child<QLabel>(*preview, "previewAttachments")->text(), "report.pdf, plan.odt");
        const QString body = child<QTextBrowser>(*preview, "previewBody")->toPlainText();
        QVERIFY2(body.contains(u8("Dear Иван Петров ,")), qPrintable(body)); // rendered, no tags
        QVERIFY(!body.contains("<b>"));
        // The picture comes from the body's folder.
        auto *browser = child<QTextBrowser>(*preview, "previewBody");
        // "logo.png" is resolved against BodyFolder, which is where the 160 by 48 image was saved.
        const QVariant picture = browser->loadResource(QTextDocument::ImageResource, QUrl("logo.png"));
        QCOMPARE(QImage::fromData(picture.toByteArray()).size(), QSize(160, 48));
        // A screenshot of the preview is taken only when this variable names a file to write it
        // to.
        if (!qEnvironmentVariableIsEmpty("PELICAST_PREVIEW_SHOT")) {
            preview->show();
            QVERIFY(QTest::qWaitForWindowExposed(preview));
            preview->grab().save(qEnvironmentVariable("PELICAST_PREVIEW_SHOT"));
        }
        // Selecting a row and previewing leave the shared list as it was.
        QCOMPARE(test::rows(data.MainTable).size(), 2);
    }

    // The preview lists the pictures every copy carries, or says why a run would refuse one.
    void previewListsThePictures_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("listed"); // FOLDER stands for the body's folder
        QTest::newRow("a picture; text in a comment")
            << "<img src=\"logo.png\"><!-- <img src=\"notes.png\"> -->"
            << "FOLDER/logo.png (image/png, SIZE bytes)";
        // A file that ends in .png but holds text is reported with its full path.
        QTest::newRow("text named like a picture")
            << "<img src=\"notes.png\">"
            << "The picture \"notes.png\" of the message is not a picture (it holds no PNG, "
               "JPEG, GIF, WebP, BMP or ICO image): FOLDER/notes.png";
        QTest::newRow("no picture") << "<p>Hi</p>" << "(none)";
    }
    void previewListsThePictures()
    {
        QFETCH(QString, body);
        QFETCH(QString, listed);
        test::ScriptedPrompts prompts;
        TMainForm form(data, &prompts);
        QTemporaryDir dir;
        QImage logo(4, 3, QImage::Format_RGB32);
        logo.fill(Qt::red);
        QVERIFY(logo.save(dir.filePath("logo.png")));
        // A file named like a picture that holds only text.
        QFile notes(dir.filePath("notes.png"));
        QVERIFY(notes.open(QIODevice::WriteOnly));
        notes.write("not a picture\n");
        notes.close();
        MessageDraft draft;
        draft.HTML = true;
        draft.BodyFolder = dir.path();
        draft.Body = {body};
        form.showDraft(draft);
        child<QPushButton>(form, "btnPreview")->click();
        auto *preview = child<QDialog>(form, "MessagePreview");
        // SIZE becomes the logo file's size on disk, so the expected text matches whatever bytes
        // QImage wrote.
        listed.replace("FOLDER", dir.path())
            .replace("SIZE", QString::number(QFileInfo(dir.filePath("logo.png")).size()));
        QCOMPARE(child<QLabel>(*preview, "previewPictures")->text(), listed);
    }

    void previewOfAnEmptyListSaysSo()
    {
        // A module of its own, so that the shared list with its two addresses stays as it is.
        TDataModule1 empty;
        empty.openAll();
        test::ScriptedPrompts prompts;
        TMainForm form(empty, &prompts);
        child<QPushButton>(form, "btnPreview")->click();
        // The one prompt is the message box; no preview dialog comes up.
        QCOMPARE(prompts.asked.size(), 1);
        QVERIFY2(prompts.asked.first().contains("The All list is empty"),
                 qPrintable(prompts.asked.first()));
    }

    void sendTestGoesToOneAddressOnly()
    {
        test::AiosmtpdPeer peer;
        // errorText() explains a peer that could not start.
        QVERIFY2(peer.start(test::AiosmtpdPeer::Mode::Plain), qPrintable(peer.errorText()));
        test::ScriptedPrompts prompts;
        TMainForm form(data, &prompts);
        ServerSettings settings;
        settings.Server = "127.0.0.1";
        settings.ServerPort = QString::number(peer.port());
        settings.Email = "news@example.org";
        settings.UnsubscribeLink = "mailto:leave@example.org";
        form.setServerSettings(settings);
        MessageDraft draft;
        draft.Subject = "Test for %NAME%";
        draft.Body = {"<p>Hi</p>"};
        form.showDraft(draft);
        const QStringList before = test::rows(data.MainTable);

        // The scripted answer to the input box that asks for the test address.
        prompts.answerText("Tess <tess@example.org>");
        child<QPushButton>(form, "btnSendTest")->click();
        // The send runs in the background; up to 30 seconds for its log line.
        QTRY_VERIFY_WITH_TIMEOUT(form.logLines().contains("Test message sent."), 30000);
        // The answer comes where the user is, not only in the log on another tab.
        QCOMPARE(prompts.asked.constLast(), "message: Test message sent.");
        QCOMPARE(form.findChild<QStatusBar *>("StatusBar")->currentMessage(), "Test message sent.");
        // The first log line names the test address and says that the lists are left alone.
        QCOMPARE(form.logLines().first(), "Test message to Tess <tess@example.org> (no list is changed)");
        QTRY_COMPARE_WITH_TIMEOUT(peer.reports().size(), 1, 10000);
        const QJsonObject r = peer.reports().first();
        // Only the typed address gets the message; neither list address does.
        QCOMPARE(r.value("rcpt_tos").toArray(), QJsonArray({"tess@example.org"}));
        // %NAME% comes from the typed display name and takes a trailing space: "Tess ".
        QCOMPARE(r.value("subject").toString(), "Test for Tess ");
        QCOMPARE(test::rows(data.MainTable), before);
        QCOMPARE(data.SuccessTable.count(), 0);
        QCOMPARE(data.ErrorTable.count(), 0);
        // The test send's connection is closed once it is done.
        QTRY_VERIFY_WITH_TIMEOUT(!data.testConnection.hasOpenConnection(), 10000);
    }
};

QTEST_MAIN(TestMessageExtras)
#include "tst_MessageExtras.moc"
