#pragma once

#include "smtp/SendResult.h"

namespace pelicast {

// Whether a server's refusal concerns the sender rather than the recipient it came for: the
// sender's rate or quota, its login, its reputation or the provider's policy. The same reply
// would then come for every further address, and none of them is at fault.
//
//   421 (any text)         the server closes the channel: a rate limit ("4.7.0 Too many
//                          connections"), an overload, a shutdown (RFC 5321 §4.2.3)
//   530, 534, 535, 538     a login is needed, its mechanism is too weak, its credentials are
//                          refused, it wants encryption (RFC 4954)
//   x.7.y                  the enhanced codes' security and policy class (RFC 3463): rate
//                          limits (4.7.0, 4.7.28), relaying or sending not allowed (5.7.1),
//                          SPF, DKIM and DMARC (5.7.23, 5.7.26), the provider's login rules
//                          (5.7.139, 5.7.515), the sender's IP or domain reputation
//   x.2.0 saying "quota"   the sender's submission quota (554 5.2.0
//                          ...SubmissionQuotaExceeded): x.2.0 alone is a recipient's mailbox
//
// The recipient's own codes stay the recipient's: x.1.y (no such address), x.2.1/2/3 (the
// mailbox disabled, full, the message too large for it), and every reply without one of the
// above. Our own reasons (no reply code) never concern the sender here.
bool concernsSender(const FailureReason &reason);

// A failure that a send run may try again later: a temporary one, or one that concerns the
// sender. A transport leaves the report of such a failure to its owner.
inline bool mayBeRetried(const FailureReason &reason)
{
    return !reason.permanent || concernsSender(reason);
}

} // namespace pelicast
