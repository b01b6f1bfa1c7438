#pragma once

#include <QObject>
#include <QString>

#include <functional>

namespace pelicast {

// A place for secrets outside the settings file (the desktop's keyring). Every call is
// asynchronous: its callback runs from the event loop, never inside the call.
class SecretStore : public QObject
{
    Q_OBJECT
public:
    // error is empty on success; a key that holds nothing reads as an empty value.
    using ReadCallback = std::function<void(const QString &value, const QString &error)>;
    using Callback = std::function<void(const QString &error)>;

    using QObject::QObject;

    // Whether the store can be used at all (a keyring answers); error says why not.
    virtual void probe(Callback done) = 0;
    virtual void read(const QString &key, ReadCallback done) = 0;
    // An empty value removes the key.
    virtual void write(const QString &key, const QString &value, Callback done) = 0;
    // Where the secrets go, for the user: "the desktop's keyring".
    virtual QString name() const = 0;
};

// The desktop's keyring through QtKeychain (Secret Service or KWallet); nullptr when the
// program was built without it.
SecretStore *newSystemKeyring(QObject *parent = nullptr);

} // namespace pelicast
