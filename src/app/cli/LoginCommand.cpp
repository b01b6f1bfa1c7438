/*
 * Implements "login". It parses --dir, locks the folder, and loads its settings and secrets, then
 * runs the OAuth2 sign-in inside a local event loop. The account's signals drive that loop:
 * openBrowser prints the address, signInFailed ends it, and refreshTokenChanged marks a store in
 * progress. FolderSecrets::stored ends it with success once the sign-in is confirmed and nothing
 * is left to store. A termination signal also quits the loop and leaves the failure exit code.
 */
#include "LoginCommand.h"

#include "CommandLine.h"
#include "Console.h"
#include "FolderSecrets.h"
#include "SendFolder.h"

#include "common/Error.h"
#include "shell/FolderLock.h"
#include "shell/OAuthAccount.h"
#include "shell/ProgramFolder.h"
#include "shell/TerminationSignal.h"

#include <QCommandLineParser>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>

namespace pelicast::cli {

QString LoginCommand::summary()
{
    return QStringLiteral("  login [--dir DIR]         signs in to the OAuth2 account of the settings\n");
}

int LoginCommand::run(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Signs in to the OAuth2 account that the settings name (Authentication \"OAuth2 "
        "(...)\" and a client ID): prints the address to open in a browser, waits for the "
        "browser to come back to 127.0.0.1, and keeps the refresh token where the settings "
        "keep their secrets. Exit code 0 when signed in."));
    const QCommandLineOption dir(
        QStringLiteral("dir"),
        QStringLiteral("The folder of \"Pelicast.ini\" (default: the folder the window uses)."),
        QStringLiteral("DIR"));
    parser.addOption(dir);
    parser.addHelpOption();
    const QString usage = QStringLiteral("pelicast-cli login [--dir DIR]");
    // QCommandLineParser treats the first element as the program name, so "pelicast-cli login"
    // goes in front and every user argument is read as an option or a positional.
    if (!parser.parse(QStringList{QStringLiteral("pelicast-cli login")} + arguments))
        return usageError(parser.errorText(), usage);
    if (parser.isSet(QStringLiteral("help"))) {
        Console::instance().outBytes(parser.helpText().toUtf8());
        return ExitSuccess;
    }
    // The command takes options only; any positional is an error, and the first one is named in
    // it.
    if (!parser.positionalArguments().isEmpty())
        return usageError(QStringLiteral("Unexpected argument '%1'.")
                              .arg(parser.positionalArguments().first()),
                          usage);

    SendFolder folder(parser.isSet(dir) ? parser.value(dir) : ProgramFolder::path());
    if (!QFileInfo(folder.dir).isDir())
        return failure(QStringLiteral("Folder not found: \"%1\"")
                           .arg(QDir::toNativeSeparators(folder.dir)));
    // The window writes the settings file when it closes: not while it is open.
    FolderLock lock(folder.dir);
    // Only a lock held by another process stops the command; any other tryLock result lets it go
    // on.
    if (lock.tryLock() == FolderLock::Result::HeldByOther)
        return failure(FolderLock::heldByOtherText(folder.dir, lock.holder()));

    FolderSecrets secrets(folder);
    std::shared_ptr<OAuthAccount> account;
    try {
        folder.load();
        secrets.load();
        // needSignIn is false because signing in is this command's purpose, so a missing refresh
        // token is expected here.
        account = secrets.account(false);
    } catch (const std::exception &e) {
        return failure(errorText(e));
    }
    // A nullptr account means the settings' Authentication is not an OAuth2 one.
    if (!account)
        return failure(QStringLiteral("The Authentication in the settings is not OAuth2"));

    QEventLoop loop;
    // Starts as a failure: every way out of the loop other than the success branch below, the
    // termination signal included, returns ExitFailure.
    int exitCode = ExitFailure;
    QObject::connect(account.get(), &OAuthAccount::openBrowser, &loop, [](const QUrl &url) {
        Console::instance().out(QStringLiteral("Open this address in a browser and sign in:"));
        Console::instance().out(url.toString(QUrl::FullyEncoded));
        Console::instance().out(QStringLiteral("Waiting for the browser..."));
    });
    QObject::connect(account.get(), &OAuthAccount::signInFailed, &loop, [&](const QString &why) {
        Console::instance().err(QStringLiteral("Sign-in failed: ") + why);
        loop.quit();
    });
    // The refresh token arrives before signedIn(); it is written, then the command ends.
    bool signedIn = false;
    bool storing = false;
    // The same signal also reaches FolderSecrets::storeRefreshToken, which account() connected.
    // This flag only tells the signedIn handler that a stored() is on its way.
    QObject::connect(account.get(), &OAuthAccount::refreshTokenChanged, &loop,
                     [&] { storing = true; });
    QObject::connect(account.get(), &OAuthAccount::signedIn, &loop, [&] {
        signedIn = true;
        // With a token being written, ending is left to the stored handler, so the command does
        // not exit before the token is written.
        if (storing)
            return;
        // A sign-in without a refresh token ends the loop with exitCode still at failure.
        Console::instance().err(QStringLiteral("Signed in, but the provider gave no refresh "
                                               "token: every send would need a new sign-in"));
        loop.quit();
    });
    QObject::connect(&secrets, &FolderSecrets::stored, &loop, [&](const QString &note) {
        if (!note.isEmpty())
            Console::instance().out(note);
        // Success needs both the confirmed sign-in and no store still pending; a stored() that
        // comes before signedIn() only prints its note.
        if (signedIn && !secrets.isStoring()) {
            Console::instance().out(QStringLiteral("Signed in."));
            exitCode = ExitSuccess;
            loop.quit();
        }
    });
    // Parented to the loop, so it is destroyed with the loop when run() returns.
    auto *signal = new TerminationSignal(&loop);
    QObject::connect(signal, &TerminationSignal::requested, &loop, &QEventLoop::quit);
    account->signIn();
    loop.exec();
    return exitCode;
}

} // namespace pelicast::cli
