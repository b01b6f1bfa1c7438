#pragma once

#include "delivery/AccessTokenSource.h"

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QStringList>

namespace pelicast::test {

// Hands out the given tokens in order, from the event loop, and records whether each was
// asked to be renewed. When the tokens run out it answers with `error` and no token.
class FakeTokenSource : public AccessTokenSource
{
public:
    explicit FakeTokenSource(QStringList tokens, QString error = QStringLiteral("no token"))
        : m_tokens(std::move(tokens)), m_error(std::move(error))
    {
    }

    void fetchToken(bool renew, Callback done) override
    {
        renewals << renew;
        const QString token = m_tokens.isEmpty() ? QString() : m_tokens.takeFirst();
        QMetaObject::invokeMethod(
            &m_context, [done, token, error = m_error] { done(token, token.isEmpty() ? error : QString()); },
            Qt::QueuedConnection);
    }

    QList<bool> renewals;

private:
    QObject m_context;
    QStringList m_tokens;
    QString m_error;
};

} // namespace pelicast::test
