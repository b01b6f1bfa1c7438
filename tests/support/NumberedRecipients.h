#pragma once

#include <QString>
#include <QStringList>

namespace pelicast::test {

// Recipient n of a run: a display name and an address. Two digits, so that the lists'
// address order is the order of the numbers.
inline QString recipient(int n)
{
    return QStringLiteral("Reader %1 <r%1@example.org>").arg(n, 2, 10, QLatin1Char('0'));
}
inline QString bare(int n)
{
    return QStringLiteral("r%1@example.org").arg(n, 2, 10, QLatin1Char('0'));
}
inline QStringList recipients(int from, int to)
{
    QStringList out;
    for (int n = from; n <= to; ++n)
        out << recipient(n);
    return out;
}

} // namespace pelicast::test
