#pragma once

#include "recipients/ListLayout.h"

#include <QByteArray>
#include <QVariant>

#include <vector>

namespace pelicast {

// The fields of one record other than its address, as values: decoded from the bytes a list
// keeps of them (RecordExtras) where asked, and every field not set kept byte for byte, so
// that a record written back holds exactly what it held, the field set aside.
//
// Fields are numbered as in the list's definitions (ListLayout::fields); the address field
// is not one of them here. A value is a QString (text), an int (integer), a bool or a
// double (real); a field without a value, or whose bytes do not hold a value of its type,
// reads as a null QVariant.
class RecordFields
{
public:
    RecordFields(const RecordExtras &extras, const ListLayout &layout);

    QVariant value(int field) const;
    // A null QVariant leaves the field without a value. A value of another type than the
    // field's is converted to it.
    void setValue(int field, const QVariant &value);
    // The fields' bytes back into the record's extras (its status and address kept).
    void storeInto(RecordExtras &extras) const;

    // A field's value as a message shows it: text as it is, a boolean as "True" or "False",
    // numbers in decimal; empty for no value.
    static QString displayText(const QVariant &value);

private:
    int slot(int field) const;

    const ListLayout &m_layout;
    // One per field other than the address, in order: the null flag, then the value.
    std::vector<QByteArray> m_values;
};

} // namespace pelicast
