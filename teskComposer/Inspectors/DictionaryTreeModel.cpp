/*
 * Turns a stored value into a tree of nodes that a Qt view walks through model indexes. Each index
 * carries a pointer to its Node, and nodeOf() turns it back, with the invalid index standing for
 * the hidden root. Children are built one level at a time by makeChildren(), which index() and
 * rowCount() call first, while hasChildren() and the row texts take their counts from the value
 * itself. Node addresses must therefore stay fixed until setValue() resets the model and replaces
 * the whole tree.
 */
#include "DictionaryTreeModel.h"

#include "TKTypedStream.h"

#include <algorithm>
#include <vector>

namespace {

// Stands in for the key of arrays and single values that have none, such as the elements of an
// array.
const QString kUnnamed = QStringLiteral("rootObject");

// Archives inside archives are decoded this deep; bytes further down show as bytes. Each archive
// holds the next one's bytes whole, so a file nesting them without end would otherwise cost time
// quadratic in its size, and rows deeper than the stack.
constexpr int kMaxNestedArchives = 8;

QString quoted(const QString& key)
{
    return QLatin1Char('"') + key + QLatin1Char('"');
}

} // namespace

// One row: a value under its key (none: a value without a name of its own), with its index when
// it is an element of an array.
struct DictionaryTreeModel::Node {
    // Decides how a row is worded and whether it can have children; single covers everything that
    // is neither a dictionary nor an array, undecoded bytes included.
    enum class Kind { dictionary, array, single };

    Node() = default;
    // Takes over the parent's archive count, so the limit applies along each path from the root
    // and not to the tree as a whole.
    Node(Node* parent, int row, const TKValue& value, const std::optional<QString>& key, qsizetype element)
        : parent(parent), row(row), element(element), archives(parent ? parent->archives : 0), key(key), value(value)
    {
        // Bytes holding an archived dictionary stand for that dictionary.
        if (value.isBytes() && archives < kMaxNestedArchives) {
            // Only one layer is opened here. Bytes inside the decoded dictionary are tried when
            // their own rows are made; an archive of anything but a dictionary stays as bytes.
            if (std::optional<TKValue> decoded = TKTypedStream::decode(value.bytes()); decoded && decoded->isDictionary()) {
                this->value = *decoded;
                // Rows below inherit the raised count: once it reaches 8, bytes further down are
                // no longer decoded.
                ++archives;
            }
        }
        // The member must be tested, not the parameter of the same name, which still holds the raw
        // bytes after decoding.
        if (this->value.isDictionary())
            kind = Kind::dictionary;
        else if (this->value.isArray())
            kind = Kind::array;
    }

    // Answers without building the children, so an expand arrow or an array's "[count]" costs no
    // new nodes.
    qsizetype childCount() const
    {
        if (childrenMade)
            return static_cast<qsizetype>(children.size());
        if (kind == Kind::dictionary && value.dictionary())
            return value.dictionary()->count();
        if (kind == Kind::array && value.array())
            return static_cast<qsizetype>(value.array()->size());
        return 0;
    }

    Node* parent = nullptr;
    int row = 0;
    // Index within the parent array, or -1 for a row that is not an array element; text() prints
    // the "[n]: " prefix only from 0 up.
    qsizetype element = -1;
    int archives = 0; // decoded archives on the way from the root, this row's own included
    Kind kind = Kind::single;
    std::optional<QString> key;
    TKValue value;
    bool childrenMade = false;
    std::vector<Node> children; // made at once at their full count: never moved afterwards
};

DictionaryTreeModel::DictionaryTreeModel(QObject* parent) : QAbstractItemModel(parent), m_root(std::make_unique<Node>())
{
    // The empty root has no value to expand, so its child list counts as finished.
    m_root->childrenMade = true;
}

// Defined here, where Node is complete, because unique_ptr needs the full type to delete it.
DictionaryTreeModel::~DictionaryTreeModel() = default;

// The first node is built to learn the kind after decoding. A dictionary without a key becomes the
// hidden root itself, so {b, a} shows as two top rows, a and b. With the key "x", the root instead
// holds one row for "x", with a and b beneath it.
void DictionaryTreeModel::setValue(const TKValue& value, const std::optional<QString>& key)
{
    beginResetModel();
    m_root = std::make_unique<Node>(nullptr, 0, value, key, -1);
    if (key || m_root->kind != Node::Kind::dictionary) {
        // The value has a row of its own: the root holds that one row.
        m_root = std::make_unique<Node>();
        m_root->childrenMade = true;
        m_root->children.reserve(1);
        m_root->children.emplace_back(m_root.get(), 0, value, key, -1);
    }
    endResetModel();
}

