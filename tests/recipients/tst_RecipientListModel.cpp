/*
 * Checks that RecipientListModel mirrors a RecipientList to a Qt view. While the view link is on,
 * each append, deletion and move of the current record reaches the view as one row or current-row
 * signal, and emptying the list becomes a reset. While the link is off nothing is signalled;
 * switching it back on sends one reset and the current row. QAbstractItemModelTester checks the
 * model after every change, ModelSpies counts the signals, and a last test covers the reason
 * column of an error list.
 */
#include "recipients/AddressCollation.h"
#include "recipients/ListReasons.h"
#include "recipients/RecipientList.h"
#include "recipients/RecipientListModel.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QtTest>

using namespace pelicast;

namespace {

// Every signal of the model that tells a view about rows, and the current-row signal.
struct ModelSpies
{
    // The spies connect here, so only emissions after construction are counted; reasonColumn
    // builds them after its appends for that reason.
    explicit ModelSpies(RecipientListModel &model)
        : inserted(&model, &QAbstractItemModel::rowsInserted),
          removed(&model, &QAbstractItemModel::rowsRemoved),
          aboutToReset(&model, &QAbstractItemModel::modelAboutToBeReset),
          reset(&model, &QAbstractItemModel::modelReset),
          changed(&model, &QAbstractItemModel::dataChanged),
          current(&model, &RecipientListModel::currentRowChanged)
    {
    }
    QSignalSpy inserted, removed, aboutToReset, reset, changed, current;

    // Each emission's first argument as an int, in emission order.
    QList<int> currentRows() const
    {
        QList<int> out;
        for (const QList<QVariant> &args : current)
            out << args.at(0).toInt();
        return out;
    }
};

// Display text of column 0 from top to bottom, so one comparison checks both contents and order.
QStringList shown(const RecipientListModel &model)
{
    QStringList out;
    for (int row = 0; row < model.rowCount(); ++row)
        out << model.data(model.index(row, 0), Qt::DisplayRole).toString();
    return out;
}

} // namespace

class TestRecipientListModel : public QObject
{
    Q_OBJECT
    AddressCollation c{"C"};

private Q_SLOTS:
    void enabledLinkFollowsEveryRow()
    {
        RecipientList list(QStringLiteral("MainTableIndex"), &c);
        list.OpenList();
        RecipientListModel model(list);
        // In QtTest mode any inconsistency the tester finds fails the running test at once.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        ModelSpies spies(model);

        list.AppendAddress(QStringLiteral("b"));
        list.AppendAddress(QStringLiteral("a")); // sorted in before "b"
        list.AppendAddress(QStringLiteral("c"));
        QCOMPARE(spies.inserted.count(), 3);
        // rowsInserted carries (parent, first, last): "a" sorts ahead of "b" and lands at rows
        // 0..0, then "c" lands at row 2.
        QCOMPARE(spies.inserted.at(1).at(1).toInt(), 0);
        QCOMPARE(spies.inserted.at(1).at(2).toInt(), 0);
        QCOMPARE(spies.inserted.at(2).at(1).toInt(), 2);
        QCOMPARE(shown(model), (QStringList{"a", "b", "c"}));

        list.FindAddress(QStringLiteral("b"));
        list.DeleteCurrent();
        QCOMPARE(spies.removed.count(), 1);
        QCOMPARE(spies.removed.at(0).at(1).toInt(), 1);
        QCOMPARE(shown(model), (QStringList{"a", "c"}));
        // New records, the found record and the follower of the deleted one become current.
        QCOMPARE(spies.currentRows(), (QList<int>{0, 0, 2, 1, 1}));
        QCOMPARE(spies.reset.count(), 0);

        list.EmptyList();
        QCOMPARE(spies.reset.count(), 1);
        QCOMPARE(model.rowCount(), 0);
        // The header text does not depend on there being rows.
        QCOMPARE(model.headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(),
                 QStringLiteral("Address"));
    }

