#pragma once

#include <QString>

#include <functional>

namespace pelicast {

// Where the SMTP login with OAuth2 gets its access token: the signed-in account of the
// settings, or a test's fake.
class AccessTokenSource
{
public:
    // A token, or an empty one and the reason there is none ("sign in again ...").
    using Callback = std::function<void(const QString &token, const QString &error)>;

    virtual ~AccessTokenSource() = default;

    // Hands over the token held while it has time left, else fetches a new one first.
    // renew: the server refused the token held, so a new one is fetched whatever its
    // expiry says. The callback runs from the event loop, never inside this call.
    virtual void fetchToken(bool renew, Callback done) = 0;
};

} // namespace pelicast
