#include "CommandLine.h"

#include "Console.h"

#include "common/Error.h"

#include <QCommandLineParser>

namespace pelicast::cli {

namespace {

// Words joined into lines of at most `width` characters.
QString wrapped(const QString &text, int width)
{
    QString out;
    qsizetype lineLength = 0;
    for (const QString &word : text.split(u' ', Qt::SkipEmptyParts)) {
        if (lineLength > 0 && lineLength + 1 + word.size() > width) {
            out += u'\n';
            lineLength = 0;
        } else if (lineLength > 0) {
            out += u' ';
            ++lineLength;
        }
        out += word;
        lineLength += word.size();
    }
    return out;
}

// The parser's own help begins with a usage line built from the program's path and the
// description as one long line; a subcommand's help begins with its synopsis instead, and
// its description is wrapped like the options below it.
QString helpText(const QCommandLineParser &parser, const QString &usage)
{
    QString rest = parser.helpText();
    rest.remove(0, rest.indexOf(u'\n') + 1);
    const QString description = parser.applicationDescription();
    if (!description.isEmpty() && rest.startsWith(description))
        rest.remove(0, description.size() + 1);
    QString text = QStringLiteral("Usage: ") + usage + u'\n';
    if (!description.isEmpty())
        text += u'\n' + wrapped(description, 79) + u'\n';
    return text + rest;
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
