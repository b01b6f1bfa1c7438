#pragma once

#include <QStringList>

namespace pelicast::cli {

// pelicast-cli login [--dir DIR]: the OAuth2 sign-in of the folder's settings from a
// terminal. Prints the address to open in a browser, waits on 127.0.0.1 for the browser to
// come back, and keeps the refresh token where the folder keeps its secrets.
class LoginCommand
{
public:
    static QString summary();
    static int run(const QStringList &arguments);
};

} // namespace pelicast::cli
