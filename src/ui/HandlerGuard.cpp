/*
 * Runs a UI handler so that no exception escapes it: a failure's text is shown in an error box,
 * and if showing that box throws as well, the text goes to the Qt log instead.
 */
#include "ui/HandlerGuard.h"

#include "common/Error.h"
#include "common/Prompts.h"

#include <QDebug>

#include <exception>

namespace pelicast {

void runHandler(Prompts &prompts, const std::function<void()> &handler) noexcept
{
    QString text;
    try {
        handler();
        return;
    } catch (...) {
        text = errorText(std::current_exception());
    }
    try {
        prompts.error(standardErrorText(text));
    } catch (...) {
        qCritical("Could not show an error: %s", qUtf8Printable(text));
    }
}

} // namespace pelicast
