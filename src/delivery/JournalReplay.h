#pragma once

#include "delivery/ProgressJournal.h"

#include <QList>
#include <QStringList>

namespace pelicast {

class ActivityLog;
class RecipientList;
struct RecipientLists;

// The print of a list and of the three lists (see ListPrint): one pass over the addresses'
// bytes as the list holds them, nothing copied.
ListPrint listPrint(const RecipientList &list);
ListsPrint listsPrint(const RecipientLists &lists);

// A journal read for a start: the outcomes to replay and the lists they belong to.
//
// A journal begins with the lists it was written against (a Lists record), and every save
// of the lists adds to it: a Saving record with what is about to be written, then, once all
// three files are written, a Lists record with the same. Outcomes before the last Lists
// record are in the saved lists already; those after it are to be replayed. A save cut short
// leaves each file either as the last Lists record has it or as a later Saving record does.
// A journal of an earlier version has no Lists record: it is taken to belong to the lists
// beside it, as it always was.
struct JournalOutcomes
{
    QList<JournalRecord> records;    // to replay: no Lists or Saving among them
    std::optional<ListsPrint> saved; // the last Lists record
    QList<ListsPrint> saving;        // Saving records after it

    explicit JournalOutcomes(const QList<JournalRecord> &journal);

    // Whether lists with this print are those the outcomes belong to: each list as saved,
    // or as one of the saves since.
    bool belongsTo(const ListsPrint &lists) const;
    // "All: 40 addresses then, 41 now; ..." for the lists that do not match.
    QString differences(const ListsPrint &lists) const;
};

// The reason an address gets when the program lost it between handing its message to the
// server and hearing the server's answer.
QString handedOverReason();

struct ReplaySummary
{
    int toSuccess = 0;
    int toError = 0;
    QStringList handedOver; // moved to Error with handedOverReason()
};

// Puts the outcomes of a journal onto the lists as they were last saved, as the run had
// put them (see JournalledMove): an address sent moves from All to Success, one that failed
// to Error with its reason and whether it is permanent, one whose message was handed over
// without an answer to Error (permanently, logged with handedOverReason()), and
// one whose send had not got that far, or that waits for a retry (Deferred), stays in All.
//
// Replaying onto lists that already hold some or all of it changes nothing more (an
// address already where the journal puts it is not moved again), so a save interrupted
// after any of its files is completed by replaying again. A journal may span several
// runs: an address that comes up again after its outcome had been moved back to All by
// the user between the runs, and it is taken from where the earlier outcome put it.
// Logs one summary line when anything was recorded.
ReplaySummary replayJournal(const QList<JournalRecord> &records, RecipientLists &lists,
                            const ActivityLog &log);

} // namespace pelicast
