#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace pelicast {

class BodyTemplate;

// The pieces of a body between its macros in UTF-8, converted once per run, so that a copy
// that goes out in UTF-8 converts only its name and joins. They serve only where the joined
// bytes are sure to be those of the whole text: no surrogate anywhere (none can pair up
// across a cut, none is refused) and no line break inside a line (see BodyTemplate).
class BodyPieces
{
public:
    BodyPieces() = default;
    explicit BodyPieces(const BodyTemplate &body);

    // The pieces make the body for this name.
    bool serves(const QString &name) const;
    // The body for the name is ASCII.
    bool isAscii(const QString &name) const;
    // The body for the name in UTF-8.
    QByteArray utf8(const QString &name) const;

private:
    QList<QByteArray> m_pieces;
    bool m_usable = false;
    bool m_ascii = false;
};

} // namespace pelicast
