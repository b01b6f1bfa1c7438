/*
 * Ties a table view to a RecipientListModel and keeps the grid's current row and the list's
 * current row in step, in both directions. showCurrentRow moves the selection to the list's row
 * and sets m_following while it does so, so the selection signal this triggers is not written back
 * to the list. Ctrl+Delete in the grid runs the caller's delete callback.
 */
#include "ui/RecipientGrid.h"

#include "recipients/RecipientListModel.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QShortcut>
#include <QTableView>

namespace pelicast {

RecipientGrid::RecipientGrid(QTableView *grid, RecipientListModel &model,
                             std::function<void()> onDeleteKey)
    : QObject(grid), m_grid(grid), m_model(model)
{
    grid->setModel(&model);
    grid->setTabKeyNavigation(false);
    grid->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Fixed row height of one text line plus 4 pixels, so every row has the same height.
    grid->verticalHeader()->setDefaultSectionSize(grid->fontMetrics().height() + 4);
    // The Error grid's reasons take the room the addresses leave, under a header that says
    // what they are; a reason cut short shows whole on hover.
    if (model.columnCount() > 1) {
        grid->horizontalHeader()->setVisible(true);
        grid->horizontalHeader()->resizeSection(0, 40 * grid->fontMetrics().averageCharWidth());
    }

    // The selected row stays visible when the focus goes elsewhere.
    QPalette palette = grid->palette();
    for (auto role : {QPalette::Highlight, QPalette::HighlightedText})
        palette.setBrush(QPalette::Inactive, role, palette.brush(QPalette::Active, role));
    grid->setPalette(palette);

    connect(&model, &RecipientListModel::currentRowChanged, this, &RecipientGrid::showCurrentRow);
    connect(&model, &QAbstractItemModel::modelReset, this,
            [this] { showCurrentRow(m_model.list().currentRow()); });
    connect(grid->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex &current) {
                // An invalid index, as when the selection is cleared, leaves the list's row
                // unchanged.
                if (!m_following && current.isValid())
                    m_model.list().setCurrentRow(current.row());
            });

    auto *deleteKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Delete), grid);
    // The shortcut works only while the grid has focus, so Ctrl+Delete elsewhere does nothing
    // here.
    deleteKey->setContext(Qt::WidgetShortcut);
    connect(deleteKey, &QShortcut::activated, this, std::move(onDeleteKey));

    showCurrentRow(model.list().currentRow());
}

void RecipientGrid::showCurrentRow(int row)
{
    QItemSelectionModel *selection = m_grid->selectionModel();
    m_following = true;
    // A row of -1, or one past the end after rows were removed, clears the selection rather than
    // selecting an invalid index.
    if (row < 0 || row >= m_model.rowCount()) {
        selection->clear();
    } else {
        const QModelIndex index = m_model.index(row, 0);
        selection->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect
                                              | QItemSelectionModel::Rows);
        m_grid->scrollTo(index);
    }
    m_following = false;
}

} // namespace pelicast
