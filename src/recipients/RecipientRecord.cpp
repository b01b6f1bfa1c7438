/*
 * Builds and frees records as one raw allocation: the header, then the UTF-8 text, then the sort
 * prefix, which is the layout the accessors in the header expect. create() also fills keyHead from
 * the first bytes of prefix plus text, so that most order comparisons are decided by one integer
 * compare. hashAddressText gives the 32-bit hash stored in each record.
 */
#include "recipients/RecipientRecord.h"

#include <QHashFunctions>

#include <cstring>
#include <new>

namespace pelicast {

RecipientRecord *RecipientRecord::create(QByteArrayView prefix, QByteArrayView text, quint32 hash,
                                         quint8 status)
{
    // Prefix and text lengths are kept in 16-bit fields of the header.
    void *memory = ::operator new(sizeof(RecipientRecord) + size_t(prefix.size() + text.size()));
    auto *record = new (memory)
        RecipientRecord{0, 0, hash, quint16(prefix.size()), quint16(text.size()), status};
    char *bytes = reinterpret_cast<char *>(record + 1);
    if (!text.isEmpty())
        std::memcpy(bytes, text.data(), size_t(text.size()));
    if (!prefix.isEmpty())
        std::memcpy(bytes + text.size(), prefix.data(), size_t(prefix.size()));
    uchar head[sizeof record->keyHead];
    record->copyOrderKeyHead(head, sizeof head);
    // Each byte is shifted in after the previous one, so the first key byte becomes the most
    // significant; for the key bytes 'a','b' and six zero pads, keyHead is 0x6162000000000000, and
    // integer order matches bytewise order.
    for (uchar byte : head)
        record->keyHead = record->keyHead << 8 | byte;
    return record;
}

void RecipientRecord::copyOrderKeyHead(uchar *out, size_t size) const
{
    const QByteArrayView key[] = {prefix(), text()};
    size_t taken = 0;
    for (QByteArrayView part : key) {
        const size_t n = std::min(size_t(part.size()), size - taken);
        if (n)
            std::memcpy(out + taken, part.data(), n);
        taken += n;
    }
    std::memset(out + taken, 0, size - taken);
}

void RecipientRecord::destroy(RecipientRecord *record)
{
    // Matches the raw operator new in create(); a record must be freed here and not with delete.
    record->~RecipientRecord();
    ::operator delete(record);
}

quint32 hashAddressText(QByteArrayView utf8)
{
    // The upper 32 bits of the hash are folded into the lower ones before they are cut to the
    // quint32 stored in a record.
    const size_t h = qHash(utf8, 0);
    return quint32(h ^ (h >> 32));
}

} // namespace pelicast
