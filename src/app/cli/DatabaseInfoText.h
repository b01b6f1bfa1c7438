#pragma once

#include <QString>

namespace pelicast {
struct DatabaseFileInfo;
}

namespace pelicast::cli {

// The text of "db info": one item a line, every definition item by name, e.g.
//   Format version: 251
//   Fields: 1
//     1. Address: type String, size 100, display name "Address", edit mask "",
//        display width 100, required no, read-only no, kind Data, default expression ""
//   Indexes: 1
//     1. MainTableIndex: fields "Address", display name "MainTableIndex", descending no,
//        case-insensitive no, non-maintained no, unique yes
//   Records: 2 (2 in the list)
//     unchanged: 0
//     changed: 0
//     added: 2
//     removed: 0
// (each definition on one line).
class DatabaseInfoText
{
public:
    static QString format(const DatabaseFileInfo &info, int addressesInList);
};

} // namespace pelicast::cli
