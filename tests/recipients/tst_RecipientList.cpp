/*
 * Tests RecipientList on its own, with the collation that orders it. It covers the order under the
 * C and en_US collations, exact handling of byte-order marks and canonically equivalent spellings,
 * the 100-character cut and duplicate refusal. It also covers moves of the current record, file
 * order after a load, errors on a closed list, bulk appends, appends from another list, and a long
 * random run against a sorted QStringList. Each list is built with an index name and a collation,
 * opened with OpenList before use, and read back through rows, Address and RecordPosition. Errors
 * are caught as text by errorOf.
 */
#include "recipients/AddressCollation.h"
#include "recipients/RecipientList.h"
#include "support/ErrorOf.h"
#include "support/ListRows.h"

#include <QRandomGenerator>
#include <QtTest>

#include <algorithm>

using namespace pelicast;
using pelicast::test::errorOf;
using pelicast::test::rows;

namespace {

const QString duplicate = QStringLiteral("Duplicate index value. Operation aborted.");

} // namespace

class TestRecipientList : public QObject
{
    Q_OBJECT
    AddressCollation c{"C"};
    AddressCollation en{"en_US.UTF-8"};

private Q_SLOTS:
    void addressOrder_data()
    {
        QTest::addColumn<QByteArray>("locale");
        QTest::addColumn<QStringList>("input");
        QTest::addColumn<QStringList>("expected");
        // The non-ASCII entry goes after every ASCII address under C, and next to "a" under en_US.
        const QStringList in{"b@x", "B@x", "a@x", "Z@x", QString::fromUtf8("\xc3\xa1@x"), "A@x"};
        QTest::newRow("C: code points") << QByteArray("C") << in
            << QStringList{"A@x", "B@x", "Z@x", "a@x", "b@x", QString::fromUtf8("\xc3\xa1@x")};
        QTest::newRow("en_US: letters before case")
            << QByteArray("en_US.UTF-8") << in
            << QStringList{"a@x", "A@x", QString::fromUtf8("\xc3\xa1@x"), "b@x", "B@x", "Z@x"};
        // Alike in their first bytes, so that the order is decided past them.
        const QStringList alike{"newsletter.b@x", "Newsletter@x", "newsletter@x", "",
                                "newsletter.a@x", "newsletters@x", "newsletter"};
        QTest::newRow("C: alike at the start")
            << QByteArray("C") << alike
            << QStringList{"", "Newsletter@x", "newsletter", "newsletter.a@x", "newsletter.b@x",
                           "newsletter@x", "newsletters@x"};
        QTest::newRow("en_US: alike at the start")
            << QByteArray("en_US.UTF-8") << alike
            << QStringList{"", "newsletter", "newsletter.a@x", "newsletter.b@x", "newsletter@x",
                           "Newsletter@x", "newsletters@x"};
    }
    void addressOrder()
    {
        QFETCH(QByteArray, locale);
        QFETCH(QStringList, input);
        QFETCH(QStringList, expected);
        AddressCollation collation(locale);
        RecipientList list(QStringLiteral("MainTableIndex"), &collation);
        list.OpenList();
        for (const QString &a : input) {
            list.AppendAddress(a);
            // Every append makes the new record current, whatever row it lands on.
            QCOMPARE(list.Address(), a); // the new record becomes current
        }
        QCOMPARE(rows(list), expected);
    }

    void leadingByteOrderMarkIsKept()
    {
        // An address imported from a file that began with a byte-order mark keeps it: it
        // reads back, and is found, exactly as stored.
        RecipientList list(QStringLiteral("MainTableIndex"), &c);
        list.OpenList();
        // QChar 0xFEFF is the byte-order mark; one and two copies make two addresses distinct from
        // plain "a@x".
        const QString bom = QString(QChar(0xFEFF));
        const QStringList addresses{bom + QStringLiteral("a@x"), bom + bom + QStringLiteral("b@x"),
                                    QStringLiteral("a@x")};
        for (const QString &a : addresses)
            list.AppendAddress(a);
        QCOMPARE(list.AddressCount(), 3);
        for (int row = 0; row < list.count(); ++row) {
            const QString shown = list.addressAt(row);
            // The stored UTF-8 bytes must equal the text's own UTF-8, so the mark is neither
            // dropped nor changed.
            QCOMPARE(shown.toUtf8(), list.addressUtf8At(row).toByteArray());
            QVERIFY(list.FindAddress(shown));
            QCOMPARE(list.Address(), shown);
        }
    }

