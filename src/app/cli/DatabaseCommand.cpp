/*
 * Implements the db subcommands of the command-line tool. run picks an action by its first word
 * and passes the rest to that action's method. Each method builds its own QCommandLineParser and
 * lets parseArguments and expectPositionals end the command with help or a usage error; only then
 * does it do the work. File work runs inside guarded, which turns a thrown std::exception into the
 * failure exit with its text. The imports fill the All list in file order and save it under the
 * index name of the list chosen by --list; the exports load a file into All and write it through
 * TextExport; retry works on the lists of a SendFolder.
 */
#include "DatabaseCommand.h"

#include "CommandLine.h"
#include "Console.h"
#include "DatabaseInfoText.h"
#include "SendFolder.h"

#include "common/Error.h"
#include "common/QuietPrompts.h"
#include "common/TextLines.h"
#include "delivery/ActivityLog.h"
#include "recipients/CsvImport.h"
#include "recipients/DatabaseFile.h"
#include "recipients/AbortFlag.h"
#include "recipients/DatabaseFileInfo.h"
#include "recipients/IoError.h"
#include "recipients/QuietRecipientsPage.h"
#include "recipients/RecipientLists.h"
#include "recipients/TextExport.h"
#include "recipients/TemporaryFailures.h"
#include "recipients/TextImport.h"
#include "shell/ListFiles.h"
#include "shell/ProgramFolder.h"

#include <QCommandLineParser>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>

#include <cerrno>
#include <optional>

