#pragma once

#include <QByteArray>

namespace pelicast::test {

// A recipient database file of the All list holding "first entry" and
// "Jo Raz <second one>", both added by the list commands (status 2), byte for byte.
// clang-format off
inline const QByteArray workedExample = QByteArray::fromHex(
    "54504630" "03fb00"
    "01" "0607416464726573730606537472696e670264" "060741646472657373" "0600" "0264" "08" "08"
    "060444617461" "0600" "00"
    "01" "060e4d61696e5461626c65496e646578" "060741646472657373" "060e4d61696e5461626c65496e646578"
    "08" "08" "08" "09" "00"
    "01"
    "01" "0202" "08" "060b666972737420656e747279" "00"
    "01" "0202" "08" "06134a6f2052617a203c7365636f6e64206f6e653e" "00"
    "00");
// clang-format on

} // namespace pelicast::test
