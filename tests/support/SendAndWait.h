#pragma once

#include "delivery/MessageTransport.h"

#include <QTest>

#include <memory>
#include <optional>

namespace pelicast::test {

// Hands one recipient to a transport and waits for its result, at most `ms`; none when it did
// not come in time (a result that comes later is dropped).
inline std::optional<SendResult> sendAndWait(MessageTransport &transport, const QString &address,
                                             int ms)
{
    auto got = std::make_shared<std::optional<SendResult>>();
    transport.SendToRecipient(Recipient(address), [got](const Delivery &d) { *got = d.result; });
    if (!QTest::qWaitFor([&] { return got->has_value(); }, ms))
        return std::nullopt;
    return *got;
}

} // namespace pelicast::test
