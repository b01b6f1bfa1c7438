#pragma once

#include "common/Recipient.h"
#include "recipients/AddressIndex.h"
#include "recipients/ListLayout.h"
#include "recipients/RecordSequence.h"

#include <QHash>
#include <QString>
#include <QVariant>

#include <functional>
#include <optional>
#include <vector>

namespace pelicast {

class AddressCollation;

// Told about every change of a list, before and after, so that a view model can follow.
class RecipientListObserver
{
public:
    virtual ~RecipientListObserver() = default;
    virtual void beforeInsert(int row) = 0;
    virtual void afterInsert() = 0;
    virtual void beforeRemove(int row) = 0;
    virtual void afterRemove() = 0;
    virtual void beforeReset() = 0;
    virtual void afterReset() = 0;
    // The current record changed; the observer asks for its row only if it needs it.
    virtual void currentChanged() = 0;
    // What a row shows besides its address changed (a failure's reason was set).
    virtual void rowChanged(int row) { Q_UNUSED(row); }
};

// One recipient list (All, Success or Error): records with an Address (at most 100
// characters) and a ChangeStatus, unique by exact address text, with a current record.
//
// Order: a list presents its records in address order (AddressCollation) until a database
// file is first loaded into it; from then until it is closed, in the order read, with later
// additions at the end. Emptying does not bring the address order back.
//
// Every operation is O(log n) or better. The operations named like the program's commands
// use (OpenList, AppendAddress, ...) throw pelicast::Error on a closed list and on a
// duplicate; the lower-case helpers for views never throw.
class RecipientList
{
public:
    enum class Order { Address, File };
    enum ChangeStatus : quint8 { Unchanged = 0, Changed = 1, Added = 2, Removed = 3 };
    static constexpr int MaxAddressLength = 100; // in characters (code points)

    // indexName: the name of the list's unique index ("MainTableIndex", ...), written
    // into database files. The list starts closed.
    explicit RecipientList(const QString &indexName,
                           const AddressCollation *collation = nullptr);
    ~RecipientList();
    RecipientList(const RecipientList &) = delete;
    RecipientList &operator=(const RecipientList &) = delete;

    void OpenList();  // open, empty, address order
    void CloseList(); // drops every record
    bool IsOpen() const { return m_open; }

    int AddressCount() const;
    void GoFirst();
    void GoNext();
    bool AtEnd() const;
    int RecordPosition() const; // 1-based; -1 for an empty list
    QString Address() const;    // of the current record; empty for an empty list
    bool FindAddress(const QString &text);
    void AppendAddress(const QString &text);
    void DeleteCurrent();
    // Told now and then how many records are done of how many, for a long command's status.
    using Progress = std::function<void(qint64 done, qint64 total)>;
    void EmptyList(const Progress &progress = {});

    // Many appends in a row (the address text import, a move to All): between
    // beginBulkAppend() and endBulkAppend() an appended record is found and made current at
    // once, but takes its row only when a row is next asked for. Then all waiting records
    // are placed together (in address order: sorted, then merged in one pass; in file order:
    // at the end) and the observers hear one reset instead of an insert per record. Every
    // operation stays valid in between. Calls may nest; the outermost end places.
    void beginBulkAppend();
    void endBulkAppend();

    // For views and file writers (never throw; a closed list looks empty).
    int count() const;
    int currentRow() const; // -1 for an empty list
    void setCurrentRow(int row); // ignored when out of range
    QString addressAt(int row) const;
    QByteArrayView addressUtf8At(int row) const;
    quint8 changeStatusAt(int row) const;
    Order order() const { return m_order; }
    QString indexName() const { return m_indexName; }
    void setIndexName(const QString &name) { m_indexName = name; }

    // FindAddress and AppendAddress for text that is already valid UTF-8 (the address text
    // import stores a million lines): the same rules and errors, without turning each line
    // into a QString and back.
    bool findAddressUtf8(QByteArrayView utf8);
    void appendAddressUtf8(QByteArrayView utf8);
    // AppendAddress of the address of a row of another list (a move to All): the same rules
    // and errors, without cutting, hashing or collating again what the source did already.
    void appendAddressFrom(const RecipientList &source, int row);
    // The first `limit` characters (code points) of a valid UTF-8 text.
    static QByteArrayView cutAddressUtf8(QByteArrayView utf8, int limit = MaxAddressLength);

