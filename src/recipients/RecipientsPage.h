#pragma once

#include <QString>

namespace pelicast {

// The controls of the "Recipents" page that the list commands, the database commands and
// the import/export read or change. The main window implements it; tests use a plain fake.
enum class RecipientControl {
    NewAddress,       // the "New:" field
    Add,
    Delete,           // All's current record
    Edit,             // takes All's current address out into "New:"
    Find,
    OpenDatabase,
    SaveDatabase,
    Clear,            // the list of the selected tab
    ImportText,       // Import From TXT
    ExportText,       // Export To TXT
    MoveSuccessToAll, // "<<--- Move to All" on the Success tab
    MoveErrorToAll,   // "<<--- Move to All" on the Error tab
    RetryTemporary    // "Retry temporary failures" on the Error tab
};

class RecipientsPage
{
public:
    virtual ~RecipientsPage() = default;
    // The selected list tab: 0 All, 1 Success, 2 Error, -1 none.
    virtual int selectedListTab() const = 0;
    virtual QString newAddressText() const = 0;              // the "New:" field
    virtual void setNewAddressText(const QString &text) = 0;
    virtual void setCountLabel(const QString &text) = 0;     // the count label
    virtual void setControlEnabled(RecipientControl control, bool enabled) = 0;
    virtual void setStatusText(const QString &text) = 0;     // status bar panel 0
    // The status text painted at once, while a long command holds the event loop.
    virtual void showStatusNow(const QString &text) { setStatusText(text); }
    virtual void setAbortButtonVisible(bool visible) = 0;    // Abort
    virtual void setProgressMaximum(int maximum) = 0;        // the page's progress bar
    virtual void setProgressPosition(int position) = 0;
};

} // namespace pelicast
