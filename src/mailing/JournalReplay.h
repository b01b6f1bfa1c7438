#pragma once

#include "mailing/ProgressJournal.h"

#include <QList>
#include <QStringList>

namespace pelicast {

class ActivityLog;
struct RecipientLists;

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
// put them: an address sent moves from All to Success, one that failed to Error, one whose
// message was handed over without an answer to Error (logged with handedOverReason()), and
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
