/*
 * Tests reading, writing and inspecting database files: round trips against a fixed worked example
 * and against files made with FileBuilder, the decoding of each string form, how damaged or cut
 * files leave a list, and how saves behave on write failures, links and FIFOs. The helper methods
 * write bytes to a temporary directory, load them through LoadDatabaseFile with errors turned into
 * text by errorOf, or save a list and read the bytes back. Lists are opened with OpenList before
 * use, except where a closed list is the subject. Byte expectations are compared as hex dumps, so
 * a mismatch shows where the bytes differ.
 */
#include "recipients/AddressCollation.h"
#include "recipients/DatabaseFile.h"
#include "recipients/DatabaseFileInfo.h"
#include "recipients/RecipientList.h"
#include "recipients/RecipientLists.h"
#include "recipients/TaggedValueWriter.h"
#include "support/DatabaseFileBuilder.h"
#include "support/ErrorOf.h"
#include "support/ListRows.h"
#include "support/WorkedExample.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace pelicast;
using pelicast::test::addressFile;
using pelicast::test::FileBuilder;
using pelicast::test::FileRecord;
using pelicast::test::errorOf;
using pelicast::test::rows;
using pelicast::test::workedExample;

namespace {

// Collects the change status of each row in list order, so it can be compared with the statuses
// the file carried.
QList<int> statuses(const RecipientList &list)
{
    QList<int> out;
    for (int i = 0; i < list.count(); ++i)
        out << list.changeStatusAt(i);
    return out;
}

} // namespace

