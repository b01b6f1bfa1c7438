/*
 * Reads the tagged values of a file through a buffer of two blocks, whose unread part is m_pos to
 * m_end. fill() moves the unread bytes to the front and reads whole blocks after them. Items up to
 * a block long come back as views into the buffer, and longer ones are gathered in m_large. Each
 * typed read consumes a tag byte and then its payload, throwing Invalid property value for a tag
 * that does not fit and Stream read error where the device runs out. While a copy sink is set,
 * every consumed byte, skipped ones included, is appended to it.
 */
#include "recipients/TaggedValueReader.h"

#include "common/Error.h"
#include "recipients/ExtendedReal.h"

#include <QIODevice>
#include <QtEndian>

#include <algorithm>
#include <cstring>

namespace pelicast {

TaggedValueReader::TaggedValueReader(QIODevice &device)
    : m_device(device), m_buffer(size_t(2 * DatabaseBufferSize))
{
}

quint8 TaggedValueReader::peekByte()
{
    // At the end of the input fill() throws, so a byte is always there to return.
    if (m_pos == m_end)
        fill(1);
    return quint8(m_buffer[size_t(m_pos)]);
}

quint8 TaggedValueReader::readByte()
{
    const quint8 byte = peekByte();
    ++m_pos;
    if (m_copy)
        m_copy->append(char(byte));
    return byte;
}

QByteArrayView TaggedValueReader::readBytes(qint64 count)
{
    // Short items are a view into the buffer; a later fill() moves its bytes, which is why the
    // view lasts only until the next read.
    if (count <= DatabaseBufferSize) {
        if (buffered() < count)
            fill(qsizetype(count));
        const QByteArrayView view(m_buffer.data() + m_pos, qsizetype(count));
        m_pos += qsizetype(count);
        if (m_copy)
            m_copy->append(view);
        return view;
    }
    checkRemaining(count);
    // Grows only with bytes actually read, never ahead of them.
    m_large.clear();
    // Room ahead only for what a block or two holds: a declared length is the file's word,
    // and a sparse file has all the size it claims.
    m_large.reserve(qsizetype(std::min<qint64>(count, 4 * DatabaseBufferSize)));
    while (m_large.size() < count) {
        if (m_pos == m_end)
            fill(1);
        // Takes what is buffered, no more than is still missing, and refills a block at a time.
        const qsizetype n = qsizetype(std::min<qint64>(buffered(), count - m_large.size()));
        m_large.append(m_buffer.data() + m_pos, n);
        m_pos += n;
    }
    if (m_copy)
        m_copy->append(m_large);
    return m_large;
}

void TaggedValueReader::skipBytes(qint64 count)
{
    // Checked first, so a skip past the end of a sized device fails before anything is read;
    // skipped bytes still reach the copy sink.
    checkRemaining(count);
    while (count > 0) {
        if (m_pos == m_end)
            fill(1);
        const qsizetype n = qsizetype(std::min<qint64>(buffered(), count));
        if (m_copy)
            m_copy->append(m_buffer.data() + m_pos, n);
        m_pos += n;
        count -= n;
    }
}

qint32 TaggedValueReader::readInteger()
{
    switch (ValueTag(readByte())) {
    case ValueTag::Int8:
        // Sign-extended: the byte 0xFF reads as -1.
        return qint8(readByte());
    case ValueTag::Int16:
        return qFromLittleEndian<qint16>(readBytes(2).data());
    case ValueTag::Int32:
        return qFromLittleEndian<qint32>(readBytes(4).data());
    default:
        throw Error(invalidPropertyValueText());
    }
}

double TaggedValueReader::readReal()
{
    // Peeked, not read, because for an integer tag readInteger() consumes the tag itself.
    switch (ValueTag(peekByte())) {
    case ValueTag::Extended:
        readByte();
        return fromExtendedReal(reinterpret_cast<const quint8 *>(readBytes(10).data()));
    case ValueTag::Int64:
        readByte();
        return double(qFromLittleEndian<qint64>(readBytes(8).data()));
    default:
        return readInteger();
    }
}

TaggedValueReader::RawText TaggedValueReader::readRawText()
{
    // String carries a one-byte length, LString and Utf8String a 32-bit little-endian byte count,
    // WString a count of UTF-16 units.
    switch (ValueTag(readByte())) {
    case ValueTag::String: {
        const quint8 length = readByte();
        return {TextForm::Bytes, readBytes(length)};
    }
    case ValueTag::LString: {
        const quint32 length = readLength32();
        return {TextForm::Bytes, readBytes(length)};
    }
    case ValueTag::Utf8String: {
        const quint32 length = readLength32();
        return {TextForm::Utf8, readBytes(length)};
    }
    case ValueTag::WString: {
        const quint32 units = readLength32();
        // Doubled in 64 bits, so a count near 2^32 units does not wrap.
        return {TextForm::Utf16, readBytes(2 * qint64(units))};
    }
    default:
        throw Error(invalidPropertyValueText());
    }
}

TaggedValueReader::RawText TaggedValueReader::readRawTextPrefix(qint64 keepBytes)
{
    qint64 length = 0;
    TextForm form = TextForm::Bytes;
    switch (ValueTag(readByte())) {
    case ValueTag::String:
        length = readByte();
        break;
    case ValueTag::LString:
        length = readLength32();
        break;
    case ValueTag::Utf8String:
        form = TextForm::Utf8;
        length = readLength32();
        break;
    case ValueTag::WString:
        form = TextForm::Utf16;
        length = 2 * qint64(readLength32());
        keepBytes &= ~qint64(1); // whole code units only
        break;
    default:
        throw Error(invalidPropertyValueText());
    }
    // Example: a wide string of 5 units (10 bytes) with keepBytes 7 keeps 6 bytes and skips the
    // other 4.
    const qint64 kept = std::min(length, keepBytes);
    // Checked against the whole length first, so a value that claims more than the file
    // holds fails as it always did, before anything is read.
    checkRemaining(length);
    // Copied out: skipping the rest refills the buffer under a view.
    m_prefix = readBytes(kept).toByteArray();
    skipBytes(length - kept);
    return {form, m_prefix};
}

void TaggedValueReader::skipText()
{
    switch (ValueTag(readByte())) {
    case ValueTag::String:
        skipBytes(readByte());
        return;
    case ValueTag::LString:
    case ValueTag::Utf8String:
        skipBytes(readLength32());
        return;
    case ValueTag::WString:
        skipBytes(2 * qint64(readLength32()));
        return;
    default:
        throw Error(invalidPropertyValueText());
    }
}

QString TaggedValueReader::readText()
{
    return decodeText(readRawText());
}

QString TaggedValueReader::decodeText(const RawText &text)
{
    switch (text.form) {
    case TextForm::Bytes:
        return text.bytes.isValidUtf8() ? QString::fromUtf8(text.bytes)
                                        : QString::fromLatin1(text.bytes);
    case TextForm::Utf8:
        return QString::fromUtf8(text.bytes);
    case TextForm::Utf16: {
        QString out(text.bytes.size() / 2, Qt::Uninitialized);
        qFromLittleEndian<char16_t>(text.bytes.data(), out.size(),
                                    reinterpret_cast<char16_t *>(out.data()));
        // A lone surrogate would turn into "?" on its way to UTF-8; make it the
        // replacement character, as invalid UTF-8 becomes.
        for (qsizetype i = 0; i < out.size(); ++i) {
            // A high surrogate directly followed by a low one is a pair and is stepped over whole;
            // D800 followed by 0041 becomes FFFD, 0041.
            if (out[i].isHighSurrogate() && i + 1 < out.size() && out[i + 1].isLowSurrogate())
                ++i;
            else if (out[i].isSurrogate())
                out[i] = QChar::ReplacementCharacter;
        }
        return out;
    }
    }
    return {};
}

void TaggedValueReader::expect(ValueTag tag)
{
    // The byte is consumed even when it does not match.
    if (readByte() != quint8(tag))
        throw Error(invalidPropertyValueText());
}

void TaggedValueReader::fill(qsizetype count)
{
    // Moving the unread bytes to the front leaves room for a whole block after them.
    if (m_pos > 0) {
        std::memmove(m_buffer.data(), m_buffer.data() + m_pos, size_t(buffered()));
        m_end -= m_pos;
        m_pos = 0;
    }
    while (m_end < count) {
        const qint64 got = m_device.read(m_buffer.data() + m_end, DatabaseBufferSize);
        // A read that returns nothing means the input ended before count bytes were there.
        if (got <= 0)
            throw Error(streamReadErrorText());
        m_end += qsizetype(got);
    }
}

void TaggedValueReader::checkRemaining(qint64 count) const
{
    // A sequential device has no known size, so its lengths go unchecked and such input fails only
    // when its reads run out.
    if (count <= buffered() || m_device.isSequential())
        return;
    // The device stands past the buffered bytes. Example: with 100 buffered, a count of 5000 and
    // 4000 bytes left on the device throws, as 4900 would be needed.
    if (count - buffered() > m_device.size() - m_device.pos())
        throw Error(streamReadErrorText());
}

quint32 TaggedValueReader::readLength32()
{
    return qFromLittleEndian<quint32>(readBytes(4).data());
}

} // namespace pelicast
