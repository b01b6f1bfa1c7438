#include "recipients/DatabaseReader.h"

#include "common/Error.h"
#include "recipients/BusyStatus.h"
#include "recipients/DatabaseFileInfo.h"
#include "recipients/IndexDefinition.h"
#include "recipients/ListErrors.h"
#include "recipients/RecipientList.h"

#include <QIODevice>

#include <algorithm>

namespace pelicast {

namespace {

QString fieldNotFoundText(const QString &name)
{
    return QStringLiteral("Field '%1' not found").arg(name);
}

QByteArrayView upToZero(QByteArrayView bytes)
{
    const qsizetype zero = bytes.indexOf('\0');
    return zero < 0 ? bytes : bytes.first(zero);
}

bool isSevenBit(QByteArrayView bytes)
{
    quint8 any = 0;
    for (char c : bytes)
        any |= quint8(c);
    return any < 0x80;
}

quint8 changeStatusOf(qint32 value)
{
    // ChangeStatus has four values; anything else is taken as an unchanged record.
    return value >= RecipientList::Unchanged && value <= RecipientList::Removed ? quint8(value)
                                                                              : quint8(0);
}

} // namespace

DatabaseReader::DatabaseReader(QIODevice &device, RecipientList &list)
    : m_in(device), m_list(list), m_fileSize(device.isSequential() ? 0 : device.size())
{
}

void DatabaseReader::read()
{
    if (!m_list.IsOpen())
        throw Error(closedDatasetText());
    readHeader();
    const bool fileHasFields = readFieldDefinitions();
    const bool foreign = fileHasFields && m_addressField < 0;
    if (!foreign) {
        // Room for the records, each reckoned at the memory of a record with a full-length
        // address; the index is sized exactly once all are read.
        // A hint only, bounded: a file's size is what it claims (a sparse file of 200 GB
        // holds nothing), so it never sizes more than the room of a few million records.
        const qint64 n = std::min<qint64>(
            m_fileSize / qint64(sizeof(RecipientRecord) + RecipientList::MaxAddressLength),
            qint64(4) << 20);
        m_list.beginLoad(!fileHasFields, qsizetype(n + n / 50));
        m_loading = true;
        if (fileHasFields)
            m_list.setLayout(m_layout);
    }
    try {
        if (m_version >= 200)
            readIndexDefinitions();
        readRecords();
    } catch (...) {
        finishAfterFailure();
        throw;
    }
    if (foreign)
        throw Error(fieldNotFoundText(QStringLiteral("Address")));
    m_loading = false;
    m_list.finishLoad();
}

void DatabaseReader::readHeader()
{
    if (m_in.readBytes(4) != QByteArrayView("TPF0"))
        throw Error(invalidStreamFormatText());
    // Files of the first format version start their field definitions right away.
    m_version = m_in.peekByte() == quint8(ValueTag::ListStart) ? 100 : m_in.readInteger();
    if (m_info) {
        m_info->version = m_version;
        m_info->hasIndexDefinitions = m_version >= 200;
    }
}

bool DatabaseReader::readFieldDefinitions()
{
    m_in.readListStart();
    if (m_in.atListEnd()) {
        m_in.readListEnd();
        m_layout = m_list.layout();
        m_fields = m_layout.writtenFields();
        m_addressField = m_layout.addressField;
        return false;
    }
    try {
        while (!m_in.atListEnd()) {
            m_fields.push_back(readFieldDefinition());
            if (m_info)
                m_info->fields.push_back(m_fields.back());
        }
        m_in.readListEnd();
    } catch (...) {
        // The list's own definitions were given up with the first field definition.
        m_list.beginLoad(false);
        m_loading = true;
        finishAfterFailure();
        throw;
    }
    const auto address = std::find_if(m_fields.begin(), m_fields.end(),
                                      [](const FieldDefinition &f) { return f.isAddress(); });
    m_addressField = address == m_fields.end() ? -1 : int(address - m_fields.begin());
    // The list's own definitions are kept as "own", so that its files stay as they are.
    const bool own = m_fields.size() == 1 && m_fields[0] == FieldDefinition::address();
    m_layout = ListLayout();
    if (!own)
        m_layout.fields = m_fields;
    m_layout.addressField = std::max(m_addressField, 0);
    return true;
}

FieldDefinition DatabaseReader::readFieldDefinition()
{
    FieldDefinition field;
    field.name = m_in.readText();
    field.typeName = m_in.readText();
    field.size = m_in.readInteger();
    field.displayName = m_in.readText();
    field.editMask = m_in.readText();
    field.displayWidth = m_in.readInteger();
    field.required = m_in.readBoolean();
    field.readOnly = m_in.readBoolean();
    if (m_version >= 250)
        field.kind = FieldDefinition::normalizedKind(m_in.readText());
    if (m_version >= 251)
        field.defaultExpression = m_in.readText();
    if (!FieldDefinition::isKnownType(field.typeName))
        throw Error(QStringLiteral("Unknown field type (%1)").arg(field.typeName));
    return field;
}

void DatabaseReader::readIndexDefinitions()
{
    m_in.readListStart();
    m_layout.ownIndexes = false; // an empty list of them included
    bool first = true;
    while (!m_in.atListEnd()) {
        IndexDefinition index;
        index.name = m_in.readText();
        index.fields = m_in.readText();
        index.displayName = m_in.readText();
        index.descending = m_in.readBoolean();
        index.caseInsensitive = m_in.readBoolean();
        index.nonMaintained = m_in.readBoolean();
        index.unique = m_in.readBoolean();
        // The list keeps its one unique Address index whatever the options read; it takes
        // over the name of the file's (first) index.
        if (first && m_loading)
            m_list.setIndexName(index.name);
        first = false;
        if (m_info)
            m_info->indexes.push_back(index);
        m_layout.indexes.push_back(index);
        if (m_loading)
            m_list.setLayout(m_layout);
    }
    m_in.readListEnd();
    // One unique Address index as the program writes it is the list's own, under the name.
    const std::vector<IndexDefinition> &read = m_layout.indexes;
    if (read.size() == 1 && read[0] == IndexDefinition::addressIndex(read[0].name)) {
        m_layout.indexes.clear();
        m_layout.ownIndexes = true;
    }
    if (m_loading)
        m_list.setLayout(m_layout);
}

void DatabaseReader::readRecords()
{
    if (m_fields.empty())
        throw Error(QStringLiteral("Couldnt determine field count for load."));
    m_in.readListStart();
    while (!m_in.atListEnd()) {
        if (m_version >= 230) {
            m_in.readListStart();
            m_extras.status = m_in.readInteger();
            m_status = changeStatusOf(m_extras.status);
            readFieldValues(true);
            // Earlier versions of the same record.
            while (!m_in.atListEnd()) {
                m_in.readInteger();
                readFieldValues(false);
            }
            m_in.readListEnd();
        } else {
            m_extras.status = m_status = RecipientList::Unchanged;
            readFieldValues(true);
        }
        if (m_info)
            ++m_info->recordsByStatus[m_status];
        if (m_loading) {
            m_list.addLoadedRecordUtf8(QByteArrayView(m_address.data(), qsizetype(m_address.size())),
                                       m_status, recordHasExtras() ? &m_extras : nullptr);
        }
        if (m_busy)
            m_busy->step(++m_recordsRead, -1);
    }
    m_in.readListEnd();
}

void DatabaseReader::readFieldValues(bool current)
{
    if (current) {
        m_extras.addressNull = false;
        m_extras.before.clear();
        m_extras.after.clear();
    }
    for (int i = 0; i < int(m_fields.size()); ++i) {
        const bool keep = current && i == m_addressField;
        if (current && !keep && m_loading) {
            readOtherValue(i);
            continue;
        }
        const bool null = m_version >= 249 && m_in.readBoolean();
        if (null) {
            if (keep) {
                m_address.clear();
                m_extras.addressNull = true;
            }
            continue;
        }
        if (keep) {
            const qint32 size = m_fields[size_t(i)].size;
            readAddress(std::clamp<qint32>(size, 0, RecipientList::MaxAddressLength));
        } else {
            skipValue(m_fields[size_t(i)].valueForm());
        }
    }
}

// Keeps a value of a field other than Address as the file holds it, its null flag included
// (one for "present" before files had them).
void DatabaseReader::readOtherValue(int field)
{
    QByteArray &kept = field < m_addressField ? m_extras.before : m_extras.after;
    if (m_version < 249)
        kept.append(char(ValueTag::False));
    m_in.copyInto(&kept);
    try {
        const bool null = m_version >= 249 && m_in.readBoolean();
        if (!null)
            skipValue(m_fields[size_t(field)].valueForm());
    } catch (...) {
        m_in.copyInto(nullptr);
        throw;
    }
    m_in.copyInto(nullptr);
}

// Other fields with no value are what the list writes for a record without extras; only
// records holding more pay for keeping it.
bool DatabaseReader::recordHasExtras() const
{
    auto onlyNulls = [](const QByteArray &values) {
        return std::all_of(values.begin(), values.end(),
                           [](char c) { return c == char(ValueTag::True); });
    };
    return m_extras.status != m_status || m_extras.addressNull || !onlyNulls(m_extras.before)
           || !onlyNulls(m_extras.after);
}

void DatabaseReader::readAddress(int limit)
{
    // A string value ends at its first zero and is cut to the field's size in characters;
    // the list holds it as valid UTF-8. No form takes more than four bytes a character, so
    // only that much of the value is read, however long it is.
    const TaggedValueReader::RawText raw = m_in.readRawTextPrefix(4 * qint64(limit));
    QByteArray converted;
    QByteArrayView utf8;
    if (raw.form == TaggedValueReader::TextForm::Utf16) {
        QString text = TaggedValueReader::decodeText(raw);
        const qsizetype zero = text.indexOf(QChar(0));
        if (zero >= 0)
            text.truncate(zero);
        converted = text.toUtf8();
        utf8 = converted;
    } else {
        // Whether the text is UTF-8 is decided on the part kept: the value may be cut
        // inside a character past it.
        const QByteArrayView bytes = upToZero(raw.bytes);
        const QByteArrayView head = RecipientList::cutAddressUtf8(bytes, limit);
        if (isSevenBit(head) || head.isValidUtf8()) {
            utf8 = head;
        } else {
            converted = TaggedValueReader::decodeText({raw.form, bytes}).toUtf8();
            utf8 = converted;
        }
    }
    const QByteArrayView kept = RecipientList::cutAddressUtf8(utf8, limit);
    m_address.assign(kept.data(), size_t(kept.size()));
}

void DatabaseReader::skipValue(ValueForm form)
{
    switch (form) {
    case ValueForm::Integer:
        m_in.readInteger();
        return;
    case ValueForm::Boolean:
        m_in.readBoolean();
        return;
    case ValueForm::Real:
        m_in.readReal();
        return;
    case ValueForm::Text:
        m_in.skipText();
        return;
    }
}

void DatabaseReader::finishAfterFailure()
{
    if (!m_loading)
        return;
    m_loading = false;
    try {
        m_list.finishLoad();
    } catch (const Error &) {
        // Equal addresses have been dropped; the failure that ended the read is the one
        // to report.
    }
}

} // namespace pelicast
