// A spreadsheet's CSV as the import reads it: the file through the address file reader (its
// marks, encodings and line ends), then its records.
#include "common/Error.h"
#include "recipients/AddressFileReader.h"
#include "recipients/CsvImport.h"
#include "recipients/CsvReader.h"
#include "recipients/DatabaseReader.h"
#include "recipients/DatabaseWriter.h"
#include "recipients/RecipientList.h"

#include <QBuffer>

#include <QStringEncoder>
#include <QTemporaryDir>
#include <QtTest>

using namespace pelicast;

namespace {

struct Read
{
    QStringList header;
    QString delimiter;
    QStringList rows; // "<line>:<cell>|<cell>..."
    // Stays empty unless an Error was thrown, and the rows compare it with "" for success.
    QString error;
    qint64 latin1Lines = 0;
};

// AddressFileReader reads from a path, so the bytes go to a temporary file first. Each line read
// is passed to CsvReader, and whatever rows it completes are collected; a delimiter of 0 leaves
// CsvReader to find it from the header.
Read readCsv(const QByteArray &bytes, char delimiter)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("in.csv"));
    QFile file(path);
    // A short write would make every later comparison meaningless, so the test stops with qFatal.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write the test file");
    file.close();
    Read read;
    CsvReader csv(delimiter);
    // addLine yields no row for a line that completes none, such as the header or a line inside an
    // open quoted cell, and keep drops those.
    const auto keep = [&read](const std::optional<CsvReader::Row> &row) {
        if (!row)
            return;
        QStringList cells;
        for (const QByteArray &cell : row->cells)
            cells << QString::fromUtf8(cell);
        read.rows << QString::number(row->line) + u':' + cells.join(u'|');
    };
    try {
        AddressFileReader reader(path);
        while (!reader.atEnd())
            keep(csv.addLine(reader.readLine()));
        // finish hands over a row still open when the input ends, as in the row where the file
        // stops inside a quoted cell.
        keep(csv.finish());
        // This is read only after the last line; when an error is thrown it is skipped and stays
        // 0.
        read.latin1Lines = reader.latin1Lines();
    } catch (const Error &e) {
        read.error = e.text();
    }
    // The header and delimiter are collected after the try, so they are checked even when a row
    // was refused.
    for (const QString &name : csv.header())
        read.header << name;
    read.delimiter = CsvReader::delimiterName(csv.delimiter());
    return read;
}

QByteArray utf16(const QString &text)
{
    // WriteBom puts the byte-order mark before the little-endian UTF-16 text, the form the UTF-16
    // row feeds to the reader.
    QStringEncoder encoder(QStringConverter::Utf16LE, QStringConverter::Flag::WriteBom);
    return encoder(text);
}

} // namespace

