/*
 * Tests the recipient commands by wiring them to three real recipient lists, a fake page and
 * scripted prompts, then checking what each command leaves behind. The commands cover add, delete,
 * edit, find, clear, move to All, grid delete and button enabling. Each test builds a Fixture,
 * sets page fields such as the tab and edit1, calls one command and compares rows, the current
 * record, edit1, enabled states, the count label, status text and the recorded questions. A
 * command that raises is checked by the message errorOf catches, and the state it leaves is
 * checked afterwards.
 */
#include "common/Error.h"
#include "recipients/RecipientCommands.h"
#include "recipients/RecipientLists.h"
#include "support/ErrorOf.h"
#include "support/FakeRecipientsPage.h"
#include "support/ListRows.h"
#include "support/ScriptedPrompts.h"

#include <QtTest>

#include <functional>
#include <memory>

using namespace pelicast;
using pelicast::test::errorOf;
using pelicast::test::rows;
using namespace pelicast::test;
using enum RecipientControl;

namespace {

// The message a refused duplicate store raises, compared with the text errorOf catches; the list
// tests use the same text.
const QString duplicate = QStringLiteral("Duplicate index value. Operation aborted.");

// Appends in the order given, so in an address-ordered list the rows come out sorted rather than
// in this order, and each append makes its record current.
void fill(RecipientList &list, const QStringList &addresses)
{
    for (const QString &a : addresses)
        list.AppendAddress(a);
}

// Lists opened and filled, a page and scripted prompts, wired to the commands.
struct Fixture
{
    // lists, page and prompts are declared before commands because members are built in
    // declaration order, and commands takes references to all three.
    RecipientLists lists;
    FakeRecipientsPage page;
    ScriptedPrompts prompts;
    RecipientCommands commands{lists, page, prompts};

    Fixture(const QStringList &all = {}, const QStringList &success = {},
            const QStringList &error = {})
    {
        // Opening comes first: any store into a closed list raises, as closedListRaises shows.
        lists.openAll();
        fill(lists.MainTable, all);
        fill(lists.SuccessTable, success);
        fill(lists.ErrorTable, error);
    }
};

// Lower-case ASCII addresses sort the same under every collation the tests may run with.
const QStringList abc{"a@x", "b@x", "c@x"};

} // namespace