namespace pelicast::cli {

namespace {

// Each synopsis begins its action's help and is repeated after a usage error.
const QString dumpUsage = QStringLiteral("pelicast-cli db dump FILE");
const QString infoUsage = QStringLiteral("pelicast-cli db info FILE");
const QString fromTextUsage =
    QStringLiteral("pelicast-cli db from-text IN.txt OUT.sdb [--list all|success|error]");
const QString fromCsvUsage = QStringLiteral(
    "pelicast-cli db from-csv IN.csv OUT.sdb [--list all|success|error] [--address-column NAME] "
    "[--delimiter C]");
const QString toTextUsage = QStringLiteral("pelicast-cli db to-text IN.sdb OUT.txt");
const QString toCsvUsage = QStringLiteral("pelicast-cli db to-csv IN.sdb OUT.csv");
const QString retryUsage = QStringLiteral("pelicast-cli db retry [--dir DIR]");
const QString dbUsage =
    QStringLiteral("pelicast-cli db dump|info|from-text|from-csv|to-text|to-csv|retry ...");

// --list of the commands that make a list file: whose file it is.
QCommandLineOption listFileOption()
{
    // The value defaults to "all" when the option is not given.
    return QCommandLineOption(
        QStringLiteral("list"),
        QStringLiteral("The list whose file it is: all (default), success or error."),
        QStringLiteral("all|success|error"), QStringLiteral("all"));
}

// Only the exact lower-case words match; any other word gives nullptr, which each caller turns
// into a usage error.
RecipientList *namedList(RecipientLists &lists, const QString &name)
{
    if (name == u"all")
        return &lists.MainTable;
    if (name == u"success")
        return &lists.SuccessTable;
    if (name == u"error")
        return &lists.ErrorTable;
    return nullptr;
}

QString namedListError(const QString &name)
{
    return QStringLiteral("--list takes all, success or error, not '%1'.").arg(name);
}

// Runs a file operation; an error becomes the failure exit with its text.
template<typename F> int guarded(F &&operation)
{
    // Only exceptions derived from std::exception are caught here; anything else passes on to the
    // caller.
    try {
        operation();
    } catch (const std::exception &e) {
        return failure(errorText(e));
    }
    return ExitSuccess;
}

// A list file written out as "Export To TXT" writes it, with the reasons or the fields.
int exportListFile(const QString &in, const QString &out, bool withReasons, bool withFields)
{
    // Whatever list the input file belongs to, it is loaded into All, and the prompts answer the
    // export's file question with the output path.
    return guarded([&] {
        RecipientLists lists;
        lists.openAll();
        LoadDatabaseFile(lists.MainTable, in);
        QuietPrompts prompts(out);
        QuietRecipientsPage page;
        AbortFlag abort;
        TextExport exporter(lists, page, prompts, abort);
        exporter.setWithReasons(withReasons);
        exporter.setWithFields(withFields);
        exporter.writeList(lists.MainTable, out);
    });
}

} // namespace

// Each entry starts at column 30, so it lines up with the tool's help and with "db --help", which
// both print this text.
QString DatabaseCommand::summary()
{
    return QStringLiteral(
        "  db dump FILE              the addresses of a recipient database file, one a line\n"
        "  db info FILE              its format version, definitions and record counts\n"
        "  db from-text IN.txt OUT.sdb [--list all|success|error]\n"
        "                            an address text file saved as a database file\n"
        "  db from-csv IN.csv OUT.sdb [--list all|success|error] [--address-column NAME]\n"
        "              [--delimiter C]\n"
        "                            a spreadsheet saved as CSV: its address column the\n"
        "                            addresses, every other column a field of the list\n"
        "  db to-text IN.sdb OUT.txt [--reasons]\n"
        "                            a database file's addresses as a text file, or with\n"
        "                            the reasons of the Error list as CSV (--reasons)\n"
        "  db to-csv IN.sdb OUT.csv  a database file as CSV: the address and every field\n"
        "  db retry [--dir DIR]      the addresses of Error that failed for a passing\n"
        "                            reason back to All, for the next send\n");
}

// Each action gets the arguments after its own name; an empty first argument is reported as a
// missing action rather than an unknown one.
int DatabaseCommand::run(const QStringList &arguments)
{
    const QString action = arguments.value(0);
    const QStringList rest = arguments.mid(1);
    if (action == u"dump")
        return dump(rest);
    if (action == u"info")
        return info(rest);
    if (action == u"from-text")
        return fromText(rest);
    if (action == u"from-csv")
        return fromCsv(rest);
    if (action == u"to-text")
        return toText(rest);
    if (action == u"to-csv")
        return toCsv(rest);
    if (action == u"retry")
        return retry(rest);
    if (action == u"-h" || action == u"--help") {
        Console::instance().outBytes(
            (QStringLiteral("Usage: ") + dbUsage + QStringLiteral("\n\n") + summary()).toUtf8());
        return ExitSuccess;
    }
    if (action.isEmpty())
        return usageError(QStringLiteral("Missing action."), dbUsage);
    return usageError(QStringLiteral("Unknown action '%1'.").arg(action), dbUsage);
}

int DatabaseCommand::dump(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Writes the addresses of a recipient database file to standard output in the list's "
        "order, one per line, in UTF-8 with LF line ends. Control characters are written as "
        "escapes (\\r, \\n, \\t, \\0, \\xNN, \\uNNNN) and a backslash as \\\\, so that "
        "each line stands for exactly one stored address."));
    parser.addPositionalArgument(QStringLiteral("FILE"), QStringLiteral("The database file."));
    if (auto done = parseArguments(parser, arguments, dumpUsage))
        return *done;
    if (auto done = expectPositionals(parser, 1, dumpUsage))
        return *done;

    return guarded([&] {
        RecipientList list(QStringLiteral("MainTableIndex"));
        list.OpenList();
        // The file is loaded whole before any output, so a file that cannot be read prints
        // nothing.
        LoadDatabaseFile(list, parser.positionalArguments().at(0));
        // A dump that did not reach its reader (a full disk, a closed pipe) is a failure.
        auto put = [](const QByteArray &bytes) {
            if (!Console::instance().outBytes(bytes))
                throw Error(ioErrorText(errno, FileAction::Create));
        };
        // Lines are gathered and written in chunks of about 64 KiB rather than one at a time, so a
        // failed write surfaces at the first chunk that cannot be written.
        QByteArray out;
        for (int row = 0; row < list.count(); ++row) {
            // A stored CR or LF must not split an address over two lines, and with the
            // backslash escaped too, no two addresses print alike.
            appendEscapedUtf8(out, list.addressUtf8At(row), Backslash::Escaped);
            out.append('\n');
            if (out.size() >= 64 * 1024) {
                put(out);
                out.clear();
            }
        }
        // Writes the rest; for an empty list this writes nothing and the dump still succeeds.
        put(out);
    });
}