class TestCsvReader : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void rows_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<char>("delimiter"); // 0: found from the header
        QTest::addColumn<QStringList>("header");
        QTest::addColumn<QString>("found");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QString>("error");
        const QStringList en{"email", "name"};
        QTest::newRow("comma, CR LF") << QByteArray("email,name\r\na@x,Ann\r\nb@x,Bob\r\n") << '\0'
                                      << en << "\",\"" << QStringList{"2:a@x|Ann", "3:b@x|Bob"}
                                      << "";
        // The UTF-8 mark is dropped from the first name and the semicolon wins, so the comma in
        // "Paris, France" stays inside the cell.
        QTest::newRow("UTF-8 mark, semicolon, commas in cells")
            << QByteArray("\xEF\xBB\xBF" "E-Mail;City\na@x;Paris, France\n") << '\0'
            << QStringList{"E-Mail", "City"} << "\";\"" << QStringList{"2:a@x|Paris, France"} << "";
        QTest::newRow("tab") << QByteArray("email\tname\na@x\tA, B\n") << '\0' << en << "tab"
                             << QStringList{"2:a@x|A, B"} << "";
        // Header names are trimmed of the blanks around the pipe.
        QTest::newRow("pipe, header trimmed") << QByteArray(" email | name \na@x|A\n") << '\0'
                                              << en << "\"|\"" << QStringList{"2:a@x|A"} << "";
        // Delimiters inside quotes are not counted: the two commas in "a,b,c" lose to the one
        // semicolon outside, and the quotes leave the name.
        QTest::newRow("a delimiter inside quotes in the header does not count")
            << QByteArray("\"a,b,c\";email\n1;a@x\n") << '\0' << QStringList{"a,b,c", "email"}
            << "\";\"" << QStringList{"2:1|a@x"} << "";
        // A given delimiter overrides detection, so ';' stays inside the cells "a;b" and "1;2".
        QTest::newRow("given delimiter") << QByteArray("a;b,email\n1;2,a@x\n") << ','
                                         << QStringList{"a;b", "email"} << "\",\""
                                         << QStringList{"2:1;2|a@x"} << "";
        QTest::newRow("quotes, doubled quotes, delimiters")
            << QByteArray("email,note\na@x,\"He said \"\"hi\"\", then left\"\n") << '\0' << QStringList{"email", "note"}
            << "\",\"" << QStringList{"2:a@x|He said \"hi\", then left"} << "";
        QTest::newRow("line breaks in a cell, CR LF and LF")
            << QByteArray("email,address\r\na@x,\"1 Main St\r\nSpringfield\n\nUSA\"\r\nb@x,x\r\n")
            << '\0' << QStringList{"email", "address"} << "\",\""
            << QStringList{"2:a@x|1 Main St\nSpringfield\n\nUSA", "6:b@x|x"} << "";
        // A quote within an unquoted cell is kept literally, and text after a closing quote is
        // appended: "x"y gives xy.
        QTest::newRow("a quote inside an unquoted cell, text after a closing quote")
            << QByteArray("email,note\na@x,5\" disk\nb@x,\"x\"y\n") << '\0' << QStringList{"email", "note"}
            << "\",\"" << QStringList{"2:a@x|5\" disk", "3:b@x|xy"} << "";
        QTest::newRow("blank lines skipped") << QByteArray("\nemail\n\na@x\n  \n\nb@x\n") << '\0'
                                             << QStringList{"email"} << "\",\""
                                             << QStringList{"4:a@x", "7:b@x"} << "";
        // Short rows are padded with empty cells up to the header's width; ",," gives three empty
        // cells.
        QTest::newRow("short rows padded") << QByteArray("email,name,city\na@x\nb@x,B\n,,\n")
                                           << '\0' << QStringList{"email", "name", "city"}
                                           << "\",\""
                                           << QStringList{"2:a@x||", "3:b@x|B|", "4:||"} << "";
        // A row with more cells than the header throws, naming its line (4, counting the blank
        // line) and the delimiter; the row before it is kept.
        QTest::newRow("a long row refused with its line")
            << QByteArray("email,name\na@x,A\n\nb@x,Smith, Bob\n") << '\0' << en << "\",\""
            << QStringList{"2:a@x|A"}
            << "Line 4 has 3 cells, the header 2: a cell that holds the delimiter (\",\") must "
               "be quoted";
        QTest::newRow("Latin-1 bytes") << QByteArray("email,name\na@x,Ren\xe9\n") << '\0' << en
                                       << "\",\"" << QStringList{"2:a@x|René"} << "";
        QTest::newRow("UTF-16 with its mark")
            << utf16(QStringLiteral("email;name\r\na@x;Zoë \"Z\"\r\n")) << '\0' << en << "\";\""
            << QStringList{"2:a@x|Zoë \"Z\""} << "";
        QTest::newRow("the file ends inside a quoted cell")
            << QByteArray("email,note\na@x,\"open\nstill") << '\0' << QStringList{"email", "note"}
            << "\",\"" << QStringList{"2:a@x|open\nstill"} << "";
        QTest::newRow("marks around a name, after a blank first line")
            << QByteArray("\n\xEF\xBB\xBF" "email\xEF\xBB\xBF,name\na@x,A\n") << '\0' << en << "\",\""
            << QStringList{"3:a@x|A"} << "";
        QTest::newRow("header only") << QByteArray("email,name\r\n") << '\0' << en << "\",\""
                                     << QStringList{} << "";
    }
    void rows()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(char, delimiter);
        QFETCH(QStringList, header);
        QFETCH(QString, found);
        QFETCH(QStringList, rows);
        QFETCH(QString, error);
        const Read read = readCsv(bytes, delimiter);
        QCOMPARE(read.error, error);
        QCOMPARE(read.header, header);
        QCOMPARE(read.delimiter, found);
        QCOMPARE(read.rows, rows);
        // The file reader counts the lines it read as Latin-1, for the import to say so.
        QCOMPARE(read.latin1Lines, QTest::currentDataTag() == QByteArray("Latin-1 bytes") ? 1 : 0);
    }

    // The file reader keeps what it is told to of a line, and says when it cut one: a row's
    // end is never lost without a word.
    void longLinesAreCutVisibly()
    {
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("long.csv")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("email,note\r\na@x,123456789\r\nb@x,1\r\n");
        file.close();
        // The second argument caps each line at 10 bytes, so "a@x,123456789" (13 bytes) comes back
        // as "a@x,123456".
        AddressFileReader reader(file.fileName(), 10);
        QStringList lines;
        QList<bool> cut;
        while (!reader.atEnd()) {
            lines << QString::fromUtf8(reader.readLine());
            // lineCut describes the line just read, so it is taken right after each readLine.
            cut << reader.lineCut();
        }
        QCOMPARE(lines, (QStringList{"email,note", "a@x,123456", "b@x,1"}));
        QCOMPARE(cut, (QList<bool>{false, true, false}));
    }

    // A spreadsheet into a list: the address column the address, the other columns fields
    // of their own (an empty cell no value), sized to their longest value; a duplicate and a
    // row without an address skipped and counted. The list file keeps the fields: saved and
    // loaded back, every value is there.
    void importIntoAList()
    {
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("people.csv")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("\xEF\xBB\xBFName;E-mail;City;Note\r\n"
                   "Ann;ann@example.org;Paris;\"likes \"\"tea\"\"\"\r\n"
                   "Bob; bob@example.org ;;\r\n"
                   "Ann again;ann@example.org;Rome;\r\n"
                   "Nobody;;Oslo;\r\n"
                   "Zo\xc3\xab;zoe@example.org;Z\xc3\xbcrich;\"two\nlines\"\r\n");
        file.close();
        RecipientList list(QStringLiteral("MainTableIndex"));
        list.OpenList();
        // rows counts all five data rows, the duplicate and the row without an address included;
        // those two are counted again on their own and are not added to the list.
        const CsvImportCounts counts = importCsvFile(list, file.fileName());
        QCOMPARE(counts.rows, 5);
        QCOMPARE(counts.duplicates, 1);
        QCOMPARE(counts.withoutAddress, 1);
        QCOMPARE(counts.latin1Lines, 0);

        const auto table = [](const RecipientList &l) {
            QStringList out;
            // Field names are asked for in a different case from the header ("name" and "CITY"),
            // and each must still be found.
            const int name = l.fieldIndex("name"), city = l.fieldIndex("CITY"),
                      note = l.fieldIndex("Note");
            for (int row = 0; row < l.count(); ++row) {
                QStringList cells{l.addressAt(row)};
                for (int field : {name, city, note}) {
                    const QVariant v = l.fieldValue(row, field);
                    cells << (v.isNull() ? QStringLiteral("<none>") : v.toString());
                }
                out << cells.join(u'|');
            }
            return out;
        };
        // Bob's address is trimmed of its blanks, and the first Ann's row wins over "Ann again",
        // whose City "Rome" never appears.
        const QStringList expected{"ann@example.org|Ann|Paris|likes \"tea\"",
                                   "bob@example.org|Bob|<none>|<none>",
                                   "zoe@example.org|Zoë|Zürich|two\nlines"};
        QCOMPARE(table(list), expected);
        QStringList fields;
        for (const FieldDefinition &f : list.layout().fields)
            fields << QStringLiteral("%1 %2 %3").arg(f.name, f.typeName).arg(f.size);
        // The Address field is sized 100, and each other field is sized to its longest value: Name
        // 3 ("Ann"), City 6 (the six-letter city), Note 11 (likes "tea" with its quotes).
        QCOMPARE(fields, (QStringList{"Address String 100", "Name String 3", "City String 6",
                                      "Note String 11"}));

        QByteArray bytes;
        QBuffer out(&bytes);
        QVERIFY(out.open(QIODevice::WriteOnly));
        // The list is written to an in-memory buffer and read back into a fresh list opened the
        // same way, which must give the same table.
        DatabaseWriter::write(list, out);
        RecipientList loaded(QStringLiteral("MainTableIndex"));
        loaded.OpenList();
        QBuffer in(&bytes);
        QVERIFY(in.open(QIODevice::ReadOnly));
        DatabaseReader(in, loaded).read();
        QCOMPARE(table(loaded), expected);
    }

    // The address column: the one asked for, else the first named so; none is an error that
    // shows the header.
    void addressColumn_data()
    {
        QTest::addColumn<QByteArray>("headerLine");
        QTest::addColumn<QString>("wanted");
        // A column of -1 means addressColumn is expected to throw.
        QTest::addColumn<int>("column"); // -1: the error
        QTest::addColumn<QString>("error");
        // Names are matched without case: "EMAIL" is found at column 1.
        QTest::newRow("email") << QByteArray("Name,EMAIL\n") << "" << 1 << "";
        QTest::newRow("e-mail") << QByteArray("e-Mail;x\n") << "" << 0 << "";
        // When several names qualify, the first in header order wins: "Address" at 1 beats "mail"
        // at 2.
        QTest::newRow("mail and address: the first") << QByteArray("id,Address,mail\n") << "" << 1 << "";
        // A wanted name is also matched without case: "Work" finds "work".
        QTest::newRow("asked for") << QByteArray("email,work\n") << "Work" << 1 << "";
        QTest::newRow("asked for, missing") << QByteArray("email,work\n") << "home" << -1
                                            << "The header has no column \"home\"";
        // The error repeats the header line as it was read.
        QTest::newRow("none") << QByteArray("name;city\n") << "" << -1
                              << "The header names no address column (email, e-mail, mail or "
                                 "address): name;city";
    }
    void addressColumn()
    {
        QFETCH(QByteArray, headerLine);
        QFETCH(QString, wanted);
        QFETCH(int, column);
        QFETCH(QString, error);
        CsvReader csv;
        // chopped(1) drops the '\n', since lines reach addLine without their line end; the header
        // line itself yields no row.
        QVERIFY(!csv.addLine(QByteArrayView(headerLine).chopped(1)));
        QString thrown;
        // found stays -1 when addressColumn throws, which is what the error rows compare with.
        int found = -1;
        try {
            found = csv.addressColumn(wanted);
        } catch (const Error &e) {
            thrown = e.text();
        }
        QCOMPARE(found, column);
        QCOMPARE(thrown, error);
    }
};

QTEST_GUILESS_MAIN(TestCsvReader)
#include "tst_CsvReader.moc"
