#pragma once

#include <QString>

namespace pelicast {

class Prompts;
class RecipientList;
class RecipientsPage;
struct RecipientLists;

// The commands of the "Recipents" page that work on the lists directly: Add, Edit, Delete,
// Find, Clear, Move to All, the button rule per tab and the new-address rule. The window's
// handlers call them and let errors (pelicast::Error) reach its guard, which shows them in
// the standard error box.
//
// Every change of the "New:" field's text made here runs the new-address rule itself, so
// the page need not echo the change back (when it does, the rule simply runs twice).
class RecipientCommands
{
public:
    RecipientCommands(RecipientLists &lists, RecipientsPage &page, Prompts &prompts);

    // The new-address rule: Add is enabled exactly when the "New:" field holds text (spaces
    // count).
    void newAddressChanged();
    // The button rule for the selected tab, then the count refresh.
    void listTabChanged();

    // Add: the "New:" field's text into All; false when All held it already (it is then
    // selected, and the text stays).
    bool addAddress();
    void deleteAddress(); // Delete All's current record
    void editAddress(); // Edit: take All's current address out into the "New:" field
    void findAddress(); // Find an address in All
    void clearList(); // Clear the selected tab's list
    void moveToAll(); // Move Success (or Error) to All
    // Retry temporary failures: Error's temporary failures back to All
    void retryTemporaryFailures();

    // Ctrl+Delete in a grid: deletes that list's current record after "Delete record?".
    // The count label is left as it is.
    void deleteRecordFromGrid(RecipientList &list);

    // The name of the list of a tab as the page shows it: "All", "Success", "Error".
    static QString listName(int tab);

    // How often a long command shows its progress in the status bar (ms; tests use 0).
    void setBusyStatusInterval(int ms) { m_busyInterval = ms; }

private:
    void refreshCount();

    RecipientLists &m_lists;
    RecipientsPage &m_page;
    Prompts &m_prompts;
    int m_busyInterval = 100;
};

} // namespace pelicast