    void canonicallyEquivalentAddressesStayDistinct()
    {
        // The collator calls these equal; the list must not.
        RecipientList list(QStringLiteral("MainTableIndex"), &en);
        list.OpenList();
        // The two spellings differ in code points, and the list keeps them apart and finds each as
        // itself even though en_US ranks them equal.
        const QString composed = QString::fromUtf8("\xc3\xa1@x");
        const QString decomposed = QString::fromUtf8("a\xcc\x81@x");
        list.AppendAddress(composed);
        list.AppendAddress(decomposed);
        QCOMPARE(list.AddressCount(), 2);
        QVERIFY(list.FindAddress(composed));
        QCOMPARE(list.Address(), composed);
        QVERIFY(list.FindAddress(decomposed));
        QCOMPARE(list.Address(), decomposed);
    }

    void duplicatesAndTheCut()
    {
        RecipientList list(QStringLiteral("MainTableIndex"), &c);
        list.OpenList();
        // hundred is exactly the 100 characters kept, so hundred + 'y' is cut back to hundred and
        // refused as a duplicate.
        const QString hundred = QString(100, u'x');
        list.AppendAddress(QStringLiteral("a@x"));
        list.AppendAddress(hundred);
        list.AppendAddress(QStringLiteral("A@x")); // another letter case is another address
        list.GoFirst();
        QCOMPARE(errorOf([&] { list.AppendAddress(QStringLiteral("a@x")); }), duplicate);
        // Positions count from 1, so after GoFirst the position is 1, and a refused store does not
        // move it.
        QCOMPARE(list.RecordPosition(), 1); // the current record stays on a refused store
        QCOMPARE(errorOf([&] { list.AppendAddress(hundred + u'y'); }), duplicate);
        QCOMPARE(list.AddressCount(), 3);
        // A search is not cut, so text longer than 100 characters never matches a stored record.
        QVERIFY(!list.FindAddress(hundred + u'y')); // longer than 100: never found
        QVERIFY(!list.FindAddress(QStringLiteral("a@")));
        // The empty text is not found until it has been stored.
        QVERIFY(list.FindAddress(QString()) == false);
        list.AppendAddress(QString()); // the empty text is an address
        QVERIFY(list.FindAddress(QString()));

        // The cut counts characters, never splitting a surrogate pair.
        const QString smile = QString::fromUtf8("\xf0\x9f\x98\x80");
        QString pairs;
        for (int i = 0; i < 101; ++i)
            pairs += smile;
        list.AppendAddress(pairs);
        QVERIFY(list.FindAddress(pairs.left(200)));
        QCOMPARE(list.Address().size(), 200);
    }

    // An empty list reports position -1, AtEnd and an empty Address, and DeleteCurrent on it does
    // nothing.
    void currentRecordMoves()
    {
        RecipientList list(QStringLiteral("MainTableIndex"), &c);
        list.OpenList();
        QCOMPARE(list.RecordPosition(), -1);
        QVERIFY(list.AtEnd());
        QCOMPARE(list.Address(), QString());
        list.DeleteCurrent(); // nothing to delete
        for (const char *a : {"c", "a", "b"})
            list.AppendAddress(QString::fromLatin1(a));
        // The rows are a, b, c, so b at row 1 has position 2.
        QCOMPARE(list.RecordPosition(), 2); // "b" took its sorted place
        list.GoFirst();
        QVERIFY(!list.AtEnd());
        list.GoNext();
        list.GoNext();
        QCOMPARE(list.Address(), QStringLiteral("c"));
        QVERIFY(!list.AtEnd());
        list.GoNext(); // at the last record: stays, AtEnd set
        QVERIFY(list.AtEnd());
        QCOMPARE(list.Address(), QStringLiteral("c"));
        list.DeleteCurrent(); // the last one: the new last becomes current
        QCOMPARE(list.Address(), QStringLiteral("b"));
        list.GoFirst();
        list.DeleteCurrent(); // the following record becomes current
        QCOMPARE(list.Address(), QStringLiteral("b"));
        list.DeleteCurrent();
        QCOMPARE(list.AddressCount(), 0);
        QVERIFY(list.AtEnd());
        QCOMPARE(list.RecordPosition(), -1);
    }

