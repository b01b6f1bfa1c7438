/*
 * Keeps secrets in the desktop keyring through QtKeychain when built with it, each under the
 * service Pelicast and the caller's key. Every operation starts an asynchronous job that deletes
 * itself when finished and reports through the caller's callback. Without QtKeychain the factory
 * returns null.
 */
#include "shell/SecretStore.h"

#ifdef PELICAST_HAVE_KEYCHAIN
#include <qt6keychain/keychain.h>
#endif

namespace pelicast {

#ifdef PELICAST_HAVE_KEYCHAIN

namespace {

const QString service = QStringLiteral("Pelicast");

// Never the plain-text fallback of QtKeychain: without a keyring the settings file, whose
// place the user knows, holds the secrets.
template<typename JobType> JobType *newJob(QObject *parent, const QString &key)
{
    // The store is the job's parent and, below, the connection's context, so no callback runs once
    // the store is destroyed.
    auto *job = new JobType(service, parent);
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    job->setKey(key);
    return job;
}

class KeychainStore : public SecretStore
{
public:
    using SecretStore::SecretStore;

    void probe(Callback done) override
    {
        // Reads a key named probe: a missing entry counts as success, so only a keyring that
        // cannot answer reports an error.
        read(QStringLiteral("probe"), [done](const QString &, const QString &error) { done(error); });
    }

    void read(const QString &key, ReadCallback done) override
    {
        auto *job = newJob<QKeychain::ReadPasswordJob>(this, key);
        connect(job, &QKeychain::Job::finished, this, [done](QKeychain::Job *j) {
            const auto *read = static_cast<QKeychain::ReadPasswordJob *>(j);
            if (j->error() == QKeychain::NoError)
                return done(read->textData(), QString());
            // A missing entry is not an error: it reads as the empty text, like an unset secret.
            if (j->error() == QKeychain::EntryNotFound)
                return done(QString(), QString());
            done(QString(), j->errorString());
        });
        job->start();
    }

    void write(const QString &key, const QString &value, Callback done) override
    {
        QKeychain::Job *job = nullptr;
        // Writing the empty text deletes the entry instead, and deleting one that is already
        // absent counts as done.
        if (value.isEmpty()) {
            job = newJob<QKeychain::DeletePasswordJob>(this, key);
        } else {
            auto *w = newJob<QKeychain::WritePasswordJob>(this, key);
            w->setTextData(value);
            job = w;
        }
        const bool deleting = value.isEmpty();
        connect(job, &QKeychain::Job::finished, this, [done, deleting](QKeychain::Job *j) {
            const bool ok = j->error() == QKeychain::NoError
                            || (deleting && j->error() == QKeychain::EntryNotFound);
            done(ok ? QString() : j->errorString());
        });
        job->start();
    }

    QString name() const override { return QStringLiteral("the desktop's keyring"); }
};

} // namespace

SecretStore *newSystemKeyring(QObject *parent)
{
    return new KeychainStore(parent);
}

#else

SecretStore *newSystemKeyring(QObject *)
{
    return nullptr;
}

#endif

} // namespace pelicast
