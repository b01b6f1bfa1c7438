#include "CommandLine.h"

#include "Console.h"

#include "common/Error.h"

#include <QCommandLineParser>

namespace pelicast::cli {

namespace {

// The parser's own help begins with a usage line built from the program's path; a
// subcommand's help begins with its synopsis instead.
QString helpText(const QCommandLineParser &parser, const QString &usage)
{
    QString text = parser.helpText();
    const qsizetype firstLineEnd = text.indexOf(u'\n');
    text.replace(0, firstLineEnd, QStringLiteral("Usage: ") + usage);
    return text;
}

} // namespace

std::optional<int> parseArguments(QCommandLineParser &parser, const QStringList &arguments,
                                  const QString &usage)
{
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Shows this help."));
    parser.addOption(help);
    // The first entry stands for the program; QCommandLineParser skips it.
    if (!parser.parse(QStringList{QStringLiteral("pelicast-cli")} + arguments))
        return usageError(parser.errorText(), usage);
    if (parser.isSet(help)) {
        Console::instance().outBytes(helpText(parser, usage).toUtf8());
        return ExitSuccess;
    }
    return std::nullopt;
}

std::optional<int> expectPositionals(const QCommandLineParser &parser, int count,
                                     const QString &usage)
{
    const QStringList positionals = parser.positionalArguments();
    if (positionals.size() < count)
        return usageError(QStringLiteral("Missing argument."), usage);
    if (positionals.size() > count) {
        return usageError(QStringLiteral("Unexpected argument '%1'.").arg(positionals.at(count)),
                          usage);
    }
    return std::nullopt;
}

int usageError(const QString &reason, const QString &usage)
{
    Console &console = Console::instance();
    console.err(reason);
    console.err(QStringLiteral("Usage: ") + usage);
    console.err(QStringLiteral("Run it with --help for more."));
    return ExitUsage;
}

int failure(const QString &errorText)
{
    Console::instance().err(standardErrorText(errorText));
    return ExitFailure;
}

} // namespace pelicast::cli
