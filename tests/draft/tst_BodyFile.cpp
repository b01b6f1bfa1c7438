/*
 * Tests readBodyFile and writeBodyFile on one file in a temporary folder: how bytes become lines
 * on reading, how lines become bytes on writing, and the error text when a file cannot be opened
 * or created. Raw helpers write and read the file directly, so each test controls or sees the
 * exact bytes.
 */
#include "draft/BodyFile.h"
#include "support/ErrorOf.h"

#include <QtTest>

using namespace pelicast;
using pelicast::test::errorOf;

namespace {

// Builds expected QStrings from UTF-8 byte literals, so the tables do not depend on how the source
// is encoded.
QString u8(const char *text)
{
    return QString::fromUtf8(text);
}

} // namespace

class TestBodyFile : public QObject
{
    Q_OBJECT
    QTemporaryDir dir;

    QString path() const { return dir.filePath(QStringLiteral("body.dat")); }

    // True only if the file opened and every byte was written.
    bool writeRaw(const QByteArray &bytes) const
    {
        QFile file(path());
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    }

    // Returns a marker instead of an empty array, so an unreadable file cannot pass as an empty
    // body.
    QByteArray readRaw() const
    {
        QFile file(path());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
    }

private Q_SLOTS:
    void read_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("lines");
        const QStringList abc{"a", "b", "c"};
        QTest::newRow("CR LF") << QByteArray("a\r\nb\r\nc") << abc;
        QTest::newRow("LF only") << QByteArray("a\nb\nc") << abc;
        QTest::newRow("mixed") << QByteArray("a\nb\r\nc") << abc;
        // One trailing break ends the last line without adding an empty one; a second break adds
        // one, as the next row shows.
        QTest::newRow("break after the last line") << QByteArray("a\r\nb\r\nc\r\n") << abc;
        QTest::newRow("empty last line") << QByteArray("a\r\n\r\n") << QStringList{"a", ""};
        QTest::newRow("only a break") << QByteArray("\n") << QStringList{""};
        QTest::newRow("empty file") << QByteArray() << QStringList();
        // Only LF splits lines; a CR not followed by LF stays in the text.
        QTest::newRow("lone CR stays in its line")
            << QByteArray("a\rb\nc") << QStringList{"a\rb", "c"};
        // The middle line is not valid UTF-8 and is decoded as Latin-1, giving the same text as
        // the first.
        QTest::newRow("UTF-8 and a Latin-1 line")
            << QByteArray("Gr\xC3\xBC\xC3\x9F\r\nGr\xFC\xDF\r\n\xE2\x82\xAC")
            << QStringList{u8("Gr\xC3\xBC\xC3\x9F"), u8("Gr\xC3\xBC\xC3\x9F"), u8("\xE2\x82\xAC")};
        // A leading UTF-8 byte order mark is dropped.
        QTest::newRow("byte order mark")
            << QByteArray("\xEF\xBB\xBFHi %NAME%") << QStringList{"Hi %NAME%"};
    }
    void read()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, lines);
        QVERIFY(writeRaw(bytes));
        QCOMPARE(readBodyFile(path()), lines);
    }

    void write_data()
    {
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("three lines") << QStringList{"a", "b", "c"} << QByteArray("a\r\nb\r\nc");
        QTest::newRow("empty body") << QStringList() << QByteArray();
        // Lines are joined by CR LF with none after the last, so two empty lines give a single CR
        // LF.
        QTest::newRow("two empty lines") << QStringList{"", ""} << QByteArray("\r\n");
        QTest::newRow("UTF-8") << QStringList{u8("\xD0\x9F\xD1\x80\xD0\xB8"), u8("\xE2\x82\xAC")}
                               << QByteArray("\xD0\x9F\xD1\x80\xD0\xB8\r\n\xE2\x82\xAC");
    }
    void write()
    {
        QFETCH(QStringList, lines);
        QFETCH(QByteArray, bytes);
        // Longer old content checks that writing truncates the file.
        QVERIFY(writeRaw("old content that is longer than the new one"));
        writeBodyFile(path(), lines);
        QCOMPARE(readRaw(), bytes);
    }

    void openErrorNamesFullPathAndReason()
    {
        const QString cwd = QDir::currentPath();
        // The relative name resolves against the current folder, which is restored before the
        // comparison so a failing check cannot leave it changed.
        QVERIFY(QDir::setCurrent(dir.path()));
        const QString error = errorOf([] { readBodyFile(QStringLiteral("missing.txt")); });
        QDir::setCurrent(cwd);
        QCOMPARE(error, QStringLiteral("Cannot open file \"%1\". No such file or directory")
                            .arg(dir.filePath(QStringLiteral("missing.txt"))));
    }

    void createErrorNamesFullPathAndReason()
    {
        QVERIFY(writeRaw("x"));
        // Creating a file beneath a regular file fails, and the error must carry a reason after
        // the fixed prefix.
        const QString target = path() + QStringLiteral("/letter.txt"); // under a plain file
        const QString error = errorOf([&] { writeBodyFile(target, {QStringLiteral("a")}); });
        const QString prefix = QStringLiteral("Cannot create file \"%1\". ").arg(target);
        QVERIFY2(error.startsWith(prefix) && error.size() > prefix.size(), qPrintable(error));
        // The failed write leaves the existing file untouched.
        QCOMPARE(readRaw(), QByteArray("x"));
    }
};

QTEST_GUILESS_MAIN(TestBodyFile)
#include "tst_BodyFile.moc"