int DatabaseCommand::info(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Describes a recipient database file: its format version, its field and index "
        "definitions, and its records counted by change status."));
    parser.addPositionalArgument(QStringLiteral("FILE"), QStringLiteral("The database file."));
    if (auto done = parseArguments(parser, arguments, infoUsage))
        return *done;
    if (auto done = expectPositionals(parser, 1, infoUsage))
        return *done;

    return guarded([&] {
        RecipientList list(QStringLiteral("MainTableIndex"));
        list.OpenList();
        DatabaseFileInfo info;
        // Fills both the description and the list; the record count passed on is the number of
        // records loaded.
        InspectDatabaseFile(list, parser.positionalArguments().at(0), info);
        Console::instance().outBytes(DatabaseInfoText::format(info, list.count()).toUtf8());
    });
}

int DatabaseCommand::fromText(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Reads an address text file as \"Import From TXT\" does (one address per line; a "
        "line already read is counted as a duplicate and skipped) and saves the addresses as "
        "a recipient database file for the list named. The counts go to standard error."));
    parser.addPositionalArgument(QStringLiteral("IN.txt"), QStringLiteral("The text file."));
    parser.addPositionalArgument(QStringLiteral("OUT.sdb"),
                                 QStringLiteral("The database file to write."));
    const QCommandLineOption listOption = listFileOption();
    parser.addOption(listOption);
    if (auto done = parseArguments(parser, arguments, fromTextUsage))
        return *done;
    if (auto done = expectPositionals(parser, 2, fromTextUsage))
        return *done;

    // None of these lists is opened: All alone is filled, and the named list only lends its index
    // name to the saved file.
    RecipientLists lists;
    RecipientList *const target = namedList(lists, parser.value(listOption));
    if (!target)
        return usageError(namedListError(parser.value(listOption)), fromTextUsage);
    const QString in = parser.positionalArguments().at(0);
    const QString out = parser.positionalArguments().at(1);
    // The import ends without a word when its file is not there: the window's file dialog
    // never offers such a name. A name on the command line may be wrong.
    if (!QFileInfo::exists(in))
        return failure(ioErrorText(ENOENT));

    RecipientList &all = lists.MainTable;
    // Opened before the import starts, because the import stores what it reads into All.
    all.OpenList();
    // The window's All list is in file order from its first start on (it is loaded from
    // its state file), so imported addresses keep the text file's order.
    all.beginLoad(false);
    all.finishLoad();

    // The prompts answer the import's file question with the input path, as the window's file
    // dialog would.
    QuietPrompts prompts(in);
    QuietRecipientsPage page;
    AbortFlag abort;
    TextImport import(lists, page, prompts, abort);
    // Set by the failed signal, which may come from start itself or during the read once the loop
    // runs.
    std::optional<QString> error;
    QObject::connect(&import, &TextImport::failed, &import,
                     [&](const QString &text) { error = text; });
    // The loop runs only when start reports that reading began, and it ends on the finished
    // signal.
    QEventLoop loop;
    QObject::connect(&import, &TextImport::finished, &loop, &QEventLoop::quit);
    const bool read = import.start();
    if (read) {
        loop.exec();
        // The counts are printed even when an error arrived during the read.
        Console::instance().err(TextImport::statusText(import.linesRead(), import.duplicates()));
    }
    // Like the window, which keeps the lines stored before an error, the file holds them.
    if (!read && error)
        return failure(*error);
    // Also saved after an error during the read, so the output holds the addresses read before it;
    // the exit is still the error's failure, whatever the save returned. When start returns false
    // with no failed signal, the empty All is saved and the exit is the save's result.
    const int saved = guarded([&] {
        // Renamed before saving, so the file is written as the list named by --list; without it
        // every output would be an All file.
        all.setIndexName(target->indexName());
        SaveDatabaseFile(all, out);
    });
    return error ? failure(*error) : saved;
}

