#include "recipients/RecipientCount.h"

#include "recipients/RecipientLists.h"
#include "recipients/RecipientsPage.h"

namespace pelicast {

void refreshRecipientCount(RecipientLists &lists, RecipientsPage &page)
{
    const int tab = page.selectedListTab();
    if (RecipientList *list = lists.byTab(tab))
        page.setCountLabel(QString::number(list->AddressCount()));
    // Delete, Edit and Find work on All's records, on the All tab: with none, they have
    // nothing to work on.
    const bool allHasRecords = tab == 0 && lists.MainTable.count() > 0;
    for (RecipientControl c : {RecipientControl::Delete, RecipientControl::Edit, RecipientControl::Find})
        page.setControlEnabled(c, allHasRecords);
}

} // namespace pelicast
