// pelicast-cli: what the window does, for scripts and servers. One subcommand per task;
// exit 0 on success, 1 on a failure (its text on standard error), 2 on wrong usage.

#include "CommandLine.h"
#include "Console.h"
#include "DatabaseCommand.h"
#include "LoginCommand.h"
#include "PreviewCommand.h"
#include "RawFileNames.h"
#include "SendCommand.h"

#include "common/Error.h"
#include "shell/CoreDumps.h"

#include <QCoreApplication>

#include <exception>

using namespace pelicast::cli;

namespace {

const QString usage = QStringLiteral("pelicast-cli COMMAND [ARGUMENTS]");

QString helpText()
{
    return QStringLiteral("Usage: ") + usage + QStringLiteral(
               "\n\nWhat the Pelicast window does, for scripts and servers.\n\n"
               "Commands:\n")
           + SendCommand::summary() + LoginCommand::summary() + PreviewCommand::summary()
           + DatabaseCommand::summary()
           + QStringLiteral("\nRun \"pelicast-cli COMMAND --help\" for a command's options.\n");
}

int dispatch(const QStringList &arguments)
{
    const QString command = arguments.value(0);
    if (command == u"send")
        return SendCommand::run(arguments.mid(1));
    if (command == u"login")
        return LoginCommand::run(arguments.mid(1));
    if (command == u"preview")
        return PreviewCommand::run(arguments.mid(1));
    if (command == u"db")
        return DatabaseCommand::run(arguments.mid(1));
    if (command == u"-h" || command == u"--help" || command == u"help") {
        Console::instance().outBytes(helpText().toUtf8());
        return ExitSuccess;
    }
    if (command == u"-v" || command == u"--version") {
        Console::instance().out(QStringLiteral("pelicast-cli ")
                                + QCoreApplication::applicationVersion());
        return ExitSuccess;
    }
    if (command.isEmpty())
        return usageError(QStringLiteral("Missing command."), usage);
    return usageError(QStringLiteral("Unknown command '%1'.").arg(command), usage);
}

} // namespace

int main(int argc, char *argv[])
{
    pelicast::keepSecretsOutOfCoreFiles();
    keepRawArguments(argc, argv);
    QCoreApplication app(argc, argv);
    // The same name as the window's, so that both find the same per-user folder.
    QCoreApplication::setApplicationName(QStringLiteral("Pelicast"));
    QCoreApplication::setApplicationVersion(QStringLiteral(PELICAST_VERSION_TEXT));
    // Whatever escapes a command (out of memory on a huge file, a fault of ours) ends the
    // tool with its text and a failure, never with an abort.
    try {
        return dispatch(QCoreApplication::arguments().mid(1));
    } catch (...) {
        return failure(pelicast::errorText(std::current_exception()));
    }
}
