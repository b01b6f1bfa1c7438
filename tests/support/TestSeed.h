#pragma once

#include <QByteArray>
#include <QRandomGenerator>
#include <QtGlobal>

namespace pelicast::test {

// The seed of a test's random choices: PELICAST_TEST_SEED when it is set (CI sets one, and a
// developer repeats a failure with the seed it printed), otherwise a fresh one each run.
// Printed either way, for the failure to be repeatable.
inline quint32 testSeed()
{
    bool ok = false;
    const QByteArray fixed = qgetenv("PELICAST_TEST_SEED");
    quint32 seed = fixed.toUInt(&ok);
    if (!ok)
        seed = QRandomGenerator::global()->generate();
    if (ok)
        qInfo("random choices from seed %u, given by PELICAST_TEST_SEED", seed);
    else
        qInfo("random choices from a fresh seed: PELICAST_TEST_SEED=%u repeats them", seed);
    return seed;
}

} // namespace pelicast::test
