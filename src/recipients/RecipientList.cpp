#include "recipients/RecipientList.h"

#include "common/Error.h"
#include "recipients/AddressBytes.h"
#include "recipients/AddressCollation.h"
#include "recipients/AddressSort.h"
#include "recipients/ListErrors.h"
#include "recipients/RecordFields.h"
#include "recipients/TaggedValueFormat.h"

#include <QStringDecoder>

#include <algorithm>
#include <cstring>
#include <new>

namespace pelicast {

namespace {

bool addressLess(const RecipientRecord &a, const RecipientRecord &b)
{
    return a.orderLess(b);
}

} // namespace

RecipientList::RecipientList(const QString &indexName, const AddressCollation *collation)
    : m_collation(collation ? *collation : AddressCollation::userDefault()),
      m_indexName(indexName)
{
}

RecipientList::~RecipientList()
{
    destroyAll();
}

void RecipientList::OpenList()
{
    notify([](auto *o) { o->beforeReset(); });
    destroyAll();
    m_open = true;
    m_order = Order::Address;
    m_layout = ListLayout();
    m_atEnd = true;
    notify([](auto *o) { o->afterReset(); });
}

void RecipientList::CloseList()
{
    notify([](auto *o) { o->beforeReset(); });
    destroyAll();
    m_open = false;
    m_atEnd = true;
    notify([](auto *o) { o->afterReset(); });
}

int RecipientList::AddressCount() const
{
    ensureOpen();
    return count();
}

int RecipientList::count() const
{
    placePending();
    return int(m_rows.size());
}

void RecipientList::GoFirst()
{
    ensureOpen();
    placePending();
    if (m_rows.isEmpty())
        return;
    m_atEnd = false;
    setCurrent(0);
}

void RecipientList::GoNext()
{
    ensureOpen();
    const int next = currentRow() + 1;
    if (next > 0 && next < count()) {
        m_atEnd = false;
        setCurrent(next);
    } else {
        m_atEnd = true;
    }
}

bool RecipientList::AtEnd() const
{
    ensureOpen();
    placePending();
    return m_atEnd || m_rows.isEmpty();
}

int RecipientList::RecordPosition() const
{
    ensureOpen();
    placePending();
    return m_rows.isEmpty() ? -1 : currentRow() + 1;
}

QString RecipientList::Address() const
{
    ensureOpen();
    return m_current ? decodeAddress(m_current->text()) : QString();
}

bool RecipientList::FindAddress(const QString &text)
{
    if (text.size() > 2 * MaxAddressLength) {
        ensureOpen();
        return false; // too long to be stored; not worth converting
    }
    return findAddressUtf8(AddressBytes(text).view());
}

void RecipientList::AppendAddress(const QString &text)
{
    const QStringView address = QStringView(text).left(cutAddress(text).size());
    appendCutAddress(AddressBytes(address).view(), address);
}

// Stores an address already cut to its length, unless the list holds it. The collation
// needs the text as a QString; a caller that has it hands it over.
void RecipientList::appendCutAddress(QByteArrayView utf8, std::optional<QStringView> text)
{
    ensureOpen();
    const quint32 hash = hashAddressText(utf8);
    if (m_index.find(utf8, hash))
        throw Error(duplicateIndexValueText());
    AddressCollation::PrefixStorage storage;
    QByteArrayView prefix;
    if (m_order == Order::Address) {
        prefix = text ? m_collation.sortPrefix(*text, storage)
                      : m_collation.sortPrefix(decodeAddress(utf8), storage);
    }
    insertNewRecord(RecipientRecord::create(prefix, utf8, hash, Added));
}

void RecipientList::appendAddressFrom(const RecipientList &source, int row)
{
    ensureOpen();
    source.placePending();
    if (row < 0 || row >= source.count())
        return;
    const RecipientRecord &from = *source.m_rows.at(row);
    if (m_index.find(from.text(), from.hash))
        throw Error(duplicateIndexValueText());
    // The collator is what a move of a million addresses spends most of its time in. A
    // record of a list in address order carries its sort prefix, and under the same
    // collation it is the one this list would compute (a collated prefix is never empty).
    AddressCollation::PrefixStorage storage;
    QByteArrayView prefix;
    if (m_order == Order::Address && !m_collation.isCodePointOrder()) {
        const bool reusable = &source.m_collation == &m_collation && from.prefixLength > 0;
        prefix =
            reusable ? from.prefix() : m_collation.sortPrefix(decodeAddress(from.text()), storage);
    }
    insertNewRecord(RecipientRecord::create(prefix, from.text(), from.hash, Added));
}

// A record the list does not hold yet: when there is no memory to take it in, it goes.
void RecipientList::insertNewRecord(RecipientRecord *record)
{
    try {
        insertRecord(record);
    } catch (...) {
        RecipientRecord::destroy(record);
        throw;
    }
}

// Puts a new record in its place and makes it current. Out of memory, it leaves the list
// as it was.
void RecipientList::insertRecord(RecipientRecord *record)
{
    if (m_bulkDepth > 0) {
        m_pending.push_back(record);
        try {
            m_index.insert(record);
        } catch (...) {
            m_pending.pop_back();
            throw;
        }
        m_current = record; // its row is asked for only after the records are placed
        m_currentRowKnown = false;
        m_atEnd = false;
        return;
    }
    const qsizetype row =
        m_order == Order::Address ? m_rows.lowerBound(*record, addressLess) : m_rows.size();
    m_index.insert(record);
    notify([row](auto *o) { o->beforeInsert(int(row)); });
    m_rows.insert(row, record);
    m_current = record; // before the views hear of the row, so that no stale row is seen
    m_currentRow = int(row);
    m_currentRowKnown = true;
    m_atEnd = false;
    notify([](auto *o) { o->afterInsert(); });
    notify([](auto *o) { o->currentChanged(); });
}

void RecipientList::DeleteCurrent()
{
    ensureOpen();
    placePending();
    if (!m_current)
        return;
    const int row = currentRow();
    notify([row](auto *o) { o->beforeRemove(row); });
    RecipientRecord *record = m_rows.takeAt(row);
    m_index.remove(record);
    destroyRecord(record);
    clearCurrent(); // gone; the follower is made current below
    if (m_rows.isEmpty())
        m_atEnd = true;
    notify([](auto *o) { o->afterRemove(); });
    if (m_rows.isEmpty())
        setCurrentRecord(nullptr);
    else
        setCurrent(std::min(row, count() - 1));
}

void RecipientList::EmptyList(const Progress &progress)
{
    ensureOpen();
    notify([](auto *o) { o->beforeReset(); });
    destroyAll(progress);
    m_atEnd = true;
    notify([](auto *o) { o->afterReset(); });
}

void RecipientList::setCurrentRow(int row)
{
    if (row < 0 || row >= count() || row == currentRow())
        return;
    m_atEnd = false;
    setCurrent(row);
}

QString RecipientList::addressAt(int row) const
{
    if (row < 0 || row >= count())
        return QString();
    return decodeAddress(m_rows.at(row)->text());
}

QByteArrayView RecipientList::addressUtf8At(int row) const
{
    if (row < 0 || row >= count())
        return {};
    return m_rows.at(row)->text();
}

quint8 RecipientList::changeStatusAt(int row) const
{
    if (row < 0 || row >= count())
        return Unchanged;
    return m_rows.at(row)->status;
}

void RecipientList::beginLoad(bool keepRecords, qsizetype expectedRecords)
{
    ensureOpen();
    placePending();
    notify([](auto *o) { o->beforeReset(); });
    if (!keepRecords)
        destroyAll(); // kept records stay in the order they are shown in
    m_order = Order::File;
    m_index.clear();
    clearCurrent();
    try {
        m_index.reserve(m_rows.size() + expectedRecords);
    } catch (const std::bad_alloc &) {
        // Room asked for ahead is a guess; the index grows as the records come.
    }
}

void RecipientList::addLoadedRecord(const QString &address, quint8 status)
{
    addLoadedRecordUtf8(cutAddress(address).toUtf8(), status);
}

void RecipientList::addLoadedRecordUtf8(QByteArrayView utf8, quint8 status,
                                        RecordExtras *extras)
{
    if (status == Removed)
        return;
    RecipientRecord *record = RecipientRecord::create({}, utf8, hashAddressText(utf8), status);
    m_rows.append(record);
    if (extras)
        m_extras.insert(record, std::move(*extras));
}

const RecordExtras *RecipientList::extrasAt(int row) const
{
    if (m_extras.isEmpty() || row < 0 || row >= count())
        return nullptr;
    const auto it = m_extras.constFind(m_rows.at(row));
    return it == m_extras.cend() ? nullptr : &*it;
}

bool RecipientList::recordExtras(QByteArrayView utf8, RecordExtras &out) const
{
    if (!m_open)
        return false;
    const RecipientRecord *record = m_index.find(utf8, hashAddressText(utf8));
    if (!record)
        return false;
    const auto it = m_extras.constFind(record);
    if (it != m_extras.cend()) {
        out = *it;
        return true;
    }
    const int address = m_layout.addressField;
    out = RecordExtras();
    out.status = record->status;
    out.before = QByteArray(address, char(ValueTag::True));
    out.after = QByteArray(m_layout.fieldCount() - address - 1, char(ValueTag::True));
    return true;
}

int RecipientList::fieldIndex(const QString &name) const
{
    const auto &fields = m_layout.fields;
    for (size_t i = 0; i < fields.size(); ++i) {
        if (int(i) != m_layout.addressField
            && fields[i].name.compare(name, Qt::CaseInsensitive) == 0)
            return int(i);
    }
    return -1;
}

QVariant RecipientList::fieldValue(int row, int field) const
{
    const RecordExtras *extras = extrasAt(row);
    return extras ? RecordFields(*extras, m_layout).value(field) : QVariant();
}

bool RecipientList::setFieldValues(QByteArrayView utf8,
                                   const QList<std::pair<int, QVariant>> &values)
{
    RecordExtras extras;
    if (!recordExtras(utf8, extras))
        return false;
    RecordFields fields(extras, m_layout);
    for (const auto &[field, value] : values)
        fields.setValue(field, value);
    fields.storeInto(extras);
    return setExtras(utf8, std::move(extras));
}

Recipient RecipientList::recipient(const QString &address) const
{
    Recipient recipient(address);
    if (m_extras.isEmpty() || !m_open)
        return recipient;
    const QByteArray utf8 = cutAddress(address).toUtf8();
    const RecipientRecord *record = m_index.find(utf8, hashAddressText(utf8));
    const auto it = record ? m_extras.constFind(record) : m_extras.cend();
    if (it == m_extras.cend())
        return recipient;
    const RecordFields fields(*it, m_layout);
    for (int i = 0; i < int(m_layout.fields.size()); ++i) {
        const QVariant value = fields.value(i);
        if (i != m_layout.addressField && !value.isNull())
            recipient.fields.append({m_layout.fields[size_t(i)].name,
                                     RecordFields::displayText(value)});
    }
    return recipient;
}

void RecipientList::addField(const FieldDefinition &field)
{
    m_layout.fields = m_layout.writtenFields();
    m_layout.fields.push_back(field);
    for (RecordExtras &extras : m_extras)
        extras.after.append(char(ValueTag::True));
}

bool RecipientList::setExtras(QByteArrayView utf8, RecordExtras extras)
{
    if (!m_open)
        return false;
    RecipientRecord *record = m_index.find(utf8, hashAddressText(utf8));
    if (!record)
        return false;
    m_extras.insert(record, std::move(extras));
    if (!m_observers.empty()) {
        placePending();
        const int row = int(m_rows.rowOf(record));
        notify([row](auto *o) { o->rowChanged(row); });
    }
    return true;
}

void RecipientList::finishLoad()
{
    std::vector<RecipientRecord *> all;
    bool duplicates = false;
    try {
        all = m_rows.takeAll();
        m_index.clear();
        m_index.reserve(qsizetype(all.size()));
        for (RecipientRecord *&record : all) {
            if (m_index.find(record->text(), record->hash)) {
                duplicates = true;
                destroyRecord(record);
                record = nullptr;
                continue;
            }
            m_index.insert(record);
            m_rows.append(record);
        }
    } catch (...) {
        // Out of memory while indexing: the list is emptied without asking for more, and
        // the views hear the end of the reset they were told of.
        if (all.empty())
            m_rows.forEach([](RecipientRecord *record) { RecipientRecord::destroy(record); });
        for (RecipientRecord *record : all) {
            if (record)
                RecipientRecord::destroy(record);
        }
        m_rows.clear();
        m_index.clear();
        m_extras.clear();
        endResetAfterFailure();
        throw;
    }
    m_atEnd = m_rows.isEmpty();
    clearCurrent();
    if (!m_rows.isEmpty()) {
        m_current = m_rows.at(0);
        m_currentRow = 0;
    }
    notify([](auto *o) { o->afterReset(); });
    notify([](auto *o) { o->currentChanged(); });
    if (duplicates)
        throw Error(duplicateIndexValueText());
}

void RecipientList::beginBulkAppend()
{
    ++m_bulkDepth;
}

void RecipientList::endBulkAppend()
{
    Q_ASSERT(m_bulkDepth > 0);
    if (--m_bulkDepth == 0)
        placePending();
}

void RecipientList::placePendingNow()
{
    std::vector<RecipientRecord *> pending;
    pending.swap(m_pending);
    notify([](auto *o) { o->beforeReset(); });
    size_t placed = 0; // of pending, in m_rows
    std::vector<RecipientRecord *> merged; // every record, once the rows are taken out
    try {
        if (m_order == Order::File) {
            for (; placed < pending.size(); ++placed)
                m_rows.append(pending[placed]);
        } else if (pending.size() * 64 < size_t(m_rows.size())) {
            // A few into a long list: each to its place is cheaper than a merge.
            for (; placed < pending.size(); ++placed)
                m_rows.insert(m_rows.lowerBound(*pending[placed], addressLess), pending[placed]);
        } else {
            // Every allocation before the rows are taken out, so that running out of
            // memory leaves them in place.
            sortByAddress(pending);
            std::vector<RecipientRecord *> together;
            together.reserve(size_t(m_rows.size()) + pending.size());
            const std::vector<RecipientRecord *> rows = m_rows.takeAll();
            std::merge(rows.begin(), rows.end(), pending.begin(), pending.end(),
                       std::back_inserter(together),
                       [](const RecipientRecord *a, const RecipientRecord *b) {
                           return addressLess(*a, *b);
                       });
            merged.swap(together);
            for (RecipientRecord *record : merged)
                m_rows.append(record);
        }
    } catch (...) {
        // Out of memory: the waiting records that have no row go, or, when the rows were
        // being rebuilt, every record; nothing the list indexes is left without a row.
        if (merged.empty()) {
            for (size_t i = placed; i < pending.size(); ++i) {
                m_index.remove(pending[i]);
                destroyRecord(pending[i]);
            }
        } else {
            for (RecipientRecord *record : merged)
                RecipientRecord::destroy(record);
            m_rows.clear();
            m_index.clear();
            m_extras.clear();
        }
        endResetAfterFailure();
        throw;
    }
    m_currentRowKnown = m_current == nullptr;
    notify([](auto *o) { o->afterReset(); });
    notify([](auto *o) { o->currentChanged(); });
}

void RecipientList::endResetAfterFailure()
{
    clearCurrent();
    if (!m_rows.isEmpty()) {
        m_current = m_rows.at(0);
        m_currentRow = 0;
    }
    m_atEnd = m_rows.isEmpty();
    notify([](auto *o) { o->afterReset(); });
    notify([](auto *o) { o->currentChanged(); });
}

void RecipientList::addObserver(RecipientListObserver *observer)
{
    m_observers.push_back(observer);
}

void RecipientList::removeObserver(RecipientListObserver *observer)
{
    std::erase(m_observers, observer);
}

QString RecipientList::decodeAddress(QByteArrayView utf8)
{
    // QString::fromUtf8 drops a leading byte-order mark; an address keeps every character
    // it was stored with, so that it reads back, shows and is found as it is.
    static constexpr char bom[] = "\xEF\xBB\xBF";
    if (!utf8.startsWith(QByteArrayView(bom, 3)))
        return QString::fromUtf8(utf8);
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless
                                                     | QStringDecoder::Flag::ConvertInitialBom);
    return decoder(utf8);
}

