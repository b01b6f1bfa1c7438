/*
 * Implements "preview". It parses --dir and --recipient, loads the folder, prepares a
 * MessageFactory from the folder's draft and settings through SmtpTransport, and writes the built
 * message's bytes to standard output. The address defaults to the first of All (MainTable). The
 * record looked up in All for that address supplies the personalised fields. The inline pictures
 * are listed on standard error. No folder lock is taken and nothing is saved.
 */
#include "PreviewCommand.h"

#include "CommandLine.h"
#include "Console.h"
#include "SendFolder.h"

#include "common/Error.h"
#include "delivery/ActivityLog.h"
#include "delivery/SmtpTransport.h"
#include "delivery/MessageFactory.h"
#include "message/InlinePictures.h"
#include "shell/ProgramFolder.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>

namespace pelicast::cli {

namespace {

const QString usage = QStringLiteral("pelicast-cli preview [--dir DIR] [--recipient ADDRESS]");

} // namespace

QString PreviewCommand::summary()
{
    return QStringLiteral("  preview [--dir DIR] [--recipient ADDRESS]\n"
                          "                            prints the message as a recipient gets it\n");
}

int PreviewCommand::run(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Prints the source of the message as the first address of All (or ADDRESS) would "
        "receive it: headers and body, personalised, with its attachments and pictures. "
        "The pictures the message carries are listed on standard error, one line each: "
        "path, type and size. Sends nothing and changes nothing."));
    const QCommandLineOption dir(
        QStringLiteral("dir"),
        QStringLiteral("The folder of \"Pelicast.ini\", the lists and \"body.dat\" (default: "
                       "the folder the window uses)."),
        QStringLiteral("DIR"));
    const QCommandLineOption recipient(
        QStringLiteral("recipient"),
        QStringLiteral("The address to personalise for, instead of the first of All."),
        QStringLiteral("ADDRESS"));
    parser.addOptions({dir, recipient});
    // A result that is set means parsing has already decided the outcome, such as help shown or a
    // usage error, and that result is returned as the exit code.
    if (auto done = parseArguments(parser, arguments, usage))
        return *done;
    // Zero positional arguments are accepted.
    if (auto done = expectPositionals(parser, 0, usage))
        return *done;

    SendFolder folder(parser.isSet(dir) ? parser.value(dir) : ProgramFolder::path());
    if (!QFileInfo(folder.dir).isDir())
        return failure(QStringLiteral("Folder not found: \"%1\"")
                           .arg(QDir::toNativeSeparators(folder.dir)));
    try {
        folder.load();
        QString address = parser.value(recipient);
        // An explicit --recipient is used as it is, even when All is empty; only the default
        // address needs a non-empty All.
        if (!parser.isSet(recipient)) {
            if (folder.lists.MainTable.count() == 0)
                return failure(QStringLiteral("The All list is empty: name a recipient with --recipient"));
            address = folder.lists.MainTable.addressAt(0);
        }
        MessageFactory factory;
        // The factory must be prepared from the draft and the settings before saved() or
        // pictures() is asked for.
        SmtpTransport::prepareAsForARun(factory, folder.draft, folder.settings);
        // The record of the address in All, when it is there, with its fields.
        const Recipient copyFor = folder.lists.MainTable.recipient(address);
        // When outBytes reports a failed write, the command fails at once and no pictures are
        // listed.
        if (!Console::instance().outBytes(factory.saved(copyFor).toByteArray()))
            return failure(QStringLiteral("Cannot write to standard output"));
        // Beside the message, not in it: standard output stays the message alone.
        for (const InlinePicture &picture : factory.pictures())
            Console::instance().err(QStringLiteral("Picture: ") + InlinePictures::describe(picture));
    } catch (const std::exception &e) {
        // Any std::exception from loading, preparing or building the message ends the command with
        // its text and the failure exit code.
        return failure(errorText(e));
    }
    return ExitSuccess;
}

} // namespace pelicast::cli
