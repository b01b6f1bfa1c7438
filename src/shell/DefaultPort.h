#pragma once

#include "delivery/ServerSettings.h"

#include <QString>

#include <optional>

namespace pelicast {

// The port a connection of the given security expects: "25" without one (and for a
// setting that names no security), "587" for STARTTLS, "465" for SSL/TLS.
QString defaultServerPort(std::optional<ConnectionSecurity> security);

// "Set Default" next to the port field: the port of the chosen security mode.
void setDefaultPort(ServerSettings &settings);

} // namespace pelicast
