#pragma once

#include "TKValue.h"

#include <QString>

#include <cstdint>
#include <optional>

// The value of structure ports: an ordered list or a keyed dictionary of any values. The
// containers are shared by reference with whoever made the structure, and every bad index,
// missing key or absent container yields none. Takes no lock.
class TKStructure {
public:
    TKStructure() = default;

    bool isDictionary() const { return m_isDictionary; }
    void setIsDictionary(bool isDictionary) { m_isDictionary = isDictionary; }
    bool isArray() const { return !m_isDictionary; }

    const TKDictionaryPtr& structureDictionary() const { return m_structureDictionary; }
    void setStructureDictionary(TKDictionaryPtr dictionary) { m_structureDictionary = std::move(dictionary); }
    const TKArrayPtr& structureArray() const { return m_structureArray; }
    void setStructureArray(TKArrayPtr array) { m_structureArray = std::move(array); }

    // The container of the current kind (none when absent).
    TKValue structure() const;
    // A dictionary or an array is taken as it is (shared); anything else makes an empty dictionary.
    void setStructure(const TKValue& value);

    TKValue memberByKey(const std::optional<QString>& key) const;
    TKValue memberByIndex(std::optional<int64_t> index) const;
    std::optional<QString> keyAtIndex(std::optional<int64_t> index) const;
    int64_t count() const;

    // Same kind and deeply equal containers; two absent containers are equal.
    friend bool operator==(const TKStructure& a, const TKStructure& b);

private:
    bool m_isDictionary = false;
    TKDictionaryPtr m_structureDictionary;
    TKArrayPtr m_structureArray;
};
