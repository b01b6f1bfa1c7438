/*
 * Runs read_message.py under the configured Python, feeding the raw message on stdin and parsing
 * the JSON report from stdout. reportHeader() then looks values up in that report's headers array.
 */
#include "support/PythonReader.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>

namespace pelicast::test {

QJsonObject readByPython(const QByteArray &message)
{
    QProcess python;
    python.start(QStringLiteral(PELICAST_PYTHON),
                 {QStringLiteral(PELICAST_TESTS_DIR "/support/read_message.py")});
    // Failing to start, to finish within 30 seconds or to exit with 0 all yield an empty object;
    // only the last two log stderr.
    if (!python.waitForStarted(10000))
        return {};
    python.write(message);
    python.closeWriteChannel();
    if (!python.waitForFinished(30000) || python.exitCode() != 0) {
        qWarning("read_message.py: %s", python.readAllStandardError().constData());
        return {};
    }
    return QJsonDocument::fromJson(python.readAllStandardOutput()).object();
}

QString reportHeader(const QJsonObject &report, const QString &name)
{
    for (const QJsonValue &pair : report.value(QStringLiteral("headers")).toArray()) {
        // Each entry is a [name, value] pair, and names compare case-insensitively, as header
        // names do.
        if (pair.toArray().at(0).toString().compare(name, Qt::CaseInsensitive) == 0)
            return pair.toArray().at(1).toString();
    }
    return {};
}

} // namespace pelicast::test
