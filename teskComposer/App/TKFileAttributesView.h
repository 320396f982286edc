#pragma once

#include "TKSignal.h"
#include "TKValue.h"

#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class ObservableDictionary;
class QScrollArea;
class QVBoxLayout;
class TKFileAttributesRowView;

// The editor of a user-info dictionary: one row per entry it can show (strings, numbers,
// booleans, data and dictionaries, the last with a nested editor below their row) and a "+"
// button that adds an entry. Values of other kinds get no row and stay as they are. Rows follow
// the dictionary's display order; every change of the dictionary refreshes them (rebuilding them
// only when keys or kinds changed, so the field being edited keeps its focus). Main thread.
class TKFileAttributesView : public QWidget {
    Q_OBJECT

public:
    // What a row shows and edits.
    enum class RowKind { number, boolean, string, data, dictionary };
    // The kinds of the kind menu, by index.
    static const QStringList valueTypeStrings;
    static constexpr const char* newAttributeKey = "newAttribute";

    // didEdit runs after every edit made here or in a nested editor.
    TKFileAttributesView(ObservableDictionary* dictionary, std::function<void()> didEdit, QWidget* parent = nullptr);
    // The nested editor of a dictionary value: edits that dictionary object in place, without a
    // scroll area of its own (it scrolls with its parent).
    TKFileAttributesView(const TKDictionaryPtr& nested, std::function<void()> didEdit, QWidget* parent = nullptr);
    ~TKFileAttributesView() override;

    // The row a value gets: a number a 32-bit float holds (a real rounded to it), a boolean, a
    // string, data or a dictionary; none for anything else.
    static std::optional<RowKind> rowKind(const TKValue& value);
    // The kind menu's index of a value: 0 string (and none and unknown kinds), 1 number,
    // 2 boolean, 3 data, 4 dictionary.
    static int valueTypeIndex(const std::optional<TKValue>& value);
    // The value an entry gets when its kind is chosen in the menu.
    static TKValue defaultValue(int valueTypeIndex);

    // Edits, as the rows make them.
    // Replaces the value by the new kind's default unless it has that kind already.
    void setValueType(const QString& key, int valueTypeIndex);
    // False when refused (the new key is empty or taken): nothing changes.
    bool renameKey(const QString& from, const QString& to);
    void setValue(const QString& key, const TKValue& value);
    void removeEntry(const QString& key);
    // Adds "newAttribute" (or "newAttribute#2", "#3", ...) with an empty string; returns the key.
    QString addEntry();
    // Reads a regular file whole into the entry as data; the failure is reported to the user.
    void loadData(const QString& key);
    // Writes the entry's data to a file the user chooses; the failure is reported to the user.
    void saveData(const QString& key);

    ObservableDictionary& dictionary() const { return *m_dictionary; }
    // The rows as shown (rebuilt on the next turn after a change; refresh() does it at once).
    const std::vector<TKFileAttributesRowView*>& rows() const { return m_rows; }
    TKFileAttributesRowView* row(const QString& key) const;
    // The nested editors, in row order.
    const std::vector<TKFileAttributesView*>& nestedViews() const { return m_nestedViews; }
    void refresh();

private:
    struct RowSignature {
        QString key;
        RowKind kind;
        bool operator==(const RowSignature&) const = default;
    };
    std::vector<RowSignature> signature();
    void rebuild(const std::vector<RowSignature>& rows);
    void scheduleRefresh();
    void edited();
    void setUp();

    ObservableDictionary* m_dictionary;
    std::unique_ptr<ObservableDictionary> m_ownedDictionary; // a nested editor's
    std::function<void()> m_didEdit;
    bool m_nested = false;
    bool m_refreshScheduled = false;
    std::vector<RowSignature> m_signature;
    std::vector<TKFileAttributesRowView*> m_rows;
    std::vector<TKFileAttributesView*> m_nestedViews;
    QScrollArea* m_scrollArea = nullptr;
    QWidget* m_rowsWidget = nullptr;
    QVBoxLayout* m_rowsLayout = nullptr;
    TKSignalConnection m_connection;
};
