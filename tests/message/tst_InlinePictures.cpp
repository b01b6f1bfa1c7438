// The pictures of an HTML body: which <img> a browser would show, which files are pictures
// by their bytes, and what is refused before a run starts.
#include "message/HtmlImageSources.h"
#include "message/InlinePictures.h"
#include "message/PictureContent.h"
#include "support/ErrorOf.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

using namespace pelicast;
using namespace pelicast::test;

namespace {

// A fixed PNG whose only role here is to be recognised as image/png; the file-based rows also
// reuse it as a valid prefix that they pad.
QByteArray png()
{
    return QByteArray::fromBase64("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk"
                                  "+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==");
}

QByteArray gif()
{
    return QByteArray::fromBase64("R0lGODlhAQABAIAAAP///wAAACH5BAEAAAAALAAAAAABAAEAAAICRAEAOw==");
}

QByteArray webp()
{
    return QByteArray::fromBase64("UklGRhoAAABXRUJQVlA4TA0AAAAvAAAAEAcQERGIiP4HAA==");
}

// Writes the low `bytes` bytes of value, least significant first; for example, le(30, 4) gives
// 0x1e 0x00 0x00 0x00, and le(24, 2) gives 0x18 0x00.
QByteArray le(quint32 value, int bytes)
{
    QByteArray out;
    // A `bytes` value above 4 would shift past the width of quint32, so callers pass only 2 or 4.
    for (int i = 0; i < bytes; ++i)
        out += char((value >> (8 * i)) & 0xff);
    return out;
}

// 1x1, 24 bits, with the small header of the first BMP version.
QByteArray bmp()
{
    // One 24-bit pixel takes 3 bytes, and the fourth byte pads the row to the 4-byte multiple that
    // BMP rows need.
    const QByteArray pixels("\x10\x20\x30\x00", 4);
    // The 14-byte file header ("BM" plus three 4-byte fields) and the 12-byte core header (a
    // 4-byte size plus four 2-byte fields) add up to 26. That makes 26 the pixel offset and 26 + 4
    // = 30 the file size.
    return "BM" + le(26 + 4, 4) + le(0, 4) + le(26, 4) + le(12, 4) + le(1, 2) + le(1, 2)
           + le(1, 2) + le(24, 2) + pixels;
}

// One image, a PNG, at `offset` (22 is just past the directory).
QByteArray ico(quint32 offset = 22)
{
    const QByteArray image = png();
    // The 6-byte header and the 16-byte directory entry (4 + 2 + 2 + 4 + 4) give the default
    // offset of 22. Any other offset, such as 4000, points the entry somewhere other than the PNG
    // that follows.
    return QByteArray("\0\0\1\0\1\0", 6) + QByteArray("\1\1\0\0", 4) + le(1, 2) + le(32, 2)
           + le(quint32(image.size()), 4) + le(offset, 4) + image;
}

void writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    // QVERIFY and QCOMPARE here fail the current row when the file cannot be opened or is written
    // short.
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(data), data.size());
}

} // namespace

// Each test function, and each data row, gets its own empty temporary folder, so a file or link
// made by one row is never seen by the next.
class TestInlinePictures : public QObject
{
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> m_dir;

    // Gives an absolute path inside the current row's folder, and it is only valid after init()
    // has run.
    QString path(const QString &name) const { return m_dir->filePath(name); }

private Q_SLOTS:
    void init()
    {
        // Replacing the pointer destroys the previous QTemporaryDir, which removes that row's
        // files before the new folder is used.
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
    }

