#pragma once

#include "shell/SecretStore.h"

#include <QMap>
#include <QMetaObject>

namespace pelicast::test {

// A keyring in memory, answering from the event loop. `unreachable` makes every call fail
// as a missing keyring does; `refuseWrites` fails writes only.
class MemorySecretStore : public SecretStore
{
public:
    QMap<QString, QString> entries;
    QString unreachable;
    QString refuseWrites;
    int reads = 0;

    void probe(Callback done) override { answer([done, e = unreachable] { done(e); }); }
    void read(const QString &key, ReadCallback done) override
    {
        ++reads;
        answer([done, v = entries.value(key), e = unreachable] { done(e.isEmpty() ? v : QString(), e); });
    }
    void write(const QString &key, const QString &value, Callback done) override
    {
        const QString error = !unreachable.isEmpty() ? unreachable : refuseWrites;
        if (error.isEmpty()) {
            if (value.isEmpty())
                entries.remove(key);
            else
                entries.insert(key, value);
        }
        answer([done, error] { done(error); });
    }
    QString name() const override { return QStringLiteral("the test keyring"); }

private:
    template<typename F> void answer(F f) { QMetaObject::invokeMethod(this, f, Qt::QueuedConnection); }
};

} // namespace pelicast::test
