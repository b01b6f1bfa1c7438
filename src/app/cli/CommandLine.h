#pragma once

#include <QString>
#include <QStringList>

#include <optional>

class QCommandLineParser;

namespace pelicast::cli {

// Exit codes of pelicast-cli.
// ExitLeftInAll: a send run ended before it had dealt with every address of All (no
// connection, a refused login, a stop): what is left goes with the next run.
enum ExitCode { ExitSuccess = 0, ExitFailure = 1, ExitUsage = 2, ExitLeftInAll = 3 };

// One subcommand's arguments, parsed with its own parser: `usage` is the synopsis shown
// first in its help and after a usage error, e.g. "pelicast-cli db dump FILE".
// Returns the exit code when the command ends here (help shown: 0; wrong usage, with the
// reason on standard error: 2), nothing when it should go on. The parser gets -h/--help.
std::optional<int> parseArguments(QCommandLineParser &parser, const QStringList &arguments,
                                  const QString &usage);

// The positional arguments must number exactly `count`; otherwise a usage error (2).
std::optional<int> expectPositionals(const QCommandLineParser &parser, int count,
                                     const QString &usage);

// Reports a usage error: the reason, then how to get help, on standard error. Returns 2.
int usageError(const QString &reason, const QString &usage);

// Reports a failure: the error's text as the program's error box shows it. Returns 1.
int failure(const QString &errorText);

} // namespace pelicast::cli
