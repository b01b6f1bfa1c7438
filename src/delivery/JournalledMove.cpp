#include "delivery/JournalledMove.h"

#include "recipients/ListReasons.h"
#include "recipients/RecipientList.h"
#include "recipients/RecipientLists.h"

namespace pelicast {

JournalRecord JournalledMove::sent(const QString &address, qint64 sentAt)
{
    JournalRecord move{JournalRecord::Kind::Sent, address, {}};
    move.sentAt = sentAt;
    return move;
}

JournalRecord JournalledMove::failed(const QString &address, const QString &reason,
                                     bool permanent)
{
    JournalRecord move{JournalRecord::Kind::Failed, address, reason};
    move.permanent = permanent;
    return move;
}

bool JournalledMove::make(const JournalRecord &move, RecipientLists &lists,
                          ProgressJournal *journal, Duplicate duplicate)
{
    const bool recorded = !journal || journal->record(move);
    apply(move, lists, duplicate);
    return recorded;
}

void JournalledMove::apply(const JournalRecord &move, RecipientLists &lists, Duplicate duplicate)
{
    const bool failed = move.kind == JournalRecord::Kind::Failed;
    if (!failed && move.kind != JournalRecord::Kind::Sent)
        return;
    RecipientList &all = lists.MainTable;
    RecipientList &target = failed ? lists.ErrorTable : lists.SuccessTable;
    const QString &address = move.address;
    // During a run All's current record is the address just sent (the lock-down keeps every
    // other command off All); anywhere else it is looked for.
    if (all.Address() == address || all.FindAddress(address))
        all.DeleteCurrent();
    all.GoFirst();
    // A duplicate refused here throws after the delete: the address then lives on only in
    // the target list that already held it.
    if (duplicate == Duplicate::Refuse || !target.FindAddress(address))
        target.AppendAddress(address);
    if (failed && !move.reason.isEmpty())
        ListReasons::setReason(target, address, {move.reason, move.permanent});
}

} // namespace pelicast
