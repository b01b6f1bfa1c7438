/*
 * Data-driven QtTest cases fix the behaviour of the text helpers that personalise a message. These
 * cover taking the display part out of an address, replacing a pattern, expanding the %NAME% macro
 * in a text or in every line of a list, and merging several fields into a body joined with CR LF.
 * Each _data slot declares columns and adds rows, and QtTest then runs the slot of the same name
 * once per row, which reads that row with QFETCH. The last slots check the charset table: the name
 * for each combo index, the fallback for any other index, and that every combo text names its
 * charset.
 */
#include "draft/CharsetTable.h"
#include "message/MergeTemplate.h"
#include "message/ProcessTextUnit.h"

#include <QtTest>

using namespace pelicast;

class TestProcessText : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void extractName_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("name");
        // The name is the text before the first '<', returned untouched, so the trailing blank
        // stays: "Zud Iva <...>" gives "Zud Iva " and not "Zud Iva".
        QTest::newRow("name and address") << "Zud Iva <zud@iva.example>" << "Zud Iva ";
        QTest::newRow("bare address") << "zud@iva.example" << "";
        QTest::newRow("starts with <") << "<zud@iva.example>" << "";
        // Only the first '<' counts: in "A <b <c@d>" the cut falls at index 2, leaving "A ".
        QTest::newRow("two <: text before the first") << "A <b <c@d>" << "A ";
        // Neither leading blanks nor quotes are removed, so the result can be fed straight into a
        // text.
        QTest::newRow("quotes kept, not trimmed") << "  \"Iva, Zud\" <z@i>" << "  \"Iva, Zud\" ";
        QTest::newRow("empty") << "" << "";
    }
    void extractName()
    {
        QFETCH(QString, address);
        QFETCH(QString, name);
        QCOMPARE(ExtractName(address), name);
    }

    void replaceAll_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("replacement");
        QTest::addColumn<bool>("caseSensitive");
        QTest::addColumn<QString>("expected");
        QTest::newRow("every occurrence") << "a-b-c" << "-" << "+" << true << "a+b+c";
        // Matches are taken left to right and the search resumes after each one, so "aaaa" matches
        // at 0 and 2 and gives "bb", while "aaa" matches only at 0 and keeps its last 'a'.
        QTest::newRow("no overlap, left to right") << "aaaa" << "aa" << "b" << true << "bb";
        QTest::newRow("odd overlap") << "aaa" << "aa" << "X" << true << "Xa";
        // Searching goes on after the inserted replacement, so a replacement that holds the
        // pattern is neither replaced again nor looped on.
        QTest::newRow("replacement not searched again")
            << "%NAME%" << "%NAME%" << "x%NAME%y" << true << "x%NAME%y";
        // An empty pattern leaves the source as it is instead of inserting the replacement between
        // characters.
        QTest::newRow("empty pattern never found") << "abc" << "" << "X" << false << "abc";
        QTest::newRow("not found") << "abc" << "d" << "X" << true << "abc";
        QTest::newRow("case-sensitive misses other case") << "Name NAME" << "NAME" << "x"
                                                          << true << "Name x";
        // With caseSensitive false, ASCII letters compare without case, so "name" matches all
        // three spellings.
        QTest::newRow("ASCII letters fold") << "Name nAmE NAME" << "name" << "x" << false
                                            << "x x x";
        // Folding stops at ASCII: the lower-case non-ASCII pattern matches only its own letter,
        // and the upper-case form before it stays.
        QTest::newRow("non-ASCII letters never fold")
            << QString::fromUtf8("\xc3\x84 \xc3\xa4") << QString::fromUtf8("\xc3\xa4") << "x"
            << false << QString::fromUtf8("\xc3\x84 x");
        QTest::newRow("empty replacement deletes") << "a%NAME%b" << "%NAME%" << "" << true << "ab";
    }
    void replaceAll()
    {
        QFETCH(QString, source);
        QFETCH(QString, pattern);
        QFETCH(QString, replacement);
        QFETCH(bool, caseSensitive);
        QFETCH(QString, expected);
        QCOMPARE(ReplaceAll(source, pattern, replacement, caseSensitive), expected);
    }

    void expandName_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        const QString zud = "Zud Iva <zud@iva.example>";
        // The macro takes ExtractName's result as it stands, trailing blank included.
        QTest::newRow("name with its trailing blank") << zud << "%NAME%" << "Zud Iva ";
        // With no name the macro becomes empty and the blanks around it are left, giving "Dear ,
        // hi".
        QTest::newRow("bare address deletes the macro, blanks stay")
            << "zud@iva.example" << "Dear %NAME%, hi" << "Dear , hi";
        // Only the upper-case spelling is expanded, whatever case folding the other helpers allow.
        QTest::newRow("only upper case is the macro")
            << zud << "%name% %Name% %NAME%" << "%name% %Name% Zud Iva ";
        QTest::newRow("two in a row") << zud << "%NAME%%NAME%" << "Zud Iva Zud Iva ";
        // The inserted name is not searched again, so a name that reads "%NAME%" appears
        // literally, with its trailing blank.
        QTest::newRow("name holding the macro stays verbatim")
            << "%NAME% <x@y>" << "[%NAME%]" << "[%NAME% ]";
        QTest::newRow("no macro unchanged") << zud << "Hello" << "Hello";
    }
    void expandName()
    {
        QFETCH(QString, address);
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(ExpandNameInText(address, text), expected);
    }

    void expandNameInLines()
    {
        // Each line is expanded on its own, so "%NAME" and "E%" on two lines never form a macro.
        QStringList lines{"Dear %NAME%,", "%NAME", "E%", "", "bye %NAME%"};
        // The list is changed in place and a reference to the same list comes back, which the
        // address comparison checks.
        QStringList &same = ExpandNameInLines("Ann <a@x>", lines);
        QCOMPARE(&same, &lines);
        // A macro cut by a line break stays as it is.
        QCOMPARE(lines, (QStringList{"Dear Ann ,", "%NAME", "E%", "", "bye Ann "}));
        QStringList empty;
        QVERIFY(ExpandNameInLines("Ann <a@x>", empty).isEmpty());
    }

    // Several merge fields in one body: found left to right, a value never searched again,
    // lines joined with CR LF whatever line breaks they or the values hold.
    void mergeTemplate_data()
    {
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("expected");
        // The email field matches "%email%" in lower case, and the custom field matches "%City%"
        // because it was built case-insensitive.
        QTest::newRow("name, e-mail in any case, a record's field")
            << QStringList{"Dear %NAME%(%email%) of %City%", "bye"} << "Ann <ann@x>"
            << "Dear Ann (ann@x) of Oslo\r\nbye";
        // The name value "%EMAIL% " is inserted before the email token is reached and is not
        // searched again; only the later token becomes a@x.
        QTest::newRow("a value holding a token stays as it is")
            << QStringList{"%NAME%|%EMAIL%"} << "%EMAIL% <a@x>" << "%EMAIL% |a@x";
        QTest::newRow("a bare address: no name, the address itself")
            << QStringList{"[%NAME%][%EMAIL%]"} << "a@x" << "[][a@x]";
        QTest::newRow("a field cut by a line break stays")
            << QStringList{"%NA", "ME%"} << "Ann <a@x>" << "%NA\r\nME%";
        // A lone CR, a LF inside the name value and a trailing LF all come out as CR LF: "x\ry"
        // becomes "x\r\ny" and "A\nB " becomes "A\r\nB ".
        QTest::newRow("line breaks inside a line and inside a value")
            << QStringList{"x\ry %NAME%", "z\n"} << "A\nB <a@x>" << "x\r\ny A\r\nB \r\nz\r\n";
        // A CR LF already in a line stays a single CR LF and is not doubled.
        QTest::newRow("no field: the lines as they are joined")
            << QStringList{"a\r\nb", "c"} << "Ann <a@x>" << "a\r\nb\r\nc";
    }
    void mergeTemplate()
    {
        QFETCH(QStringList, lines);
        QFETCH(QString, address);
        QFETCH(QString, expected);
        // The field is a token, a case mode and a function reading the recipient; the first row's
        // "Oslo" shows that field("city") finds the key "City" set below.
        const MergeField city{QStringLiteral("%CITY%"), Qt::CaseInsensitive,
                              [](const Recipient &r) { return r.field(QStringLiteral("city")); }};
        Recipient recipient(address);
        recipient.fields = {{QStringLiteral("City"), QStringLiteral("Oslo")}};
        const MergeTemplate body = MergeTemplate::ofLines(
            lines, {MergeField::name(), MergeField::email(), city});
        QCOMPARE(body.text(recipient), expected);
        // A text on its own is cut the same way, its line breaks left as they are.
        if (lines.size() == 1)
            QCOMPARE(MergeTemplate(lines.first(), {MergeField::name(), MergeField::email(), city})
                         .text(recipient),
                     QString(expected).replace(QLatin1String("\r\n"), QLatin1String("\n")));
    }

    void charsetName_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("name");
        QTest::newRow("0") << 0 << "iso-8859-1";
        QTest::newRow("2 lower case though the combo says Windows") << 2 << "windows-1250";
        QTest::newRow("3") << 3 << "Shift_JIS";
        QTest::newRow("6") << 6 << "x-euc-tw";
        QTest::newRow("8") << 8 << "EUC-KR";
        QTest::newRow("11 default") << 11 << "windows-1251";
        QTest::newRow("12") << 12 << "ibm866";
        QTest::newRow("18") << 18 << "UTF-8";
        QTest::newRow("19") << 19 << "UTF-7";
        // Any index outside 0 to 19, negative or past the end, gives the name of the default
        // entry, "windows-1251".
        QTest::newRow("-1 nothing chosen") << -1 << "windows-1251";
        QTest::newRow("20") << 20 << "windows-1251";
        QTest::newRow("INT_MIN") << INT_MIN << "windows-1251";
    }
    void charsetName()
    {
        QFETCH(int, index);
        QFETCH(QString, name);
        QCOMPARE(CharsetName(index), name);
    }

    void comboTextsMatchNames()
    {
        const QStringList &texts = charsetComboTexts();
        // There are 20 entries, matching the indexes 0 to 19 that have names of their own above.
        QCOMPARE(texts.size(), 20);
        QCOMPARE(texts.at(DefaultCharsetIndex), "Cyrillic ( windows-1251 )");
        // Some texts hold more than one parenthesised part, so the loop looks for "( name )"
        // anywhere in the text and not at a fixed place.
        QCOMPARE(texts.at(8), "Korean ( Auto-Detect ) ( EUC-KR )");
        // Every text names its charset (the letter case of the text may differ).
        for (int i = 0; i < texts.size(); ++i)
            QVERIFY2(texts.at(i).contains("( " + CharsetName(i) + " )", Qt::CaseInsensitive),
                     qPrintable(texts.at(i)));
    }
};

// QTEST_GUILESS_MAIN builds a main that runs the object's test slots without a GUI application;
// the .moc include supplies the meta-object code for the Q_OBJECT class declared in this file.
QTEST_GUILESS_MAIN(TestProcessText)
#include "tst_ProcessText.moc"
