/*
 * Tests IniFile's reader and writer on bytes held in memory. Each read row builds an INI file,
 * loads it with setBytes and reads Main/Key as text, integer or boolean with a default. The row
 * then turns the answer into a string for one comparison. The writer tests start from given bytes,
 * apply writeString, writeBool or writeInteger, and compare bytes() exactly. They check that
 * comments, other sections, junk lines and non-UTF-8 bytes survive, that every line end becomes
 * CRLF, and where new keys and sections are placed. A load of an absent file succeeds and leaves
 * nothing behind.
 */
#include "shell/IniFile.h"

#include <QtTest>

#include <climits>

using namespace pelicast;

class TestIniFile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void read_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("kind"); // text, int or bool
        // The default travels as text; the int rows convert it with toInt, and the bool rows treat
        // any nonzero number as true.
        QTest::addColumn<QString>("defaultValue");
        // Integers and booleans are compared in their QString::number form, so a boolean is
        // expected as "1" or "0".
        QTest::addColumn<QString>("expected");

        const auto text = [](const char *name, const QByteArray &value, const QString &def,
                             const QString &expected) {
            // Each text row puts the value under a Main section with CRLF line ends, so only the
            // value differs between rows.
            QTest::newRow(name) << "[Main]\r\nKey=" + value + "\r\n"
                                << "text" << def << expected;
        };
        text("plain", "Hello", "d", "Hello");
        text("double quotes", "\"Hello\"", "d", "Hello");
        text("single quotes", "'Hello'", "d", "Hello");
        // Only one outer pair of quotes is removed: two pairs around Hello leave one pair in the
        // result.
        text("one pair only", "\"\"Hello\"\"", "d", "\"Hello\"");
        // Quotes are stripped only when the first and last characters are the same quote and are
        // two distinct characters; a lone quote is both and stays.
        text("quotes not matching", "\"Hello'", "d", "\"Hello'");
        text("a lone quote", "\"", "d", "\"");
        text("quotes inside", "a \"b\" c", "d", "a \"b\" c");
        // An empty value counts as found, so the result is empty text rather than the default 25;
        // the default applies only when the key is missing.
        text("empty value is the empty text", "", "25", "");
        text("blanks only are the empty text", "  \t", "25", "");
        text("empty quotes are a value", "\"\"", "25", "");
        // Spaces and tabs are trimmed at both ends while the blank inside the value stays.
        text("blanks around the value", "  x y \t", "d", "x y");
        // Bytes that are not valid UTF-8 are read as Latin-1 and must give the same text as the
        // UTF-8 row below.
        text("not UTF-8: Latin-1",
             "Gr\xFC\xDF"
             "e",
             "d",
             QString::fromUtf8("Gr\xC3\xBC\xC3\x9F"
                               "e"));
        text("UTF-8",
             "Gr\xC3\xBC\xC3\x9F"
             "e",
             "d",
             QString::fromUtf8("Gr\xC3\xBC\xC3\x9F"
                               "e"));
        text("2047 kept", QByteArray(2047, 'a'), "d", QString(2047, u'a'));
        // Values are cut to 2047 characters: 3000 letters leave 2047.
        text("cut to 2047", QByteArray(3000, 'a'), "d", QString(2047, u'a'));
        // The quotes are removed before the cut, so 2100 letters inside quotes still give exactly
        // 2047 letters and no quote.
        text("cut after the quotes go", '"' + QByteArray(2100, 'b') + '"', "d",
             QString(2047, u'b'));
        // 2046 letters, then a character outside the BMP: 2047 characters in 2048 units.
        const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
        // The limit counts characters, so the pair stays whole and only the trailing zz is
        // dropped.
        text("cut keeps a surrogate pair", QByteArray(2046, 'a') + emoji.toUtf8() + "zz", "d",
             QString(2046, u'a') + emoji);

        // These rows vary the file's layout with the default d, so an expected d means the key was
        // not found.
        const auto place = [](const char *name, const QByteArray &file, const QString &expected) {
            QTest::newRow(name) << file << "text"
                                << "d" << expected;
        };
        place("names ignore case", "[mAIN]\r\nkEY=x\r\n", "x");
        // Blanks around the brackets, inside them and around the key name are all ignored.
        place("blanks around names", "  [ Main ]  \r\n  Key  = x\r\n", "x");
        // LF alone ends a line as well, and the same key in an earlier section is not taken.
        place("LF line ends", "[Other]\nKey=o\n[Main]\nKey=x\n", "x");
        place("missing section", "[Other]\r\nKey=x\r\n", "d");
        place("key of another section", "[Main]\r\nA=1\r\n[Other]\r\nKey=x\r\n", "d");
        // A key above the first header belongs to no section.
        place("key before any section", "Key=x\r\n[Main]\r\n", "d");
        place("a comment is no key", "[Main]\r\n;Key=x\r\n", "d");
        place("a line without =", "[Main]\r\nKey\r\n", "d");
        // Keys match without case, and the first match wins: 1, not 2.
        place("first of two keys", "[Main]\r\nKey=1\r\nkey=2\r\n", "1");
        // Only the first section named Main in any case is searched, so the key in the second one
        // is not found.
        place("first of two sections", "[Main]\r\nA=1\r\n[main]\r\nKey=2\r\n", "d");
        // A UTF-8 byte order mark before the first header is skipped.
        place("byte order mark", "\xEF\xBB\xBF[Main]\r\nKey=x\r\n", "x");

        // The default 11 marks every rejected value in these rows.
        const auto integer = [](const char *name, const QByteArray &value, int expected) {
            QTest::newRow(name) << "[Main]\r\nKey=" + value + "\r\n"
                                << "int"
                                << "11" << QString::number(expected);
        };
        integer("decimal", "42", 42);
        integer("leading zeros", "007", 7);
        integer("minus", "-7", -7);
        integer("plus", "+7", 7);
        integer("hex", "0x12", 18);
        integer("hex upper X", "0X1f", 31);
        // Hex fills 32 bits and is read as a signed int, so all ones gives -1.
        integer("hex fills 32 bits", "0xFFFFFFFF", -1);
        // Hex that needs more than 32 bits is rejected rather than cut.
        integer("hex beyond 32 bits", "0x100000000", 11);
        integer("just 0x", "0x", 11);
        integer("bad hex digit", "0x1G", 11);
        // A sign is accepted only before decimal digits.
        integer("sign before hex", "-0x5", 11);
        // The whole trimmed value must be the number; trailing text or a blank inside rejects it.
        integer("trailing text", "12abc", 11);
        integer("blank inside", "1 2", 11);
        integer("sign only", "-", 11);
        integer("empty", "", 11);
        integer("largest", "2147483647", INT_MAX);
        integer("smallest", "-2147483648", INT_MIN);
        // Decimal must fit in int: one past INT_MAX gives the default instead of wrapping as hex
        // does.
        integer("too large", "2147483648", 11);
        // Quotes are stripped before the number is parsed.
        integer("quoted number", "\"5\"", 5);
        integer("not ASCII digits", "\xD9\xA3", 11); // ARABIC-INDIC DIGIT THREE

        // Booleans go through the integer reader: zero is false, any other number true, and text
        // that is no number gives the default.
        const auto boolean = [](const char *name, const QByteArray &value, bool def,
                                bool expected) {
            QTest::newRow(name) << "[Main]\r\nKey=" + value + "\r\n"
                                << "bool" << QString::number(def) << QString::number(expected);
        };
        boolean("0 is false", "0", true, false);
        boolean("1 is true", "1", false, true);
        boolean("any other number is true", "-2", false, true);
        // Hex zero is false too, since the same number parsing applies.
        boolean("hex zero", "0x0", true, false);
        boolean("no number: default true", "yes", true, true);
        boolean("no number: default false", "yes", false, false);
    }
    void read()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, kind);
        QFETCH(QString, defaultValue);
        QFETCH(QString, expected);
        IniFile ini;
        ini.setBytes(file);
        const QString section = QStringLiteral("Main");
        const QString key = QStringLiteral("Key");
        QString actual;
        // The kind column picks the reader; each answer becomes text so one QCOMPARE serves all
        // three.
        if (kind == u"text")
            actual = ini.readString(section, key, defaultValue);
        else if (kind == u"int")
            actual = QString::number(ini.readInteger(section, key, defaultValue.toInt()));
        else
            actual = QString::number(ini.readBool(section, key, defaultValue.toInt() != 0));
        QCOMPARE(actual, expected);
    }

    void missingFileReadsEmpty()
    {
        QTemporaryDir dir;
        IniFile ini;
        ini.setBytes("[Main]\r\nKey=stale\r\n");
        // Loading a file that does not exist is expected to succeed and to drop the bytes set
        // before.
        QVERIFY(ini.load(dir.filePath(QStringLiteral("absent.ini"))));
        QCOMPARE(ini.readString(QStringLiteral("Main"), QStringLiteral("Key"), QStringLiteral("d")),
                 QStringLiteral("d"));
        QCOMPARE(ini.bytes(), QByteArray());
    }

    void writerKeepsEverythingElse()
    {
        IniFile ini;
        // The input mixes LF and CRLF, keeps a byte that is not UTF-8, and ends without a line
        // end.
        ini.setBytes("; settings\n"
                     "[Main]\n"
                     "Subject=old\n"
                     "Mine=\xFC kept as bytes\n"
                     "; end of main\n"
                     "\n"
                     "[Plugin]\r\n"
                     "Subject=not ours\r\n"
                     "junk line without equals\r\n"
                     "\r\n"
                     "[Empty]");
        // An existing key is replaced where it stands.
        ini.writeString(QStringLiteral("Main"), QStringLiteral("Subject"), QStringLiteral("new"));
        // A new key in an existing section goes after the section's last non-blank line, here the
        // comment, before the blank line that separates sections.
        ini.writeBool(QStringLiteral("Main"), QStringLiteral("HTML"), false);
        // The section matches without case, so N lands in [Empty], and the missing final line end
        // is added before it.
        ini.writeInteger(QStringLiteral("empty"), QStringLiteral("N"), -3);
        // A missing section is appended at the end after a blank line, with its value written as
        // UTF-8.
        ini.writeString(QStringLiteral("Settings"), QStringLiteral("Server"),
                        QString::fromUtf8("m\xC3\xA4il"));
        ini.writeString(QStringLiteral("Settings"), QStringLiteral("ServerPort"),
                        QStringLiteral("25"));
        QCOMPARE(ini.bytes(), QByteArray("; settings\r\n"
                                         "[Main]\r\n"
                                         "Subject=new\r\n"
                                         "Mine=\xFC kept as bytes\r\n"
                                         "; end of main\r\n"
                                         "HTML=0\r\n"
                                         "\r\n"
                                         "[Plugin]\r\n"
                                         "Subject=not ours\r\n"
                                         "junk line without equals\r\n"
                                         "\r\n"
                                         "[Empty]\r\n"
                                         "N=-3\r\n"
                                         "\r\n"
                                         "[Settings]\r\n"
                                         "Server=m\xC3\xA4il\r\n"
                                         "ServerPort=25\r\n"));
    }

    void writerMatchesNamesWithoutCase()
    {
        IniFile ini;
        ini.setBytes("[main]\r\nsubject=old\r\n");
        ini.writeString(QStringLiteral("Main"), QStringLiteral("Subject"), QStringLiteral("new"));
        // The header keeps its spelling in the file while the replaced key line takes the caller's
        // spelling.
        QCOMPARE(ini.bytes(), QByteArray("[main]\r\nSubject=new\r\n"));
    }

    void valueCannotBreakItsLine()
    {
        IniFile ini;
        ini.writeString(QStringLiteral("Main"), QStringLiteral("Subject"),
                        QStringLiteral("a\r\n[Main]\nEvil=1"));
        // Each CR and each LF becomes a space, so CRLF gives two spaces and the injected header
        // and key stay inside the value; a new section in an empty file gets no leading blank
        // line.
        QCOMPARE(ini.bytes(), QByteArray("[Main]\r\nSubject=a  [Main] Evil=1\r\n"));
        QCOMPARE(
            ini.readString(QStringLiteral("Main"), QStringLiteral("Evil"), QStringLiteral("d")),
            QStringLiteral("d"));
    }
};

QTEST_GUILESS_MAIN(TestIniFile)
#include "tst_IniFile.moc"
