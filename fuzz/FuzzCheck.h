#pragma once

#include <cstdio>
#include <cstdlib>

// What a fuzz target holds true of every input: a broken invariant ends the run, named, and
// libFuzzer keeps the input that broke it.
inline void check(bool condition, const char *what)
{
    if (!condition) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}