    // beginLoad(false) drops "m". Records marked Removed are skipped, and the rest keep file order
    // and the status they were loaded with.
    void fileOrderAfterLoad()
    {
        RecipientList list(QStringLiteral("MainTableIndex"), &c);
        list.OpenList();
        list.AppendAddress(QStringLiteral("m"));
        list.beginLoad(false);
        list.addLoadedRecord(QStringLiteral("z"), 2);
        list.addLoadedRecord(QStringLiteral("gone"), RecipientList::Removed);
        list.addLoadedRecord(QStringLiteral("a"), 0);
        list.finishLoad();
        QCOMPARE(rows(list), (QStringList{"z", "a"}));
        QCOMPARE(list.changeStatusAt(1), quint8(0));
        // After the load an append goes to the end rather than its sorted place, with status 2.
        list.AppendAddress(QStringLiteral("b"));
        QCOMPARE(rows(list), (QStringList{"z", "a", "b"}));
        QCOMPARE(list.changeStatusAt(2), quint8(2));
        QVERIFY(list.FindAddress(QStringLiteral("a")));
        // "a" is the second row, so its 1-based position is 2.
        QCOMPARE(list.RecordPosition(), 2);
        list.EmptyList(); // emptying keeps file order
        list.AppendAddress(QStringLiteral("y"));
        list.AppendAddress(QStringLiteral("x"));
        QCOMPARE(rows(list), (QStringList{"y", "x"}));
        list.CloseList();
        list.OpenList(); // a fresh open brings address order back
        list.AppendAddress(QStringLiteral("y"));
        list.AppendAddress(QStringLiteral("x"));
        QCOMPARE(rows(list), (QStringList{"x", "y"}));
    }

    // beginLoad(true) keeps "k" and "c" and appends the loaded records after them. finishLoad
    // raises the duplicate error yet keeps the first copy of each, so the "b" that stays has
    // status 2, not 1.
    void loadKeepingRecordsAndDuplicates()
    {
        RecipientList list(QStringLiteral("MainTableIndex"), &c);
        list.OpenList();
        list.AppendAddress(QStringLiteral("k"));
        list.AppendAddress(QStringLiteral("c"));
        list.beginLoad(true); // the file defines no fields: its records follow the list's
        list.addLoadedRecord(QStringLiteral("b"), 2);
        list.addLoadedRecord(QStringLiteral("k"), 2);
        list.addLoadedRecord(QStringLiteral("b"), 1);
        QCOMPARE(errorOf([&] { list.finishLoad(); }), duplicate);
        QCOMPARE(rows(list), (QStringList{"c", "k", "b"})); // first of each kept
        QCOMPARE(list.changeStatusAt(2), quint8(2));
        QCOMPARE(errorOf([&] { list.AppendAddress(QStringLiteral("b")); }), duplicate);
    }

    // Every operation on a list never opened raises the closed-dataset text, except count, which
    // returns 0.
    void closedList()
    {
        RecipientList list(QStringLiteral("MainTableIndex"), &c);
        const QString closed = QStringLiteral("Cannot perform this operation on a closed dataset");
        QCOMPARE(errorOf([&] { list.AddressCount(); }), closed);
        QCOMPARE(errorOf([&] { list.AppendAddress(QStringLiteral("a")); }), closed);
        QCOMPARE(errorOf([&] { list.GoFirst(); }), closed);
        QCOMPARE(errorOf([&] { list.FindAddress(QStringLiteral("a")); }), closed);
        QCOMPARE(list.count(), 0);
    }

