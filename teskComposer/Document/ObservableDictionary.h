#pragma once

#include "TKSignal.h"
#include "TKValue.h"

#include <QStringList>

#include <memory>
#include <optional>

// An observable dictionary with a stable display order of its keys: the document's working copy
// of the composition's user info. Every change is announced before it is made. Main thread only.
class ObservableDictionary {
public:
    ObservableDictionary();
    // Adopts the dictionary itself: edits made here are seen by every holder of it.
    explicit ObservableDictionary(TKDictionaryPtr adopted);
    // Copies the top level of the dictionary (nested containers stay shared).
    static std::unique_ptr<ObservableDictionary> withDictionary(const TKDictionary& dictionary);

    // The keys in display order: sorted by Unicode scalar values at the first read, later keys at
    // the end in the order they were added.
    QStringList keys();

    // Values are read directly from the dictionary.
    const TKDictionaryPtr& dictionary() const { return m_dictionary; }

    // A value stores (keeping an existing key's place); none removes the key.
    void setValue(const QString& key, std::optional<TKValue> value);
    void removeValue(const QString& key);
    // Moves the value of a key to a new key that keeps the old key's place in the display order.
    // False, changing nothing, when the old key holds nothing, the keys are equal or the new key
    // is taken.
    bool renameKey(const QString& from, const QString& to);

    // Fires before every change.
    TKSignal<> objectWillChange;

private:
    QStringList m_orderOfKeys;
    bool m_needsSorting = true;
    TKDictionaryPtr m_dictionary;
};
