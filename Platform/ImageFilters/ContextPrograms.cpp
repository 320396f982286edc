#include "ImageFilters/ContextPrograms.h"

#include <algorithm>

namespace imf {

void ContextPrograms::setCapacity(size_t capacity)
{
    m_capacity = std::max<size_t>(capacity, 1);
    while (m_entries.size() > m_capacity)
        erase(std::prev(m_entries.end()));
}

gpu::ComputePipelineStatePtr ContextPrograms::find(const std::string& shape)
{
    const auto it = m_byShape.find(shape);
    if (it == m_byShape.end())
        return nullptr;
    m_entries.splice(m_entries.begin(), m_entries, it->second);
    return it->second->program;
}

void ContextPrograms::insert(const std::string& shape, gpu::ComputePipelineStatePtr program,
                             std::vector<std::weak_ptr<const void>> owners)
{
    if (const auto it = m_byShape.find(shape); it != m_byShape.end())
        erase(it->second);
    if (!owners.empty())
        ++m_ownedEntries;
    m_entries.push_front({shape, std::move(program), std::move(owners)});
    m_byShape.emplace(shape, m_entries.begin());
    while (m_entries.size() > m_capacity)
        erase(std::prev(m_entries.end()));
}

void ContextPrograms::refuse(const std::string& key, const std::weak_ptr<const void>& owner)
{
    m_refused[key] = {owner, !owner.expired()};
}

void ContextPrograms::dropOrphans()
{
    std::erase_if(m_refused, [](const auto& entry) { return entry.second.owned && entry.second.owner.expired(); });
    if (m_ownedEntries == 0)
        return;
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        const auto entry = it++;
        if (std::any_of(entry->owners.begin(), entry->owners.end(),
                        [](const std::weak_ptr<const void>& owner) { return owner.expired(); }))
            erase(entry);
    }
}

void ContextPrograms::erase(std::list<Entry>::iterator entry)
{
    if (!entry->owners.empty())
        --m_ownedEntries;
    m_byShape.erase(entry->shape);
    m_entries.erase(entry);
}

} // namespace imf