class TestRecipientCommands : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Only the empty text turns Add off; blanks count as text.
    void newAddressRule_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("addEnabled");
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("spaces are text") << QStringLiteral("  ") << true;
        QTest::newRow("address") << QStringLiteral("Jo <jo@x>") << true;
    }
    void newAddressRule()
    {
        QFETCH(QString, text);
        QFETCH(bool, addEnabled);
        Fixture f;
        f.page.edit1 = text;
        f.commands.newAddressChanged();
        // Comparing against an optional means an Add state that was never set fails as surely as a
        // wrong one.
        QCOMPARE(f.page.enabledState(Add), std::optional<bool>(addEnabled));
    }

    void add_data()
    {
        QTest::addColumn<QStringList>("all");
        QTest::addColumn<bool>("fileOrder");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("expectedRows");
        QTest::addColumn<QString>("expectedCurrent");
        QTest::addColumn<QString>("expectedEdit1");
        QTest::addColumn<QString>("expectedError");
        // h150 is h100 followed by 50 'z', so its first 100 characters equal h100; stores keep 100
        // characters, so h150 lands as h100.
        const QString h100(100, u'h');
        const QString h150 = h100 + QString(50, u'z');

        QTest::newRow("new address takes its sorted place")
            << QStringList{"a@x", "c@x"} << false << "b@x" << abc << "b@x" << "" << "";
        // A list filled by a load keeps file order, so a new address is put at the end instead of
        // its sorted place.
        QTest::newRow("after a load it goes to the end")
            << QStringList{"c@x", "a@x"} << true << "b@x"
            << QStringList{"c@x", "a@x", "b@x"} << "b@x" << "" << "";
        // A known address raises nothing: it becomes current, nothing is stored, and edit1 keeps
        // the text for another try.
        QTest::newRow("known address: selected, not stored, text kept")
            << abc << false << "a@x" << abc << "a@x" << "a@x" << "";
        QTest::newRow("another letter case is another address")
            << abc << true << "A@x" << QStringList{"a@x", "b@x", "c@x", "A@x"} << "A@x" << ""
            << "";
        QTest::newRow("150 characters are stored as 100")
            << abc << false << h150 << QStringList{"a@x", "b@x", "c@x", h100} << h100 << ""
            << "";
        // Here the cut copy collides with the stored h100, so the duplicate error is raised and
        // edit1 keeps all 150 characters.
        QTest::newRow("150 characters whose first 100 are known")
            << QStringList{"a@x", h100} << false << h150 << QStringList{"a@x", h100} << h100
            << h150 << duplicate;
        // The empty text is stored like any other and sorts before every other address.
        QTest::newRow("the empty text is an address")
            << abc << false << "" << QStringList{"", "a@x", "b@x", "c@x"} << "" << "" << "";
    }
    void add()
    {
        QFETCH(QStringList, all);
        QFETCH(bool, fileOrder);
        QFETCH(QString, text);
        QFETCH(QStringList, expectedRows);
        QFETCH(QString, expectedCurrent);
        QFETCH(QString, expectedEdit1);
        QFETCH(QString, expectedError);
        Fixture f;
        RecipientList &list = f.lists.MainTable;
        // The load path stores every record with Unchanged status and keeps the given order; fill
        // sorts instead.
        if (fileOrder) {
            list.beginLoad(false);
            for (const QString &a : all)
                list.addLoadedRecord(a, RecipientList::Unchanged);
            list.finishLoad();
        } else {
            fill(list, all);
        }
        // The last row is made current so the test can see whether the command moved it.
        list.setCurrentRow(list.count() - 1);
        f.page.edit1 = text;
        // "before" marks the label as untouched; only a stored address rewrites it with the new
        // count.
        f.page.countLabel = QStringLiteral("before");

        QCOMPARE(errorOf([&] { f.commands.addAddress(); }), expectedError);
        QCOMPARE(rows(list), expectedRows);
        QCOMPARE(list.Address(), expectedCurrent);
        QCOMPARE(f.page.edit1, expectedEdit1);
        // Add asks no question in any row, including the duplicate one, which raises instead.
        QVERIFY(f.prompts.asked.isEmpty());
        // Growth of the rows tells whether the command stored: for example, the first row goes
        // from 2 to 3 rows and the label becomes "3", while the known-address row stays at 3 and
        // keeps "before".
        const bool stored = expectedRows.size() > all.size();
        QCOMPARE(f.page.countLabel,
                 stored ? QString::number(expectedRows.size()) : QStringLiteral("before"));
        if (stored) {
            // After a store, edit1 is empty (every stored row expects ""), so Add goes off, and
            // the new record carries the Added status.
            QCOMPARE(f.page.enabledState(Add), std::optional<bool>(false));
            QCOMPARE(list.changeStatusAt(list.currentRow()), quint8(RecipientList::Added));
        }
    }

    void deleteTakesCurrentAndRefreshes()
    {
        Fixture f(abc);
        // FindAddress makes b@x the current record, which the delete then takes.
        f.lists.MainTable.FindAddress(QStringLiteral("b@x"));
        f.commands.deleteAddress();
        QCOMPARE(rows(f.lists.MainTable), (QStringList{"a@x", "c@x"}));
        // Deleting b@x leaves the record that followed it, c@x, current.
        QCOMPARE(f.lists.MainTable.Address(), QStringLiteral("c@x")); // the next one
        QCOMPARE(f.page.countLabel, QStringLiteral("2"));

        // Deleting on an empty list raises nothing yet still refreshes the label, turning "stale"
        // into "0".
        Fixture empty;
        empty.page.countLabel = QStringLiteral("stale");
        empty.commands.deleteAddress();
        QCOMPARE(empty.page.countLabel, QStringLiteral("0"));
    }

    // Edit takes the current record out of the list and puts its text in edit1, dropping what was
    // typed; Add turns on because edit1 now has text.
    void editMovesAddressIntoEdit1()
    {
        Fixture f(abc);
        f.lists.MainTable.FindAddress(QStringLiteral("b@x"));
        f.page.edit1 = QStringLiteral("typed");
        f.page.enabled[Add] = false;
        f.commands.editAddress();
        QCOMPARE(f.page.edit1, QStringLiteral("b@x"));
        QCOMPARE(f.page.enabledState(Add), std::optional<bool>(true));
        QCOMPARE(rows(f.lists.MainTable), (QStringList{"a@x", "c@x"}));
        QCOMPARE(f.page.countLabel, QStringLiteral("2"));
        // Add brings it back.
        f.commands.addAddress();
        QCOMPARE(rows(f.lists.MainTable), abc);

        // With nothing current, Edit touches neither edit1 nor any enabled state.
        Fixture empty;
        empty.page.edit1 = QStringLiteral("typed");
        empty.commands.editAddress();
        QCOMPARE(empty.page.edit1, QStringLiteral("typed"));
        QVERIFY(empty.page.enabled.empty());
    }

    // Find matches whole addresses exactly; on a miss it reports the text and the current record
    // stays on c@x, the last one fill appended.
    void find_data()
    {
        QTest::addColumn<QStringList>("all");
        QTest::addColumn<std::optional<QString>>("entry");
        QTest::addColumn<QString>("expectedCurrent");
        QTest::addColumn<QString>("expectedMessage");
        const std::optional<QString> none;
        QTest::newRow("found") << abc << std::optional<QString>("b@x") << "b@x" << "";
        QTest::newRow("other letter case")
            << abc << std::optional<QString>("B@x") << "c@x" << "\" B@x \"  Not Found!";
        QTest::newRow("part of an address")
            << abc << std::optional<QString>("a@") << "c@x" << "\" a@ \"  Not Found!";
        QTest::newRow("empty list") << QStringList{} << std::optional<QString>("a@x") << ""
                                    << "\" a@x \"  Not Found!";
        // A cancelled prompt and an empty entry both end without a message and without moving the
        // current record.
        QTest::newRow("cancelled") << abc << none << "c@x" << "";
        QTest::newRow("empty entry") << abc << std::optional<QString>("") << "c@x" << "";
    }
    void find()
    {
        QFETCH(QStringList, all);
        QFETCH(std::optional<QString>, entry);
        QFETCH(QString, expectedCurrent);
        QFETCH(QString, expectedMessage);
        Fixture f(all);
        f.prompts.answerText(entry);
        f.commands.findAddress();
        // Find always asks for the text first; only a miss adds a second, message question.
        QStringList expectedAsked{QStringLiteral("input: Find:|Find:|")};
        if (!expectedMessage.isEmpty())
            expectedAsked << QStringLiteral("message: ") + expectedMessage;
        QCOMPARE(f.prompts.asked, expectedAsked);
        QCOMPARE(f.lists.MainTable.Address(), expectedCurrent);
    }

    // Tabs 0, 1 and 2 are All, Success and Error, whose counts start at {3, 2, 1}; Yes empties
    // only that tab's list and the label shows its new count, while No or Cancel keep everything.
    void clear_data()
    {
        QTest::addColumn<int>("tab");
        QTest::addColumn<int>("answer");
        QTest::addColumn<QString>("question");
        QTest::addColumn<QList<int>>("expectedCounts");
        QTest::addColumn<QString>("expectedLabel");
        // Answers travel through the data table as int and are cast back to Answer before being
        // scripted.
        const int yes = int(Answer::Yes);
        QTest::newRow("All, Yes") << 0 << yes << "Really clear \"All\" database ?"
                                  << QList<int>{0, 2, 1} << "0";
        QTest::newRow("Error, Yes empties only Error")
            << 2 << yes << "Really clear \"Error\" database ?" << QList<int>{3, 2, 0} << "0";
        QTest::newRow("Success, No") << 1 << int(Answer::No)
                                     << "Really clear \"Success\" database ?"
                                     << QList<int>{3, 2, 1} << "before";
        QTest::newRow("All, Cancel") << 0 << int(Answer::Cancel)
                                     << "Really clear \"All\" database ?" << QList<int>{3, 2, 1}
                                     << "before";
        // An empty list has nothing to lose: nothing is asked (the scripted Yes stays unused).
        QTest::newRow("Error already empty") << 2 << yes << "" << QList<int>{3, 2, 0} << "before";
    }
    void clear()
    {
        QFETCH(int, tab);
        QFETCH(int, answer);
        QFETCH(QString, question);
        QFETCH(QList<int>, expectedCounts);
        QFETCH(QString, expectedLabel);
        Fixture f(abc, {"s1@x", "s2@x"}, {"e1@x"});
        f.page.tab = tab;
        f.page.countLabel = QStringLiteral("before");
        // For the empty-list row the list is emptied here, so the command sees nothing to lose and
        // asks nothing.
        if (question.isEmpty())
            f.lists.byTab(tab)->EmptyList();
        f.prompts.answer(Answer(answer));
        f.commands.clearList();
        // Keeping the list is the default answer.
        QCOMPARE(f.prompts.asked, question.isEmpty()
                                      ? QStringList{}
                                      : QStringList{QStringLiteral("warning, default No: ") + question});
        QCOMPARE((QList<int>{f.lists.MainTable.AddressCount(), f.lists.SuccessTable.AddressCount(),
                             f.lists.ErrorTable.AddressCount()}),
                 expectedCounts);
        QCOMPARE(f.page.countLabel, expectedLabel);
    }

    // All starts with "m@x". A successful move sorts the source into All, empties the source and
    // sets the label to the source's count, 0. In the duplicate row a@x moves first, then m@x
    // raises: a@x stays in All, z@x is never reached, and the source keeps all three.
    void moveToAll_data()
    {
        QTest::addColumn<int>("tab");
        QTest::addColumn<QStringList>("source");
        QTest::addColumn<QStringList>("expectedAll");
        QTest::addColumn<QStringList>("expectedSource");
        QTest::addColumn<QString>("expectedError");
        QTest::newRow("Success into All, sorted in")
            << 1 << QStringList{"a@x", "z@x"} << QStringList{"a@x", "m@x", "z@x"}
            << QStringList{} << "";
        QTest::newRow("Error into All")
            << 2 << QStringList{"c@x"} << QStringList{"c@x", "m@x"} << QStringList{} << "";
        QTest::newRow("empty source changes nothing")
            << 1 << QStringList{} << QStringList{"m@x"} << QStringList{} << "";
        QTest::newRow("duplicate in the middle: stop, source kept")
            << 1 << QStringList{"a@x", "m@x", "z@x"} << QStringList{"a@x", "m@x"}
            << QStringList{"a@x", "m@x", "z@x"} << duplicate;
    }
    void moveToAll()
    {
        QFETCH(int, tab);
        QFETCH(QStringList, source);
        QFETCH(QStringList, expectedAll);
        QFETCH(QStringList, expectedSource);
        QFETCH(QString, expectedError);
        Fixture f({"m@x"});
        // The list on the other tab gets a record of its own so the test can show the move leaves
        // it alone.
        RecipientList &from = tab == 1 ? f.lists.SuccessTable : f.lists.ErrorTable;
        RecipientList &other = tab == 1 ? f.lists.ErrorTable : f.lists.SuccessTable;
        fill(from, source);
        other.AppendAddress(QStringLiteral("untouched@x"));
        f.page.tab = tab;
        f.page.countLabel = QStringLiteral("before");

        QCOMPARE(errorOf([&] { f.commands.moveToAll(); }), expectedError);
        QCOMPARE(rows(f.lists.MainTable), expectedAll);
        QCOMPARE(rows(from), expectedSource);
        QCOMPARE(rows(other), QStringList{QStringLiteral("untouched@x")});
        QCOMPARE(f.page.countLabel, expectedError.isEmpty() ? QStringLiteral("0")
                                                            : QStringLiteral("before"));
        QVERIFY(f.prompts.asked.isEmpty());
    }

    // A long move shows its progress in the status bar as it goes (here at every check,
    // once per 1024 addresses), painted at once, up to its end; the text goes when the move
    // is done.
    void moveToAllShowsItsProgress()
    {
        // 2500 addresses give progress checks at 1024 and 2048 in each stage that counts records,
        // and none at 3072.
        Fixture f;
        QStringList many;
        for (int i = 0; i < 2500; ++i)
            many << QStringLiteral("a%1@x").arg(i);
        fill(f.lists.SuccessTable, many);
        f.page.tab = 1;
        // An interval of 0 makes each check show its text at once, so every stage shows in
        // shownAtOnce.
        f.commands.setBusyStatusInterval(0);
        f.commands.moveToAll();
        // Its last stages too: the sort and merge into All, and the emptying of Success.
        QCOMPARE(f.page.shownAtOnce, (QStringList{"Moving to All: 1024 of 2500",
                                                  "Moving to All: 2048 of 2500",
                                                  "Moving to All: putting 2500 addresses in order",
                                                  "Moving to All: emptying Success",
                                                  "Moving to All: emptying Success: 1024 of 2500",
                                                  "Moving to All: emptying Success: 2048 of 2500"}));
        // After the move the status text is empty again.
        QCOMPARE(f.page.statusText, QString());
        QCOMPARE(f.lists.MainTable.count(), 2500);

        // A short one, at the usual interval, shows nothing.
        Fixture quick;
        // With three addresses and the usual interval nothing is shown, and the status text
        // already there is kept.
        fill(quick.lists.SuccessTable, abc);
        quick.page.tab = 1;
        quick.page.statusText = QStringLiteral("kept");
        quick.commands.moveToAll();
        QVERIFY(quick.page.shownAtOnce.isEmpty());
        QCOMPARE(quick.page.statusText, QStringLiteral("kept"));
    }

    // Clear likewise: a million records take the allocator a while to give back.
    void clearShowsItsProgress()
    {
        // Clearing 2500 records reports at the same 1024-record checks; the prompt is answered Yes
        // so the clear goes ahead.
        Fixture f;
        QStringList many;
        for (int i = 0; i < 2500; ++i)
            many << QStringLiteral("a%1@x").arg(i);
        fill(f.lists.ErrorTable, many);
        f.page.tab = 2;
        f.prompts.answer(Answer::Yes);
        f.commands.setBusyStatusInterval(0);
        f.commands.clearList();
        QCOMPARE(f.page.shownAtOnce,
                 (QStringList{"Clearing: 1024 of 2500", "Clearing: 2048 of 2500"}));
        QCOMPARE(f.page.statusText, QString());
        QCOMPARE(f.lists.ErrorTable.count(), 0);
    }

    // Error holds three records, which is why its label reads "3" while Success reads "0". Add
    // needs the All tab and text in edit1. Delete, Edit and Find need the All tab and at least one
    // record in All. Save, Clear, Export and both moves stay on in every tab.
    void buttonRule_data()
    {
        QTest::addColumn<int>("tab");
        QTest::addColumn<QString>("edit1");
        QTest::addColumn<bool>("addEnabled");
        QTest::addColumn<bool>("allOnly");   // NewAddress, Open, Import
        QTest::addColumn<int>("allSize");
        QTest::addColumn<bool>("records");   // Delete, Edit, Find: on All, with a record
        QTest::addColumn<QString>("label");
        QTest::newRow("All with text") << 0 << "a@x" << true << true << 10 << true << "10";
        QTest::newRow("All, empty Edit1") << 0 << "" << false << true << 10 << true << "10";
        QTest::newRow("All empty") << 0 << "a@x" << true << true << 0 << false << "0";
        QTest::newRow("Success") << 1 << "a@x" << false << false << 10 << false << "0";
        QTest::newRow("Error") << 2 << "a@x" << false << false << 10 << false << "3";
    }
    void buttonRule()
    {
        QFETCH(int, tab);
        QFETCH(QString, edit1);
        QFETCH(bool, addEnabled);
        QFETCH(bool, allOnly);
        QFETCH(int, allSize);
        QFETCH(bool, records);
        QFETCH(QString, label);
        QStringList all;
        for (int i = 0; i < allSize; ++i)
            all << QStringLiteral("a%1@x").arg(i);
        Fixture f(all, {}, {"e1@x", "e2@x", "e3@x"});
        f.page.tab = tab;
        f.page.edit1 = edit1;
        f.commands.listTabChanged();

        QCOMPARE(f.page.enabledState(Add), std::optional<bool>(addEnabled));
        for (RecipientControl c : {NewAddress, OpenDatabase, ImportText})
            QCOMPARE(f.page.enabledState(c), std::optional<bool>(allOnly));
        for (RecipientControl c : {Delete, Edit, Find})
            QCOMPARE(f.page.enabledState(c), std::optional<bool>(records));
        for (RecipientControl c : {SaveDatabase, Clear, ExportText, MoveSuccessToAll, MoveErrorToAll})
            QCOMPARE(f.page.enabledState(c), std::optional<bool>(true));
        QCOMPARE(f.page.countLabel, label);
    }

    // Delete, Edit and Find come and go with All's first and last record.
    void recordCommandsFollowAllsCount()
    {
        // All starts empty, so Delete is off; the first stored address turns Delete, Edit and Find
        // on, and deleting it turns them off again.
        Fixture f;
        f.commands.listTabChanged();
        QCOMPARE(f.page.enabledState(Delete), std::optional<bool>(false));
        f.page.edit1 = QStringLiteral("a@x");
        f.commands.addAddress();
        for (RecipientControl c : {Delete, Edit, Find})
            QCOMPARE(f.page.enabledState(c), std::optional<bool>(true));
        f.commands.deleteAddress();
        for (RecipientControl c : {Delete, Edit, Find})
            QCOMPARE(f.page.enabledState(c), std::optional<bool>(false));
    }

    // On another tab Add goes off even though edit1 still holds text; back on All, that text turns
    // Add on again and the label shows All's count.
    void backToAllRestoresAdd()
    {
        Fixture f(abc);
        f.page.edit1 = QStringLiteral("left over");
        f.page.tab = 1;
        f.commands.listTabChanged();
        QCOMPARE(f.page.enabledState(Add), std::optional<bool>(false));
        QCOMPARE(f.page.countLabel, QStringLiteral("0"));
        f.page.tab = 0;
        f.commands.listTabChanged();
        QCOMPARE(f.page.enabledState(Add), std::optional<bool>(true));
        QCOMPARE(f.page.enabledState(NewAddress), std::optional<bool>(true));
        QCOMPARE(f.page.countLabel, QStringLiteral("3"));
    }

    // Only the list handed to the command loses its record, and only after OK; All is untouched
    // and the count label is not refreshed.
    void gridDelete_data()
    {
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QStringList>("expectedError");
        QTest::newRow("OK") << true << QStringList{"e1@x", "e3@x"};
        QTest::newRow("Cancel") << false << QStringList{"e1@x", "e2@x", "e3@x"};
    }
    void gridDelete()
    {
        QFETCH(bool, ok);
        QFETCH(QStringList, expectedError);
        Fixture f(abc, {}, {"e1@x", "e2@x", "e3@x"});
        f.page.tab = 2;
        f.page.countLabel = QStringLiteral("before");
        f.lists.ErrorTable.FindAddress(QStringLiteral("e2@x"));
        f.prompts.answerOk(ok);
        f.commands.deleteRecordFromGrid(f.lists.ErrorTable);
        QCOMPARE(f.prompts.asked, QStringList{QStringLiteral("confirmOkCancel: Delete record?")});
        QCOMPARE(rows(f.lists.ErrorTable), expectedError);
        QCOMPARE(rows(f.lists.MainTable), abc);
        QCOMPARE(f.page.countLabel, QStringLiteral("before"));
    }

    // On an empty list there is no record to ask about, so no question is put.
    void gridDeleteOnEmptyListAsksNothing()
    {
        Fixture f;
        f.commands.deleteRecordFromGrid(f.lists.SuccessTable);
        QVERIFY(f.prompts.asked.isEmpty());
    }

    // While the question is open an import may store into All, which moves All's current
    // record; OK must still delete the record the question was about.
    void gridDeleteWhileAnImportStores()
    {
        // Runs duringQuestion before giving the scripted answer, so a store can happen while the
        // question is open.
        struct ImportingPrompts : ScriptedPrompts
        {
            std::function<void()> duringQuestion;
            bool confirmOkCancel(const QString &text) override
            {
                duringQuestion();
                return ScriptedPrompts::confirmOkCancel(text);
            }
        };
        RecipientLists lists;
        lists.openAll();
        fill(lists.MainTable, abc);
        FakeRecipientsPage page;
        ImportingPrompts prompts;
        // The appended d@x becomes All's current record, so taking whatever is current after the
        // answer would delete d@x instead of a@x.
        prompts.duringQuestion = [&] { lists.MainTable.AppendAddress(QStringLiteral("d@x")); };
        prompts.answerOk(true);
        RecipientCommands commands(lists, page, prompts);
        lists.MainTable.FindAddress(QStringLiteral("a@x"));
        commands.deleteRecordFromGrid(lists.MainTable);
        QCOMPARE(rows(lists.MainTable), (QStringList{"b@x", "c@x", "d@x"}));
    }

    // With the lists never opened, add, delete and move to All each raise, and the failed add
    // leaves edit1 as typed.
    void closedListRaises()
    {
        RecipientLists lists; // never opened
        FakeRecipientsPage page;
        ScriptedPrompts prompts;
        RecipientCommands commands(lists, page, prompts);
        const QString closed = QStringLiteral("Cannot perform this operation on a closed dataset");
        page.edit1 = QStringLiteral("a@x");
        QCOMPARE(errorOf([&] { commands.addAddress(); }), closed);
        QCOMPARE(errorOf([&] { commands.deleteAddress(); }), closed);
        page.tab = 1;
        QCOMPARE(errorOf([&] { commands.moveToAll(); }), closed);
        QCOMPARE(page.edit1, QStringLiteral("a@x"));
    }
};

// QTEST_GUILESS_MAIN runs the test slots under a QCoreApplication, so no GUI is needed.
QTEST_GUILESS_MAIN(TestRecipientCommands)
#include "tst_RecipientCommands.moc"
