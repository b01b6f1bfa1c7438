#pragma once

namespace pelicast {

struct RecipientLists;
class RecipientsPage;

// Shows in the count label the number of addresses of the list whose tab is selected on the
// "Recipents" page (with no tab selected the label keeps its text), and enables Delete, Edit
// and Find when that list is All and it holds a record.
void refreshRecipientCount(RecipientLists &lists, RecipientsPage &page);

} // namespace pelicast