QString RecipientList::cutAddress(const QString &text)
{
    if (text.size() <= MaxAddressLength)
        return text;
    qsizetype units = 0;
    for (int chars = 0; chars < MaxAddressLength && units < text.size(); ++chars)
        units += (text.at(units).isHighSurrogate() && units + 1 < text.size()
                  && text.at(units + 1).isLowSurrogate()) ? 2 : 1;
    return text.left(units);
}

void RecipientList::ensureOpen() const
{
    if (!m_open)
        throw Error(closedDatasetText());
}

void RecipientList::destroyAll(const Progress &progress)
{
    std::vector<RecipientRecord *> records;
    try {
        records = m_rows.takeAll();
        records.insert(records.end(), m_pending.begin(), m_pending.end());
    } catch (const std::bad_alloc &) {
        // No memory to put them in order: each goes where it stands.
        const auto destroy = [](RecipientRecord *record) { RecipientRecord::destroy(record); };
        std::for_each(records.begin(), records.end(), destroy);
        m_rows.forEach(destroy);
        std::for_each(m_pending.begin(), m_pending.end(), destroy);
        records.clear();
        m_rows.clear();
    }
    m_pending.clear();
    // Records in address order lie all over the heap; freed in row order, a million take the
    // allocator a third of a second of merging scattered chunks. In memory order it is a
    // sweep.
    std::sort(records.begin(), records.end(), std::less<RecipientRecord *>());
    const qint64 total = qint64(records.size());
    for (qint64 i = 0; i < total; ++i) {
        RecipientRecord::destroy(records[size_t(i)]);
        if (progress)
            progress(i + 1, total);
    }
    m_index.clear();
    m_extras.clear();
    clearCurrent();
}

