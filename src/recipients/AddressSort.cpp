#include "recipients/AddressSort.h"

#include "recipients/RecipientRecord.h"

#include <algorithm>
#include <thread>

namespace pelicast {

// Sorting a million records by comparing them where they lie would touch each a dozen
// times all over memory. The first 24 bytes of each order key are copied beside its record
// pointer instead, so that most comparisons stay within one array; only keys equal in those
// bytes are compared whole. Large inputs are sorted in two halves on two threads and merged
// straight back into records.
void sortByAddress(std::vector<RecipientRecord *> &records)
{
    constexpr int Words = 3;
    struct Keyed
    {
        quint64 word[Words]; // the key's first bytes, big-endian, zero-padded
        RecipientRecord *record;
    };
    auto keyed = [](RecipientRecord *record) {
        uchar bytes[8 * Words];
        record->copyOrderKeyHead(bytes, sizeof bytes);
        Keyed k{{}, record};
        for (int w = 0; w < Words; ++w)
            for (int i = 0; i < 8; ++i)
                k.word[w] = k.word[w] << 8 | bytes[8 * w + i];
        return k;
    };
    auto less = [](const Keyed &a, const Keyed &b) {
        for (int w = 0; w < Words; ++w)
            if (a.word[w] != b.word[w])
                return a.word[w] < b.word[w];
        return a.record->orderLess(*b.record);
    };
    std::vector<Keyed> keys;
    keys.reserve(records.size());
    for (RecipientRecord *record : records)
        keys.push_back(keyed(record));
    // Records that come in order already (a list moved into another) need only the check.
    if (std::is_sorted(keys.begin(), keys.end(), less))
        return;
    if (keys.size() < 100'000 || std::thread::hardware_concurrency() < 2) {
        std::sort(keys.begin(), keys.end(), less);
        for (size_t i = 0; i < keys.size(); ++i)
            records[i] = keys[i].record;
        return;
    }
    const auto middle = keys.begin() + qsizetype(keys.size() / 2);
    std::thread other([&] { std::sort(keys.begin(), middle, less); });
    std::sort(middle, keys.end(), less);
    other.join();
    auto left = keys.begin(), right = middle;
    auto out = records.begin();
    while (left != middle && right != keys.end())
        *out++ = (less(*right, *left) ? *right++ : *left++).record;
    for (; left != middle; ++left)
        *out++ = left->record;
    for (; right != keys.end(); ++right)
        *out++ = right->record;
}

} // namespace pelicast
