#include "common/Error.h"
#include "recipients/AddressCollation.h"
#include "recipients/BusyStatus.h"
#include "recipients/DatabaseFile.h"
#include "recipients/DatabaseReader.h"
#include "recipients/ListReasons.h"
#include "recipients/RecipientList.h"
#include "support/DatabaseFileBuilder.h"
#include "support/FakeRecipientsPage.h"
#include "support/ListRows.h"
#include "support/WorkedExample.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>
#include <sys/resource.h>

using namespace pelicast;
using pelicast::test::FileBuilder;
using pelicast::test::FileRecord;
using pelicast::test::FakeRecipientsPage;
using pelicast::test::rows;

Q_DECLARE_METATYPE(QList<pelicast::test::FileField>)

namespace {

// A file with a field on each side of Address and one of every value form; the records
// mix values, nulls and integers written with a wider tag than they need.
FileBuilder extraFields()
{
    FileBuilder b;
    b.fields = {{"Name", "String", 40}, {"Address", "String", 100}, {"Age", "Integer", 0},
                {"Score", "Float", 0},  {"Joined", "DateTime", 0}, {"Active", "Boolean", 0},
                {"Notes", "Memo", 0}};
    const QVariant null;
    b.records = {
        {2, {"Ann", "ann@x", 41, 2.5, 45000.25, true, QString::fromUtf8("line\r\nzwei ü")}},
        {0, {null, "bob@x", null, null, null, null, null}},
        {1, {"Cy", "cy@x", QByteArray::fromHex("0405000000"), -1e300, 0.0, false, ""}},
    };
    return b;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// A device of `size` bytes that makes them up as they are read: the header of a file whose
// one address value holds nearly all of them, then that value's bytes, then the ends.
class HugeValueFile : public QIODevice
{
public:
    explicit HugeValueFile(qint64 valueSize) : m_valueSize(valueSize)
    {
        FileBuilder b = pelicast::test::addressFile({});
        const QByteArray empty = b.build(); // ends with the records' list start and end
        m_head = empty.chopped(1) + QByteArray::fromHex("010202080C")
                 + QByteArray(reinterpret_cast<const char *>(&valueSize), 4);
        m_tail = QByteArray::fromHex("0000");
        open(QIODevice::ReadOnly);
    }
    qint64 size() const override { return m_head.size() + m_valueSize + m_tail.size(); }

protected:
    qint64 readData(char *data, qint64 max) override
    {
        const qint64 at = pos();
        const qint64 n = std::min(max, size() - at);
        const qint64 valueEnd = m_head.size() + m_valueSize;
        for (qint64 i = 0; i < n;) {
            const qint64 p = at + i;
            if (p < m_head.size() || p >= valueEnd) {
                data[i++] = p < m_head.size() ? m_head[p] : m_tail[p - valueEnd];
                continue;
            }
            const qint64 run = std::min(n - i, valueEnd - p);
            std::memset(data + i, 'a', size_t(run));
            i += run;
        }
        return n;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    qint64 m_valueSize;
    QByteArray m_head;
    QByteArray m_tail;
};

long peakKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace

class TestFilesFromElsewhere : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    AddressCollation m_collation{"C"};

    QString write(const QByteArray &bytes, const QString &name)
    {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
            qFatal("cannot write the test file");
        return path;
    }

    QByteArray saved(RecipientList &list)
    {
        const QString out = m_dir.filePath(QStringLiteral("out.sdb"));
        SaveDatabaseFile(list, out);
        return readAll(out);
    }

private Q_SLOTS:
    // First, while the process's peak is still low: memory follows the 100 characters
    // kept, not the 600 MB the value holds.
    void longAddressValueCostsWhatIsKept()
    {
        const qint64 valueSize = 600LL << 20;
        HugeValueFile file(valueSize);
        RecipientList list(QStringLiteral("MainTableIndex"), &m_collation);
        list.OpenList();
        const long before = peakKiB();
        DatabaseReader(file, list).read();
        QCOMPARE(rows(list), QStringList{QString(100, u'a')});
        QVERIFY2(peakKiB() - before < 64 * 1024,
                 qPrintable(QStringLiteral("peak grew by %1 KiB").arg(peakKiB() - before)));
    }

    void savesBackAsRead_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QByteArray>("expected");

        const FileBuilder extra = extraFields();
        QTest::newRow("extra fields around Address") << extra.build() << extra.build();

        FileBuilder odd = pelicast::test::addressFile({});
        odd.records = {{7, {"a@x"}}, {-1, {"b@x"}}, {259, {"c@x"}}, {0, {"d@x"}},
                       {1, {"e@x"}}, {2, {"f@x"}}, {-2147483647, {"g@x"}}};
        QTest::newRow("statuses outside the four") << odd.build() << odd.build();

        FileBuilder null = pelicast::test::addressFile({"a@x"});
        null.records.insert(1, FileRecord{2, {QVariant()}});
        QTest::newRow("a null address") << null.build() << null.build();

        FileBuilder indexes = pelicast::test::addressFile({"a@x", "b@x"});
        indexes.indexNames = {QStringLiteral("ByAddress"), QStringLiteral("Second")};
        QTest::newRow("a second index") << indexes.build() << indexes.build();

        FileBuilder other = pelicast::test::addressFile({"a@x"});
        other.indexNames = {QStringLiteral("ByName")};
        other.indexFields = QStringLiteral("Address;Name");
        QTest::newRow("an index on other fields") << other.build() << other.build();

        FileBuilder none = pelicast::test::addressFile({"a@x"});
        none.indexNames = {};
        QTest::newRow("no index at all") << none.build() << none.build();

        // Older versions save as today's, holding the same definitions and values.
        for (int version : {230, 249, 250}) {
            FileBuilder old = extraFields();
            old.records.removeAt(1); // nulls only from version 249 on
            FileBuilder now = old;
            old.version = version;
            QTest::addRow("version %d with extra fields", version) << old.build() << now.build();
        }

        QTest::newRow("the program's own") << pelicast::test::workedExample
                                           << pelicast::test::workedExample;
    }
    void savesBackAsRead()
    {
        QFETCH(QByteArray, file);
        QFETCH(QByteArray, expected);
        RecipientList list(QStringLiteral("MainTableIndex"), &m_collation);
        list.OpenList();
        LoadDatabaseFile(list, write(file, QStringLiteral("in.sdb")));
        QCOMPARE(saved(list).toHex(' '), expected.toHex(' '));
        // And the saved file reads back to the same list.
        RecipientList again(QStringLiteral("MainTableIndex"), &m_collation);
        again.OpenList();
        LoadDatabaseFile(again, m_dir.filePath(QStringLiteral("out.sdb")));
        QCOMPARE(rows(again), rows(list));
        QCOMPARE(saved(again).toHex(' '), expected.toHex(' '));
    }

    // What the program adds has its defaults: status "added", no value in the other
    // fields; what it deletes is gone, whatever the record held.
    void addedRecordsGetDefaults()
    {
        FileBuilder b = extraFields();
        RecipientList list(QStringLiteral("MainTableIndex"), &m_collation);
        list.OpenList();
        LoadDatabaseFile(list, write(b.build(), QStringLiteral("in.sdb")));
        QVERIFY(list.FindAddress(QStringLiteral("bob@x")));
        list.DeleteCurrent();
        list.AppendAddress(QStringLiteral("new@x"));

        const QVariant null;
        b.records.removeAt(1);
        b.records << FileRecord{2, {null, "new@x", null, null, null, null, null}};
        QCOMPARE(saved(list).toHex(' '), b.build().toHex(' '));

        // Emptied, the list still writes the file's definitions.
        list.EmptyList();
        b.records.clear();
        QCOMPARE(saved(list).toHex(' '), b.build().toHex(' '));
        // Opened again, it is the program's own list.
        list.OpenList();
        QCOMPARE(saved(list).toHex(' '),
                 pelicast::test::addressFile({}).build().toHex(' '));
    }

    // Reasons live in two fields written only into a list that holds one; the file reads
    // back with them, and a list left without any writes the plain file again.
    void reasonsTravelWithTheFile()
    {
        RecipientList list(QStringLiteral("ErrorTableIndex1"), &m_collation);
        list.OpenList();
        for (const char *a : {"a@x", "b@x", "c@x"})
            list.AppendAddress(QString::fromLatin1(a));
        const QByteArray plain = saved(list);
        QVERIFY(list.FindAddress(QStringLiteral("c@x")));

        QVERIFY(ListReasons::setReason(list, QStringLiteral("a@x"),
                                       {QStringLiteral("550 5.1.1 No such user"), true}));
        QVERIFY(ListReasons::setReason(list, QStringLiteral("b@x"),
                                       {QStringLiteral("421 try\r\nlater"), false}));
        QVERIFY(!ListReasons::setReason(list, QStringLiteral("zz@x"), {QStringLiteral("x"), true}));
        QCOMPARE(list.Address(), QStringLiteral("c@x")); // the current record stays
        // A second reason replaces the first.
        QVERIFY(ListReasons::setReason(list, QStringLiteral("a@x"),
                                       {QStringLiteral("550 5.1.1 No such user"), true}));

        RecipientList loaded(QStringLiteral("ErrorTableIndex1"), &m_collation);
        loaded.OpenList();
        LoadDatabaseFile(loaded, write(saved(list), QStringLiteral("reasons.sdb")));
        QCOMPARE(rows(loaded), (QStringList{"a@x", "b@x", "c@x"}));
        const QList<std::optional<StoredReason>> expected{
            StoredReason{QStringLiteral("550 5.1.1 No such user"), true},
            StoredReason{QStringLiteral("421 try  later"), false}, std::nullopt};
        for (int row = 0; row < 3; ++row)
            QVERIFY(ListReasons::reasonAt(loaded, row) == expected[row]);

        // The file is a list like any other: its field definitions name the two fields.
        const QByteArray withReasons = saved(loaded);
        QVERIFY(withReasons.contains("\x06Reason") && withReasons.contains("\x09Permanent"));

        for (const char *a : {"a@x", "b@x"}) {
            QVERIFY(loaded.FindAddress(QString::fromLatin1(a)));
            loaded.DeleteCurrent();
        }
        loaded.AppendAddress(QStringLiteral("a@x"));
        loaded.AppendAddress(QStringLiteral("b@x"));
        RecipientList plainOrder(QStringLiteral("ErrorTableIndex1"), &m_collation);
        plainOrder.OpenList();
        LoadDatabaseFile(plainOrder, write(plain, QStringLiteral("plain.sdb")));
        QVERIFY(plainOrder.FindAddress(QStringLiteral("a@x")));
        plainOrder.DeleteCurrent();
        QVERIFY(plainOrder.FindAddress(QStringLiteral("b@x")));
        plainOrder.DeleteCurrent();
        plainOrder.AppendAddress(QStringLiteral("a@x"));
        plainOrder.AppendAddress(QStringLiteral("b@x"));
        QCOMPARE(saved(loaded).toHex(' '), saved(plainOrder).toHex(' '));
    }

    // Reasons set in a list that came from a file with fields of its own go after them.
    void reasonsBesideFieldsFromElsewhere()
    {
        FileBuilder b = extraFields();
        RecipientList list(QStringLiteral("ErrorTableIndex1"), &m_collation);
        list.OpenList();
        LoadDatabaseFile(list, write(b.build(), QStringLiteral("in.sdb")));
        list.AppendAddress(QStringLiteral("new@x"));
        QVERIFY(ListReasons::setReason(list, QStringLiteral("cy@x"), {QStringLiteral("t"), false}));
        QVERIFY(ListReasons::setReason(list, QStringLiteral("new@x"), {QStringLiteral("p"), true}));

        const QVariant null;
        b.fields << pelicast::test::FileField{"Reason", "String", 255}
                 << pelicast::test::FileField{"Permanent", "Boolean", 0};
        for (FileRecord &r : b.records)
            r.values << null << null;
        b.records[2].values[7] = "t";
        b.records[2].values[8] = false;
        b.records << FileRecord{2, {null, "new@x", null, null, null, null, null, "p", true}};
        const QByteArray out = saved(list);
        QCOMPARE(out.toHex(' '), b.build().toHex(' '));
        QVERIFY(ListReasons::reasonAt(list, 3) == (StoredReason{QStringLiteral("p"), true}));
        QVERIFY(!ListReasons::reasonAt(list, 0));
    }

    // The fields of a record by value: read in their types, set one at a time with the
    // others (a wide integer tag, a null) written back byte for byte, and handed on as the
    // recipient a message is made for.
    void recordFieldsByValue()
    {
        FileBuilder b = extraFields();
        RecipientList list(QStringLiteral("MainTableIndex"), &m_collation);
        list.OpenList();
        LoadDatabaseFile(list, write(b.build(), QStringLiteral("in.sdb")));

        const int age = list.fieldIndex(QStringLiteral("age"));
        QCOMPARE(age, 2);
        QCOMPARE(list.fieldIndex(QStringLiteral("Address")), -1);
        QCOMPARE(list.fieldIndex(QStringLiteral("Missing")), -1);
        QCOMPARE(list.fieldValue(0, age), QVariant(41));
        QCOMPARE(list.fieldValue(0, list.fieldIndex(QStringLiteral("Active"))), QVariant(true));
        QCOMPARE(list.fieldValue(2, age), QVariant(5)); // written with a 32-bit tag
        QVERIFY(list.fieldValue(1, age).isNull());

        const Recipient ann = list.recipient(QStringLiteral("ann@x"));
        QCOMPARE(ann.address, QStringLiteral("ann@x"));
        QCOMPARE(ann.fields,
                 (QList<std::pair<QString, QString>>{
                     {"Name", "Ann"}, {"Age", "41"}, {"Score", "2.5"}, {"Joined", "45000.25"},
                     {"Active", "True"}, {"Notes", QString::fromUtf8("line\r\nzwei ü")}}));
        QCOMPARE(ann.field(QStringLiteral("NAME")), QStringLiteral("Ann"));
        QVERIFY(list.recipient(QStringLiteral("bob@x")).fields.isEmpty());
        QVERIFY(list.recipient(QStringLiteral("nobody@x")).fields.isEmpty());

        QVERIFY(list.setFieldValues("bob@x", {{age, 7}, {0, QStringLiteral("Bob")}}));
        QVERIFY(list.setFieldValues("ann@x", {{age, QVariant()}}));
        QVERIFY(!list.setFieldValues("nobody@x", {{age, 1}}));
        b.records[1].values[0] = "Bob";
        b.records[1].values[2] = 7;
        b.records[0].values[2] = QVariant();
        QCOMPARE(saved(list).toHex(' '), b.build().toHex(' '));
    }

    // A reason is stored on one line without control characters (escaped as the log shows
    // them) and cut to the field's 255 UTF-16 units where a character ends; it reads back
    // from the file as it was stored.
    void reasonTextIsStoredSafely_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("stored");
        const QString x254(254, u'x');
        const QString clef = QString::fromUtf8("\xf0\x9d\x84\x9e"); // two UTF-16 units
        QTest::newRow("zero byte") << QString::fromUtf16(u"550 no\0such", 11)
                                   << QStringLiteral("550 no\\0such");
        QTest::newRow("tab, escape, DEL, C1, line separator")
            << QString::fromUtf16(u"550\tno\x1b[31m \x7f\x85\x2028")
            << QStringLiteral("550\\tno\\x1b[31m \\x7f\\u0085\\u2028");
        QTest::newRow("backslash stays") << QStringLiteral("550 a\\tb") << QStringLiteral("550 a\\tb");
        QTest::newRow("line breaks become spaces")
            << QStringLiteral("550-a\r\n550 b") << QStringLiteral("550-a  550 b");
        QTest::newRow("long: cut to 255") << QString(300, u'y') << QString(255, u'y');
        QTest::newRow("long: a pair that does not fit is left out whole")
            << x254 + clef + "z" << x254;
        QTest::newRow("long: a pair that fits is kept") << QString(253, u'x') + clef + "z"
                                                        << QString(253, u'x') + clef;
        QTest::newRow("long: an escape that does not fit is left out whole")
            << QString(252, u'x') + QChar(0x1b) + "z" << QString(252, u'x');
        QTest::newRow("long after escaping") << QString(200, QChar(0))
                                             << QStringLiteral("\\0").repeated(127);
    }
    void reasonTextIsStoredSafely()
    {
        QFETCH(QString, reply);
        QFETCH(QString, stored);
        RecipientList list(QStringLiteral("ErrorTableIndex1"), &m_collation);
        list.OpenList();
        list.AppendAddress(QStringLiteral("a@x"));
        QVERIFY(ListReasons::setReason(list, QStringLiteral("a@x"), {reply, true}));
        QCOMPARE(ListReasons::reasonAt(list, 0)->text, stored);

        RecipientList loaded(QStringLiteral("ErrorTableIndex1"), &m_collation);
        loaded.OpenList();
        LoadDatabaseFile(loaded, write(saved(list), QStringLiteral("reason.sdb")));
        const std::optional<StoredReason> back = ListReasons::reasonAt(loaded, 0);
        QVERIFY(back);
        QCOMPARE(back->text, stored);
        QVERIFY(back->text.size() <= ListReasons::MaxReasonLength);
    }

