#pragma once

#include "common/Error.h"

#include <QString>

#include <functional>

namespace pelicast::test {

// The text of the pelicast::Error that `f` throws; empty when it throws none.
inline QString errorOf(const std::function<void()> &f)
{
    try {
        f();
    } catch (const Error &e) {
        return e.text();
    }
    return {};
}

} // namespace pelicast::test
