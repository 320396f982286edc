#pragma once

#include "TKValue.h"

#include <QAbstractItemModel>

#include <memory>
#include <optional>

// The rows of a stored value, as a read-only tree with one column of text:
// - a dictionary lists its entries with keys in UTF-16 code order (upper case before lower case),
//   under a row "\"key\": "; a dictionary without a name of its own has no row, its entries
//   stand where it would;
// - an array is a row "\"key\" [count]: " with a row "[index]: " per element, the element shown
//   without a name of its own ("rootObject");
// - bytes that hold a typedstream archive of a dictionary are shown as that dictionary (archives
//   inside archives down to eight deep), other bytes as "\"key\": DATA <count> bytes";
// - anything else is "\"key\": <value>": numbers in locale-free text, Booleans "true"/"false",
//   strings as they stand.
// Rows are made when the view first asks for them (a level at a time, their texts only when shown),
// and bytes are decoded once, when their row is made; a value from any file (deep nesting, long
// arrays, hostile archives) shows this way. The texts are plain text. Main thread.
class DictionaryTreeModel : public QAbstractItemModel {
    Q_OBJECT

public:
    explicit DictionaryTreeModel(QObject* parent = nullptr);
    ~DictionaryTreeModel() override;

    // Shows value as the node named key, or as a value without a name of its own.
    void setValue(const TKValue& value, const std::optional<QString>& key = std::nullopt);

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // The text of a value that has no rows of its own.
    static QString valueDescription(const TKValue& value);

private:
    struct Node;

    Node* nodeOf(const QModelIndex& index) const;
    void makeChildren(Node& node) const;
    QString text(const Node& node) const;

    std::unique_ptr<Node> m_root;
};
