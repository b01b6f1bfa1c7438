/*
 * Turns exceptions into the text the user sees, and adds the error box's full stop.
 */
#include "common/Error.h"

#include <new>

namespace pelicast {

QString standardErrorText(const QString &text)
{
    if (!text.isEmpty() && text.back().unicode() > u'.')
        return text + u'.';
    return text;
}

QString errorText(const std::exception &e)
{
    if (const auto *error = dynamic_cast<const Error *>(&e))
        return error->text();
    // Its what() is an implementation's own name for the type ("std::bad_alloc").
    if (dynamic_cast<const std::bad_alloc *>(&e))
        return QStringLiteral("Out of memory");
    return QString::fromUtf8(e.what());
}

QString errorText(const std::exception_ptr &e)
{
    // A null pointer carries no exception, so it gives empty text.
    if (!e)
        return QString();
    try {
        // Rethrowing is the only way to recover the stored exception's type for the overload
        // above.
        std::rethrow_exception(e);
    } catch (const std::exception &caught) {
        return errorText(caught);
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

} // namespace pelicast
