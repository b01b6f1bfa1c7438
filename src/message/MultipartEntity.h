#pragma once

#include <QByteArray>
#include <QList>

namespace pelicast {

// A "multipart/<subtype>" entity made of whole parts (each its headers, a blank line and
// its body): the Content-Type line, then the parts between boundaries that none of them
// holds.
class MultipartEntity
{
public:
    // parameter: a further Content-Type parameter such as `type="text/html"`; may be empty.
    static QByteArray build(const QByteArray &subtype, const QList<QByteArray> &parts,
                            const QByteArray &parameter = {});
    // A boundary that quoted-printable and base64 can never hold ("=_" starts it).
    static QByteArray newBoundary();
};

} // namespace pelicast
