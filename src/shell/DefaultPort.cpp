/*
 * Maps a connection security to its standard port and writes that port into the settings' port
 * field.
 */
#include "shell/DefaultPort.h"

#include "delivery/ServerSettings.h"

namespace pelicast {

QString defaultServerPort(std::optional<ConnectionSecurity> security)
{
    // An empty optional is read as None, so it reaches the "25" after the switch, as None itself
    // does.
    switch (security.value_or(ConnectionSecurity::None)) {
    case ConnectionSecurity::None:
        break;
    case ConnectionSecurity::StartTls:
        return QStringLiteral("587");
    case ConnectionSecurity::Tls:
        return QStringLiteral("465");
    }
    return QStringLiteral("25");
}

void setDefaultPort(ServerSettings &settings)
{
    settings.ServerPort = defaultServerPort(connectionSecurityOf(settings.ServerSecurity));
}

} // namespace pelicast
