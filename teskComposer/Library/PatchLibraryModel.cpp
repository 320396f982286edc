/*
 * Holds the rows of the list and answers the view's questions about them. Lookups by index go
 * through item(), so data(), flags() and mimeData() share one bounds check and treat a foreign or
 * stale index as no row. A drag carries only the patch ID, wrapped by PatchDragItem and offered as
 * a copy.
 */
#include "PatchLibraryModel.h"

#include "Editor/PatchDragItem.h"

void PatchLibraryModel::setItems(std::vector<PatchListItem> items)
{
    // The items must change between the begin and end calls, so that attached views drop their old
    // indexes. Pointers obtained from item() are invalid afterwards.
    beginResetModel();
    m_items = std::move(items);
    endResetModel();
}

const PatchListItem* PatchLibraryModel::item(const QModelIndex& index) const
{
    if (!index.isValid() || index.model() != this || index.row() < 0 || index.row() >= rowCount())
        return nullptr;
    return &m_items[static_cast<size_t>(index.row())];
}

int PatchLibraryModel::rowCount(const QModelIndex& parent) const
{
    // The list is flat: only the invalid root index has children, so a row reports 0.
    return parent.isValid() ? 0 : static_cast<int>(m_items.size());
}

QVariant PatchLibraryModel::data(const QModelIndex& index, int role) const
{
    const PatchListItem* row = item(index);
    if (!row)
        return QVariant();
    switch (role) {
    case Qt::DisplayRole: return row->patchName;
    case PatchColorRole: return static_cast<int>(row->patchColor);
    case PatchIDRole: return row->patchID;
    case PatchDescriptionRole: return row->patchDescription;
    default: return QVariant();
    }
}

Qt::ItemFlags PatchLibraryModel::flags(const QModelIndex& index) const
{
    if (!item(index))
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
}

QStringList PatchLibraryModel::mimeTypes() const
{
    return {PatchDragItem::mimeType(patchDragTypeId())};
}

QMimeData* PatchLibraryModel::mimeData(const QModelIndexList& indexes) const
{
    for (const QModelIndex& index : indexes) {
        // The first index that has a row wins, since a drag carries a single patch ID. With no
        // such row the null result means there is nothing to drag.
        if (const PatchListItem* row = item(index))
            return PatchDragItem(row->patchID).mimeData();
    }
    return nullptr;
}

Qt::DropActions PatchLibraryModel::supportedDragActions() const
{
    return Qt::CopyAction;
}
