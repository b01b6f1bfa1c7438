/*
 * Replays a progress journal onto the recipient lists and fingerprints lists so that a journal can
 * be matched to the files it was written against. JournalOutcomes splits a journal at its last
 * Lists record. belongsTo and differences compare listsPrint sums with that record and with the
 * Saving records after it. replayJournal feeds the remaining records in order to a Replay, which
 * tracks where each outcome placed an address and which messages were handed over without an
 * answer, and settles those to Error at the end.
 */
#include "delivery/JournalReplay.h"

#include "delivery/ActivityLog.h"
#include "delivery/JournalledMove.h"
#include "recipients/ListReasons.h"
#include "recipients/RecipientList.h"
#include "recipients/RecipientLists.h"

#include <QHash>

namespace pelicast {

namespace {

// Both helpers look the address up first, so removing an absent address or adding a present one
// changes nothing; this keeps a repeated replay from moving an address twice.
void remove(RecipientList &list, const QString &address)
{
    if (list.FindAddress(address))
        list.DeleteCurrent();
}

void ensureIn(RecipientList &list, const QString &address)
{
    if (!list.FindAddress(address))
        list.AppendAddress(address);
}

// Walks the records in journal order. m_placed maps each address to the list its latest outcome
// put it in, so that a later Sending record can undo that placement. m_handedOver holds the
// addresses whose message reached the server with no outcome yet.
class Replay
{
public:
    explicit Replay(RecipientLists &lists) : m_lists(lists) {}

    void apply(const JournalRecord &record)
    {
        const QString &address = record.address;
        switch (record.kind) {
        case JournalRecord::Kind::Sending:
            // A new send of the address: a placement from an earlier run is undone, and a
            // hand-over from that earlier attempt no longer stands.
            backToAll(address);
            m_handedOver.removeAll(address);
            return;
        case JournalRecord::Kind::HandedOver:
            // Kept once and in first-seen order, so finish() lists each address once even when it
            // was handed over repeatedly.
            if (!m_handedOver.contains(address))
                m_handedOver << address;
            return;
        case JournalRecord::Kind::Sent:
        case JournalRecord::Kind::Failed:
            return settle(record);
        case JournalRecord::Kind::Deferred:
            // The server answered: the message was not taken, and the address waits in All
            // for its retry, however far its send had got.
            m_handedOver.removeAll(address);
            return;
        case JournalRecord::Kind::Lists:
        case JournalRecord::Kind::Saving:
            return; // which lists, not what happened to an address
        }
    }

    // What was handed over and never answered: never tried again on its own, since it
    // may have reached the recipient.
    QStringList finish()
    {
        const QStringList open = std::exchange(m_handedOver, {});
        for (const QString &address : open)
            settle(JournalledMove::failed(address, handedOverReason(), true));
        return open;
    }

    // Counts by list identity, one per placed address. m_placed holds one entry per address, so an
    // address that failed and later succeeded counts only for Success.
    int countIn(const RecipientList &list) const
    {
        int n = 0;
        for (const RecipientList *placed : m_placed)
            n += placed == &list;
        return n;
    }

private:
    // A record of a later run for an address that an earlier outcome had placed: the user
    // had moved it back to All in between.
    void backToAll(const QString &address)
    {
        // take() removes the entry, so a second Sending record for the same address finds nothing
        // and leaves the lists alone.
        RecipientList *placed = m_placed.take(address);
        if (!placed)
            return;
        remove(*placed, address);
        ensureIn(m_lists.MainTable, address);
    }

    // The outcome's move, as the run made it, reason and all.
    void settle(const JournalRecord &outcome)
    {
        const QString &address = outcome.address;
        RecipientList &target = outcome.kind == JournalRecord::Kind::Sent ? m_lists.SuccessTable
                                                                         : m_lists.ErrorTable;
        // Acts only when the earlier outcome sits in the other list. For example, Failed then Sent
        // takes the address out of Error and back to All, so apply can move it from All to
        // Success. An outcome for the same list twice is left to apply's Keep, which updates the
        // reason in place.
        if (RecipientList *placed = m_placed.value(address); placed && placed != &target)
            backToAll(address);
        m_handedOver.removeAll(address);
        JournalledMove::apply(outcome, m_lists, JournalledMove::Duplicate::Keep);
        m_placed.insert(address, &target);
    }

