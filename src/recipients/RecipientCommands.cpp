#include "recipients/RecipientCommands.h"

#include "common/Prompts.h"
#include "recipients/BusyStatus.h"
#include "recipients/RecipientCount.h"
#include "recipients/RecipientLists.h"
#include "recipients/RecipientsPage.h"
#include "recipients/TemporaryFailures.h"

namespace pelicast {

namespace {

constexpr int AllTab = 0;
constexpr int SuccessTab = 1;

} // namespace

RecipientCommands::RecipientCommands(RecipientLists &lists, RecipientsPage &page,
                                     Prompts &prompts)
    : m_lists(lists), m_page(page), m_prompts(prompts)
{
}

void RecipientCommands::newAddressChanged()
{
    m_page.setControlEnabled(RecipientControl::Add, !m_page.newAddressText().isEmpty());
}

void RecipientCommands::listTabChanged()
{
    using enum RecipientControl;
    const bool all = m_page.selectedListTab() == AllTab;
    if (all)
        newAddressChanged();
    else
        m_page.setControlEnabled(Add, false);
    // The commands that always work on All follow the All tab; Delete, Edit and Find also
    // need a record there (refreshCount()).
    for (RecipientControl c : {NewAddress, OpenDatabase, ImportText})
        m_page.setControlEnabled(c, all);
    // Those that work on the selected list, and the Move to All buttons (which sit on the
    // Success and Error tabs only), are enabled on every tab; the send run locks them.
    for (RecipientControl c :
         {SaveDatabase, Clear, ExportText, MoveSuccessToAll, MoveErrorToAll, RetryTemporary})
        m_page.setControlEnabled(c, true);
    refreshCount();
}

bool RecipientCommands::addAddress()
{
    RecipientList &all = m_lists.MainTable;
    const QString text = m_page.newAddressText();
    // An address All already holds is selected rather than stored again; the text stays so
    // that the user sees what was typed.
    if (all.FindAddress(text))
        return false;
    all.AppendAddress(text);
    m_page.setNewAddressText(QString());
    newAddressChanged();
    refreshCount();
    return true;
}

void RecipientCommands::deleteAddress()
{
    RecipientList &all = m_lists.MainTable;
    if (all.AddressCount() > 0)
        all.DeleteCurrent();
    refreshCount();
}

void RecipientCommands::editAddress()
{
    RecipientList &all = m_lists.MainTable;
    if (all.AddressCount() == 0)
        return;
    m_page.setNewAddressText(all.Address());
    newAddressChanged();
    all.DeleteCurrent();
    refreshCount();
}

void RecipientCommands::findAddress()
{
    const std::optional<QString> entry =
        m_prompts.inputBox(QStringLiteral("Find:"), QStringLiteral("Find:"), QString());
    if (!entry || entry->isEmpty())
        return;
    if (!m_lists.MainTable.FindAddress(*entry))
        m_prompts.message(QStringLiteral("\" ") + *entry + QStringLiteral(" \"  Not Found!"));
}

void RecipientCommands::clearList()
{
    const int tab = m_page.selectedListTab();
    RecipientList *list = m_lists.byTab(tab);
    // An empty list has nothing to lose: no question. Otherwise keeping the list is the
    // default answer.
    if (!list || list->count() == 0)
        return;
    const QString question =
        QStringLiteral("Really clear \"") + listName(tab) + QStringLiteral("\" database ?");
    if (m_prompts.warningYesNoCancel(question, Answer::No) != Answer::Yes)
        return;
    BusyStatus busy(m_page, QStringLiteral("Clearing"), m_busyInterval);
    list->EmptyList([&busy](qint64 done, qint64 total) { busy.step(done, total); });
    refreshCount();
}

void RecipientCommands::moveToAll()
{
    RecipientList &source = m_page.selectedListTab() == SuccessTab ? m_lists.SuccessTable
                                                                   : m_lists.ErrorTable;
    RecipientList &all = m_lists.MainTable;
    source.GoFirst();
    const int n = source.AddressCount();
    // One reset of All's view instead of an insert per address: a million take a second.
    // A duplicate ends the move here: what was copied stays in All, and the source keeps
    // every address, with the one that failed current, so nothing is lost.
    BusyStatus busy(m_page, QStringLiteral("Moving to All"), m_busyInterval);
    all.beginBulkAppend();
    int row = 0;
    try {
        for (; row < n; ++row) {
            all.appendAddressFrom(source, row);
            busy.step(row + 1, n);
        }
    } catch (...) {
        all.endBulkAppend();
        source.setCurrentRow(row);
        throw;
    }
    // The last stages hold the window too: the new addresses put in order and merged into
    // All, and the source emptied.
    busy.stage(QStringLiteral("Moving to All: putting %1 addresses in order").arg(n));
    all.endBulkAppend();
    busy.stage(QStringLiteral("Moving to All: emptying %1").arg(listName(m_page.selectedListTab())));
    source.EmptyList([&busy](qint64 done, qint64 total) { busy.step(done, total); });
    refreshCount();
}

void RecipientCommands::retryTemporaryFailures()
{
    const int moved = moveTemporaryFailuresToAll(m_lists);
    m_page.setStatusText(moved == 1 ? QStringLiteral("1 address moved from Error to All")
                                    : QStringLiteral("%1 addresses moved from Error to All").arg(moved));
    refreshCount();
}

void RecipientCommands::deleteRecordFromGrid(RecipientList &list)
{
    if (list.count() == 0)
        return;
    const QString address = list.Address();
    if (!m_prompts.confirmOkCancel(QStringLiteral("Delete record?")))
        return;
    // An import goes on storing into All while the question is open, and every store moves
    // the current record: delete the record the user was asked about, if it is still there.
    if (list.FindAddress(address))
        list.DeleteCurrent();
}

QString RecipientCommands::listName(int tab)
{
    switch (tab) {
    case 0: return QStringLiteral("All");
    case 1: return QStringLiteral("Success");
    case 2: return QStringLiteral("Error");
    default: return QString();
    }
}

void RecipientCommands::refreshCount()
{
    refreshRecipientCount(m_lists, m_page);
}

} // namespace pelicast
