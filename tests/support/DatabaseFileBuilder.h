/*
 * Writes a database file in memory through a TaggedValueWriter. The file holds the "TPF0"
 * signature, then a version number except for version 100, then a list of field definitions. From
 * version 200 on, a list of indexes follows. Last comes a list of records, each with its current
 * values and any earlier versions. The version field decides which optional items appear, so a
 * test sets it and gets the layout of that version. addressFile builds the common case of one text
 * field named "Address".
 */
#pragma once

#include "recipients/TaggedValueWriter.h"

#include <QBuffer>
#include <QList>
#include <QStringList>
#include <QVariant>

namespace pelicast::test {

// Builds a database file of any format version, item by item, the way its version lays it
// out. A value is an int (integer), bool, double (real), QString (text), QByteArray (bytes
// written as they stand, tag included) or an invalid QVariant (null).
struct FileField
{
    QString name;
    QString type;
    // Written twice in each field definition.
    int size;
};
struct FileRecord
{
    int status;
    QVariantList values;
    // Each earlier version goes out after the current values, preceded by the integer 1.
    QList<QVariantList> earlierVersions = {};
};

class FileBuilder
{
public:
    // The default of 251 writes every optional item below.
    int version = 251;
    QList<FileField> fields;
    QStringList indexNames{QStringLiteral("MainTableIndex")};
    // The same field text is written for every index name.
    QString indexFields = QStringLiteral("Address"); // of every index
    QList<FileRecord> records;

    QByteArray build() const
    {
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        TaggedValueWriter out(buffer);
        out.writeRaw("TPF0");
        // Only version 100 files have no version number after the signature.
        if (version != 100)
            out.writeInteger(version);
        out.writeListStart();
        // Each definition is written as: name, type, size, then the name again, an empty text, the
        // size again and two false flags. Version 250 adds "Data", and version 251 adds another
        // empty text.
        for (const FileField &f : fields) {
            out.writeText(f.name);
            out.writeText(f.type);
            out.writeInteger(f.size);
            out.writeText(f.name);
            out.writeText(QString());
            out.writeInteger(f.size);
            out.writeBoolean(false);
            out.writeBoolean(false);
            if (version >= 250)
                out.writeText(QStringLiteral("Data"));
            if (version >= 251)
                out.writeText(QString());
        }
        out.writeListEnd();
        if (version >= 200) {
            out.writeListStart();
            for (const QString &name : indexNames) {
                out.writeText(name);
                out.writeText(indexFields);
                out.writeText(name);
                // Every index ends with three false flags and one true.
                for (bool option : {false, false, false, true})
                    out.writeBoolean(option);
            }
            out.writeListEnd();
        }
        out.writeListStart();
        for (const FileRecord &r : records) {
            // From version 230 on, each record is a list of its own that opens with the status.
            // Earlier versions write no status, and the values of all records follow one another
            // in the outer list.
            if (version >= 230) {
                out.writeListStart();
                out.writeInteger(r.status);
            }
            writeValues(out, r.values);
            for (const QVariantList &earlier : r.earlierVersions) {
                out.writeInteger(1);
                writeValues(out, earlier);
            }
            if (version >= 230)
                out.writeListEnd();
        }
        out.writeListEnd();
        out.flush();
        return buffer.data();
    }

private:
    void writeValues(TaggedValueWriter &out, const QVariantList &values) const
    {
        for (const QVariant &v : values) {
            // From version 249 on, each value is preceded by a null flag, and a null value writes
            // only that flag. Earlier versions write nothing at all for a null value.
            if (version >= 249)
                out.writeBoolean(!v.isValid());
            if (!v.isValid())
                continue;
            // The stored type picks the writer. A QByteArray goes out raw, so it must already
            // carry its tag, and every type not listed is written as text through toString().
            switch (v.metaType().id()) {
            case QMetaType::Int: out.writeInteger(v.toInt()); break;
            case QMetaType::Bool: out.writeBoolean(v.toBool()); break;
            case QMetaType::Double: out.writeReal(v.toDouble()); break;
            case QMetaType::QByteArray: out.writeRaw(v.toByteArray()); break;
            default: out.writeText(v.toString()); break;
            }
        }
    }
};

inline FileBuilder addressFile(const QStringList &addresses, int status = 2)
{
    FileBuilder b;
    b.fields = {{QStringLiteral("Address"), QStringLiteral("String"), 100}};
    for (const QString &a : addresses)
        b.records << FileRecord{status, {a}};
    return b;
}

} // namespace pelicast::test
