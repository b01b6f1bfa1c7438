#include "shell/CoreDumps.h"

#include <cstdlib>
#include <cstring>

#if defined(__unix__)
#include <sys/resource.h>
#endif
#if defined(__linux__)
#include <sys/prctl.h>
#endif

namespace pelicast {

void keepSecretsOutOfCoreFiles()
{
    const char *allow = std::getenv("PELICAST_ALLOW_CORE");
    if (allow && std::strcmp(allow, "1") == 0)
        return;
#if defined(__unix__)
    const rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
#endif
#if defined(__linux__)
    // Also covers a core_pattern that pipes to a collector, which ignores the limit.
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#endif
}

} // namespace pelicast
