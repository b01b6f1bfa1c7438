// Feeds arbitrary bytes to the database file reader. Besides crashes, hangs and leaks it
// checks what a load must leave behind whether it failed or not: an open, usable list of
// unique, valid UTF-8 addresses of at most 100 characters, which saves and loads back to
// the same records.

#include "FuzzCheck.h"
#include "common/Error.h"
#include "recipients/AddressCollation.h"
#include "recipients/DatabaseReader.h"
#include "recipients/DatabaseWriter.h"
#include "recipients/RecipientList.h"

#include <QBuffer>
#include <QSet>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace pelicast;

namespace {

const AddressCollation &collation()
{
    // One "C" collation for the whole process; the lists keep a pointer to it, so it has to
    // outlive them.
    static const AddressCollation c("C");
    return c;
}

bool load(RecipientList &list, const QByteArray &bytes)
{
    QByteArray copy = bytes;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    try {
        // Reads from a copy in memory; an Error means false, and any other exception still escapes
        // to the fuzzer.
        DatabaseReader(buffer, list).read();
        return true;
    } catch (const Error &) {
        return false;
    }
}

QByteArray save(const RecipientList &list)
{
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    DatabaseWriter::write(list, buffer);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    RecipientList list(QStringLiteral("MainTableIndex"), &collation());
    list.OpenList();
    // The list already holds an address, so the checks below also cover what a load leaves of
    // earlier contents.
    list.AppendAddress(QStringLiteral("before@x"));
    // The result is ignored: the same rules must hold whether the load failed or not.
    load(list, QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));

    check(list.IsOpen(), "list open");
    QSet<QByteArray> seen;
    for (int row = 0; row < list.count(); ++row) {
        const QByteArray address = list.addressUtf8At(row).toByteArray();
        check(address.isValidUtf8(), "valid UTF-8");
        check(QString::fromUtf8(address).toUcs4().size() <= RecipientList::MaxAddressLength,
              "at most 100 characters");
        check(!address.contains('\0'), "no zero byte");
        check(!seen.contains(address), "unique");
        seen.insert(address);
        // The status is the second value that loads and saves with each address, and it must not
        // exceed Added.
        check(list.changeStatusAt(row) <= RecipientList::Added, "status 0 to 2");
    }

    // A round trip: the saved bytes must load without an error into a fresh list, row for row, and
    // save back to identical bytes.
    const QByteArray saved = save(list);
    RecipientList again(QStringLiteral("MainTableIndex"), &collation());
    again.OpenList();
    check(load(again, saved), "a saved list loads");
    check(again.count() == list.count(), "same count");
    for (int row = 0; row < list.count(); ++row) {
        check(again.addressUtf8At(row) == list.addressUtf8At(row), "same address");
        check(again.changeStatusAt(row) == list.changeStatusAt(row), "same status");
    }
    check(save(again) == saved, "same bytes");

    const QString fresh = QStringLiteral("fuzz-new@x");
    // Appended only when the input did not already contain it, since otherwise the count would not
    // grow.
    if (!seen.contains(fresh.toUtf8())) {
        const int count = list.count();
        list.AppendAddress(fresh);
        check(list.count() == count + 1 && list.FindAddress(fresh), "usable after the load");
    }
    return 0;
}