    // Only the src of an <img> start tag that a browser would show names a picture.
    void sourcesAsABrowserReadsThem_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QStringList>("sources");
        QTest::newRow("quoted, unquoted, upper case")
            << "<img src=\"a.png\"><IMG SRC='b.png'><img alt=x src=c.png>"
            << QStringList{"a.png", "b.png", "c.png"};
        QTest::newRow("blanks and slashes") << "<img/src = \"a.png\" /><img\nsrc=\tb.png>"
                                            << QStringList{"a.png", "b.png"};
        QTest::newRow("references decoded") << "<img src=\"a&amp;b&#46;png\">"
                                            << QStringList{"a&b.png"};
        QTest::newRow("image is read as img") << "<image src=a.png>" << QStringList{"a.png"};
        // Only the first src of a tag counts, so the second attribute with the same name is
        // ignored.
        QTest::newRow("first src counts") << "<img src=a.png src=b.png>" << QStringList{"a.png"};
        // An attribute name has to be exactly src: data-src, xsrc and srcset all name nothing.
        QTest::newRow("other attributes") << "<img data-src=a.png xsrc=b.png srcset=c.png>"
                                          << QStringList{};
        // A tag name that only begins like script, iframe or img is a different element, so none
        // of these names a picture.
        QTest::newRow("other tags") << "<iframe2 src=a.png><script2 src=b.png><imgs src=c.png>"
                                    << QStringList{};
        QTest::newRow("in a comment") << "<!-- <img src=\"a.png\"> --><img src=b.png>"
                                      << QStringList{"b.png"};
        // The "--!>" sequence also closes a comment, which leaves a.png visible.
        QTest::newRow("comment ended by --!>") << "<!-- x --!><img src=a.png>"
                                               << QStringList{"a.png"};
        // In "<!--!>", the dashes of the opener cannot also close the comment, so a.png stays
        // inside until the "-->".
        QTest::newRow("comment not ended by <!--!>") << "<!--!><img src=a.png>--><img src=b.png>"
                                                     << QStringList{"b.png"};
        // "<!-->" and "<!--->" are complete empty comments, so both pictures that follow them
        // count.
        QTest::newRow("empty comments") << "<!--><img src=a.png><!---><img src=b.png>"
                                        << QStringList{"a.png", "b.png"};
        QTest::newRow("unclosed comment") << "<!-- <img src=a.png>" << QStringList{};
        // "<?" and "<!x" begin bogus comments that end at the first ">". The first one ends before
        // a.png, while the second one swallows b.png's tag.
        QTest::newRow("bogus comments") << "<?xml x?><img src=a.png><!x <img src=b.png>"
                                        << QStringList{"a.png"};
        // A CDATA section runs to "]]>", so the ">" in "1 > 0" does not end it early.
        QTest::newRow("CDATA to its end") << "<![CDATA[ 1 > 0 <img src=a.png> ]]><img src=b.png>"
                                          << QStringList{"b.png"};
        QTest::newRow("in a script string")
            << "<script>var s = '<img src=\"a.png\">';</script><img src=b.png>"
            << QStringList{"b.png"};
        // "</scripts>" is not an end tag for script, but "</SCRIPT >" is, with any letter case and
        // a space before the ">".
        QTest::newRow("script end tag needs its name whole")
            << "<script>'</scripts><img src=a.png>'</SCRIPT ><img src=b.png>"
            << QStringList{"b.png"};
        // The "<script>" inside the comment in the script keeps the first "</script>" from ending
        // the element, so a.png stays script text until "-->" and the real end tag.
        QTest::newRow("script inside a script comment")
            << "<script><!--<script></script><img src=a.png>--></script><img src=b.png>"
            << QStringList{"b.png"};
        QTest::newRow("style, textarea, title")
            << "<style>a{} <img src=a.png></style><textarea><img src=b.png></textarea>"
               "<title><img src=c.png></title><img src=d.png>"
            << QStringList{"d.png"};
        // Nothing ever ends plaintext, so everything after it is text.
        QTest::newRow("after plaintext") << "<plaintext><img src=a.png>" << QStringList{};
        QTest::newRow("in an attribute value")
            << "<a title='<img src=\"a.png\">' href=\"<img src=b.png>\">x</a>"
            << QStringList{};
        QTest::newRow("attributes of an end tag") << "</p src=a.png><img src=b.png>"
                                                  << QStringList{"b.png"};
        // A tag that the end of the input cuts off before its ">" names nothing.
        QTest::newRow("a tag the text cuts") << "<img src=\"a.png\"" << QStringList{};
        // A "<" that is followed by a space is text and does not start a tag.
        QTest::newRow("a < of the text") << "1 < 2 <img src=a.png>" << QStringList{"a.png"};
    }
    void sourcesAsABrowserReadsThem()
    {
        QFETCH(QString, html);
        QFETCH(QStringList, sources);
        QStringList found;
        // The list is compared in order, so the scan has to report sources in the order they
        // appear in the document.
        for (const HtmlImageSource &s : HtmlImageSources::scan(html))
            found << s.value;
        QCOMPARE(found, sources);
    }

    // Only the tags that name the picture change; the rest of the body stays byte for byte.
    void rewriteTouchesOnlyRealImages_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("rewritten");
        // The output always uses double quotes and "cid:" followed by the third field of the
        // entry. It keeps other attributes and "/>", and it also matches a.png after decoding
        // "&#46;".
        QTest::newRow("every form")
            << "<img src=a.png><img src='a.png' alt=x><img src=\"a&#46;png\"/>"
            << "<img src=\"cid:p@x\"><img src=\"cid:p@x\" alt=x><img src=\"cid:p@x\"/>";
        QTest::newRow("comment, script, style, attribute")
            << "<!--<img src=a.png>--><script>'<img src=a.png>'</script>"
               "<style><img src=a.png></style><a title='<img src=a.png>'>"
            << "<!--<img src=a.png>--><script>'<img src=a.png>'</script>"
               "<style><img src=a.png></style><a title='<img src=a.png>'>";
        QTest::newRow("other attributes and pictures")
            << "<img data-src=a.png src=b.png><img src=a.png data-x=a.png>"
            << "<img data-src=a.png src=b.png><img src=\"cid:p@x\" data-x=a.png>";
    }
    void rewriteTouchesOnlyRealImages()
    {
        QFETCH(QString, html);
        QFETCH(QString, rewritten);
        // Only the source a.png has an entry, so b.png and data-x attributes stay as they were,
        // byte for byte.
        QCOMPARE(InlinePictures::rewrite(html, {InlinePicture{"a.png", "/x/a.png", "p@x", {}, {}}}),
                 rewritten);
    }

    // A picture's type comes from its bytes; what only looks like one is refused.
    void typeFromTheBytes_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QByteArray>("type");
        QTest::newRow("PNG") << png() << QByteArray("image/png");
        QTest::newRow("JPEG") << QByteArray("\xff\xd8\xff\xe0\0\x10JFIF\0", 11)
                              << QByteArray("image/jpeg");
        QTest::newRow("GIF") << gif() << QByteArray("image/gif");
        QTest::newRow("WebP") << webp() << QByteArray("image/webp");
        QTest::newRow("BMP") << bmp() << QByteArray("image/bmp");
        QTest::newRow("ICO") << ico() << QByteArray("image/vnd.microsoft.icon");
        QTest::newRow("text") << QByteArray("root:x:0:0:root:/root:/bin/bash\n") << QByteArray();
        QTest::newRow("empty") << QByteArray() << QByteArray();
        // A correct PNG signature followed by other bytes is refused, so the check looks further
        // than the first eight bytes.
        QTest::newRow("text after a PNG signature") << QByteArray("\x89PNG\r\n\x1a\nsecret text here!!")
                                                    << QByteArray();
        QTest::newRow("text starting BM") << QByteArray("BMW parts list: 12 brakes, 40 wheels\n")
                                          << QByteArray();
        // A RIFF container whose form is WAVE rather than WEBP gets no type.
        QTest::newRow("RIFF sound") << QByteArray("RIFF\x1a\0\0\0WAVEfmt ", 16) + QByteArray(18, '\0')
                                    << QByteArray();
        // The same icon bytes are refused once the directory entry points past the end of the
        // data.
        QTest::newRow("ICO pointing past its end") << ico(4000) << QByteArray();
        QTest::newRow("SVG") << QByteArray("<svg xmlns=\"http://www.w3.org/2000/svg\"/>")
                             << QByteArray();
    }
    void typeFromTheBytes()
    {
        QFETCH(QByteArray, data);
        QFETCH(QByteArray, type);
        QCOMPARE(PictureContent::typeOf(data), type);
    }

    // What a source names on the disk: a picture is embedded with the bytes that were
    // checked; anything else stops the run, naming the source, the file and why.
    void filesOnTheDisk_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("outcome"); // a type, or what the error says
        QTest::newRow("picture") << "png" << "logo.png" << "image/png";
        QTest::newRow("picture under another name") << "gif" << "logo.png" << "image/gif";
        QTest::newRow("link to a picture") << "link to png" << "logo.png" << "image/png";
        QTest::newRow("text named like a picture")
            << "text" << "secret.png" << "is not a picture (it holds no PNG";
        QTest::newRow("link to text") << "link to text" << "logo.png"
                                      << "is not a picture (it holds no PNG";
        QTest::newRow("SVG") << "svg" << "logo.svg" << "is not a picture (an SVG drawing";
        QTest::newRow("system file") << "" << "/etc/passwd" << "is not a picture (it holds no";
        QTest::newRow("file of /proc") << "" << "file:///proc/self/environ"
                                       << "is not a picture (not a plain file)";
        QTest::newRow("device") << "" << "/dev/zero" << "is not a picture (not a plain file)";
        QTest::newRow("pipe") << "fifo" << "logo.png" << "is not a picture (not a plain file)";
        QTest::newRow("folder") << "folder" << "logo.png" << "is not a picture (a folder)";
        QTest::newRow("missing") << "" << "logo.png" << "cannot be read";
        QTest::newRow("largest") << "largest" << "logo.png" << "image/png";
        QTest::newRow("too large") << "too large" << "logo.png"
                                   << "is too large (5242881 bytes, more than 5 MB)";
    }
    void filesOnTheDisk()
    {
        QFETCH(QString, setup);
        QFETCH(QString, source);
        QFETCH(QString, outcome);
        const QString file = path("logo.png");
        QByteArray data;
        // The rows whose setup begins with "larg" (only "largest") and "too large" both start from
        // the PNG bytes before padding.
        if (setup == "png" || setup == "link to png" || setup.startsWith("larg") || setup == "too large")
            data = png();
        // The row is padded with zero bytes to exactly MaxBytes, and it must still be detected as
        // PNG and accepted at the limit.
        if (setup == "largest")
            data += QByteArray(InlinePictures::MaxBytes - data.size(), '\0');
        // This row is one byte over the limit. It expects 5242881, which is MaxBytes plus one.
        if (setup == "too large")
            data += QByteArray(InlinePictures::MaxBytes - data.size() + 1, '\0');
        if (setup == "gif")
            data = gif();
        if (setup == "text" || setup == "link to text")
            data = "password=hunter2\n";
        if (setup == "svg")
            data = "<svg xmlns=\"http://www.w3.org/2000/svg\"><script>alert(1)</script></svg>";
        // The link rows write the bytes to target.dat and point logo.png at that file, so the test
        // goes through the link to what it names.
        if (setup.startsWith("link to ")) {
            writeFile(path("target.dat"), data);
            QVERIFY(QFile::link(path("target.dat"), file));
        } else if (setup == "fifo") {
            QCOMPARE(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
        } else if (setup == "folder") {
            QVERIFY(QDir().mkpath(file));
        } else if (!data.isEmpty()) {
            writeFile(path(source), data);
        }

        QList<InlinePicture> pictures;
        const QString error = errorOf([&] {
            // The error text comes from errorOf, and it is empty when find throws nothing.
            pictures = InlinePictures::find("<img src=\"" + source + "\">", m_dir->path(),
                                            "example.org");
        });
        if (outcome.startsWith("image/")) {
            QVERIFY2(error.isEmpty(), qPrintable(error));
            QCOMPARE(pictures.size(), 1);
            QCOMPARE(pictures.at(0).type, outcome.toLatin1());
            // The embedded bytes have to be the bytes that were written; for a link, these are the
            // target's bytes.
            QCOMPARE(pictures.at(0).data, data);
            const QByteArray part = InlinePictures::part(pictures.at(0));
            QVERIFY(part.startsWith("Content-Type: " + outcome.toLatin1() + "\r\n"));
            // The description names the path from the source (logo.png, even when that is a link),
            // then the type and the size.
            QCOMPARE(InlinePictures::describe(pictures.at(0)),
                     QStringLiteral("%1 (%2, %3 bytes)").arg(file, outcome).arg(data.size()));
            return;
        }
        QVERIFY(pictures.isEmpty());
        // The error ends with the path that was actually opened: a file: URL becomes its local
        // path, an absolute path stays as it is, and a relative path is resolved in the row's
        // folder.
        const QString named = source.startsWith("file:") ? "/proc/self/environ"
                              : source.startsWith('/')   ? source
                                                         : path(source);
        // The error quotes the source exactly as it was written in the src attribute.
        QVERIFY2(error.startsWith("The picture \"" + source + "\" of the message " + outcome),
                 qPrintable(error));
        QVERIFY2(error.endsWith(": " + named), qPrintable(error));
    }

    // The limit holds for the pictures together too: a body that names many cannot fill
    // the memory or make a message no server takes.
    void picturesTogetherWithinTheLimit()
    {
        // Each half file is MaxBytes/2 bytes in all, so a.png and b.png together reach exactly
        // MaxBytes.
        const QByteArray half = png() + QByteArray(InlinePictures::MaxBytes / 2 - png().size(), '\0');
        writeFile(path("a.png"), half);
        writeFile(path("b.png"), half);
        writeFile(path("c.png"), png());
        // Two pictures come back: a.png named twice counts once, and the two files together are
        // still within the limit.
        QCOMPARE(InlinePictures::find("<img src=a.png><img src=b.png><img src=a.png>",
                                      m_dir->path(), "example.org").size(), 2);
        const QString error = errorOf([&] {
            InlinePictures::find("<img src=a.png><img src=b.png><img src=c.png>", m_dir->path(),
                                 "example.org");
        });
        // The error gives c.png's own size, then the total of MaxBytes plus that size, then
        // c.png's full path.
        QCOMPARE(error, QStringLiteral("The picture \"c.png\" of the message is too large with "
                                       "the pictures before it (%1 bytes, %2 together, more "
                                       "than 5 MB): %3")
                            .arg(png().size())
                            .arg(InlinePictures::MaxBytes + png().size())
                            .arg(path("c.png")));
    }
};

// The test runs with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestInlinePictures)
#include "tst_InlinePictures.moc"
