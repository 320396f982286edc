#pragma once

#include "DictionaryTreeModel.h"
#include "Maker/ZRIndentationView.h"

#include <QTreeView>

// Shows a stored value as a tree of disclosure rows (DictionaryTreeModel), every row open at
// first, indented rows beside a guide line. One view for the whole tree, however many rows it
// has. Edits nothing. Main thread.
class DictionaryView : public QTreeView {
    Q_OBJECT

public:
    explicit DictionaryView(QWidget* parent = nullptr);

    // Shows value as the node named key, or as a value without a name of its own, all open.
    void setValue(const TKValue& value, const std::optional<QString>& key = std::nullopt);
    DictionaryTreeModel* dictionaryModel() const { return m_model; }

protected:
    void drawBranches(QPainter* painter, const QRect& rect, const QModelIndex& index) const override;
    void changeEvent(QEvent* event) override;

private:
    void updateLineColor();

    DictionaryTreeModel* m_model;
    ZRIndentation m_indentation;
};