    // Loading from a database file: beginLoad() (emptying the list first unless told to keep
    // its records) switches to file order; addLoadedRecord() appends a record as read,
    // without the uniqueness check (a record of status Removed is not taken in);
    // finishLoad() rebuilds the index once. When the loaded records hold equal addresses,
    // finishLoad() keeps the first of each and drops the rest, then throws the duplicate
    // error. Call finishLoad() also when the reader fails half-way.
    void beginLoad(bool keepRecords, qsizetype expectedRecords = 0);
    void addLoadedRecord(const QString &address, quint8 status);
    // extras: what the record holds besides its address, when it holds anything (taken over).
    void addLoadedRecordUtf8(QByteArrayView utf8, quint8 status, RecordExtras *extras = nullptr);
    void finishLoad();

    // The definitions written into the list's database file. OpenList gives the list its own
    // back; a load takes over a file's (setLayout), and they stay through EmptyList.
    const ListLayout &layout() const { return m_layout; }
    void setLayout(ListLayout layout) { m_layout = std::move(layout); }
    // What the record of a row holds besides its address; null for a record without extras
    // (every record the program adds).
    const RecordExtras *extrasAt(int row) const;
    // Replaces the extras of the record holding the address, without moving the current
    // record; false when the list does not hold the address.
    bool setExtras(QByteArrayView utf8, RecordExtras extras);
    // The extras of the record holding the address into out: its own, or for a record
    // without any, those that write it as it is written now. False when the list does not
    // hold the address.
    bool recordExtras(QByteArrayView utf8, RecordExtras &out) const;
    // Adds a field after the others; every record has no value in it.
    void addField(const FieldDefinition &field);

    // The fields of a record by value (see RecordFields for the types). Fields are numbered
    // as in layout().fields; the address field is not one of them.
    // The first field of that name, compared without regard to case; -1 when there is none.
    int fieldIndex(const QString &name) const;
    // A field's value in a row; null when the row or the field has none.
    QVariant fieldValue(int row, int field) const;
    // Sets fields of the record holding the address (a null value: none), the others kept
    // byte for byte; the current record stays where it is. False when the list does not hold
    // the address.
    bool setFieldValues(QByteArrayView utf8, const QList<std::pair<int, QVariant>> &values);
    // The recipient an address of the list stands for: the address as given and every other
    // field of its record that holds a value, by name, as a message shows it. Only the
    // address when the list does not hold it.
    Recipient recipient(const QString &address) const;
    bool hasExtras() const { return !m_extras.isEmpty(); }

    void addObserver(RecipientListObserver *observer);
    void removeObserver(RecipientListObserver *observer);

    // The first 100 characters of a text, never splitting a surrogate pair.
    // The stored UTF-8 text of an address as a QString, a leading U+FEFF included.
    static QString decodeAddress(QByteArrayView utf8);
    static QString cutAddress(const QString &text);

private:
    void ensureOpen() const;
    void destroyAll(const Progress &progress = {});
    void setCurrent(int row);
    void setCurrentRecord(RecipientRecord *record);
    void appendCutAddress(QByteArrayView utf8, std::optional<QStringView> text);
    void insertRecord(RecipientRecord *record);
    void insertNewRecord(RecipientRecord *record);
    void endResetAfterFailure();
    void clearCurrent(); // without telling the observers
    void destroyRecord(RecipientRecord *record);
    // Gives the records appended in bulk their rows (see beginBulkAppend). Rows are part of
    // what a const accessor reads, so it may be called from one.
    void placePending() const
    {
        if (!m_pending.empty())
            const_cast<RecipientList *>(this)->placePendingNow();
    }
    void placePendingNow();
    template<typename F> void notify(F f) const
    {
        for (RecipientListObserver *o : m_observers)
            f(o);
    }

    const AddressCollation &m_collation;
    QString m_indexName;
    RecordSequence m_rows;
    AddressIndex m_index;
    std::vector<RecipientListObserver *> m_observers;
    ListLayout m_layout;
    // Only records read from files from elsewhere (or given a reason) have an entry.
    QHash<const RecipientRecord *, RecordExtras> m_extras;
    std::vector<RecipientRecord *> m_pending; // appended in bulk, in the index but not yet in m_rows
    int m_bulkDepth = 0; // bulk appends may nest: a move to All during an import
    Order m_order = Order::Address;
    // The current record, and its row once somebody asked for it: a lookup does not pay
    // for the row (an import checks every line but never asks where the found one stands).
    RecipientRecord *m_current = nullptr;
    mutable int m_currentRow = -1;
    mutable bool m_currentRowKnown = true;
    bool m_atEnd = true;
    bool m_open = false;
};

} // namespace pelicast
