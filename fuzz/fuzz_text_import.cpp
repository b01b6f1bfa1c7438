// Feeds arbitrary bytes to the address text import, as a file chosen in the window. Whatever
// the import accepts must save as a database file and load back equal: the same addresses,
// in the same order, and the same bytes when saved again.

#include "common/Error.h"
#include "common/Prompts.h"
#include "recipients/AbortFlag.h"
#include "recipients/AddressCollation.h"
#include "recipients/DatabaseReader.h"
#include "recipients/DatabaseWriter.h"
#include "recipients/RecipientLists.h"
#include "recipients/RecipientsPage.h"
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

void check(bool condition, const char *what)
{
    if (!condition) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

struct QuietPage : RecipientsPage
{
    int selectedListTab() const override { return 0; }
    QString newAddressText() const override { return {}; }
    void setNewAddressText(const QString &) override {}
    void setCountLabel(const QString &) override {}
    void setControlEnabled(RecipientControl, bool) override {}
    void setStatusText(const QString &) override {}
    void setAbortButtonVisible(bool) override {}
    void setProgressMaximum(int) override {}
    void setProgressPosition(int) override {}
};

// Keeps All as it is and chooses the fuzzed file.
struct ChooseFile : Prompts
{
    QString path;
    Answer warningYesNoCancel(const QString &) override { return Answer::No; }
    bool confirmOkCancel(const QString &) override { return false; }
    bool confirmYesNo(const QString &, Answer) override { return false; }
    std::optional<QString> inputBox(const QString &, const QString &, const QString &) override
    {
        return std::nullopt;
    }
    void message(const QString &) override {}
    void error(const QString &) override {}
    std::optional<QString> openFile(const FileDialogSpec &) override { return path; }
    std::optional<QString> saveFile(const FileDialogSpec &) override { return std::nullopt; }
};

QByteArray save(const RecipientList &list)
{
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    DatabaseWriter::write(list, buffer);
    return out;
}

QString inputPath()
{
    static const QString path =
        QDir::temp().filePath(QStringLiteral("fuzz_text_import.%1.txt").arg(::getpid()));
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz_text_import";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    static const AddressCollation collation("C");

    {
        QFile file(inputPath());
        check(file.open(QIODevice::WriteOnly | QIODevice::Truncate), "input written");
        file.write(reinterpret_cast<const char *>(data), qint64(size));
    }
    RecipientLists lists;
    lists.openAll();
    QuietPage page;
    ChooseFile prompts;
    prompts.path = inputPath();
    AbortFlag abort;
    TextImport import(lists, page, prompts, abort);
    bool finished = false;
    QObject::connect(&import, &TextImport::finished, [&] { finished = true; });
    import.start();
    while (!finished)
        QCoreApplication::processEvents();

    const RecipientList &all = lists.MainTable;
    QSet<QByteArray> seen;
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
    QBuffer buffer(const_cast<QByteArray *>(&saved));
    buffer.open(QIODevice::ReadOnly);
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
    check(save(again) == saved, "same bytes");
    return 0;
}
