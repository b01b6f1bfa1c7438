/*
 * Adapts one RecipientList to a Qt table model by registering as the list's observer and turning
 * each before/after pair of the list into Qt's matching begin/end row or reset calls. While the
 * view link is off, the model reports no rows and passes nothing on; switching it back on closes
 * the single reset opened at switch-off. The m_resetting flag marks a list reset in progress, so
 * that inserts, removes, row changes and current-row moves made inside it are not passed on
 * separately.
 */
#include "recipients/RecipientListModel.h"

#include "recipients/ListReasons.h"

namespace pelicast {

RecipientListModel::RecipientListModel(RecipientList &list, QObject *parent)
    : QAbstractTableModel(parent), m_list(list)
{
    // Registered for the model's whole life and removed again in the destructor, so the list never
    // calls a destroyed observer.
    m_list.addObserver(this);
}

RecipientListModel::~RecipientListModel()
{
    m_list.removeObserver(this);
}

void RecipientListModel::setViewLinkEnabled(bool enabled)
{
    if (enabled == m_enabled)
        return;
    // The reset begun here stays open while the link is off and is closed by the endResetModel of
    // the next enabling call, so the view sees one reset however much changed in between.
    if (!enabled) {
        beginResetModel(); // the view shows nothing stale while the link is off
        m_enabled = false;
        return;
    }
    m_enabled = true;
    endResetModel();
    // Current-row moves were dropped while disabled, so the current row is announced again.
    Q_EMIT currentRowChanged(m_list.currentRow());
}

int RecipientListModel::rowCount(const QModelIndex &parent) const
{
    // Zero rows while disabled, matching the reset that is still open.
    return parent.isValid() || !m_enabled ? 0 : m_list.count();
}

int RecipientListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_showsReasons ? 2 : 1;
}

QVariant RecipientListModel::data(const QModelIndex &index, int role) const
{
    // Comparing with columnCount() keeps a request for column 1 from reaching the reason lookup
    // when the Reason column is off.
    if (!index.isValid() || index.column() >= columnCount() || !m_enabled)
        return {};
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
        return {};
    if (index.column() == 0)
        return m_list.addressAt(index.row());
    // Any column other than 0 is the Reason column; a row without a stored reason shows empty
    // text.
    const std::optional<StoredReason> reason = ListReasons::reasonAt(m_list, index.row());
    return reason ? reason->toDisplayText() : QString();
}

QVariant RecipientListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal)
        return {};
    if (section == 0)
        return QStringLiteral("Address");
    if (section == 1 && m_showsReasons)
        return QStringLiteral("Reason");
    return {};
}

void RecipientListModel::beforeInsert(int row)
{
    if (m_enabled && !m_resetting)
        beginInsertRows({}, row, row);
}

void RecipientListModel::afterInsert()
{
    if (m_enabled && !m_resetting)
        endInsertRows();
}

void RecipientListModel::beforeRemove(int row)
{
    if (m_enabled && !m_resetting)
        beginRemoveRows({}, row, row);
}

void RecipientListModel::afterRemove()
{
    if (m_enabled && !m_resetting)
        endRemoveRows();
}

void RecipientListModel::beforeReset()
{
    if (m_enabled && !m_resetting)
        beginResetModel();
    // Set even while disabled, so the row notifications the list sends during its reset are never
    // turned into Qt insert or remove calls.
    m_resetting = true;
}

void RecipientListModel::afterReset()
{
    m_resetting = false;
    if (m_enabled)
        endResetModel();
}

void RecipientListModel::rowChanged(int row)
{
    // Only the Reason column changes, so only cell 1 of the row is refreshed.
    if (m_enabled && !m_resetting && m_showsReasons)
        Q_EMIT dataChanged(index(row, 1), index(row, 1));
}

void RecipientListModel::currentChanged()
{
    if (m_enabled && !m_resetting)
        Q_EMIT currentRowChanged(m_list.currentRow());
}

} // namespace pelicast
