/*
 * Pairs a dictionary with a separately kept list of its keys, so that the display order survives
 * edits. Each edit emits objectWillChange first, then updates the list and the dictionary
 * together. The list is sorted once, by the first keys() call.
 */
#include "ObservableDictionary.h"

#include <algorithm>

namespace {

// Ascending by Unicode scalar values (code points), not by UTF-16 units or locale.
bool scalarLess(const QString& a, const QString& b)
{
    // UTF-16 order would put U+1F600, stored as a surrogate pair from D83D, before U+FF5E; as code
    // points it comes after.
    const QList<uint> ua = a.toUcs4();
    const QList<uint> ub = b.toUcs4();
    return std::lexicographical_compare(ua.begin(), ua.end(), ub.begin(), ub.end());
}

} // namespace

ObservableDictionary::ObservableDictionary() : m_dictionary(TKDictionary::make()) {}

ObservableDictionary::ObservableDictionary(TKDictionaryPtr adopted)
    : m_dictionary(adopted ? std::move(adopted) : TKDictionary::make())
{
    m_orderOfKeys = m_dictionary->keys();
}

std::unique_ptr<ObservableDictionary> ObservableDictionary::withDictionary(const TKDictionary& dictionary)
{
    auto result = std::make_unique<ObservableDictionary>();
    for (const auto& [key, value] : dictionary.entries()) {
        result->m_dictionary->insert(key, value);
        result->m_orderOfKeys << key;
    }
    return result;
}

QStringList ObservableDictionary::keys()
{
    if (m_needsSorting) {
        // Cleared for good, so keys added or renamed after this read keep their place instead of
        // being sorted in.
        m_needsSorting = false;
        std::stable_sort(m_orderOfKeys.begin(), m_orderOfKeys.end(), scalarLess);
    }
    return m_orderOfKeys;
}

void ObservableDictionary::setValue(const QString& key, std::optional<TKValue> value)
{
    objectWillChange.emit();
    if (value) {
        if (!m_orderOfKeys.contains(key))
            m_orderOfKeys << key;
        m_dictionary->insert(key, std::move(*value));
    } else {
        m_dictionary->remove(key);
        m_orderOfKeys.removeOne(key);
    }
}

void ObservableDictionary::removeValue(const QString& key)
{
    objectWillChange.emit();
    m_orderOfKeys.removeOne(key);
    m_dictionary->remove(key);
}

bool ObservableDictionary::renameKey(const QString& from, const QString& to)
{
    if (from == to || !m_dictionary->contains(from) || m_dictionary->contains(to))
        return false;
    // Taken before the announcement and the edits, because the old entry is removed below.
    const TKValue value = m_dictionary->value(from);
    objectWillChange.emit();
    const qsizetype place = m_orderOfKeys.indexOf(from);
    if (place >= 0)
        m_orderOfKeys[place] = to;
    else
        m_orderOfKeys << to;
    m_dictionary->insert(to, value);
    m_dictionary->remove(from);
    return true;
}
