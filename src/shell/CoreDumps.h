#pragma once

namespace pelicast {

// The program holds the SMTP password, the OAuth2 client secret and tokens in memory; a core
// file written when it crashes would keep them in clear on the disk. Call this first thing
// in main(): it switches core files off (the limit to zero, and the process marked not
// dumpable, which also keeps other programs of the same user from reading its memory).
// PELICAST_ALLOW_CORE=1 in the environment leaves both as they are, for debugging a crash.
void keepSecretsOutOfCoreFiles();

} // namespace pelicast