    RecipientLists &m_lists;
    QHash<QString, RecipientList *> m_placed;
    QStringList m_handedOver;
};

// FNV-1a over the bytes, then the finaliser of MurmurHash3 so that the sum of many spreads
// over all 64 bits. Fixed here, never Qt's seeded qHash: the print is kept on the disk.
quint64 addressHash(QByteArrayView bytes)
{
    quint64 h = 0xcbf29ce484222325ULL;
    for (const char c : bytes) {
        // Each byte is mixed in as unsigned, so bytes above 0x7f hash the same whatever the
        // signedness of char.
        h ^= quint8(c);
        h *= 0x100000001b3ULL;
    }
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 33;
    return h;
}

} // namespace

// The print is a count and a sum of per-address hashes, so row order does not matter: the same
// addresses in another order match, while a changed, added or removed address changes the print.
ListPrint listPrint(const RecipientList &list)
{
    ListPrint print;
    print.count = list.count();
    for (int row = 0; row < list.count(); ++row)
        print.sum += addressHash(list.addressUtf8At(row));
    return print;
}

ListsPrint listsPrint(const RecipientLists &lists)
{
    return {listPrint(lists.MainTable), listPrint(lists.SuccessTable), listPrint(lists.ErrorTable)};
}

JournalOutcomes::JournalOutcomes(const QList<JournalRecord> &journal)
{
    // Each Lists record starts afresh. For example, the records Lists A, Sent x, Saving B, Lists
    // B, Failed y leave saved = B, saving empty and records = [Failed y].
    for (const JournalRecord &record : journal) {
        switch (record.kind) {
        case JournalRecord::Kind::Lists:
            saved = record.lists;
            saving.clear();
            records.clear();
            break;
        case JournalRecord::Kind::Saving:
            saving << record.lists;
            break;
        default:
            records << record;
        }
    }
}

bool JournalOutcomes::belongsTo(const ListsPrint &lists) const
{
    // A journal with no Lists record is accepted for any lists.
    if (!saved)
        return true;
    // Each of the three lists is judged on its own: All may match the saved print while Success
    // matches a later Saving print, as a save cut off between files leaves them.
    for (size_t i = 0; i < lists.size(); ++i) {
        bool known = (*saved)[i] == lists[i];
        for (const ListsPrint &save : saving)
            known = known || save[i] == lists[i];
        if (!known)
            return false;
    }
    return true;
}

QString JournalOutcomes::differences(const ListsPrint &lists) const
{
    static const char *const names[] = {"All", "Success", "Error"};
    QStringList out;
    // Without a saved print the loop never runs and the text is empty, matching belongsTo's
    // acceptance.
    for (size_t i = 0; saved && i < lists.size(); ++i) {
        const ListPrint &then = (*saved)[i];
        bool known = then == lists[i];
        for (const ListsPrint &save : saving)
            known = known || save[i] == lists[i];
        if (known)
            continue;
        // Equal counts with a different sum mean the same number of addresses but not the same
        // ones, for example one address replaced by another.
        out << (then.count == lists[i].count
                    ? QStringLiteral("%1: %2 addresses then and now, but not the same")
                          .arg(QLatin1String(names[i]))
                          .arg(then.count)
                    : QStringLiteral("%1: %2 addresses then, %3 now")
                          .arg(QLatin1String(names[i]))
                          .arg(then.count)
                          .arg(lists[i].count));
    }
    return out.join(QStringLiteral("; "));
}

QString handedOverReason()
{
    return QStringLiteral(
        "interrupted after the message was handed to the server; it may have been delivered");
}

ReplaySummary replayJournal(const QList<JournalRecord> &records, RecipientLists &lists,
                            const ActivityLog &log)
{
    Replay replay(lists);
    for (const JournalRecord &record : records)
        replay.apply(record);
    ReplaySummary summary;
    // finish() runs before the counts, so handed-over addresses settled to Error are counted in
    // toError.
    summary.handedOver = replay.finish();
    summary.toSuccess = replay.countIn(lists.SuccessTable);
    summary.toError = replay.countIn(lists.ErrorTable);
    // FindAddress moved the cursors during the replay; each list is left on its first row.
    for (RecipientList *list : {&lists.MainTable, &lists.SuccessTable, &lists.ErrorTable})
        list->GoFirst();

    // An empty journal changes nothing and logs nothing.
    if (records.isEmpty())
        return summary;
    log.AddLog(QStringLiteral("Progress of an interrupted run restored: %1 to Success, %2 to Error.")
                   .arg(summary.toSuccess)
                   .arg(summary.toError));
    for (const QString &address : summary.handedOver)
        log.AddLog(QStringLiteral("Moved to Error: %1: %2").arg(address, handedOverReason()));
    return summary;
}

} // namespace pelicast