QString DictionaryTreeModel::valueDescription(const TKValue& value)
{
    switch (value.kind()) {
    case TKValue::Kind::Boolean: return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case TKValue::Kind::Double:
    case TKValue::Kind::Float:
    case TKValue::Kind::Integer: return value.numberText();
    case TKValue::Kind::String: return value.string();
    case TKValue::Kind::Date: {
        const QDateTime date = value.date();
        // Converted to UTC first, so the literal +0000 is true: 12:00 at +02:00 shows as 10:00:00
        // +0000.
        return date.isValid() ? date.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss +0000")) : QString();
    }
    default: return value.debugDescription();
    }
}

// Const although it fills the node: the tree is a cache hanging off m_root, and building it
// changes no answer the model gives.
void DictionaryTreeModel::makeChildren(Node& node) const
{
    if (node.childrenMade)
        return;
    // Set before the null checks, so a missing dictionary or array ends as a finished, empty list.
    node.childrenMade = true;
    if (node.kind == Node::Kind::dictionary) {
        const TKDictionaryPtr dictionary = node.value.dictionary();
        if (!dictionary)
            return;
        // Pointers are sorted in place of entries, so no key or value is copied until its node is
        // made.
        std::vector<const TKDictionary::Entry*> entries;
        entries.reserve(dictionary->entries().size());
        for (const TKDictionary::Entry& entry : dictionary->entries())
            entries.push_back(&entry);
        // By UTF-16 code, as QString compares: never by locale.
        std::sort(entries.begin(), entries.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
        // Reserving the full count keeps the vector from reallocating, which would break the
        // parent pointers of grandchildren and the pointers held in model indexes.
        node.children.reserve(entries.size());
        for (const TKDictionary::Entry* entry : entries)
            node.children.emplace_back(&node, static_cast<int>(node.children.size()), entry->second, entry->first, -1);
    } else if (node.kind == Node::Kind::array) {
        const TKArrayPtr array = node.value.array();
        if (!array)
            return;
        node.children.reserve(array->size());
        for (const TKValue& element : *array) {
            const int row = static_cast<int>(node.children.size());
            node.children.emplace_back(&node, row, element, std::nullopt, row);
        }
    }
}

QString DictionaryTreeModel::text(const Node& node) const
{
    const QString prefix = node.element >= 0 ? tr("[%1]: ").arg(node.element) : QString();
    const QString& name = node.key ? *node.key : kUnnamed;
    switch (node.kind) {
    // A dictionary without a key shows just its prefix, so the third element of an array reads
    // "[2]: ".
    case Node::Kind::dictionary: return node.key ? prefix + quoted(name) + QStringLiteral(": ") : prefix;
    case Node::Kind::array:
        return prefix + quoted(name) + QStringLiteral(" [") + QString::number(node.childCount()) + QStringLiteral("]: ");
    case Node::Kind::single:
        if (node.value.isBytes())
            return prefix + tr("\"%1\": DATA %2 bytes").arg(name, QString::number(node.value.bytes().size()));
        // The two-argument arg() fills both places in one pass, so a key or value containing %1 or
        // %2 is shown unchanged.
        return prefix + tr("\"%1\": %2").arg(name, valueDescription(node.value));
    }
    return QString();
}

DictionaryTreeModel::Node* DictionaryTreeModel::nodeOf(const QModelIndex& index) const
{
    return index.isValid() ? static_cast<Node*>(index.internalPointer()) : m_root.get();
}

QModelIndex DictionaryTreeModel::index(int row, int column, const QModelIndex& parent) const
{
    if (column != 0 || row < 0 || parent.column() > 0)
        return QModelIndex();
    Node* node = nodeOf(parent);
    makeChildren(*node);
    if (row >= static_cast<int>(node->children.size()))
        return QModelIndex();
    return createIndex(row, 0, &node->children[row]);
}

QModelIndex DictionaryTreeModel::parent(const QModelIndex& child) const
{
    if (!child.isValid())
        return QModelIndex();
    Node* parent = nodeOf(child)->parent;
    // The hidden root has no index of its own, so its children report an invalid parent, as Qt
    // expects of top-level rows.
    if (!parent || parent == m_root.get())
        return QModelIndex();
    return createIndex(parent->row, 0, parent);
}

int DictionaryTreeModel::rowCount(const QModelIndex& parent) const
{
    if (parent.column() > 0)
        return 0;
    Node* node = nodeOf(parent);
    makeChildren(*node);
    return static_cast<int>(node->children.size());
}

int DictionaryTreeModel::columnCount(const QModelIndex&) const
{
    return 1;
}

bool DictionaryTreeModel::hasChildren(const QModelIndex& parent) const
{
    if (parent.column() > 0)
        return false;
    return nodeOf(parent)->childCount() > 0;
}

QVariant DictionaryTreeModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || role != Qt::DisplayRole)
        return QVariant();
    return text(*nodeOf(index));
}

Qt::ItemFlags DictionaryTreeModel::flags(const QModelIndex& index) const
{
    return index.isValid() ? Qt::ItemIsEnabled : Qt::NoItemFlags;
}
