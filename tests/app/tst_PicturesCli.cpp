// The pictures of an HTML body as pelicast-cli sends them: what the dry run's messages
// carry, what stops the run before it starts, and how the run and the preview list them.
#include "CliProcess.h"

#include "support/PythonReader.h"
#include "support/SendFolderFiles.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

using namespace pelicast;
using namespace pelicast::test;

namespace {

// A real picture as an image program writes it.
QByteArray saved(const char *format)
{
    // The 3x2 image is saved into bytes through a QBuffer; when Qt has no writer for the format,
    // an empty array comes back, and the caller's check that the data is not empty then fails the
    // row instead of testing an empty file.
    QImage image(3, 2, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    return image.save(&buffer, format) ? bytes : QByteArray();
}

// Qt writes no GIF: a 1x1 one as it is found on the web.
QByteArray gif()
{
    return QByteArray::fromBase64("R0lGODlhAQABAIAAAP///wAAACH5BAEAAAAALAAAAAABAAEAAAICRAEAOw==");
}

// The parent folders are made first, so rows can name files under run/pics/ or outside/ that do
// not exist yet. A failing QVERIFY here returns only from this helper: the failure is recorded,
// but the caller carries on.
void writeFile(const QString &path, const QByteArray &data)
{
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(data), data.size());
}

// Takes the first top-level part of the given type. When none matches, the report itself counts if
// it has that type, which covers a single text/html message with no parts. Otherwise it returns an
// empty object, whose values read as empty strings.
QJsonObject partOfType(const QJsonObject &report, const QString &type)
{
    for (const QJsonValue &part : report.value("parts").toArray()) {
        if (part.toObject().value("content_type").toString() == type)
            return part.toObject();
    }
    return report.value("content_type").toString() == type ? report : QJsonObject();
}

} // namespace

// Each row of the data-driven test gets a fresh temporary folder from init, holding run/, outside/
// and out/.
class TestPicturesCli : public QObject
{
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> m_dir;

    // The program folder is run/; outside/ is beside it; dry runs write into out/.
    QString path(const QString &name) const { return m_dir->filePath(name); }

