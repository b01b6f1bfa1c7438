// Feeds arbitrary bytes to the address text import, as a file chosen in the window. Whatever
// the import accepts must save as a database file and load back equal: the same addresses,
// in the same order, and the same bytes when saved again.

#include "FuzzCheck.h"
#include "common/Error.h"
#include "common/QuietPrompts.h"
#include "recipients/AbortFlag.h"
#include "recipients/AddressCollation.h"
#include "recipients/DatabaseReader.h"
#include "recipients/DatabaseWriter.h"
#include "recipients/RecipientLists.h"
#include "recipients/QuietRecipientsPage.h"
#include "recipients/TextImport.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSet>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

using namespace pelicast;

namespace {

// Writes the list as a database file into memory, so that two saves can be compared byte for byte
// without touching the disk.
QByteArray save(const RecipientList &list)
{
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    DatabaseWriter::write(list, buffer);
    return out;
}

// Built once per process and named after its id, so that fuzzing processes sharing the temporary
// folder never write into each other's input file.
QString inputPath()
{
    static const QString path =
        QDir::temp().filePath(QStringLiteral("fuzz_text_import.%1.txt").arg(::getpid()));
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // Kept static: the single QCoreApplication is built on the first input and lives for the whole
    // process, and Qt needs argc and argv to stay valid for as long as it does.
    static int argc = 1;
    static char name[] = "fuzz_text_import";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    // Built once, then handed to each reloaded list below.
    static const AddressCollation collation("C");

    {
        // The inner scope closes the file, so its bytes are flushed before the import opens it by
        // name.
        QFile file(inputPath());
        check(file.open(QIODevice::WriteOnly | QIODevice::Truncate), "input written");
        file.write(reinterpret_cast<const char *>(data), qint64(size));
    }
    RecipientLists lists;
    lists.openAll();
    QuietRecipientsPage page;
    // The prompts get the input's path, so the import's file question is answered with the file
    // just written.
    QuietPrompts prompts(inputPath());
    AbortFlag abort;
    TextImport import(lists, page, prompts, abort);
    bool finished = false;
    QObject::connect(&import, &TextImport::finished, [&] { finished = true; });
    import.start();
    // The import works through queued events, so they are pumped here until its finished signal
    // sets the flag.
    while (!finished)
        QCoreApplication::processEvents();

    const RecipientList &all = lists.MainTable;
    QSet<QByteArray> seen;
    // Every stored address must be valid UTF-8, free of zero bytes and stored only once; the set
    // holds the addresses already checked.
    for (int row = 0; row < all.count(); ++row) {
        const QByteArray address = all.addressUtf8At(row).toByteArray();
        check(address.isValidUtf8(), "valid UTF-8");
        check(!address.contains('\0'), "no zero byte");
        check(!seen.contains(address), "unique");
        seen.insert(address);
    }

    const QByteArray saved = save(all);
    RecipientList again(QStringLiteral("MainTableIndex"), &collation);
    again.OpenList();
    // QBuffer takes a non-const pointer, but it is opened read-only, so the saved bytes are only
    // read.
    QBuffer buffer(const_cast<QByteArray *>(&saved));
    buffer.open(QIODevice::ReadOnly);
    // A load that throws prints the reader's text and then fails the check, so the input that
    // produced an unreadable file is reported.
    try {
        DatabaseReader(buffer, again).read();
    } catch (const Error &e) {
        std::fprintf(stderr, "load failed: %s\n", qPrintable(e.text()));
        check(false, "a saved list loads");
    }
    check(again.count() == all.count(), "same count");
    for (int row = 0; row < all.count(); ++row) {
        check(again.addressUtf8At(row) == all.addressUtf8At(row), "same address");
        check(again.changeStatusAt(row) == all.changeStatusAt(row), "same status");
    }
    // Saving the reloaded list must give back exactly the first save, so the reader neither adds
    // nor drops anything the writer stores.
    check(save(again) == saved, "same bytes");
    return 0;
}
