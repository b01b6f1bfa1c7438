/*
 * Splits the bytes a record keeps besides its address (the parts before and after the address
 * field) into one tagged blob per field, lets a single field be read or replaced as a QVariant,
 * and joins the blobs back together. Each blob is a boolean null flag, followed by the value in
 * the field's form only when the flag is false. The address field has no slot, so field numbers
 * from the layout are shifted down by one past it. Callers build from extras, change values, then
 * call storeInto to write the result back.
 */
#include "recipients/RecordFields.h"

#include "common/Error.h"
#include "recipients/TaggedValueReader.h"
#include "recipients/TaggedValueWriter.h"

#include <QBuffer>

namespace pelicast {

namespace {

// A null flag that is set with nothing after it: the blob of a field without a value.
const QByteArray noValue(1, char(ValueTag::True));

void skipValue(TaggedValueReader &in, ValueForm form)
{
    switch (form) {
    case ValueForm::Integer: in.readInteger(); return;
    case ValueForm::Boolean: in.readBoolean(); return;
    case ValueForm::Real: in.readReal(); return;
    case ValueForm::Text: in.skipText(); return;
    }
}

// The fields from `first` on, one null flag and value each, cut out of the bytes a record
// keeps of them.
void splitValues(const QByteArray &kept, const ListLayout &layout, int first, int count,
                 std::vector<QByteArray> &out)
{
    const size_t start = out.size();
    // Pre-filled with the no-value blob, so that fields a short input does not reach stay null.
    out.resize(start + size_t(count), noValue);
    // Copied because QBuffer needs a non-const array to read from.
    QByteArray bytes = kept;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    TaggedValueReader in(buffer);
    try {
        for (int i = 0; i < count; ++i) {
            QByteArray &value = out[start + size_t(i)];
            value.clear();
            // The reader copies the bytes it consumes into value until copyInto(nullptr), so that
            // each blob holds exactly the flag and value as stored.
            in.copyInto(&value);
            // A false flag means a value follows; reading past it lets the copy include it.
            if (!in.readBoolean())
                skipValue(in, layout.fields[size_t(first + i)].valueForm());
            in.copyInto(nullptr);
        }
    } catch (const Error &) {
        // Kept by this program from a whole record, so never short; should it be, the
        // fields it does not reach have no value.
    }
}

} // namespace

RecordFields::RecordFields(const RecordExtras &extras, const ListLayout &layout) : m_layout(layout)
{
    const int address = layout.addressField;
    // For five fields with the address at index 2, fields 0 and 1 come from before and 5 - 2 - 1 =
    // 2 fields, 3 and 4, come from after, giving four slots.
    const int after = layout.fieldCount() - address - 1;
    m_values.reserve(size_t(layout.fieldCount() - 1));
    splitValues(extras.before, layout, 0, address, m_values);
    splitValues(extras.after, layout, address + 1, after, m_values);
}

int RecordFields::slot(int field) const
{
    const int address = m_layout.addressField;
    if (field < 0 || field == address || field >= m_layout.fieldCount()
        || m_layout.fields.empty())
        return -1;
    // Fields past the address move down one slot: with the address at 2, field 3 is slot 2.
    return field < address ? field : field - 1;
}

QVariant RecordFields::value(int field) const
{
    const int at = slot(field);
    if (at < 0)
        return {};
    QByteArray bytes = m_values[size_t(at)];
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    TaggedValueReader in(buffer);
    try {
        // A true null flag: the field has no value.
        if (in.readBoolean())
            return {};
        switch (m_layout.fields[size_t(field)].valueForm()) {
        case ValueForm::Integer: return in.readInteger();
        case ValueForm::Boolean: return in.readBoolean();
        case ValueForm::Real: return in.readReal();
        case ValueForm::Text: return in.readText();
        }
    } catch (const Error &) {
        // Bytes that are not a value of the field's type: a file from elsewhere.
    }
    return {};
}

void RecordFields::setValue(int field, const QVariant &value)
{
    const int at = slot(field);
    if (at < 0)
        return;
    if (value.isNull()) {
        m_values[size_t(at)] = noValue;
        return;
    }
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    TaggedValueWriter out(buffer);
    out.writeBoolean(false); // the null flag: a value follows
    switch (m_layout.fields[size_t(field)].valueForm()) {
    case ValueForm::Integer: out.writeInteger(value.toInt()); break;
    case ValueForm::Boolean: out.writeBoolean(value.toBool()); break;
    case ValueForm::Real: out.writeReal(value.toDouble()); break;
    case ValueForm::Text: out.writeText(value.toString()); break;
    }
    out.flush();
    // Read only after flush, so that the buffer holds every byte written.
    m_values[size_t(at)] = buffer.data();
}

void RecordFields::storeInto(RecordExtras &extras) const
{
    const int address = m_layout.addressField;
    extras.before.clear();
    extras.after.clear();
    // Slots are appended in field order, so each part comes back in the same layout that
    // splitValues cut it from.
    for (size_t i = 0; i < m_values.size(); ++i)
        (int(i) < address ? extras.before : extras.after) += m_values[i];
}

QString RecordFields::displayText(const QVariant &value)
{
    if (value.isNull())
        return {};
    // Booleans show as True or False, and reals with up to 15 significant digits, for example 0.1
    // as "0.1".
    if (value.typeId() == QMetaType::Bool)
        return value.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    if (value.typeId() == QMetaType::Double)
        return QString::number(value.toDouble(), 'g', 15);
    return value.toString();
}

} // namespace pelicast