    // A file from elsewhere with a field of one of the two names, of another type, keeps
    // that field as it is; the reason goes into a field of the next free name.
    void reasonFieldsBesideForeignFieldsOfTheSameName_data()
    {
        QTest::addColumn<QList<pelicast::test::FileField>>("fields");
        QTest::addColumn<QVariantList>("values");
        QTest::addColumn<QList<pelicast::test::FileField>>("added");
        using F = pelicast::test::FileField;
        QTest::newRow("Reason, an integer")
            << QList<F>{{"Address", "String", 100}, {"Reason", "Integer", 0}}
            << QVariantList{"a@x", 7}
            << QList<F>{{"Reason_1", "String", 255}, {"Permanent", "Boolean", 0}};
        QTest::newRow("reason and Reason_1 taken, in another case")
            << QList<F>{{"Address", "String", 100}, {"reason", "Memo", 0}, {"REASON_1", "Integer", 0}}
            << QVariantList{"a@x", "memo", 3}
            << QList<F>{{"Reason_2", "String", 255}, {"Permanent", "Boolean", 0}};
        QTest::newRow("Permanent, a text")
            << QList<F>{{"Address", "String", 100}, {"Permanent", "String", 10}}
            << QVariantList{"a@x", "yes"}
            << QList<F>{{"Reason", "String", 255}, {"Permanent_1", "Boolean", 0}};
    }
    void reasonFieldsBesideForeignFieldsOfTheSameName()
    {
        QFETCH(QList<pelicast::test::FileField>, fields);
        QFETCH(QVariantList, values);
        QFETCH(QList<pelicast::test::FileField>, added);
        FileBuilder b;
        b.fields = fields;
        b.records = {{2, values}};
        RecipientList list(QStringLiteral("ErrorTableIndex1"), &m_collation);
        list.OpenList();
        LoadDatabaseFile(list, write(b.build(), QStringLiteral("foreign.sdb")));
        QVERIFY(ListReasons::setReason(list, QStringLiteral("a@x"), {QStringLiteral("550 x"), true}));
        QVERIFY(ListReasons::setReason(list, QStringLiteral("a@x"), {QStringLiteral("550 y"), true}));

        b.fields << added;
        b.records[0].values << "550 y" << true;
        const QByteArray out = saved(list);
        QCOMPARE(out.toHex(' '), b.build().toHex(' '));
        RecipientList loaded(QStringLiteral("ErrorTableIndex1"), &m_collation);
        loaded.OpenList();
        LoadDatabaseFile(loaded, write(out, QStringLiteral("back.sdb")));
        QVERIFY(ListReasons::reasonAt(loaded, 0) == (StoredReason{QStringLiteral("550 y"), true}));
    }

    // A long load shows how far it has come in the status bar.
    void loadShowsItsProgress()
    {
        QStringList many;
        for (int i = 0; i < 2100; ++i)
            many << QStringLiteral("a%1@x").arg(i);
        const QString in = write(pelicast::test::addressFile(many).build(), "many.sdb");
        RecipientList list(QStringLiteral("MainTableIndex"), &m_collation);
        list.OpenList();
        FakeRecipientsPage page;
        {
            BusyStatus busy(page, QStringLiteral("Opening"), 0);
            LoadDatabaseFile(list, in, &busy);
            QCOMPARE(page.shownAtOnce, (QStringList{"Opening: 1024", "Opening: 2048"}));
        }
        QCOMPARE(page.statusText, QString());
        QCOMPARE(list.count(), 2100);
    }
};

QTEST_GUILESS_MAIN(TestFilesFromElsewhere)
#include "tst_FilesFromElsewhere.moc"