int DatabaseCommand::fromCsv(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Reads a spreadsheet saved as CSV (RFC 4180; a header row; UTF-8, with or without its "
        "mark, or UTF-16 with its mark; the delimiter , ; tab or | found from the header) and "
        "saves it as a recipient database file for the list named: the address column (email, "
        "e-mail, mail or address, or the one named) gives the addresses, by the rules of "
        "\"Import From TXT\", and every other column a text field of the list. The counts go "
        "to standard error."));
    parser.addPositionalArgument(QStringLiteral("IN.csv"), QStringLiteral("The CSV file."));
    parser.addPositionalArgument(QStringLiteral("OUT.sdb"),
                                 QStringLiteral("The database file to write."));
    const QCommandLineOption listOption = listFileOption();
    const QCommandLineOption columnOption(QStringLiteral("address-column"),
                                          QStringLiteral("The column of the addresses."),
                                          QStringLiteral("NAME"));
    const QCommandLineOption delimiterOption(
        QStringLiteral("delimiter"), QStringLiteral("The delimiter: one character, or \"tab\"."),
        QStringLiteral("C"));
    parser.addOptions({listOption, columnOption, delimiterOption});
    if (auto done = parseArguments(parser, arguments, fromCsvUsage))
        return *done;
    if (auto done = expectPositionals(parser, 2, fromCsvUsage))
        return *done;

    RecipientLists lists;
    RecipientList *const target = namedList(lists, parser.value(listOption));
    if (!target)
        return usageError(namedListError(parser.value(listOption)), fromCsvUsage);
    CsvImportOptions options;
    // Empty when the option is not given.
    options.addressColumn = parser.value(columnOption);
    // "tab" or a literal tab gives a tab; otherwise the value must be one character from '!' to
    // '~' other than the double quote. For example ";" gives ';', while "ab", a space or a quote
    // are usage errors.
    if (parser.isSet(delimiterOption)) {
        const QString d = parser.value(delimiterOption);
        if (d == u"tab" || d == u"\t")
            options.delimiter = '\t';
        else if (d.size() == 1 && d.at(0).unicode() > 0x20 && d.at(0).unicode() < 0x7f
                 && d != u"\"")
            options.delimiter = char(d.at(0).unicode());
        else
            return usageError(
                QStringLiteral("--delimiter takes one printable ASCII character (not a quote) "
                               "or \"tab\", not '%1'.")
                    .arg(d),
                fromCsvUsage);
    }
    const QString in = parser.positionalArguments().at(0);
    const QString out = parser.positionalArguments().at(1);
    // The CSV rows also go into All, which lends its name to the file only after the index name is
    // changed below.
    RecipientList &list = lists.MainTable;
    list.OpenList();
    // In the file's order, as "db from-text" keeps the text file's.
    list.beginLoad(false);
    list.finishLoad();
    // The import and the save share one guard, so an import error writes no output file.
    return guarded([&] {
        const CsvImportCounts counts = importCsvFile(list, in, options);
        // Rows that were duplicates or had no address are not counted as imported; for example 100
        // rows with 5 duplicates and 2 without an address give 93 imported and 5 duplicates, then
        // 2 without an address.
        QString text = QStringLiteral("Imported: %1 /Dublicates: %2")
                           .arg(counts.rows - counts.duplicates - counts.withoutAddress)
                           .arg(counts.duplicates);
        // The last two counts are printed only when they are not zero.
        if (counts.withoutAddress > 0)
            text += QStringLiteral(" /Without an address: %1").arg(counts.withoutAddress);
        if (counts.latin1Lines > 0)
            text += QStringLiteral(" /Lines read as Latin-1: %1").arg(counts.latin1Lines);
        Console::instance().err(text);
        // As in fromText, the index name of the list named by --list decides whose file is
        // written.
        list.setIndexName(target->indexName());
        SaveDatabaseFile(list, out);
    });
}

int DatabaseCommand::toText(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Writes the addresses of a recipient database file to a text file as \"Export To "
        "TXT\" does: in the list's order, each followed by CR LF."));
    parser.addPositionalArgument(QStringLiteral("IN.sdb"), QStringLiteral("The database file."));
    parser.addPositionalArgument(QStringLiteral("OUT.txt"),
                                 QStringLiteral("The text file to write."));
    const QCommandLineOption reasonsOption(
        QStringLiteral("reasons"),
        QStringLiteral("CSV (RFC 4180) under the header \"address,reason,failure\": each "
                       "address, its failure's reason and \"permanent\" or \"temporary\". "
                       "\"db from-text\" and \"Import From TXT\" read its address column."));
    parser.addOption(reasonsOption);
    if (auto done = parseArguments(parser, arguments, toTextUsage))
        return *done;
    if (auto done = expectPositionals(parser, 2, toTextUsage))
        return *done;

    // --reasons turns on the failure reasons; the fields stay off, which is what sets this apart
    // from to-csv.
    return exportListFile(parser.positionalArguments().at(0), parser.positionalArguments().at(1),
                          parser.isSet(reasonsOption), false);
}

