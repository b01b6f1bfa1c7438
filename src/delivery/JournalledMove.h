#pragma once

#include "delivery/ProgressJournal.h"

namespace pelicast {

struct RecipientLists;

// The move of an address that an outcome of a send stands for, made one way by everyone
// who makes it: the send run when a result comes in, the replay of its journal after a
// kill, and whatever later learns the outcome of a message (a bounce). A Sent record moves
// the address from All to Success; a Failed one moves it to Error and keeps its reason
// there, text and permanence (see ListReasons). The record is what the journal keeps, so a
// replay puts every address where the run had put it, with the same reason.
class JournalledMove
{
public:
    // What a list that holds the address already does with it.
    enum class Duplicate {
        Refuse, // the list's error is thrown, after the address left All (the run's rule:
                // a list is not to hold an address twice, and the user is told)
        Keep,   // it stays there once and takes the new reason (a replay, which may
                // meet moves it made before)
    };

    static JournalRecord sent(const QString &address, qint64 sentAt = 0);
    static JournalRecord failed(const QString &address, const QString &reason, bool permanent);

    // Records the move in the journal (when there is one), then makes it. False when the
    // journal could not take the record (see ProgressJournal::hasFailed): the move is made
    // all the same, and the caller decides what that failure ends.
    static bool make(const JournalRecord &move, RecipientLists &lists, ProgressJournal *journal,
                     Duplicate duplicate = Duplicate::Refuse);
    // Makes the move alone: all of a Sent or Failed record, nothing for another kind.
    static void apply(const JournalRecord &move, RecipientLists &lists, Duplicate duplicate);
};

} // namespace pelicast