    // The folder gets port 25, subject News and the body as its one part. db.sdb holds one address
    // under MainTableIndex, so a dry run that succeeds writes exactly one message, which the
    // success branch expects as 000001.eml.
    void writeFolder(const QString &html)
    {
        QVERIFY(QDir().mkpath(path("run")));
        test::writeSendFolder(path("run"), QStringLiteral("25"), QStringLiteral("News"), {html},
                              true);
        test::saveList(path("run/db.sdb"), QStringLiteral("MainTableIndex"),
                       {QStringLiteral("ann@example.org")});
    }

private Q_SLOTS:
    // init runs before every test function and every data row, so no row sees files left by
    // another; replacing the unique_ptr removes the previous folder.
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
    }

    // Each row: the body (ROOT stands for the test's folder), the file it names (under
    // ROOT), what that file holds, and the outcome: the picture's type when it is embedded,
    // "left alone" when the body names no picture, or the start of the error.
    void picturesOfTheDryRun_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("holds");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("relative PNG") << "<p>Hi</p><img src=\"pics/logo.png\">"
                                      << "run/pics/logo.png" << "png" << "image/png";
        QTest::newRow("absolute JPEG") << "<img src=\"ROOT/outside/photo.jpg\">"
                                       << "outside/photo.jpg" << "jpeg" << "image/jpeg";
        QTest::newRow("file: URL GIF") << "<img src='file://ROOT/outside/dot.gif'>"
                                       << "outside/dot.gif" << "gif" << "image/gif";
        // An unquoted, upper-case IMG SRC must be found as well; the ../ is taken from run/, so it
        // reaches the sibling outside/ folder.
        QTest::newRow("../ PNG") << "<IMG SRC=../outside/logo.png>" << "outside/logo.png"
                                 << "png" << "image/png";
        // The outcome follows the bytes, not the name: JPEG bytes under a .png name are still sent
        // as image/jpeg.
        QTest::newRow("JPEG named .png") << "<img src=\"logo.png\">" << "run/logo.png" << "jpeg"
                                         << "image/jpeg";
        QTest::newRow("text named .png")
            << "<img src=\"secret.png\">" << "run/secret.png" << "text"
            << "The picture \"secret.png\" of the message is not a picture (it holds no PNG";
        QTest::newRow("../ to a text file")
            << "<img src=\"../outside/secret.txt\">" << "outside/secret.txt" << "text"
            << "The picture \"../outside/secret.txt\" of the message is not a picture";
        QTest::newRow("link to a text file")
            << "<img src=\"logo.png\">" << "run/logo.png" << "link to text"
            << "The picture \"logo.png\" of the message is not a picture (it holds no PNG";
        // 5242890 is 5 * 1024 * 1024 + 10: the huge data below is padded to exactly that size, ten
        // bytes over 5 MB.
        QTest::newRow("huge picture")
            << "<img src=\"big.png\">" << "run/big.png" << "huge"
            << "The picture \"big.png\" of the message is too large (5242890 bytes, more than 5 MB)";
        // In this row and the three after it, the src is only text inside a comment, a script, a
        // style or another attribute. So no picture is read, even though secret.txt exists and
        // would be refused as a picture.
        QTest::newRow("in a comment") << "<!-- <img src=\"secret.txt\"> --><p>Hi</p>"
                                      << "run/secret.txt" << "text" << "left alone";
        QTest::newRow("in a script")
            << "<script>document.write('<img src=\"secret.txt\">');</script><p>Hi</p>"
            << "run/secret.txt" << "text" << "left alone";
        QTest::newRow("in a style") << "<style>/* <img src=\"secret.txt\"> */</style><p>Hi</p>"
                                    << "run/secret.txt" << "text" << "left alone";
        QTest::newRow("in another tag's attribute")
            << "<a title='<img src=\"secret.txt\">' href=\"https://example.org\">Hi</a>"
            << "run/secret.txt" << "text" << "left alone";
    }
    void picturesOfTheDryRun()
    {
        QFETCH(QString, body);
        QFETCH(QString, file);
        QFETCH(QString, holds);
        QFETCH(QString, outcome);
        body.replace("ROOT", m_dir->path());
        writeFolder(body);
        QByteArray data;
        // Qt's writer is asked for JPG; the GIF comes from the fixed bytes, and every row not
        // named here holds plain text.
        if (holds == "png")
            data = saved("PNG");
        else if (holds == "jpeg")
            data = saved("JPG");
        else if (holds == "gif")
            data = gif();
        else if (holds == "huge")
            data = saved("PNG") + QByteArray(5 * 1024 * 1024 + 10 - saved("PNG").size(), '\0');
        else
            data = "password=hunter2\n";
        QVERIFY(!data.isEmpty());
        // The text goes to outside/notes.txt, and the row's .png name becomes a symbolic link to
        // it, so the name looks like a picture while its target holds text.
        if (holds == "link to text") {
            writeFile(path("outside/notes.txt"), data);
            QVERIFY(QFile::link(path("outside/notes.txt"), path(file)));
        } else {
            writeFile(path(file), data);
        }
        const QString out = path("out");
        // Both the dry run and the preview run for every row, so each outcome is checked in both
        // commands.
        const CliResult run = runCli({"send", "--dir", path("run"), "--dry-run", out});
        const CliResult preview = runCli({"preview", "--dir", path("run")});
        const QString runLog = QString::fromUtf8(run.out);
        const QString previewErr = QString::fromUtf8(preview.err);

        // An error row must stop the run with exit code 1 before any message reaches out/ or
        // standard output. Its message starts with the row's text and ends with the full path as
        // the row names it, with or without a final period. For the link row that is the link's
        // name.
        if (outcome.startsWith("The picture")) {
            QCOMPARE(run.exitCode, 1);
            const QString error = QString::fromUtf8(run.err).trimmed();
            QVERIFY2(error.startsWith(outcome), qPrintable(error));
            QVERIFY2(error.endsWith(path(file) + u'.') || error.endsWith(path(file)),
                     qPrintable(error));
            QVERIFY(run.out.isEmpty());
            QVERIFY(QDir(out).entryList(QDir::Files).isEmpty());
            QCOMPARE(preview.exitCode, 1);
            QVERIFY2(previewErr.startsWith(outcome), qPrintable(previewErr));
            QVERIFY(preview.out.isEmpty());
            return;
        }

        QCOMPARE(run.exitCode, 0);
        QCOMPARE(preview.exitCode, 0);
        QCOMPARE(QDir(out).entryList(QDir::Files), QStringList{"000001.eml"});
        QFile eml(QDir(out).filePath("000001.eml"));
        QVERIFY(eml.open(QIODevice::ReadOnly));
        // The message is parsed by Python's email reader, and any defect it finds fails the row.
        const QJsonObject r = readByPython(eml.readAll());
        QCOMPARE(r.value("defects").toArray(), QJsonArray());
        const QString html = partOfType(r, "text/html").value("text").toString();
        // With no picture named, the message stays single-part text/html with the body unchanged,
        // and neither command mentions a picture.
        if (outcome == "left alone") {
            QCOMPARE(r.value("content_type").toString(), "text/html");
            QVERIFY2(html.contains(body), qPrintable(html));
            QVERIFY(!runLog.contains("Picture"));
            QVERIFY(previewErr.isEmpty());
            return;
        }
        // An embedded picture makes the message multipart/related. The part's base64 must decode
        // to exactly the file's bytes, and it must be inline.
        QCOMPARE(r.value("content_type").toString(), "multipart/related");
        const QJsonObject picture = partOfType(r, outcome);
        QCOMPARE(QByteArray::fromBase64(picture.value("bytes").toString().toLatin1()), data);
        QCOMPARE(picture.value("disposition").toString(), "inline");
        // The src must now point at a cid: beginning picture1., and the file's name must be gone
        // from the HTML.
        QVERIFY2(html.contains("src=\"cid:picture1.", Qt::CaseInsensitive), qPrintable(html));
        QVERIFY2(!html.contains(QFileInfo(file).fileName()), qPrintable(html));
        // The listing is the cleaned full path, the detected type and the byte count. For example,
        // a PNG of N bytes under run/pics gives "ROOT/run/pics/logo.png (image/png, N bytes)".
        const QString listed = QStringLiteral("%1 (%2, %3 bytes)")
                                   .arg(QDir::cleanPath(path(file)), outcome)
                                   .arg(data.size());
        QVERIFY2(runLog.startsWith("Picture in every message: " + listed + u'\n'),
                 qPrintable(runLog));
        // Preview lists the same picture on standard error as its only line, while the send log
        // starts with it.
        QCOMPARE(previewErr, "Picture: " + listed + u'\n');
    }
};

// The test runs under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestPicturesCli)
#include "tst_PicturesCli.moc"
