#pragma once

#include "TKCompositionConstants.h"
#include "TKValue.h"

#include <QStringList>

#include <utility>
#include <vector>

// Builds the attribute table of one declared port:
//   TKPortAttributes(PeriodInputPortKey, TKCompositionConstants::TKPortTypeNumber).defaultValue(1.0).table()
class TKPortAttributes {
public:
    TKPortAttributes(const QString& key, const QString& portType)
        : m_table(TKDictionary::make({{TKCompositionConstants::TKPortAttributeNameKey, key},
                                      {TKCompositionConstants::TKPortAttributeTypeKey, portType}}))
    {
    }

    TKPortAttributes& defaultValue(TKValue value) { return set(TKCompositionConstants::TKPortAttributeDefaultValueKey, std::move(value)); }
    TKPortAttributes& minimum(TKValue value) { return set(TKCompositionConstants::TKPortAttributeMinimumValueKey, std::move(value)); }
    TKPortAttributes& maximum(TKValue value) { return set(TKCompositionConstants::TKPortAttributeMaximumValueKey, std::move(value)); }
    TKPortAttributes& menuItems(const QStringList& items)
    {
        auto array = std::make_shared<TKArray>();
        for (const QString& item : items)
            array->push_back(item);
        return set(TKCompositionConstants::TKPortAttributeMenuItemsKey, TKValue(array));
    }
    TKPortAttributes& set(const QString& attributeKey, TKValue value)
    {
        m_table->insert(attributeKey, std::move(value));
        return *this;
    }

    TKDictionaryPtr table() const { return m_table; }
    operator TKDictionaryPtr() const { return m_table; }

private:
    TKDictionaryPtr m_table;
};

// The attribute tables of a patch class, in declaration order; built once per class and shared
// read-only (port generation never changes them).
class TKPortAttributeTables {
public:
    TKPortAttributeTables(std::initializer_list<TKDictionaryPtr> tables)
    {
        for (const TKDictionaryPtr& table : tables)
            add(table);
    }
    // The tables of several groups, one after the other: {placementTables, {widthTable}, ...}.
    TKPortAttributeTables(std::initializer_list<std::vector<TKDictionaryPtr>> groups)
    {
        for (const std::vector<TKDictionaryPtr>& group : groups)
            for (const TKDictionaryPtr& table : group)
                add(table);
    }

    // The table of the key, or none.
    TKDictionaryPtr find(const QString& key) const
    {
        for (const auto& [k, table] : m_tables)
            if (k == key)
                return table;
        return nullptr;
    }

    size_t size() const { return m_tables.size(); }
    // The row of the key, or size() when it has none.
    size_t rowOf(const QString& key) const
    {
        for (size_t row = 0; row < m_tables.size(); ++row)
            if (m_tables[row].first == key)
                return row;
        return m_tables.size();
    }
    // The port type a row declares.
    QString portType(size_t row) const
    {
        return m_tables[row].second->value(TKCompositionConstants::TKPortAttributeTypeKey).string();
    }

    QStringList keys() const
    {
        QStringList result;
        for (const auto& entry : m_tables)
            result << entry.first;
        return result;
    }

private:
    void add(const TKDictionaryPtr& table)
    {
        m_tables.emplace_back(table->value(TKCompositionConstants::TKPortAttributeNameKey).string(), table);
    }

    std::vector<std::pair<QString, TKDictionaryPtr>> m_tables;
};
