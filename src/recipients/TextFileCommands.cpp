/*
 * Entry points the window calls for the text file commands: an import keeps running from the event
 * loop and deletes itself when done, an export runs to its end within the call, and Abort only
 * raises the shared flag.
 */
#include "recipients/TextFileCommands.h"

#include "recipients/AbortFlag.h"
#include "recipients/TextExport.h"
#include "recipients/TextImport.h"

namespace pelicast {

TextImport *importAddresses(RecipientLists &lists, RecipientsPage &page, Prompts &prompts,
                              AbortFlag &abort, QObject *parent,
                              const std::function<void(const QString &)> &onError)
{
    auto *import = new TextImport(lists, page, prompts, abort, parent);
    // Connected before start(), which may emit failed() and finished() before it returns.
    QObject::connect(import, &TextImport::failed, import, onError);
    QObject::connect(import, &TextImport::finished, import, &QObject::deleteLater);
    // On false the import has already finished and its deleteLater is pending, so no pointer is
    // handed back.
    return import->start() ? import : nullptr;
}

void exportAddresses(RecipientLists &lists, RecipientsPage &page, Prompts &prompts,
                   AbortFlag &abort)
{
    TextExport(lists, page, prompts, abort).run();
}

void abortImportOrExport(AbortFlag &abort)
{
    abort.request();
}

} // namespace pelicast