    // Many random operations against a plain sorted vector: order, positions and the
    // index stay consistent across block splits and removals. In bulk, every read places
    // the records appended since the last one.
    void matchesAReferenceModel_data()
    {
        // The list must track a plain sorted QStringList through appends, finds and deletes.
        QTest::addColumn<bool>("bulk");
        QTest::newRow("one by one") << false;
        QTest::newRow("in bulk") << true;
    }
    void matchesAReferenceModel()
    {
        QFETCH(bool, bulk);
        RecipientList list(QStringLiteral("MainTableIndex"), &c);
        list.OpenList();
        if (bulk)
            list.beginBulkAppend();
        QStringList reference;
        // A fixed seed makes the 20000 steps the same on each run. Numbers below 6000, written as
        // text, repeat often enough to produce duplicates. QString's operator< gives the same
        // order for them as the C collation.
        QRandomGenerator rng(7);
        for (int step = 0; step < 20000; ++step) {
            const QString a = QString::number(rng.bounded(6000));
            // Ops 0 to 5 append, 6 and 7 find, 8 and 9 delete a random row.
            const int op = rng.bounded(10);
            if (op < 6) {
                const bool known = reference.contains(a);
                // An append raises exactly when the reference already holds the address; on
                // success it is inserted at its sorted place in the reference.
                QCOMPARE(errorOf([&] { list.AppendAddress(a); }).isEmpty(), !known);
                if (!known)
                    reference.insert(std::lower_bound(reference.begin(), reference.end(), a), a);
            } else if (op < 8) {
                const bool found = list.FindAddress(a);
                QCOMPARE(found, reference.contains(a));
                if (found && op == 6) {
                    // RecordPosition counts from 1, hence the index + 1.
                    QCOMPARE(list.RecordPosition(), reference.indexOf(a) + 1);
                } else if (found) { // the row of a found record also drives GoNext
                    const qsizetype next = reference.indexOf(a) + 1;
                    // From the found row GoNext moves one on, or stays on the last row and sets
                    // AtEnd.
                    list.GoNext();
                    QCOMPARE(list.AtEnd(), next == reference.size());
                    QCOMPARE(list.Address(), reference.at(std::min(next, reference.size() - 1)));
                }
            } else if (!reference.isEmpty()) {
                list.setCurrentRow(rng.bounded(int(reference.size())));
                const int row = list.currentRow();
                QCOMPARE(list.Address(), reference.at(row));
                list.DeleteCurrent();
                reference.removeAt(row);
                // After a delete the following record becomes current, or the new last one when
                // the last row went.
                QCOMPARE(list.currentRow(), std::min(row, int(reference.size()) - 1));
            }
        }
        // In bulk mode endBulkAppend is never called; reading the rows still places the waiting
        // records.
        QCOMPARE(rows(list), reference);
    }

    // The import's pattern: many appends, none read until the end. Each case takes another
    // way of placing them: a few into a long list one by one, a merge with the rows there,
    // and a sort on two threads.
    void bulkAppendPlacesRecordsInAddressOrder_data()
    {
        QTest::addColumn<QByteArray>("locale");
        QTest::addColumn<int>("existing");
        QTest::addColumn<int>("appended");
        QTest::newRow("C, a few into many") << QByteArray("C") << 2000 << 5;
        QTest::newRow("C, merged") << QByteArray("C") << 300 << 3000;
        QTest::newRow("en_US, merged") << QByteArray("en_US.UTF-8") << 300 << 3000;
        QTest::newRow("C, sorted on two threads") << QByteArray("C") << 0 << 120000;
    }
    void bulkAppendPlacesRecordsInAddressOrder()
    {
        QFETCH(QByteArray, locale);
        QFETCH(int, existing);
        QFETCH(int, appended);
        AddressCollation collation(locale);
        // Addresses alike in their first 24 bytes, so that whole keys must be compared.
        QStringList input;
        QRandomGenerator rng(11);
        while (input.size() < existing + appended)
            input << QStringLiteral("Recipient of the newsletter %1 <r%2@example.org>")
                         .arg(rng.bounded(100000))
                         .arg(input.size());
        // Three addresses that differ only in the first letter's accent and case, so the
        // tie-breaking of the collation is tested too.
        input << QStringLiteral("é <a@x>") << QStringLiteral("E <a@x>") << QStringLiteral("e <a@x>");

        // The reference stores every address one by one and gives the order the bulk path must
        // match.
        RecipientList reference(QStringLiteral("MainTableIndex"), &collation);
        reference.OpenList();
        for (const QString &a : input)
            reference.AppendAddress(a);

        RecipientList list(QStringLiteral("MainTableIndex"), &collation);
        list.OpenList();
        for (int i = 0; i < existing; ++i)
            list.AppendAddress(input.at(i));
        // Counts insert and reset notifications, to show that the bulk path announces its rows
        // with one reset and no inserts.
        struct Counter : RecipientListObserver
        {
            int inserts = 0, resets = 0;
            void beforeInsert(int) override { ++inserts; }
            void afterInsert() override {}
            void beforeRemove(int) override {}
            void afterRemove() override {}
            void beforeReset() override { ++resets; }
            void afterReset() override {}
            void currentChanged() override {}
        } counter;
        list.addObserver(&counter);
        list.beginBulkAppend();
        for (qsizetype i = existing; i < input.size(); ++i) {
            list.appendAddressUtf8(input.at(i).toUtf8());
            // Each record becomes current as soon as it is appended, before it has a place among
            // the rows.
            QCOMPARE(list.Address(), input.at(i)); // current at once, before it has a row
        }
        // Waiting records are found, and still refuse a duplicate.
        QVERIFY(list.FindAddress(input.at(existing)));
        // The last input address is still waiting, yet storing it again is refused.
        QCOMPARE(errorOf([&] { list.AppendAddress(input.constLast()); }), duplicate);
        list.endBulkAppend();
        list.removeObserver(&counter);

        QCOMPARE(counter.inserts, 0);
        QCOMPARE(counter.resets, 1);
        QCOMPARE(list.count(), reference.count());
        QCOMPARE(rows(list), rows(reference));
        QVERIFY(reference.FindAddress(input.at(existing)));
        // Both lists were last moved by FindAddress of the same address, so their positions must
        // agree.
        QCOMPARE(list.RecordPosition(), reference.RecordPosition());
    }

