#pragma once

#include "recipients/FieldDefinition.h"
#include "recipients/IndexDefinition.h"

#include <array>
#include <numeric>
#include <vector>

namespace pelicast {

// What a database file says about itself besides its addresses, as read: its format
// version, its field and index definitions, and how many records it holds of each
// ChangeStatus (0 unchanged, 1 changed, 2 added, 3 removed; a status outside 0..3 counts
// as unchanged, as the reader takes it). Removed records are counted although a list
// never takes them in; earlier versions of a record are not counted.
struct DatabaseFileInfo
{
    qint32 version = 0;
    bool hasIndexDefinitions = false; // format version 200 or more
    std::vector<FieldDefinition> fields;
    std::vector<IndexDefinition> indexes;
    std::array<qint64, 4> recordsByStatus{};

    qint64 records() const
    {
        return std::accumulate(recordsByStatus.begin(), recordsByStatus.end(), qint64(0));
    }
};

} // namespace pelicast
