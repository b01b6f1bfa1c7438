/*
 * Moves the Error list's entries that have a temporary reason to All in two passes. It marks the
 * leaving rows and appends each to All unless All holds the address already, then rebuilds Error
 * from copies of the rows it keeps. The rebuild comes only after the append succeeded, so a throw
 * from All leaves Error whole.
 */
#include "recipients/TemporaryFailures.h"

#include "recipients/ListLayout.h"
#include "recipients/ListReasons.h"
#include "recipients/RecipientLists.h"

#include <QByteArray>

#include <optional>
#include <vector>

namespace pelicast {

int moveTemporaryFailuresToAll(RecipientLists &lists)
{
    RecipientList &error = lists.ErrorTable;
    RecipientList &all = lists.MainTable;
    std::vector<bool> leaving(size_t(error.count()), false);
    int count = 0;
    for (int row = 0; row < error.count(); ++row) {
        const std::optional<StoredReason> reason = ListReasons::reasonAt(error, row);
        if (reason && !reason->permanent) {
            leaving[size_t(row)] = true;
            ++count;
        }
    }
    // When nothing leaves, Error is not rebuilt at all.
    if (count == 0)
        return 0;

    all.beginBulkAppend();
    try {
        for (int row = 0; row < error.count(); ++row)
            if (leaving[size_t(row)] && !all.findAddressUtf8(error.addressUtf8At(row)))
                all.appendAddressFrom(error, row);
    } catch (...) {
        // The bulk append is closed on a throw as well, before the error goes on and before Error
        // is touched.
        all.endBulkAppend();
        throw;
    }
    all.endBulkAppend();

    // Error again without them, each remaining record as it was (its reason, and whatever
    // else a file from elsewhere gave it).
    struct Kept
    {
        QByteArray address;
        quint8 status = 0;
        std::optional<RecordExtras> extras;
    };
    std::vector<Kept> kept;
    // Copied out before the reload begins, since they are read from the very list being reloaded;
    // order, status and extras stay as they were.
    kept.reserve(size_t(error.count() - count));
    for (int row = 0; row < error.count(); ++row) {
        if (leaving[size_t(row)])
            continue;
        const RecordExtras *extras = error.extrasAt(row);
        kept.push_back({error.addressUtf8At(row).toByteArray(), error.changeStatusAt(row),
                        extras ? std::optional<RecordExtras>(*extras) : std::nullopt});
    }
    error.beginLoad(false, qsizetype(kept.size()));
    for (Kept &record : kept)
        error.addLoadedRecordUtf8(record.address, record.status,
                                  record.extras ? &*record.extras : nullptr);
    error.finishLoad();
    return count;
}

} // namespace pelicast
