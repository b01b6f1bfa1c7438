#pragma once

#include <QString>

#include <optional>

namespace pelicast {

class RecipientList;
struct ListLayout;

// Why the send to an address failed, as a list keeps it beside the address.
struct StoredReason
{
    QString text;           // the server's reply ("550 5.1.1 No such user") or our own reason
    bool permanent = false; // false: a temporary failure, worth another try later

    bool operator==(const StoredReason &) const = default;
    // "550 5.1.1 No such user (permanent)"
    QString toDisplayText() const;
};

// The reasons of the Error list. They live in two more fields of the list, "Reason" and
// "Permanent", which the list's database file carries like any other field, so that a file
// with reasons still reads as an ordinary list file. A list is given the two fields with its
// first reason, and a list in which no record holds one writes its own plain definitions
// again: a file of a list without reasons is what it always was. A file from elsewhere
// that already has a field "Reason" (or "Permanent") of another type keeps it as it is;
// ours is then "Reason_1" (or the next name free), never a second field of the same name.
//
// The stored text is on one line, with the control characters of a reply escaped as the
// activity log shows them ("\0", "\t", "\x1b"), and holds at most MaxReasonLength UTF-16
// units, cut where a character ends.
class ListReasons
{
public:
    static constexpr int MaxReasonLength = 255; // in UTF-16 units, the size of the field

    // Keeps the reason beside the address; false when the list does not hold the address.
    // The current record stays where it is.
    static bool setReason(RecipientList &list, const QString &address, const StoredReason &reason);
    // The reason kept for a row; none when the row has no reason.
    static std::optional<StoredReason> reasonAt(const RecipientList &list, int row);
    // Whether the list's definitions are its own ones plus nothing but the two reason fields.
    static bool isOwnWithReasons(const ListLayout &layout);
};

} // namespace pelicast
