#pragma once

#include <QByteArrayView>
#include <QtGlobal>

#include <algorithm>
#include <cstring>

namespace pelicast {

// One record of a recipient list, in one allocation: a small header followed by the
// address's UTF-8 text and then its sort prefix (see AddressCollation). Lists hold a million
// of these, so the layout is kept tight.
//
// The text comes right after the header, so that a lookup reads it at a fixed place beside
// the header without waiting for the header to say where it starts. The first bytes of the
// order key are kept in the header, so that a comparison in a sorted insertion is nearly
// always decided there, without a second trip to memory for the prefix.
struct RecipientRecord
{
    quint64 keyHead; // the first 8 bytes of prefix + text, big-endian, zero-padded
    quint32 block;   // id of the RecordSequence block that holds the record
    quint32 hash;    // of the UTF-8 text, for the equality index
    quint16 prefixLength;
    quint16 textLength;
    quint8 status; // ChangeStatus: 0 unchanged, 1 changed, 2 added, 3 removed

    const char *bytes() const { return reinterpret_cast<const char *>(this + 1); }
    QByteArrayView text() const { return {bytes(), qsizetype(textLength)}; }
    QByteArrayView prefix() const { return {bytes() + textLength, qsizetype(prefixLength)}; }
    // Address order: prefix + text compared bytewise. A non-empty prefix ends in the only
    // zero byte it holds, so two prefixes that differ decide alone.
    bool orderLess(const RecipientRecord &other) const
    {
        if (keyHead != other.keyHead)
            return keyHead < other.keyHead;
        if (prefixLength | other.prefixLength) {
            const int c = std::memcmp(bytes() + textLength, other.bytes() + other.textLength,
                                      std::min(prefixLength, other.prefixLength));
            if (c != 0)
                return c < 0;
            if (prefixLength != other.prefixLength)
                return prefixLength < other.prefixLength;
        }
        return text() < other.text();
    }

    // The first `size` bytes of prefix + text, zero-padded when the key is shorter.
    void copyOrderKeyHead(uchar *out, size_t size) const;

    static RecipientRecord *create(QByteArrayView prefix, QByteArrayView text, quint32 hash,
                                   quint8 status);
    static void destroy(RecipientRecord *record);
};

quint32 hashAddressText(QByteArrayView utf8);

} // namespace pelicast
