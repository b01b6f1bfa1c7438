#pragma once

namespace pelicast {

struct RecipientLists;

// The Error list's entries whose reason is temporary (a 4xx reply, a connection lost before
// the message went out): moved back to All for the next run, in the Error list's order and
// after what All holds. Those failed for good, and entries without a reason (from before
// reasons were kept, or put there by hand), stay in Error. An address that All holds already
// only leaves Error. Returns how many left Error.
//
// Should All refuse an address (an error thrown), Error keeps every entry and what went to
// All stays there: an address may then be in both lists, never in neither.
int moveTemporaryFailuresToAll(RecipientLists &lists);

} // namespace pelicast
