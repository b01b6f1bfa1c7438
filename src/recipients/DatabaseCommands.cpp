/*
 * Carries out the recipients page's Open and Save database commands. Each command asks Prompts for
 * a path through a dialog from fileDialogs(), then hands it to LoadDatabaseFile or
 * SaveDatabaseFile. Open always loads into MainTable and shows its progress through a BusyStatus
 * on the page. Save writes whichever list byTab returns for the selected tab.
 */
#include "recipients/DatabaseCommands.h"

#include "common/FileDialogs.h"
#include "common/Prompts.h"
#include "recipients/BusyStatus.h"
#include "recipients/DatabaseFile.h"
#include "recipients/RecipientCount.h"
#include "recipients/RecipientLists.h"
#include "recipients/RecipientsPage.h"

#include <QFileInfo>

namespace pelicast {

void openDatabase(RecipientLists &lists, RecipientsPage &page, Prompts &prompts)
{
    // Keeping All is the default answer; an empty All is not asked about.
    const Answer answer =
        lists.MainTable.count() == 0
            ? Answer::No
            : prompts.warningYesNoCancel(QStringLiteral("Clear database before opening ?"), Answer::No);
    if (answer == Answer::Cancel)
        return;
    const bool emptied = answer == Answer::Yes;
    if (emptied)
        lists.MainTable.EmptyList();

    const std::optional<QString> path = prompts.openFile(fileDialogs().OpenDatabase);
    if (!path) {
        if (emptied)
            refreshRecipientCount(lists, page);
        return;
    }
    // A chosen path that does not exist loads nothing, but the count is still refreshed, for
    // example after Yes emptied All.
    if (QFileInfo::exists(*path)) {
        try {
            // busy is scoped to the try block, so it is destroyed before either refresh of the
            // count runs.
            BusyStatus busy(page, QStringLiteral("Opening"));
            LoadDatabaseFile(lists.MainTable, *path, &busy);
        } catch (...) {
            refreshRecipientCount(lists, page);
            throw;
        }
    }
    refreshRecipientCount(lists, page);
}

void saveDatabase(RecipientLists &lists, RecipientsPage &page, Prompts &prompts)
{
    const std::optional<QString> path = prompts.saveFile(fileDialogs().SaveDatabase);
    if (!path)
        return;
    // When no list matches the selected tab, nothing is written and no error is raised.
    if (RecipientList *list = lists.byTab(page.selectedListTab()))
        SaveDatabaseFile(*list, *path);
}

} // namespace pelicast
