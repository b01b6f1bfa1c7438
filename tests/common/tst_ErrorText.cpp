// Every catch site turns an exception into the same text for the user.
#include "common/Error.h"

#include <QtTest>

#include <new>
#include <stdexcept>

using namespace pelicast;

namespace {

// Throws the exception chosen by kind and returns it as an exception_ptr, so one exception can be
// passed to both forms of errorText.
std::exception_ptr thrown(int kind)
{
    try {
        switch (kind) {
        case 0: throw Error(QString::fromUtf8("Stream read error \xE2\x82\xAC"));
        case 1: throw std::bad_alloc();
        case 2: throw std::bad_array_new_length(); // a kind of bad_alloc
        case 3: throw std::runtime_error("bad thing");
        case 4: throw std::runtime_error("caf\xC3\xA9 closed"); // what() is UTF-8, whatever the locale
        // Any kind above 4 throws an int, which is not a std::exception and so has no what() text.
        default: throw 42;
        }
    } catch (...) {
        // current_exception captures the exception in flight only inside this catch block.
        return std::current_exception();
    }
}

} // namespace

class TestErrorText : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void textOfEachKind_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("text");
        QTest::newRow("program error, UTF-8") << 0 << QString::fromUtf8("Stream read error \xE2\x82\xAC");
        QTest::newRow("out of memory") << 1 << "Out of memory";
        // bad_array_new_length derives from bad_alloc, so it gets the same fixed text as row 1.
        QTest::newRow("array too long") << 2 << "Out of memory";
        QTest::newRow("library exception") << 3 << "bad thing";
        QTest::newRow("library exception, UTF-8") << 4 << QString::fromUtf8("caf\xC3\xA9 closed");
        // Kind 5 reaches the default branch of thrown.
        QTest::newRow("not an exception") << 5 << "Unknown error";
    }
    void textOfEachKind()
    {
        QFETCH(int, kind);
        QFETCH(QString, text);
        const std::exception_ptr e = thrown(kind);
        QCOMPARE(errorText(e), text);
        // Only kind 5's int cannot be caught as std::exception, so the object form is checked for
        // kinds 0 to 4 alone.
        if (kind < 5) {
            try {
                std::rethrow_exception(e);
            } catch (const std::exception &caught) {
                QCOMPARE(errorText(caught), text); // both forms agree
            }
        }
    }
};

// Runs the slots without a GUI application, since no widget is used.
QTEST_GUILESS_MAIN(TestErrorText)
#include "tst_ErrorText.moc"
