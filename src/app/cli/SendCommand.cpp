/*
 * Implements the `send` command: it parses and range-checks the options, takes and loads the state
 * folder with its secrets, and resolves the attachments into readable full paths. It then lays the
 * priority, connection and rate overrides over the loaded draft and settings. Control then goes
 * either to one test message through `sendTest` or to a `SendSession`, which receives the token
 * source only when the run is not a dry run. Both paths wait on `secrets.waitUntilStored()` before
 * the exit code is returned. The temporary folder of attachment links lives in `run` until that
 * return, so the links stay openable while messages are made.
 */
#include "SendCommand.h"

#include "CommandLine.h"
#include "FolderSecrets.h"
#include "SendFolder.h"
#include "SendSession.h"

#include "Console.h"
#include "RawFileNames.h"

#include "common/Error.h"
#include "delivery/ActivityLog.h"
#include "delivery/SmtpTransport.h"
#include "delivery/ServerSettings.h"
#include "delivery/TestSend.h"
#include "draft/MessageDraft.h"
#include "shell/ListFiles.h"
#include "shell/OAuthAccount.h"
#include "shell/ProgramFolder.h"

#include <QCommandLineParser>
#include <QEventLoop>
#include <QTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <optional>

namespace pelicast::cli {

namespace {

const QString usage = QStringLiteral(
    "pelicast-cli send [--dir DIR] [--attach FILE]... [--priority 0-4] [--connections N]\n"
    "                  [--rate N] [--dry-run OUTDIR | --test ADDRESS]");

// Longest wait for the test connection's QUIT to go out.
constexpr int CloseWaitMs = 5000;

// A whole number from `low` to `high` given with an option, or nothing.
std::optional<int> numberIn(const QString &text, int low, int high)
{
    // Reads base 10 only; anything that does not parse, or falls outside the range, gives nothing.
    // With low 1 and high 20, "21" and "abc" both give nothing, while "7" gives 7.
    bool ok = false;
    const int n = text.toInt(&ok, 10);
    if (!ok || n < low || n > high)
        return std::nullopt;
    return n;
}

// A relative path is resolved against the current folder, so messages name the file the user meant
// wherever the command ran.
QString nativeAbsolute(const QString &path)
{
    return QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
}

Error cannotOpen(const QString &path, const QString &reason)
{
    return Error(QStringLiteral("Cannot open file \"%1\". %2").arg(nativeAbsolute(path), reason));
}

// A file whose name is not UTF-8 cannot be opened by any name Qt can make of it. It gets a
// symbolic link in `links` under its readable name, which Qt opens, and which is the name
// the message shows.
QString linkToRawName(const QByteArray &raw, QTemporaryDir &links, int number)
{
    // The raw bytes go straight to the system calls below; `readable` is only the name used in
    // messages and in the link.
    const QString readable = readablePath(raw);
    // Checks that the file can be read now, so the command fails before anything is sent; the
    // descriptor is closed at once and `errno` gives the reason.
    const int fd = ::open(raw.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw cannotOpen(readable, QString::fromLocal8Bit(std::strerror(errno)));
    ::close(fd);
    // A relative link target is resolved against the link's own folder, not the current one, so a
    // relative name is made absolute first.
    QByteArray target = raw;
    if (!target.startsWith('/')) {
        char cwd[PATH_MAX];
        if (!::getcwd(cwd, sizeof cwd))
            throw cannotOpen(readable, QString::fromLocal8Bit(std::strerror(errno)));
        target = QByteArray(cwd) + '/' + raw;
    }
    // One folder per attachment: two files may read alike.
    const QString folder = links.filePath(QString::number(number));
    // The link bears the readable file name, which is what Qt opens and what the message shows as
    // the attachment's name.
    const QString link = folder + u'/' + QFileInfo(readable).fileName();
    if (!QDir().mkpath(folder)
        || ::symlink(target.constData(), QFile::encodeName(link).constData()) != 0)
        throw cannotOpen(readable, QString::fromLocal8Bit(std::strerror(errno)));
    return link;
}

// The attachments as the draft holds them: full paths, each readable now. `raw` holds the
// same names as the shell passed them, when they could be matched up.
QStringList attachments(const QStringList &paths, const QByteArrayList &raw,
                        std::unique_ptr<QTemporaryDir> &links)
{
    // Raw names are matched to the parsed ones by position, which holds only when both lists have
    // the same count; otherwise every path goes through Qt.
    const bool useRaw = raw.size() == paths.size();
    QStringList full;
    for (qsizetype i = 0; i < paths.size(); ++i) {
        const QString &path = paths.at(i);
        // A raw name is used only when it is not UTF-8 and its local decoding equals the parsed
        // value, so both refer to the same argument.
        if (useRaw && !isValidUtf8(raw.at(i)) && QString::fromLocal8Bit(raw.at(i)) == path) {
            // The temporary folder is created on the first such file only; the caller owns it and
            // keeps it alive.
            if (!links)
                links = std::make_unique<QTemporaryDir>();
            // The index names the link's subfolder, so two attachments whose readable names match
            // get separate folders.
            full << linkToRawName(raw.at(i), *links, int(i));
            continue;
        }
        QFile file(path);
        // Opening now fails the command on an unreadable file before any send; the file is closed
        // when `file` leaves scope.
        if (!file.open(QIODevice::ReadOnly))
            throw cannotOpen(path, file.errorString());
        full << QFileInfo(path).absoluteFilePath();
    }
    return full;
}

// The message to one address through the configured server; the lists stay as they are.
int sendTest(SendFolder &folder, FolderSecrets &secrets, const QString &address)
{
    ActivityLog log;
    log.setSink([](const QString &line) { Console::instance().out(line); });
    SmtpTransport mailer(log);
    try {
        // A token source that cannot be had ends the test with the failure's exit code before
        // anything connects.
        mailer.setTokenSource(secrets.account(true));
    } catch (const std::exception &e) {
        return failure(errorText(e));
    }
    TestSend test(mailer, log);
    QEventLoop loop;
    bool sent = false;
    // The result is kept and the local loop ended when the test reports, so `loop.exec()` below
    // returns once the message is sent or failed.
    QObject::connect(&test, &TestSend::finished, &loop, [&](bool ok) {
        sent = ok;
        loop.quit();
    });
    try {
        // A start that throws ends the command before the loop is entered.
        test.start(folder.draft, folder.settings, address);
    } catch (const std::exception &e) {
        return failure(errorText(e));
    }
    loop.exec();
    // The command waits for the secrets to be stored before it goes on.
    secrets.waitUntilStored();
    // QUIT is sent from the event loop, so the loop runs once more until the connection closes or
    // `CloseWaitMs` passes, whichever comes first.
    if (mailer.isClosing()) {
        QTimer::singleShot(CloseWaitMs, &loop, &QEventLoop::quit);
        QObject::connect(&mailer, &MessageTransport::closed, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return sent ? ExitSuccess : ExitFailure;
}

} // namespace

QString SendCommand::summary()
{
    return QStringLiteral(
        "  send [--dir DIR] [--attach FILE]... [--priority 0-4] [--connections N] [--rate N]\n"
        "       [--dry-run OUTDIR | --test ADDRESS]\n"
        "                            sends the message to every address of All\n");
}

// Order matters: options are checked before the folder is taken, the folder is locked before it is
// read, and the overrides are applied after loading so they win over the saved settings.
int SendCommand::run(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Sends the message to every address of the All list, as the window's Send does, and "
        "moves each address to Success or Error. The settings, the lists and the body are "
        "those the window keeps in its folder; the lists are written back when the run "
        "ends, and every step is recorded on the way, so that a run that is killed is "
        "completed by the next start. The activity log goes to standard output. Ctrl+C "
        "stops after the send in hand, waiting for a silent server 10 seconds at most; a "
        "second Ctrl+C stops at once. Exit code 0 when every address of All was dealt with "
        "(moved to Success or Error); 3 when the run ended with addresses left in All (no "
        "connection, a refused login, a stop), why on standard error; 1 when it could not "
        "start or an error ended it."));
    const QCommandLineOption dir(
        QStringLiteral("dir"),
        QStringLiteral("The folder of \"Pelicast.ini\", the lists and \"body.dat\" (default: "
                       "the folder the window uses)."),
        QStringLiteral("DIR"));
    const QCommandLineOption attach(
        QStringLiteral("attach"),
        QStringLiteral("Attaches FILE to every message; may be given more than once."),
        QStringLiteral("FILE"));
    const QCommandLineOption priority(
        QStringLiteral("priority"),
        QStringLiteral("0 Highest, 1 High, 2 Normal (default), 3 Low, 4 Lowest."),
        QStringLiteral("0-4"));
    const QCommandLineOption dryRun(
        QStringLiteral("dry-run"),
        QStringLiteral("Sends nothing and changes no list: writes each personalised message, "
                       "as a mail program saves it, to OUTDIR/000001.eml, 000002.eml, ..."),
        QStringLiteral("OUTDIR"));
    const QCommandLineOption test(
        QStringLiteral("test"),
        QStringLiteral("Sends one test message, personalised for ADDRESS, to ADDRESS alone "
                       "through the configured server; no list is read or changed."),
        QStringLiteral("ADDRESS"));
    const QCommandLineOption connections(
        QStringLiteral("connections"),
        QStringLiteral("Sends over N connections at once, 1 to 20 (default: the setting "
                       "ServerConnections)."),
        QStringLiteral("N"));
    const QCommandLineOption rate(
        QStringLiteral("rate"),
        QStringLiteral("Sends at most N messages per minute, spread evenly; 0 for no limit "
                       "(default: the setting ServerMessagesPerMinute)."),
        QStringLiteral("N"));
    parser.addOptions({dir, attach, priority, connections, rate, dryRun, test});
    // A returned value means parsing ended the command (an error or a request answered) and is its
    // exit code.
    if (auto done = parseArguments(parser, arguments, usage))
        return *done;
    if (auto done = expectPositionals(parser, 0, usage))
        return *done;

    if (parser.isSet(dryRun) && parser.isSet(test))
        return usageError(QStringLiteral("--dry-run and --test exclude each other."), usage);

    // Priority is not part of the saved state, so without the option it is always 2.
    int priorityValue = 2;
    if (parser.isSet(priority)) {
        bool ok = false;
        priorityValue = parser.value(priority).toInt(&ok);
        // A number is accepted only when it names a priority; "5" or "x" gives the usage error.
        if (!ok || !messagePriorityOf(priorityValue)) {
            return usageError(QStringLiteral("Priority must be a whole number from 0 to 4."),
                              usage);
        }
    }

    // A whole-number option within its range; what it gives back is the usage error's exit.
    const auto rangeOption = [&](const QCommandLineOption &option, const QString &name, int low,
                                 int high, std::optional<int> &value) -> std::optional<int> {
        // An empty result means go on, with `value` set when the option was given; "--connections
        // 0" fails `numberIn` and returns the usage error's exit code instead.
        if (!parser.isSet(option))
            return std::nullopt;
        value = numberIn(parser.value(option), low, high);
        if (value)
            return std::nullopt;
        return usageError(
            QStringLiteral("%1 must be a whole number from %2 to %3.").arg(name).arg(low).arg(high),
            usage);
    };
    std::optional<int> connectionsValue;
    if (auto done = rangeOption(connections, QStringLiteral("Connections"), 1,
                                MaxServerConnections, connectionsValue))
        return *done;
    std::optional<int> rateValue;
    if (auto done = rangeOption(rate, QStringLiteral("Rate"), 0, MaxMessagesPerMinute, rateValue))
        return *done;

    SendFolder folder(parser.isSet(dir) ? parser.value(dir) : ProgramFolder::path());
    // Taking the folder locks it and restores cut-short saves, so it must come before `load`.
    if (const QString why = folder.take(); !why.isEmpty())
        return failure(why);
    // Declared before `secrets` and the session, so the links outlast every message the run makes.
    std::unique_ptr<QTemporaryDir> attachmentLinks; // until the last message is made
    FolderSecrets secrets(folder);
    try {
        // The folder is loaded before the secrets, and the attachments are resolved last; any
        // throw among them ends the command with exit 1 through `failure`.
        folder.load();
        secrets.load();
        folder.draft.Attachments = attachments(
            parser.values(attach), rawOptionValues(QByteArrayLiteral("--attach")), attachmentLinks);
    } catch (const std::exception &e) {
        return failure(errorText(e));
    }
    folder.draft.Priority = priorityValue;
    if (connectionsValue)
        folder.settings.ServerConnections = *connectionsValue;
    if (rateValue)
        folder.settings.ServerMessagesPerMinute = *rateValue;
    // The test goes out before any token is taken for a run, and it uses the overridden settings
    // and the draft but no list.
    if (parser.isSet(test))
        return sendTest(folder, secrets, parser.value(test));

    std::optional<QString> dryRunDir;
    if (parser.isSet(dryRun))
        dryRunDir = parser.value(dryRun);
    std::shared_ptr<AccessTokenSource> tokens;
    // A dry run writes files and logs in nowhere, so it asks for no account.
    if (!dryRunDir) {
        try {
            tokens = secrets.account(true);
        } catch (const std::exception &e) {
            return failure(errorText(e));
        }
    }
    SendSession session(folder, dryRunDir, tokens);
    const int exitCode = session.exec();
    // As with the test, the command waits for the secrets to be stored before it exits.
    secrets.waitUntilStored();
    return exitCode;
}

} // namespace pelicast::cli
