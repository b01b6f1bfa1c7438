#include "message/BodyPieces.h"

#include "message/BodyTemplate.h"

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

BodyPieces::BodyPieces(const BodyTemplate &body)
{
    // A body without macros is the same for everyone and encoded once anyway.
    if (body.isFixed() || !body.isCutExactly())
        return;
    m_ascii = true;
    for (const QString &piece : body.pieces()) {
        if (hasSurrogate(piece))
            return;
        m_ascii = m_ascii && isAsciiText(piece);
        m_pieces << piece.toUtf8();
    }
    m_usable = true;
}

bool BodyPieces::serves(const QString &name) const
{
    return m_usable && !hasSurrogate(name) && !holdsLineBreak(name);
}

bool BodyPieces::isAscii(const QString &name) const
{
    return m_ascii && isAsciiText(name);
}

QByteArray BodyPieces::utf8(const QString &name) const
{
    const QByteArray bytes = name.toUtf8();
    qsizetype size = bytes.size() * (m_pieces.size() - 1);
    for (const QByteArray &piece : m_pieces)
        size += piece.size();
    QByteArray out(size, Qt::Uninitialized);
    char *at = out.data();
    const auto put = [&at](const QByteArray &piece) {
        at = std::copy_n(piece.constData(), piece.size(), at);
    };
    put(m_pieces.first());
    for (qsizetype i = 1; i < m_pieces.size(); ++i) {
        put(bytes);
        put(m_pieces.at(i));
    }
    return out;
}

} // namespace pelicast