    // A move takes over the source's sort prefix only where it is the one this list would
    // compute: the order comes out as if every address had been appended as text.
    void appendFromAnotherList_data()
    {
        // An empty source locale makes the source use the target's own collation object.
        QTest::addColumn<QByteArray>("targetLocale");
        QTest::addColumn<QByteArray>("sourceLocale"); // "" for the target's own collation
        QTest::addColumn<bool>("sourceLoaded");       // file order: records without prefixes
        QTest::newRow("en_US from address order") << QByteArray("en_US") << QByteArray() << false;
        QTest::newRow("en_US from file order") << QByteArray("en_US") << QByteArray() << true;
        QTest::newRow("en_US from a C list") << QByteArray("en_US") << QByteArray("C") << false;
        QTest::newRow("C from an en_US list") << QByteArray("C") << QByteArray("en_US") << false;
        // Swedish sorts "\u00e4" after "z": its prefixes are not en_US's.
        QTest::newRow("en_US from a Swedish list")
            << QByteArray("en_US") << QByteArray("sv_SE") << false;
    }
    void appendFromAnotherList()
    {
        QFETCH(QByteArray, targetLocale);
        QFETCH(QByteArray, sourceLocale);
        QFETCH(bool, sourceLoaded);
        AddressCollation target(targetLocale);
        AddressCollation other(sourceLocale);
        const QStringList input{"b@x",
                                "B@x",
                                "a@x",
                                "Z@x",
                                QStringLiteral("\u00e1@x"),
                                "A@x",
                                QStringLiteral("\u00e4@x"),
                                "z@x",
                                "newsletter.b@x",
                                "Newsletter@x",
                                "newsletter@x"};
        RecipientList reference(QStringLiteral("MainTableIndex"), &target);
        reference.OpenList();
        for (const QString &a : input)
            reference.AppendAddress(a);

        RecipientList source(QStringLiteral("SuccessTableIndex"),
                             sourceLocale.isEmpty() ? &target : &other);
        source.OpenList();
        if (sourceLoaded) {
            source.beginLoad(false);
            for (const QString &a : input)
                source.addLoadedRecord(a, RecipientList::Unchanged);
            source.finishLoad();
        } else {
            for (const QString &a : input)
                source.AppendAddress(a);
        }
        RecipientList list(QStringLiteral("MainTableIndex"), &target);
        list.OpenList();
        // Row 0 is stored before the bulk append so the later append of row 0 must meet it as a
        // duplicate.
        list.AppendAddress(source.addressAt(0));
        list.beginBulkAppend();
        for (int row = 1; row < source.count(); ++row)
            list.appendAddressFrom(source, row);
        QCOMPARE(errorOf([&] { list.appendAddressFrom(source, 0); }), duplicate);
        list.endBulkAppend();
        QCOMPARE(rows(list), rows(reference));
        // Every record moved in carries the Added status, even those loaded as Unchanged.
        for (int row = 0; row < list.count(); ++row)
            QCOMPARE(list.changeStatusAt(row), quint8(RecipientList::Added));
    }

    // EmptyList during a bulk append drops the waiting records as well, so "a" is not found and
    // can be appended again.
    void emptyingDropsWaitingRecords()
    {
        RecipientList list(QStringLiteral("MainTableIndex"), &c);
        list.OpenList();
        list.beginBulkAppend();
        list.AppendAddress(QStringLiteral("b"));
        list.AppendAddress(QStringLiteral("a"));
        list.EmptyList();
        QVERIFY(!list.FindAddress(QStringLiteral("a")));
        list.AppendAddress(QStringLiteral("a"));
        list.endBulkAppend();
        QCOMPARE(rows(list), QStringList{"a"});
        list.beginBulkAppend();
        list.AppendAddress(QStringLiteral("c"));
        // CloseList drops the waiting "c" with the rest, and count is then 0.
        list.CloseList(); // the waiting record goes with the rest (the leak check sees it)
        QCOMPARE(list.count(), 0);
    }
};

QTEST_GUILESS_MAIN(TestRecipientList)
#include "tst_RecipientList.moc"
