/*
 * Serializes a RecipientList as a tagged-value stream: the "TPF0" signature, FormatVersion, then
 * three lists holding field definitions, index definitions and records. Each record is a list of
 * its status followed by one null flag, plus a value when not null, per field in field order, with
 * Address at layout.addressField. Records that kept extras from a read replay their stored bytes
 * for the other fields. Records without extras write true (null) for every field but Address.
 */
#include "recipients/DatabaseWriter.h"

#include "recipients/FieldDefinition.h"
#include "recipients/IndexDefinition.h"
#include "recipients/ListLayout.h"
#include "recipients/ListReasons.h"
#include "recipients/RecipientList.h"
#include "recipients/TaggedValueWriter.h"

namespace pelicast {

namespace {

// A list in which no record holds a reason (nor anything else from a file) writes its own
// definitions, whatever reason fields it was given on the way.
ListLayout writtenLayout(const RecipientList &list)
{
    // isOwnWithReasons is asked only when no record holds extras; the default ListLayout then
    // writes one Address field and the list's own index.
    if (!list.hasExtras() && ListReasons::isOwnWithReasons(list.layout()))
        return ListLayout();
    return list.layout();
}

} // namespace

void DatabaseWriter::write(const RecipientList &list, QIODevice &device)
{
    TaggedValueWriter out(device);
    out.writeRaw("TPF0");
    // The reader takes the status lists, null flags, kind and default expression written below
    // only from versions 230, 249, 250 and 251 on.
    out.writeInteger(FormatVersion);

    const ListLayout layout = writtenLayout(list);
    const std::vector<FieldDefinition> fields = layout.writtenFields();
    out.writeListStart();
    for (const FieldDefinition &field : fields)
        writeFieldDefinition(out, field);
    out.writeListEnd();

    out.writeListStart();
    // The reader recognizes exactly this single unique Address index and turns it back into
    // ownIndexes.
    if (layout.ownIndexes)
        writeIndexDefinition(out, IndexDefinition::addressIndex(list.indexName()));
    for (const IndexDefinition &index : layout.indexes)
        writeIndexDefinition(out, index);
    out.writeListEnd();

    // A list holds no removed records. A record read from a file is written as read; one
    // the program added has no value in any field but Address.
    const int address = layout.addressField;
    // others counts the non-Address fields. For example, four fields with Address at 1 give one
    // leading null, then two trailing ones (i = 1 and 2).
    const int others = int(fields.size()) - 1;
    out.writeListStart();
    const int count = list.count();
    for (int row = 0; row < count; ++row) {
        // A list without extras, or a null entry for a row, writes the row's change status and
        // nulls in every other field.
        const RecordExtras *extras = list.hasExtras() ? list.extrasAt(row) : nullptr;
        out.writeListStart();
        out.writeInteger(extras ? extras->status : qint32(list.changeStatusAt(row)));
        if (extras) {
            // before and after already hold each field's null flag and value bytes as read, so
            // they go out raw with nothing added.
            out.writeRaw(extras->before);
        } else {
            for (int i = 0; i < address; ++i)
                out.writeBoolean(true);
        }
        if (extras && extras->addressNull) {
            out.writeBoolean(true);
        } else {
            out.writeBoolean(false);
            out.writeTextUtf8(list.addressUtf8At(row));
        }
        if (extras) {
            out.writeRaw(extras->after);
        } else {
            for (int i = address; i < others; ++i)
                out.writeBoolean(true);
        }
        out.writeListEnd();
    }
    out.writeListEnd();
    out.flush();
}

void DatabaseWriter::writeFieldDefinition(TaggedValueWriter &out, const FieldDefinition &field)
{
    // The ten items go in the order readFieldDefinition takes them; any other order breaks reading
    // the file back.
    out.writeText(field.name);
    out.writeText(field.typeName);
    out.writeInteger(field.size);
    out.writeText(field.displayName.isEmpty() ? field.name : field.displayName);
    out.writeText(field.editMask);
    out.writeInteger(field.displayWidth);
    out.writeBoolean(field.required);
    out.writeBoolean(field.readOnly);
    out.writeText(field.kind);
    out.writeText(field.defaultExpression);
}

void DatabaseWriter::writeIndexDefinition(TaggedValueWriter &out, const IndexDefinition &index)
{
    // The seven items follow the order readIndexDefinitions reads them in.
    out.writeText(index.name);
    out.writeText(index.fields);
    out.writeText(index.displayName);
    out.writeBoolean(index.descending);
    out.writeBoolean(index.caseInsensitive);
    out.writeBoolean(index.nonMaintained);
    out.writeBoolean(index.unique);
}

} // namespace pelicast
