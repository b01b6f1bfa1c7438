// Out of memory while a list is read into the window: the error box says so, the list stays
// open with what was read before, and its grid, count and model agree with it.
//
// The test program replaces the global allocation functions, so that one allocation of a
// chosen size fails as it would on a full machine, wherever the real code asks for it.
#include "recipients/DatabaseFile.h"
#include "support/MainWindowFixture.h"

#include <QtTest>
#include <QtWidgets>

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>

namespace {

std::atomic<std::size_t> failingSize{0}; // 0: every allocation succeeds
// Only the thread that reads the list fails: Qt's own threads (the painting pool) allocate
// too, and one of them taking the failure would test nothing of ours.
std::atomic<std::thread::id> failingThread;

} // namespace

void *operator new(std::size_t size)
{
    std::size_t armed = failingSize.load();
    if (armed != 0 && size == armed && std::this_thread::get_id() == failingThread.load()
        && failingSize.compare_exchange_strong(armed, 0))
        throw std::bad_alloc();
    if (void *memory = std::malloc(size ? size : 1))
        return memory;
    throw std::bad_alloc();
}
void *operator new[](std::size_t size)
{
    return ::operator new(size);
}
void operator delete(void *memory) noexcept
{
    std::free(memory);
}
void operator delete[](void *memory) noexcept
{
    std::free(memory);
}
void operator delete(void *memory, std::size_t) noexcept
{
    std::free(memory);
}
void operator delete[](void *memory, std::size_t) noexcept
{
    std::free(memory);
}

using namespace pelicast;

class TestOutOfMemory : public QObject
{
    Q_OBJECT
    QTemporaryDir dir;
    static constexpr int Before = 3000; // addresses before the one that fails
    // An address no other allocation of the read is likely to match in size: 100 two-byte
    // characters make a record of a size of its own.
    const QString odd = QString(100, QChar(0xe9));
    std::size_t oddRecordSize = 0;

    QStringList addresses() const
    {
        QStringList out;
        for (int i = 0; i < Before; ++i)
            out << QStringLiteral("Reader %1 <r%1@example.org>").arg(i);
        out << odd;
        for (int i = 0; i < 50; ++i)
            out << QStringLiteral("late%1@example.org").arg(i);
        return out;
    }

    static void checkConsistent(test::MainWindowFixture &w, int expectedCount)
    {
        QVERIFY(w.data.MainTable.IsOpen());
        QCOMPARE(w.data.MainTable.count(), expectedCount);
        auto *grid = w.child<QTableView>("DBGrid1");
        QCOMPARE(grid->model()->rowCount(), expectedCount);
        QCOMPARE(w.child<QLabel>("Label1")->text(), QString::number(expectedCount));
        // Every row the grid shows reads back the list's own address.
        for (int row : {0, expectedCount / 2, expectedCount - 1}) {
            if (row < 0)
                continue;
            QCOMPARE(grid->model()->index(row, 0).data().toString(),
                     w.data.MainTable.addressAt(row));
        }
        // The list still works: a new address goes in and shows.
        w.data.MainTable.AppendAddress(QStringLiteral("new@example.org"));
        QCOMPARE(grid->model()->rowCount(), expectedCount + 1);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        oddRecordSize = 24 + std::size_t(odd.toUtf8().size());
    }

    // Which allocation fails: a record as it is read, or the room for placing the records
    // read once they are all in (the pointers of all of them, or their sort keys).
    void runsOutOfMemory_data()
    {
        QTest::addColumn<bool>("import");
        QTest::addColumn<qulonglong>("failingSize");
        QTest::addColumn<int>("expectedCount");
        const qulonglong all = qulonglong(addresses().size());
        QTest::newRow("load, a record") << false << qulonglong(oddRecordSize) << Before;
        QTest::newRow("load, indexing") << false << all * sizeof(void *) << 0;
        QTest::newRow("import, a record") << true << qulonglong(oddRecordSize) << Before;
        QTest::newRow("import, sorting") << true << all * 4 * 8 << 0;
        QTest::newRow("import, merging") << true << all * sizeof(void *) << 0;
    }
    void runsOutOfMemory()
    {
        QFETCH(bool, import);
        QFETCH(qulonglong, failingSize);
        QFETCH(int, expectedCount);
        const QString path = dir.filePath(import ? "list.txt" : "list.sdb");
        if (import) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            for (const QString &a : addresses())
                f.write(a.toUtf8() + "\r\n");
        } else {
            RecipientList list(QStringLiteral("MainTableIndex"));
            list.OpenList();
            list.beginLoad(false);
            for (const QString &a : addresses())
                list.addLoadedRecord(a, RecipientList::Unchanged);
            list.finishLoad();
            SaveDatabaseFile(list, path);
        }
        test::MainWindowFixture w;
        w.build();
        w.form->show();
        QAbstractItemModel *model = w.child<QTableView>("DBGrid1")->model();
        QSignalSpy aboutToReset(model, &QAbstractItemModel::modelAboutToBeReset);
        QSignalSpy reset(model, &QAbstractItemModel::modelReset);
        w.prompts.answerFile(path); // All is empty: no question before the dialog
        ::failingThread = std::this_thread::get_id();
        ::failingSize = std::size_t(failingSize);
        w.click(import ? "Button17Open" : "Button3");
        QTRY_VERIFY(w.child("AbortButton")->isHidden());
        QCOMPARE(::failingSize.load(), std::size_t(0)); // the allocation was asked for, and failed
        QCOMPARE(w.prompts.asked.mid(1), QStringList{"error: Out of memory."});
        QCOMPARE(aboutToReset.count(), reset.count());
        checkConsistent(w, expectedCount);
    }
};

QTEST_MAIN(TestOutOfMemory)
#include "tst_OutOfMemory.moc"
