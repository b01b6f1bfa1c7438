#pragma once

#include "delivery/ServerSettings.h"
#include "shell/OAuthAccount.h"

#include <memory>

namespace pelicast {

// The endpoints and scopes of the settings' OAuth2 entry: built in for the two large
// providers, as typed for "OAuth2 (other)". Throws Error when the settings choose no OAuth2
// entry, have no client ID, or "other" lacks an address (or has one that is neither https
// nor on this machine).
OAuthAccount::Endpoints oauthEndpoints(const ServerSettings &settings);

// A new account for the settings, holding their refresh token; throws as oauthEndpoints.
std::shared_ptr<OAuthAccount> makeOAuthAccount(const ServerSettings &settings);

// What tells one account from another: a sign-in is kept only while this stays the same.
QString oauthAccountKey(const ServerSettings &settings);

} // namespace pelicast
