#pragma once

#include "recipients/RecipientList.h"

#include <QStringList>

namespace pelicast::test {

// A list's addresses in the order it shows them.
inline QStringList rows(const RecipientList &list)
{
    QStringList out;
    for (int i = 0; i < list.count(); ++i)
        out << list.addressAt(i);
    return out;
}

} // namespace pelicast::test
