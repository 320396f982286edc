/*
 * Gives one way to read a list or a dictionary by key, by position or by count. A flag selects
 * which of two container pointers is current, and the readers follow that flag alone. Either
 * pointer may be null, which reads as an empty container. Keys for lists are decimal texts that
 * parseIndex turns into positions.
 */
#include "TKStructure.h"

namespace {

// A decimal integer with an optional sign and digits only.
std::optional<int64_t> parseIndex(const QString& key)
{
    bool ok = false;
    qsizetype start = 0;
    if (key.startsWith(QLatin1Char('+')) || key.startsWith(QLatin1Char('-')))
        start = 1;
    // Empty text and a lone sign have no digits and give none.
    if (start >= key.size())
        return std::nullopt;
    // toLongLong alone would accept surrounding spaces; this scan refuses " 5".
    for (qsizetype i = start; i < key.size(); ++i) {
        if (key[i] < QLatin1Char('0') || key[i] > QLatin1Char('9'))
            return std::nullopt;
    }
    // Fails when the digits exceed the 64-bit range, which also gives none.
    const qlonglong value = key.toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return value;
}

} // namespace

TKValue TKStructure::structure() const
{
    if (m_isDictionary)
        return TKValue(m_structureDictionary);
    return TKValue(m_structureArray);
}

// Only the container of the new kind is replaced; the other pointer keeps what it held and shows
// again if setIsDictionary switches back.
void TKStructure::setStructure(const TKValue& value)
{
    if (value.isDictionary()) {
        m_structureDictionary = value.dictionary();
        m_isDictionary = true;
    } else if (value.isArray()) {
        m_structureArray = value.array();
        m_isDictionary = false;
    } else {
        m_structureDictionary = TKDictionary::make();
        m_isDictionary = true;
    }
}

int64_t TKStructure::count() const
{
    if (m_isDictionary)
        return m_structureDictionary ? m_structureDictionary->count() : 0;
    return m_structureArray ? static_cast<int64_t>(m_structureArray->size()) : 0;
}

TKValue TKStructure::memberByKey(const std::optional<QString>& key) const
{
    if (!key || key->isEmpty())
        return TKValue();
    if (m_isDictionary)
        return m_structureDictionary ? m_structureDictionary->value(*key) : TKValue();
    const auto index = parseIndex(*key);
    // "-1" parses but is refused here, and "007" reaches item 7. The range is checked before the
    // cast to an unsigned index below.
    if (!index || *index < 0 || !m_structureArray || *index >= static_cast<int64_t>(m_structureArray->size()))
        return TKValue();
    return (*m_structureArray)[static_cast<size_t>(*index)];
}

TKValue TKStructure::memberByIndex(std::optional<int64_t> index) const
{
    if (!index || *index < 0)
        return TKValue();
    if (m_isDictionary) {
        if (!m_structureDictionary || *index >= m_structureDictionary->count())
            return TKValue();
        // For a dictionary the position counts its entries in their stored order, the same order
        // keyAtIndex uses.
        return m_structureDictionary->entries()[static_cast<size_t>(*index)].second;
    }
    if (!m_structureArray || *index >= static_cast<int64_t>(m_structureArray->size()))
        return TKValue();
    return (*m_structureArray)[static_cast<size_t>(*index)];
}

std::optional<QString> TKStructure::keyAtIndex(std::optional<int64_t> index) const
{
    if (!index || *index < 0)
        return std::nullopt;
    if (m_isDictionary) {
        if (!m_structureDictionary || *index >= m_structureDictionary->count())
            return std::nullopt;
        return m_structureDictionary->entries()[static_cast<size_t>(*index)].first;
    }
    if (!m_structureArray || *index >= static_cast<int64_t>(m_structureArray->size()))
        return std::nullopt;
    // A list position becomes its own key, so 3 gives "3", which memberByKey reads back as 3.
    return QString::number(*index);
}

bool operator==(const TKStructure& a, const TKStructure& b)
{
    // An empty list and an empty dictionary differ. Within one kind only the current containers
    // are compared, not a leftover one of the other kind.
    if (a.m_isDictionary != b.m_isDictionary)
        return false;
    return a.structure().isEqual(b.structure());
}