int DatabaseCommand::toCsv(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Writes a recipient database file as CSV (RFC 4180, CR LF line ends) under a header "
        "row: \"address\" and the names of the list's other fields (the Error list's reasons "
        "among them), each record's address and values, in the list's order. \"db from-csv\" "
        "reads it back."));
    parser.addPositionalArgument(QStringLiteral("IN.sdb"), QStringLiteral("The database file."));
    parser.addPositionalArgument(QStringLiteral("OUT.csv"),
                                 QStringLiteral("The CSV file to write."));
    if (auto done = parseArguments(parser, arguments, toCsvUsage))
        return *done;
    if (auto done = expectPositionals(parser, 2, toCsvUsage))
        return *done;
    // Fields on and reasons off; with fields on, the reasons of an Error file come out as one of
    // its columns.
    return exportListFile(parser.positionalArguments().at(0), parser.positionalArguments().at(1),
                          false, true);
}

// Nothing is written unless at least one address moves, and All is always saved before Error.
int DatabaseCommand::retry(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Moves the addresses of the Error list whose send failed for a passing reason (a 4xx "
        "reply, a connection lost before the message went out) back to All, so that the "
        "next send tries them again; those that failed for good stay in Error. The lists are "
        "those of the window's folder, written back All first, so that a kill leaves an "
        "address in two lists at worst, never in none. Prints how many moved."));
    const QCommandLineOption dir(
        QStringLiteral("dir"),
        QStringLiteral("The folder of the lists (default: the folder the window uses)."),
        QStringLiteral("DIR"));
    parser.addOption(dir);
    if (auto done = parseArguments(parser, arguments, retryUsage))
        return *done;
    if (auto done = expectPositionals(parser, 0, retryUsage))
        return *done;

    // take returns a non-empty reason when the folder cannot be taken; the command then ends
    // before any list is read.
    SendFolder folder(parser.isSet(dir) ? parser.value(dir) : ProgramFolder::path());
    if (const QString why = folder.take(); !why.isEmpty())
        return failure(why);
    // Declared outside the guard, so the count can be printed after the guard returns.
    int moved = 0;
    const int exitCode = guarded([&] {
        // The lists are loaded first, because recovering the killed run's journal works on them.
        folder.load();
        // A run that was killed is completed first: its journal says where its addresses are.
        ActivityLog log;
        // Lines from the recovery go to standard output as they are written.
        log.setSink([](const QString &line) { Console::instance().out(line); });
        // A non-empty result means the recovery set something aside; the command then fails
        // without moving anything.
        if (const QString setAside = folder.files.recover(log); !setAside.isEmpty())
            throw Error(setAside + QStringLiteral(" Nothing was moved."));
        moved = moveTemporaryFailuresToAll(folder.lists);
        // With nothing moved, neither file is written, and the exit is success with a count of 0.
        if (moved == 0)
            return;
        // All is written first: a moved address is stored in All on disk before Error on disk
        // loses it, so a kill between the two saves leaves it in both lists.
        const ListFiles::File order[] = {{folder.lists.MainTable, ListFiles::AllFile},
                                         {folder.lists.ErrorTable, ListFiles::ErrorFile}};
        for (const ListFiles::File &file : order) {
            const QString path = folder.filePath(file.name);
            try {
                // A save error is given the file's path, so the message says which of the two
                // files failed; if All fails, Error is not written.
                SaveDatabaseFile(file.list, path);
            } catch (const Error &e) {
                throw Error(QDir::toNativeSeparators(path) + QStringLiteral(": ") + e.text());
            }
        }
    });
    // Printed only on success, in the singular for one address: "1 address moved", "3 addresses
    // moved".
    if (exitCode == ExitSuccess)
        Console::instance().out(moved == 1 ? QStringLiteral("1 address moved from Error to All.")
                                           : QStringLiteral("%1 addresses moved from Error to All.")
                                                 .arg(moved));
    return exitCode;
}

} // namespace pelicast::cli