class TestDatabaseFile : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    // The collation shared by the standalone lists the tests build themselves.
    AddressCollation m_collation{"en_US.UTF-8"};

    QString path(const QString &name) const { return m_dir.filePath(name); }

    // The file is truncated so a shorter file never keeps the tail of a longer one under the same
    // name. A failed or short write stops the whole run with qFatal, because every later check
    // would be meaningless.
    QString writeFile(const QByteArray &bytes, const QString &name = QStringLiteral("in.sdb"))
    {
        QFile file(path(name));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
            qFatal("cannot write the test file");
        return file.fileName();
    }

    // A missing file reads as "<missing>", so a comparison with expected bytes fails visibly
    // instead of matching an empty file.
    static QByteArray readFile(const QString &fileName)
    {
        QFile file(fileName);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    // Always writes out.sdb, overwriting the output of the previous call.
    QByteArray saved(RecipientList &list)
    {
        const QString out = path(QStringLiteral("out.sdb"));
        SaveDatabaseFile(list, out);
        return readFile(out);
    }

    // Returns an empty string when the load succeeds, otherwise the error text. The list is left
    // in whatever state the load reached.
    QString load(RecipientList &list, const QByteArray &bytes)
    {
        const QString in = writeFile(bytes);
        return errorOf([&] { LoadDatabaseFile(list, in); });
    }

private Q_SLOTS:
    // The addresses are appended in reverse order, yet the saved bytes must equal the worked
    // example. Loading gives "first entry" before "Jo Raz", both with status 2, and saving that
    // list again reproduces the same bytes.
    void workedExampleBothWays()
    {
        RecipientList list(QStringLiteral("MainTableIndex"), &m_collation);
        list.OpenList();
        list.AppendAddress(QStringLiteral("Jo Raz <second one>"));
        list.AppendAddress(QStringLiteral("first entry"));
        QCOMPARE(saved(list).toHex(' '), workedExample.toHex(' '));

        RecipientList loaded(QStringLiteral("MainTableIndex"), &m_collation);
        loaded.OpenList();
        QCOMPARE(load(loaded, workedExample), QString());
        QCOMPARE(rows(loaded), (QStringList{"first entry", "Jo Raz <second one>"}));
        QCOMPARE(statuses(loaded), (QList<int>{2, 2}));
        QCOMPARE(saved(loaded).toHex(' '), workedExample.toHex(' '));
    }

    // The size of an empty file for each list. The index name appears twice, so each extra
    // character costs two bytes. For example, SuccessTableIndex1 has 18 characters against 14,
    // giving 100 + 2 × 4 = 108.
    void emptyLists_data()
    {
        QTest::addColumn<int>("tab");
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<int>("size");
        QTest::newRow("All") << 0 << QByteArray("MainTableIndex") << 100;
        QTest::newRow("Success") << 1 << QByteArray("SuccessTableIndex1") << 108;
        QTest::newRow("Error") << 2 << QByteArray("ErrorTableIndex1") << 104;
    }
    void emptyLists()
    {
        QFETCH(int, tab);
        QFETCH(QByteArray, name);
        QFETCH(int, size);
        RecipientLists lists;
        lists.openAll();
        RecipientList &list = *lists.byTab(tab);
        const QByteArray bytes = saved(list);
        QCOMPARE(bytes.size(), size);
        // The expected file is the worked example's first 99 bytes plus a zero byte. Each
        // occurrence of MainTableIndex, together with the byte before it that gives the name's
        // length, is swapped for this list's name and length.
        QByteArray expected = workedExample.left(99) + '\0';
        expected.replace("\x06\x0eMainTableIndex", "\x06" + QByteArray(1, char(name.size())) + name);
        QCOMPARE(bytes.toHex(' '), expected.toHex(' '));

        // Loading the empty file must remove this address and set the list's index name to the one
        // in the file.
        list.AppendAddress(QStringLiteral("someone@example.org"));
        QCOMPARE(load(list, bytes), QString());
        QCOMPARE(list.AddressCount(), 0);
        QCOMPARE(list.indexName(), QString::fromLatin1(name));
    }

    // A file written by the program reads back and writes again to the same bytes:
    // statuses, a 100-character address (06 64) and non-ASCII text (14h) included.
    void loadThenSaveGivesTheSameBytes()
    {
        const QString longest(100, u'x');
        FileBuilder b = addressFile({});
        b.indexNames = {QStringLiteral("SuccessTableIndex1")};
        // Statuses 0 to 2 and a null address must all survive the load and the next save
        // unchanged.
        b.records = {{0, {QStringLiteral("zero@x")}},
                     {1, {QStringLiteral("one@x")}},
                     {2, {longest}},
                     {2, {QString::fromUtf8("J\xc3\xbcrgen <j\xc3\xbc@x>")}},
                     {0, {QString()}}};
        const QByteArray file = b.build();
        QVERIFY(file.contains("\x06\x64" + longest.toLatin1()));
        // 15 is the UTF-8 byte count of the whole address, with each ü taking two bytes.
        QVERIFY(file.contains(QByteArray("\x14\x0f\0\0\0J\xc3\xbcrgen", 12)));

        RecipientList list(QStringLiteral("MainTableIndex"), &m_collation);
        list.OpenList();
        QCOMPARE(load(list, file), QString());
        QCOMPARE(statuses(list), (QList<int>{0, 1, 2, 2, 0}));
        QCOMPARE(saved(list).toHex(' '), file.toHex(' '));
    }

    // The versions sit on both sides of the thresholds the test checks: 200 for the index name,
    // 230 for statuses and earlier versions, and 249 for null values.
    void versions_data()
    {
        QTest::addColumn<int>("version");
        for (int v : {100, 150, 200, 229, 230, 248, 249, 250, 251, 300})
            QTest::newRow(qPrintable(QString::number(v))) << v;
    }
    // Every field type is read by its value form and dropped, except Address; the items a
    // version lacks are not read.
    void versions()
    {
        QFETCH(int, version);
        FileBuilder b;
        b.version = version;
        b.indexNames = {QStringLiteral("FileIndex")};
        b.fields = {{"Id", "Integer", 0},    {"Active", "Boolean", 0}, {"Score", "Float", 0},
                    {"Address", "String", 100}, {"Note", "Memo", 0},    {"When", "DateTime", 0},
                    {"Amount", "Currency", 0}};
        // Only Address is kept, so a value placed in the other fields only has to be skipped
        // correctly.
        const QByteArray int64 = QByteArray::fromHex("130500000000000000");
        // Versions below 249 get the string "n" where later versions get a null value.
        const QVariant null = version >= 249 ? QVariant() : QVariant(QStringLiteral("n"));
        // Status 3 marks a removed record, and the last record carries one earlier version.
        b.records = {
            {2, {1, true, 1.5, "a@x", "note", 0.0, int64}},
            {0, {-300, false, int64, "b@x", null, 45000.25, 7}},
            {3, {3, true, 2.0, "gone@x", "x", 1.0, 1.0}},
            {1, {70000, false, 3, "d@x", "y", 2.0, 2.5}, {{4, false, 3, "old@x", "z", 3.0, 1.0}}},
        };
        if (version < 230) // a record there has no status and no earlier versions
            b.records[3].earlierVersions.clear();

        RecipientList list(QStringLiteral("MainTableIndex"), &m_collation);
        list.OpenList();
        QCOMPARE(load(list, b.build()), QString());
        // From version 230 on, the removed record is skipped and statuses are kept. Before 230
        // every record is read, with status 0.
        if (version >= 230) {
            QCOMPARE(rows(list), (QStringList{"a@x", "b@x", "d@x"}));
            QCOMPARE(statuses(list), (QList<int>{2, 0, 1}));
        } else {
            QCOMPARE(rows(list), (QStringList{"a@x", "b@x", "gone@x", "d@x"}));
            QCOMPARE(statuses(list), (QList<int>{0, 0, 0, 0}));
        }
        // Below 200 the file has no index definitions, so the list keeps its own index name.
        QCOMPARE(list.indexName(), version >= 200 ? QStringLiteral("FileIndex")
                                                  : QStringLiteral("MainTableIndex"));
    }

    // The inspection sees the file as written: every definition, and the records counted by
    // status (removed ones too, earlier versions not); after a failure, what came before it.
    void inspectionDescribesTheFile_data()
    {
        QTest::addColumn<int>("version");
        QTest::addColumn<int>("cut"); // bytes taken off the end; 0: the whole file
        QTest::addColumn<QList<qint64>>("byStatus");
        QTest::addColumn<QString>("error");
        QTest::newRow("251") << 251 << 0 << QList<qint64>{1, 1, 1, 1} << QString();
        // Below 230 there are no statuses, so all four records count as status 0, the removed one
        // included.
        QTest::newRow("199: no index definitions, no statuses")
            << 199 << 0 << QList<qint64>{4, 0, 0, 0} << QString();
        // Taking 4 bytes off cuts into the last record, which has status 1. Only that record's
        // count is missing; the version, fields and indexes are already filled in.
        QTest::newRow("cut in the last record")
            << 251 << 4 << QList<qint64>{1, 0, 1, 1} << QStringLiteral("Stream read error");
    }
    void inspectionDescribesTheFile()
    {
        QFETCH(int, version);
        QFETCH(int, cut);
        QFETCH(QList<qint64>, byStatus);
        QFETCH(QString, error);
        FileBuilder b;
        b.version = version;
        b.indexNames = {QStringLiteral("ByAddress"), QStringLiteral("Second")};
        b.fields = {{"Id", "Integer", 0}, {"Address", "String", 100}};
        b.records = {{2, {1, "a@x"}}, {0, {2, "b@x"}}, {3, {3, "gone@x"}},
                     {1, {4, "d@x"}, {{4, "old@x"}}}};
        if (version < 230)
            b.records[3].earlierVersions.clear();
        const QByteArray bytes = b.build();

        RecipientList list(QStringLiteral("MainTableIndex"), &m_collation);
        list.OpenList();
        DatabaseFileInfo info;
        // The cut is taken from the end of the built file.
        const QString in = writeFile(bytes.left(bytes.size() - cut));
        QCOMPARE(errorOf([&] { InspectDatabaseFile(list, in, info); }), error);
        QCOMPARE(info.version, version);
        QCOMPARE(int(info.fields.size()), 2);
        QCOMPARE(info.fields[0].name, QStringLiteral("Id"));
        QCOMPARE(info.fields[0].typeName, QStringLiteral("Integer"));
        QCOMPARE(info.fields[1].name, QStringLiteral("Address"));
        QCOMPARE(info.fields[1].size, 100);
        QCOMPARE(info.hasIndexDefinitions, version >= 200);
        if (version >= 200) {
            QCOMPARE(int(info.indexes.size()), 2);
            QCOMPARE(info.indexes[1].name, QStringLiteral("Second"));
            // The second index definition covers the Address field and is unique.
            QCOMPARE(info.indexes[1].fields, QStringLiteral("Address"));
            QVERIFY(info.indexes[1].unique);
        } else {
            QVERIFY(info.indexes.empty());
        }
        // recordsByStatus holds one count for each status, 0 to 3.
        QCOMPARE(QList<qint64>(info.recordsByStatus.begin(), info.recordsByStatus.end()),
                 byStatus);
        if (error.isEmpty()) // removed records are counted, yet never reach the list
            QCOMPARE(list.count(), version >= 230 ? 3 : 4);
    }

    // ChangeStatus has four values: any other number is taken as an unchanged record.
    void unknownStatusReadsAsUnchanged()
    {
        FileBuilder b = addressFile({});
        // 7, -1 and 259 read as 0 and keep their rows, while status 3 still drops d@x.
        b.records = {{7, {QStringLiteral("a@x")}}, {-1, {QStringLiteral("b@x")}},
                     {259, {QStringLiteral("c@x")}}, {3, {QStringLiteral("d@x")}},
                     {1, {QStringLiteral("e@x")}}};
        RecipientList list(QStringLiteral("MainTableIndex"), &m_collation);
        list.OpenList();
        QCOMPARE(load(list, b.build()), QString());
        QCOMPARE(rows(list), (QStringList{"a@x", "b@x", "c@x", "e@x"}));
        QCOMPARE(statuses(list), (QList<int>{0, 0, 0, 1}));
    }

    void versionHundredIsMarkedByTheListStart()
    {
        // A version 100 file has to be recognised without any version number.
        FileBuilder b = addressFile({QStringLiteral("a@x"), QStringLiteral("b@x")});
        b.version = 100;
        const QByteArray file = b.build();
        QCOMPARE(file.mid(4, 3).toHex(), QByteArray("010607")); // no version integer
        RecipientList list(QStringLiteral("MainTableIndex"), &m_collation);
        list.OpenList();
        QCOMPARE(load(list, file), QString());
        QCOMPARE(rows(list), (QStringList{"a@x", "b@x"}));
    }

    // Each row places one Address value, with the given field size, in a file, and expects the
    // decoded address. Length is limited to the field size and to 100, counting code points, so an
    // astral character is never split. A zero ends the value. In short strings, valid UTF-8 is
    // read as UTF-8 and anything else as Latin-1. A lone surrogate in a wide string becomes
    // U+FFFD.
    void stringValues_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("address");
        const QString e = QString::fromUtf8("\xc3\xa9");
        QTest::newRow("longer than 100") << 100 << QVariant(QString(150, u'a')) << QString(100, u'a');
        QTest::newRow("field size 10") << 10 << QVariant("abcdefghijkl") << "abcdefghij";
        QTest::newRow("field size above the list's") << 400 << QVariant(QString(150, u'b')) << QString(100, u'b');
        QTest::newRow("field size counts characters")
            << 5 << QVariant(e.repeated(7)) << e.repeated(5);
        QTest::newRow("astral characters are not split")
            << 2 << QVariant(QString::fromUtf8("\xf0\x9f\x98\x80\xf0\x9f\x98\x81z"))
            << QString::fromUtf8("\xf0\x9f\x98\x80\xf0\x9f\x98\x81");
        QTest::newRow("zero byte ends it") << 100 << QVariant(QByteArray("\x06\x05" "ab\0cd", 7)) << "ab";
        QTest::newRow("zero in a UTF-8 string")
            << 100 << QVariant(QByteArray("\x14\x04\0\0\0" "\xc3\xa9\0x", 9)) << e;
        QTest::newRow("Latin-1 short string") << 100 << QVariant(QByteArray("\x06\x04" "caf\xe9", 6))
                                              << QString::fromUtf8("caf\xc3\xa9");
        QTest::newRow("Latin-1 with a zero")
            << 100 << QVariant(QByteArray("\x06\x06" "caf\xe9\0\xff", 8)) << QString::fromUtf8("caf\xc3\xa9");
        QTest::newRow("UTF-8 in a short string") << 100 << QVariant(QByteArray("\x06\x02\xc3\xa9", 4)) << e;
        QTest::newRow("wide string, lone surrogate")
            << 100 << QVariant(QByteArray("\x12\x03\0\0\0" "Z\0" "\xeb\0" "=\xd8", 11))
            << QString::fromUtf8("Z\xc3\xab") + QChar(0xfffd);
        QTest::newRow("wide string, pair and zero")
            << 100 << QVariant(QByteArray("\x12\x04\0\0\0" "=\xd8\0\xde" "\0\0" "x\0", 13))
            << QString::fromUtf8("\xf0\x9f\x98\x80");
        QTest::newRow("null") << 100 << QVariant() << QString();
    }
    void stringValues()
    {
        QFETCH(int, size);
        QFETCH(QVariant, value);
        QFETCH(QString, address);
        FileBuilder b;
        b.fields = {{QStringLiteral("Address"), QStringLiteral("String"), size}};
        // A second record follows, so reading must carry on correctly after the first value.
        b.records = {{2, {value}}, {2, {QStringLiteral("other")}}};
        RecipientList list(QStringLiteral("MainTableIndex"), &m_collation);
        list.OpenList();
        QCOMPARE(load(list, b.build()), QString());
        QCOMPARE(rows(list).value(0), address);
        // Whatever the input, the stored form is valid UTF-8 and the address can be found by its
        // value.
        QVERIFY(list.addressUtf8At(0).isValidUtf8());
        QVERIFY(list.FindAddress(address));
    }

    // Non-ASCII text read from 14h or 12h is written back as 14h.
    void nonAsciiIsWrittenAsUtf8()
    {
        const QString text = QString::fromUtf8("Zo\xc3\xab \xf0\x9f\x98\x80 <z@x>");
        QByteArray wide("\x12");
        // The wide form is 12h, a four-byte count of UTF-16 units, then each unit low byte first.
        // The emoji counts as two units.
        const quint32 units = quint32(text.size());
        wide.append(reinterpret_cast<const char *>(&units), 4); // little-endian host
        for (QChar c : text)
            wide.append(char(c.unicode() & 0xff)).append(char(c.unicode() >> 8));
        FileBuilder b = addressFile({});
        b.records = {{2, {wide}}};
        RecipientList list(QStringLiteral("MainTableIndex"), &m_collation);
        list.OpenList();
        QCOMPARE(load(list, b.build()), QString());
        QCOMPARE(rows(list), QStringList{text});
        // After the load, the save writes exactly what a file built straight from the text would
        // hold.
        QCOMPARE(saved(list).toHex(' '), addressFile({text}).build().toHex(' '));
    }

    // Success's index name travels with its file into All, and All then saves to the same bytes.
    void indexNameIsCarriedFromSuccessIntoAll()
    {
        RecipientLists lists;
        lists.openAll();
        lists.SuccessTable.AppendAddress(QStringLiteral("sent@x"));
        const QString file = path(QStringLiteral("success.sdb"));
        SaveDatabaseFile(lists.SuccessTable, file);
        LoadDatabaseFile(lists.MainTable, file);
        QCOMPARE(lists.MainTable.indexName(), QStringLiteral("SuccessTableIndex1"));
        QCOMPARE(saved(lists.MainTable).toHex(' '), readFile(file).toHex(' '));
    }

    // Rows loaded in file order (m@x before c@x) stay in place. A later append goes after them
    // rather than into sorted position, and it is saved there.
    void additionsAfterALoadGoToTheEnd()
    {
        RecipientList list(QStringLiteral("MainTableIndex"), &m_collation);
        list.OpenList();
        QCOMPARE(load(list, addressFile({"m@x", "c@x"}).build()), QString());
        list.AppendAddress(QStringLiteral("a@x"));
        QCOMPARE(rows(list), (QStringList{"m@x", "c@x", "a@x"}));
        QCOMPARE(saved(list).toHex(' '),
                 addressFile({"m@x", "c@x", "a@x"}).build().toHex(' '));
    }

    // With no field definitions the file's records are read with the list's own field and
    // added after the list's records.
    void emptyFieldDefinitionsAddToTheList()
    {
        RecipientList list(QStringLiteral("MainTableIndex"), &m_collation);
        list.OpenList();
        list.AppendAddress(QStringLiteral("b@x"));
        list.AppendAddress(QStringLiteral("a@x"));
        FileBuilder b = addressFile({"z@x", "c@x"});
        b.fields.clear();
        QCOMPARE(load(list, b.build()), QString());
        // The list's own rows come first, sorted, followed by the file's rows in file order, all
        // with status 2.
        QCOMPARE(rows(list), (QStringList{"a@x", "b@x", "z@x", "c@x"}));
        QCOMPARE(statuses(list), (QList<int>{2, 2, 2, 2}));

        // A record already in the list fails with the duplicate error, and nothing is added.
        b.records = {{2, {QStringLiteral("a@x")}}};
        QCOMPARE(load(list, b.build()), QStringLiteral("Duplicate index value. Operation aborted."));
        QCOMPARE(rows(list), (QStringList{"a@x", "b@x", "z@x", "c@x"}));
    }

    // Each row gives the file bytes, the expected error and the rows afterwards. "=" means the
    // list keeps its two rows, and an empty list means the load cleared them before failing. Some
    // failures keep the list unchanged: those before the first field definition, and a file with
    // no String field named exactly Address. Later failures keep only the records read before the
    // failure.
    void damagedFiles_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QStringList>("after"); // "=" for unchanged

        const QString read = QStringLiteral("Stream read error");
        const QString invalid = QStringLiteral("Invalid property value");
        const QStringList unchanged{QStringLiteral("=")};
        const QStringList both{"first entry", "Jo Raz <second one>"};
        const QByteArray &ex = workedExample;
        // Copies the worked example and overwrites the bytes at the given offset with the given
        // hex, keeping the length the same.
        auto patched = [&](int at, const char *hex) {
            QByteArray b = ex;
            const QByteArray with = QByteArray::fromHex(hex);
            return b.replace(at, with.size(), with);
        };

        QTest::newRow("0 bytes") << QByteArray() << read << unchanged;
        QTest::newRow("3 bytes") << QByteArray("TPF") << read << unchanged;
        QTest::newRow("wrong signature") << patched(3, "31") << QStringLiteral("Invalid stream format") << unchanged;
        QTest::newRow("a text file") << QByteArray("someone@example.org\r\nother@example.org\r\n")
                                     << QStringLiteral("Invalid stream format") << unchanged;
        QTest::newRow("signature only") << ex.left(4) << read << unchanged;
        QTest::newRow("version as text") << patched(4, "06") << invalid << unchanged;
        QTest::newRow("version cut") << ex.left(6) << read << unchanged;
        QTest::newRow("no field list start") << ex.left(7) << read << unchanged;
        QTest::newRow("field list start wrong") << patched(7, "02") << invalid << unchanged;
        QTest::newRow("nothing after field list start") << ex.left(8) << read << unchanged;
        QTest::newRow("cut in a field definition") << ex.left(20) << read << QStringList();
        QTest::newRow("size as text") << patched(25, "06") << invalid << QStringList();
        QTest::newRow("unknown field type") << QByteArray(ex).replace("String", "string")
                                            << QStringLiteral("Unknown field type (string)") << QStringList();
        QTest::newRow("cut before the index definitions") << ex.left(51) << read << QStringList();
        QTest::newRow("index list start wrong") << patched(51, "09") << invalid << QStringList();
        QTest::newRow("cut in an index definition") << ex.left(60) << read << QStringList();
        QTest::newRow("cut in the first record") << ex.left(110) << read << QStringList();
        QTest::newRow("status as text") << patched(100, "06") << invalid << QStringList();
        QTest::newRow("cut in the second record") << ex.left(130) << read << QStringList{"first entry"};
        QTest::newRow("second record's list start wrong") << patched(117, "02") << invalid
                                                          << QStringList{"first entry"};
        QTest::newRow("address as an integer") << patched(121, "02") << invalid << QStringList{"first entry"};
        QTest::newRow("length beyond the file")
            << patched(121, "0cffffff7f") << read << QStringList{"first entry"};
        // Both records are already in the list, yet the missing list end still gives a read error.
        QTest::newRow("records' list end missing") << ex.left(143) << read << both;
        // Bytes after the end of the record list are ignored.
        QTest::newRow("bytes after the end are not read") << ex + "\x07garbage" << QString() << both;

        // Each repeated address is skipped and the duplicate error comes only after all records
        // are read, which is why c@x, coming after a duplicate, is still added.
        FileBuilder dup = addressFile({"a@x", "b@x", "a@x", "c@x", "b@x"});
        QTest::newRow("equal addresses: first of each kept")
            << dup.build() << QStringLiteral("Duplicate index value. Operation aborted.")
            << QStringList{"a@x", "b@x", "c@x"};
        // When the file is also cut, the read error is reported instead of the duplicate error.
        QByteArray dupCut = dup.build();
        dupCut.chop(3);
        QTest::newRow("equal addresses, then cut: the read error wins")
            << dupCut << read << QStringList{"a@x", "b@x", "c@x"};

        // Without an Address String field no record is taken and the list stays unchanged. A cut
        // file still reports the read error instead.
        FileBuilder other = addressFile({"a@x"});
        other.fields = {{QStringLiteral("Name"), QStringLiteral("String"), 50}};
        const QString notFound = QStringLiteral("Field 'Address' not found");
        QTest::newRow("no Address field") << other.build() << notFound << unchanged;
        QByteArray otherCut = other.build();
        otherCut.chop(2);
        QTest::newRow("no Address field, cut in the records") << otherCut << read << unchanged;
        other.fields = {{QStringLiteral("Address"), QStringLiteral("Memo"), 0}};
        QTest::newRow("Address not a String") << other.build() << notFound << unchanged;
        other.fields = {{QStringLiteral("address"), QStringLiteral("String"), 100}};
        QTest::newRow("name compared exactly") << other.build() << notFound << unchanged;

        // The second record's Count value does not fit its Integer field, so the load fails after
        // a@x.
        FileBuilder typed;
        typed.fields = {{"Address", "String", 100}, {"Count", "Integer", 0}};
        typed.records = {{2, {"a@x", 1}},
                         {2, {"b@x", QByteArray::fromHex("130100000000000000")}}};
        QTest::newRow("integer field holding a 64-bit integer") << typed.build() << invalid
                                                                << QStringList{"a@x"};
    }
    // Whatever the failure, the list keeps its index name and stays open and consistent: a new
    // address can be added, found, and refused a second time.
    void damagedFiles()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, error);
        QFETCH(QStringList, after);
        RecipientList list(QStringLiteral("MainTableIndex"), &m_collation);
        list.OpenList();
        list.AppendAddress(QStringLiteral("keep2@x"));
        list.AppendAddress(QStringLiteral("keep1@x"));
        const QStringList before = rows(list);

        QCOMPARE(load(list, file), error);
        QCOMPARE(rows(list), after == QStringList{"="} ? before : after);
        QCOMPARE(list.indexName(), QStringLiteral("MainTableIndex"));
        // Still open and usable.
        QVERIFY(list.IsOpen());
        const int count = list.AddressCount();
        list.AppendAddress(QStringLiteral("new@x"));
        QCOMPARE(list.AddressCount(), count + 1);
        QVERIFY(list.FindAddress(QStringLiteral("new@x")));
        QCOMPARE(errorOf([&] { list.AppendAddress(QStringLiteral("new@x")); }),
                 QStringLiteral("Duplicate index value. Operation aborted."));
    }

    // The cut file ends after the first letter of "Second". The first definition is already whole,
    // so OtherIndex is taken even though the load fails and empties the list.
    void indexNameTakenOnceItsDefinitionIsWhole()
    {
        FileBuilder b = addressFile({"a@x"});
        b.indexNames = {QStringLiteral("OtherIndex"), QStringLiteral("Second")};
        const QByteArray file = b.build();
        const qsizetype second = file.indexOf("Second") - 2;
        RecipientList list(QStringLiteral("MainTableIndex"), &m_collation);
        list.OpenList();
        QCOMPARE(load(list, file.left(second + 3)), QStringLiteral("Stream read error"));
        QCOMPARE(list.indexName(), QStringLiteral("OtherIndex"));
        QCOMPARE(list.AddressCount(), 0);
        // A full load also keeps the first definition's name, not the second's.
        QCOMPARE(load(list, file), QString());
        QCOMPARE(list.indexName(), QStringLiteral("OtherIndex"));
    }

    // The error text carries the path in native separators, and the list keeps its row.
    void openFailure()
    {
        RecipientList list(QStringLiteral("MainTableIndex"), &m_collation);
        list.OpenList();
        list.AppendAddress(QStringLiteral("keep@x"));
        const QString missing = path(QStringLiteral("missing.sdb"));
        QCOMPARE(errorOf([&] { LoadDatabaseFile(list, missing); }),
                 QStringLiteral("Cannot open file \"%1\". No such file or directory")
                     .arg(QDir::toNativeSeparators(missing)));
        QCOMPARE(rows(list), QStringList{"keep@x"});
    }

    // Saving into a folder that does not exist fails when the file is created, and the error gives
    // the path in native separators.
    void createFailure()
    {
        RecipientList list(QStringLiteral("MainTableIndex"), &m_collation);
        list.OpenList();
        const QString inMissingFolder = path(QStringLiteral("no/such/folder.sdb"));
        QCOMPARE(errorOf([&] { SaveDatabaseFile(list, inMissingFolder); }),
                 QStringLiteral("Cannot create file \"%1\". No such file or directory")
                     .arg(QDir::toNativeSeparators(inMissingFolder)));
    }

    // A save that fails half-way (here: the file size limit, as a full disk would) reports
    // a write error and leaves the old file whole.
    void writeFailureKeepsTheOldFile()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("db.sdb"));
        RecipientList list(QStringLiteral("MainTableIndex"), &m_collation);
        list.OpenList();
        list.AppendAddress(QStringLiteral("old@x"));
        SaveDatabaseFile(list, file);
        const QByteArray old = readFile(file);
        // 3000 more addresses make the new file larger than the 20000-byte limit set below.
        for (int i = 0; i < 3000; ++i)
            list.AppendAddress(QStringLiteral("someone%1@example.org").arg(i));

        rlimit saved{};
        QVERIFY(getrlimit(RLIMIT_FSIZE, &saved) == 0);
        rlimit small = saved;
        small.rlim_cur = 20000;
        // SIGXFSZ is ignored so that going over the limit makes the write fail instead of ending
        // the process. The limit and the handler are restored right after the save, before any
        // check can return early.
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        QVERIFY(setrlimit(RLIMIT_FSIZE, &small) == 0);
        const QString error = errorOf([&] { SaveDatabaseFile(list, file); });
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, oldHandler);

        QCOMPARE(error, QStringLiteral("Stream write error"));
        QCOMPARE(readFile(file), old);
        // Only db.sdb remains in the folder, so nothing written along the way is left behind.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"db.sdb"});
        // The failed save leaves the list itself untouched.
        QCOMPARE(list.AddressCount(), 3001);
    }

    // What is not a plain file is written, never replaced: a FIFO is read by whoever listens
    // on it, a symbolic link saves to its target, a file with two names changes under both.
    void savesIntoWhatIsNotAPlainFile_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("symbolic link") << "symlink";
        QTest::newRow("hard link") << "hardlink";
        QTest::newRow("FIFO") << "fifo";
    }
    void savesIntoWhatIsNotAPlainFile()
    {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("target.sdb"));
        const QString name = dir.filePath(QStringLiteral("name.sdb"));
        RecipientList list(QStringLiteral("MainTableIndex"), &m_collation);
        list.OpenList();
        list.AppendAddress(QStringLiteral("new@x"));
        const QByteArray expected = saved(list);
        const QByteArray targetPath = QFile::encodeName(target);
        int reader = -1;
        // The reader is opened non-blocking before the save, so opening the FIFO for writing does
        // not wait for a reader.
        if (kind == u"fifo") {
            QVERIFY(::mkfifo(targetPath.constData(), 0600) == 0);
            reader = ::open(targetPath.constData(), O_RDONLY | O_NONBLOCK);
            QVERIFY(reader >= 0);
            QVERIFY(QFile::link(target, name));
        } else {
            // The target holds the old content, and name then becomes a symbolic or hard link to
            // it.
            writeFile("old content", QStringLiteral("old.sdb"));
            QVERIFY(QFile::copy(path(QStringLiteral("old.sdb")), target));
            if (kind == u"symlink")
                QVERIFY(QFile::link(target, name));
            else
                QVERIFY(::link(targetPath.constData(), QFile::encodeName(name).constData()) == 0);
        }

        QCOMPARE(errorOf([&] { SaveDatabaseFile(list, name); }), QString());

        struct stat st{};
        QVERIFY(::stat(targetPath.constData(), &st) == 0);
        if (kind == u"fifo") {
            // The buffer is 16 bytes larger than expected, so any extra bytes would show up in the
            // comparison.
            QByteArray got(expected.size() + 16, '\0');
            const ssize_t n = ::read(reader, got.data(), size_t(got.size()));
            ::close(reader);
            QCOMPARE(got.left(qsizetype(n)), expected);
            QVERIFY(S_ISFIFO(st.st_mode));
        } else {
            QCOMPARE(readFile(target), expected);
            QCOMPARE(readFile(name), expected);
            // Two links on the hard-linked inode show the file was written in place rather than
            // replaced.
            QCOMPARE(int(st.st_nlink), kind == u"hardlink" ? 2 : 1);
        }
        QCOMPARE(QFileInfo(name).isSymLink(), kind != u"hardlink");
        // Exactly two entries, with FIFOs counted through QDir::System, so no temporary or backup
        // file remains.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::System).size(), 2);
    }

    // A file with two names is written in place; a write that fails half-way puts the old
    // content back under both names.
    void hardLinkedFileKeepsItsContentOnFailure()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("db.sdb"));
        const QString other = dir.filePath(QStringLiteral("other.sdb"));
        RecipientList list(QStringLiteral("MainTableIndex"), &m_collation);
        list.OpenList();
        list.AppendAddress(QStringLiteral("old@x"));
        SaveDatabaseFile(list, file);
        const QByteArray old = readFile(file);
        QVERIFY(::link(QFile::encodeName(file).constData(), QFile::encodeName(other).constData()) == 0);
        for (int i = 0; i < 3000; ++i)
            list.AppendAddress(QStringLiteral("someone%1@example.org").arg(i));

        rlimit saved{};
        QVERIFY(getrlimit(RLIMIT_FSIZE, &saved) == 0);
        rlimit small = saved;
        small.rlim_cur = 20000;
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        QVERIFY(setrlimit(RLIMIT_FSIZE, &small) == 0);
        // The save goes through the second name, and after the failure both names must still show
        // the old bytes.
        const QString error = errorOf([&] { SaveDatabaseFile(list, other); });
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, oldHandler);

        QCOMPARE(error, QStringLiteral("Stream write error"));
        QCOMPARE(readFile(file), old);
        QCOMPARE(readFile(other), old);
        // Hidden entries are counted too, so a leftover dot-file would show up.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);
    }

    // The list is never opened, so both load and save refuse and the file keeps the worked
    // example's bytes.
    void closedListIsRefused()
    {
        RecipientList list(QStringLiteral("MainTableIndex"), &m_collation);
        const QString file = writeFile(workedExample);
        const QString closed = QStringLiteral("Cannot perform this operation on a closed dataset");
        QCOMPARE(errorOf([&] { LoadDatabaseFile(list, file); }), closed);
        QCOMPARE(errorOf([&] { SaveDatabaseFile(list, file); }), closed);
        QCOMPARE(readFile(file), workedExample);
    }
};

QTEST_GUILESS_MAIN(TestDatabaseFile)
#include "tst_DatabaseFile.moc"