    void disabledLinkResetsOnceWhenEnabled()
    {
        RecipientList list(QStringLiteral("MainTableIndex"), &c);
        list.OpenList();
        list.AppendAddress(QStringLiteral("old"));
        // The model is built after "old" is added, so it starts with one row.
        RecipientListModel model(list);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        ModelSpies spies(model);

        model.setViewLinkEnabled(false);
        // Zero-padding to four digits (a0000 to a1999) makes sort order match append order.
        for (int i = 0; i < 2000; ++i)
            list.AppendAddress(QStringLiteral("a%1").arg(i, 4, 10, QLatin1Char('0')));
        list.GoFirst();
        for (int i = 0; i < 500; ++i)
            list.DeleteCurrent();
        list.EmptyList(); // a reset of the list while the link is off stays silent too
        for (int i = 0; i < 300; ++i)
            list.AppendAddress(QStringLiteral("b%1").arg(i, 3, 10, QLatin1Char('0')));
        // The 300 padded names sort numerically, so b100 sits at row 100, the single current row
        // reported on re-enabling.
        list.FindAddress(QStringLiteral("b100"));
        QCOMPARE(spies.inserted.count(), 0);
        QCOMPARE(spies.removed.count(), 0);
        QCOMPARE(spies.changed.count(), 0);
        QCOMPARE(spies.reset.count(), 0);
        QCOMPARE(spies.current.count(), 0);

        // One aboutToReset/reset pair stands in for the roughly 2800 changes made while the link
        // was off.
        model.setViewLinkEnabled(true);
        QCOMPARE(spies.aboutToReset.count(), 1);
        QCOMPARE(spies.reset.count(), 1);
        QCOMPARE(spies.inserted.count(), 0);
        QCOMPARE(spies.removed.count(), 0);
        QCOMPARE(spies.currentRows(), QList<int>{100});
        QCOMPARE(model.rowCount(), 300);
        QCOMPARE(model.data(model.index(299, 0), Qt::DisplayRole).toString(),
                 QStringLiteral("b299"));

        // Enabled again, it follows single rows once more.
        list.AppendAddress(QStringLiteral("c"));
        QCOMPARE(spies.inserted.count(), 1);
        QCOMPARE(spies.reset.count(), 1);
    }

    // The Error grid shows each reason beside its address, and repaints the row when a
    // reason arrives after the address.
    void reasonColumn()
    {
        // The reasons column must be switched on before the tester starts watching, so the column
        // count stays fixed under it.
        RecipientList list(QStringLiteral("ErrorTableIndex1"), &c);
        list.OpenList();
        RecipientListModel model(list);
        model.setShowsReasons(true);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        list.AppendAddress(QStringLiteral("a@x"));
        list.AppendAddress(QStringLiteral("b@x"));
        ModelSpies spies(model);

        // The pair is the reason text and whether the failure is permanent; false shows up below
        // as "(temporary)".
        QVERIFY(ListReasons::setReason(list, QStringLiteral("b@x"),
                                       {QStringLiteral("452 4.2.2 Mailbox full"), false}));
        QCOMPARE(spies.changed.size(), 1);
        // b@x is row 1 and reasons are column 1, so only that cell is reported as changed.
        QCOMPARE(spies.changed.at(0).at(0).toModelIndex(), model.index(1, 1));
        QCOMPARE(model.columnCount(), 2);
        QCOMPARE(model.data(model.index(1, 1), Qt::DisplayRole).toString(),
                 QStringLiteral("452 4.2.2 Mailbox full (temporary)"));
        // A row without a reason shows an empty text, not a missing value.
        QCOMPARE(model.data(model.index(0, 1), Qt::DisplayRole).toString(), QString());
        QCOMPARE(model.headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(),
                 QStringLiteral("Reason"));
        QCOMPARE(shown(model), (QStringList{"a@x", "b@x"}));
    }
};

// Runs without a GUI application; the .moc include is needed because the test class is declared in
// this .cpp.
QTEST_GUILESS_MAIN(TestRecipientListModel)
#include "tst_RecipientListModel.moc"
