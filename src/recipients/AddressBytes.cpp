#include "recipients/AddressBytes.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pelicast {

namespace {

// Copies the UTF-16 units of an all-ASCII text into bytes; false (with some bytes written)
// when a unit is not ASCII. Every lookup of an address comes through here, so the usual
// address of about forty characters is done eight units at a time.
bool narrowAscii(const char16_t *units, qsizetype size, char *out)
{
    qsizetype i = 0;
#if defined(__SSE2__)
    const __m128i nonAscii = _mm_set1_epi16(short(0xff80));
    for (; i + 8 <= size; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(units + i));
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(v, nonAscii), _mm_setzero_si128())) !=
            0xffff)
            return false;
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out + i), _mm_packus_epi16(v, v));
    }
#endif
    for (; i < size; ++i) {
        if (units[i] >= 0x80)
            return false;
        out[i] = char(units[i]);
    }
    return true;
}

} // namespace

AddressBytes::AddressBytes(QStringView text)
{
    const qsizetype size = text.size();
    if (size <= Capacity && narrowAscii(text.utf16(), size, m_buffer)) {
        m_view = QByteArrayView(m_buffer, size);
        return;
    }
    m_heap = text.toUtf8();
    m_view = m_heap;
}

} // namespace pelicast
