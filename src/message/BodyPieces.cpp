/*
 * Converts a merge template's fixed pieces to UTF-8 once, then builds each copy's UTF-8 body by
 * converting only its values and copying pieces and values into one buffer of exact size. serves()
 * must hold before utf8() stands for the whole text.
 */
#include "message/BodyPieces.h"

#include "message/MergeTemplate.h"

#include <algorithm>

namespace pelicast {

namespace {

bool hasSurrogate(QStringView text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.isSurrogate(); });
}

bool holdsLineBreak(QStringView text)
{
    return text.contains(u'\r') || text.contains(u'\n');
}

bool isAsciiText(QStringView text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
}

} // namespace

BodyPieces::BodyPieces(const MergeTemplate &body)
{
    // A body without fields is the same for everyone and encoded once anyway.
    if (body.isFixed() || !body.isCutExactly())
        return;
    m_ascii = true;
    for (const QString &piece : body.pieces()) {
        // Returns with m_usable still false, though the pieces before it have already been kept.
        if (hasSurrogate(piece))
            return;
        m_ascii = m_ascii && isAsciiText(piece);
        m_pieces << piece.toUtf8();
    }
    m_between = body.fieldsBetween();
    m_usable = true;
}

bool BodyPieces::serves(const QStringList &values) const
{
    return m_usable && std::none_of(values.begin(), values.end(), [](const QString &value) {
               return hasSurrogate(value) || holdsLineBreak(value);
           });
}

bool BodyPieces::isAscii(const QStringList &values) const
{
    return m_ascii && std::all_of(values.begin(), values.end(), [](const QString &value) {
               return isAsciiText(value);
           });
}

QByteArray BodyPieces::utf8(const QStringList &values) const
{
    QList<QByteArray> bytes;
    bytes.reserve(values.size());
    for (const QString &value : values)
        bytes << value.toUtf8();
    qsizetype size = 0;
    for (const QByteArray &piece : m_pieces)
        size += piece.size();
    // m_between gives, for each gap, the index in values of the field filling it: pieces A, B, C
    // with m_between {1,0} make A + values[1] + B + values[0] + C.
    for (const int slot : m_between)
        size += bytes.at(slot).size();
    QByteArray out(size, Qt::Uninitialized);
    char *at = out.data();
    const auto put = [&at](const QByteArray &piece) {
        at = std::copy_n(piece.constData(), piece.size(), at);
    };
    put(m_pieces.first());
    for (qsizetype i = 1; i < m_pieces.size(); ++i) {
        put(bytes.at(m_between.at(i - 1)));
        put(m_pieces.at(i));
    }
    return out;
}

} // namespace pelicast
