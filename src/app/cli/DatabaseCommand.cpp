#include "DatabaseCommand.h"

#include "CommandLine.h"
#include "Console.h"
#include "DatabaseInfoText.h"

#include "common/Error.h"
#include "recipients/DatabaseFile.h"
#include "recipients/DatabaseFileInfo.h"
#include "recipients/RecipientLists.h"

#include <QCommandLineParser>

namespace pelicast::cli {

namespace {

const QString dumpUsage = QStringLiteral("pelicast-cli db dump FILE");
const QString infoUsage = QStringLiteral("pelicast-cli db info FILE");
const QString dbUsage = QStringLiteral("pelicast-cli db dump|info ...");

// Runs a file operation; an error becomes the failure exit with its text.
template<typename F> int guarded(F &&operation)
{
    try {
        operation();
    } catch (const Error &e) {
        return failure(e.text());
    }
    return ExitSuccess;
}

} // namespace

QString DatabaseCommand::summary()
{
    return QStringLiteral(
        "  db dump FILE              the addresses of a recipient database file, one a line\n"
        "  db info FILE              its format version, definitions and record counts\n");
}

int DatabaseCommand::run(const QStringList &arguments)
{
    const QString action = arguments.value(0);
    const QStringList rest = arguments.mid(1);
    if (action == u"dump")
        return dump(rest);
    if (action == u"info")
        return info(rest);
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
        "order, one per line, in UTF-8 with LF line ends."));
    parser.addPositionalArgument(QStringLiteral("FILE"), QStringLiteral("The database file."));
    if (auto done = parseArguments(parser, arguments, dumpUsage))
        return *done;
    if (auto done = expectPositionals(parser, 1, dumpUsage))
        return *done;

    return guarded([&] {
        RecipientList list(QStringLiteral("MainTableIndex"));
        list.OpenList();
        LoadDatabaseFile(list, parser.positionalArguments().at(0));
        QByteArray out;
        for (int row = 0; row < list.count(); ++row) {
            out.append(list.addressUtf8At(row));
            out.append('\n');
            if (out.size() >= 64 * 1024) {
                Console::instance().outBytes(out);
                out.clear();
            }
        }
        Console::instance().outBytes(out);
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
        InspectDatabaseFile(list, parser.positionalArguments().at(0), info);
        Console::instance().outBytes(DatabaseInfoText::format(info, list.count()).toUtf8());
    });
}

} // namespace pelicast::cli
