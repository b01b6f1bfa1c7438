/*
 * Runs the pelicast-cli named by PELICAST_CLI with the given arguments and environment, waits up
 * to a minute, and returns its exit code and both output streams.
 */
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// Runs the built pelicast-cli to its end and keeps what it said.
struct CliResult
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

inline CliResult runCli(const QStringList &arguments,
                        const QProcessEnvironment &environment =
                            QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(PELICAST_CLI), arguments);
    CliResult result;
    // A timeout or a crash returns the defaults, so a test sees exit code -1 and empty output
    // rather than a partial run.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
        return result;
    result.exitCode = process.exitCode();
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}