void RecipientList::destroyRecord(RecipientRecord *record)
{
    if (!m_extras.isEmpty())
        m_extras.remove(record);
    RecipientRecord::destroy(record);
}

void RecipientList::clearCurrent()
{
    m_current = nullptr;
    m_currentRow = -1;
    m_currentRowKnown = true;
}

int RecipientList::currentRow() const
{
    placePending();
    if (!m_currentRowKnown) {
        m_currentRow = int(m_rows.rowOf(m_current));
        m_currentRowKnown = true;
    }
    return m_currentRow;
}

void RecipientList::setCurrent(int row)
{
    m_current = m_rows.at(row);
    m_currentRow = row;
    m_currentRowKnown = true;
    notify([](auto *o) { o->currentChanged(); });
}

void RecipientList::setCurrentRecord(RecipientRecord *record)
{
    m_current = record;
    m_currentRow = -1;
    m_currentRowKnown = record == nullptr;
    notify([](auto *o) { o->currentChanged(); });
}

bool RecipientList::findAddressUtf8(QByteArrayView utf8)
{
    ensureOpen();
    if (cutAddressUtf8(utf8).size() < utf8.size())
        return false; // longer than an address can be, so never stored
    RecipientRecord *record = m_index.find(utf8, hashAddressText(utf8));
    if (!record)
        return false;
    m_atEnd = false;
    setCurrentRecord(record);
    return true;
}

void RecipientList::appendAddressUtf8(QByteArrayView utf8)
{
    appendCutAddress(cutAddressUtf8(utf8), std::nullopt);
}

QByteArrayView RecipientList::cutAddressUtf8(QByteArrayView utf8, int limit)
{
    if (utf8.size() <= limit)
        return utf8;
    qsizetype chars = 0;
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        if ((uchar(utf8[i]) & 0xc0) != 0x80 && chars++ == limit)
            return utf8.first(i); // the start of character limit + 1
    }
    return utf8;
}

} // namespace pelicast
