#include "recipients/RecipientRecord.h"

#include <QHashFunctions>

#include <cstring>
#include <new>

namespace pelicast {

RecipientRecord *RecipientRecord::create(QByteArrayView prefix, QByteArrayView text, quint32 hash,
                                         quint8 status)
{
    void *memory = ::operator new(sizeof(RecipientRecord) + size_t(prefix.size() + text.size()));
    auto *record = new (memory)
        RecipientRecord{0, 0, hash, quint16(prefix.size()), quint16(text.size()), status};
    char *bytes = reinterpret_cast<char *>(record + 1);
    if (!text.isEmpty())
        std::memcpy(bytes, text.data(), size_t(text.size()));
    if (!prefix.isEmpty())
        std::memcpy(bytes + text.size(), prefix.data(), size_t(prefix.size()));
    int taken = 0;
    for (QByteArrayView part : {prefix, text}) {
        for (qsizetype i = 0; i < part.size() && taken < 8; ++i, ++taken)
            record->keyHead = record->keyHead << 8 | uchar(part[i]);
    }
    if (taken > 0 && taken < 8) // an empty key stays 0; never a shift by 64
        record->keyHead <<= 8 * (8 - taken);
    return record;
}

void RecipientRecord::destroy(RecipientRecord *record)
{
    record->~RecipientRecord();
    ::operator delete(record);
}

quint32 hashAddressText(QByteArrayView utf8)
{
    const size_t h = qHash(utf8, 0);
    return quint32(h ^ (h >> 32));
}

} // namespace pelicast
