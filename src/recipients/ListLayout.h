#pragma once

#include "recipients/FieldDefinition.h"
#include "recipients/IndexDefinition.h"

#include <QByteArray>

#include <vector>

namespace pelicast {

// The field and index definitions a list writes into its database file. A list starts with
// its own (one "String" field "Address", one unique index under the list's index name); a
// load takes over a file's definitions as they stand, so that a file from elsewhere saves
// back as it was read.
struct ListLayout
{
    std::vector<FieldDefinition> fields; // empty: the list's own Address field
    std::vector<IndexDefinition> indexes;
    bool ownIndexes = true; // write the list's own index instead of `indexes`
    int addressField = 0;

    bool isOwn() const { return fields.empty() && ownIndexes; }
    int fieldCount() const { return fields.empty() ? 1 : int(fields.size()); }
    // The field definitions as they are written (the list's own when none were taken over).
    std::vector<FieldDefinition> writtenFields() const
    {
        return fields.empty() ? std::vector<FieldDefinition>{FieldDefinition::address()} : fields;
    }
};

// What a record read from a file holds besides its address text and the status the list
// shows, kept so that the record is written back as it was read. A record the program adds
// has none: it is written with status "added" and no value in any other field.
struct RecordExtras
{
    qint32 status = 0;        // as read, any number
    bool addressNull = false; // the Address field had no value
    // The other fields' null flags and values as the file holds them, those in front of the
    // Address field and those after it.
    QByteArray before;
    QByteArray after;
};

} // namespace pelicast
