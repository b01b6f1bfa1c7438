#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

namespace pelicast::test {

// A message as Python's email parser (policy default) reads it: the report of
// tests/support/read_message.py (headers, leaf parts, defects; see aiosmtpd_peer.py).
// An empty object when Python could not be run.
QJsonObject readByPython(const QByteArray &message);

// The decoded value of the first header of that name in a report; empty when none.
QString reportHeader(const QJsonObject &report, const QString &name);

} // namespace pelicast::test
