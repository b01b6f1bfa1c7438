#pragma once

#include <vector>

namespace pelicast {

struct RecipientRecord;

// Sorts records into address order (RecipientRecord::orderLess), fast at a million: what a
// bulk append does once before it merges its records into a list.
void sortByAddress(std::vector<RecipientRecord *> &records);

} // namespace pelicast
