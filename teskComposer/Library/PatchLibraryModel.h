#pragma once

#include "Editor/PatchLibraryFilter.h"

#include <QAbstractListModel>

#include <vector>

// The rows of the patch library list. Each row drags as the patch drag item of its type.
class PatchLibraryModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role {
        PatchColorRole = Qt::UserRole + 1, // the EditorColors::Name, as an int
        PatchIDRole,
        PatchDescriptionRole,
    };

    using QAbstractListModel::QAbstractListModel;

    void setItems(std::vector<PatchListItem> items);
    const std::vector<PatchListItem>& items() const { return m_items; }
    // The row's item; none outside the rows.
    const PatchListItem* item(const QModelIndex& index) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    // The drag item of the first row among the indexes.
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDragActions() const override;

private:
    std::vector<PatchListItem> m_items;
};
