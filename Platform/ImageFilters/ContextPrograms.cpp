/*
 * Keeps compiled programs in one list ordered by last use, with a map from shape to list position.
 * Programs without owners share the capacity, while owned ones are counted against their first
 * owner. Removal goes through erase, which keeps list, map and counts in step. Refused keys are
 * held apart, and dropOrphans clears both kinds once an owner has expired.
 */
#include "ImageFilters/ContextPrograms.h"

#include <algorithm>

namespace imf {

namespace {

// Compares control blocks, so two pointers to one owner still match after it has expired, when
// lock() would give null for both.
bool sameContextProgramOwner(const std::weak_ptr<const void>& a, const std::weak_ptr<const void>& b)
{
    return !a.owner_before(b) && !b.owner_before(a);
}

} // namespace

void ContextPrograms::setCapacity(size_t capacity)
{
    m_capacity = std::max<size_t>(capacity, 1);
    while (m_unowned > m_capacity)
        erase(leastRecentlyUsed(nullptr));
}

gpu::ComputePipelineStatePtr ContextPrograms::find(const std::string& shape)
{
    const auto it = m_byShape.find(shape);
    if (it == m_byShape.end())
        return nullptr;
    // Splicing moves the node without invalidating iterators, so the positions in m_byShape stay
    // good.
    m_entries.splice(m_entries.begin(), m_entries, it->second);
    return it->second->program;
}

void ContextPrograms::insert(const std::string& shape, gpu::ComputePipelineStatePtr program,
                             std::vector<std::weak_ptr<const void>> owners)
{
    // The old entry must go first: emplace would not replace its map position, and its owner's
    // count would stay too high.
    if (const auto it = m_byShape.find(shape); it != m_byShape.end())
        erase(it->second);
    m_entries.push_front({shape, std::move(program), std::move(owners)});
    m_byShape.emplace(shape, m_entries.begin());
    const std::vector<std::weak_ptr<const void>>& kept = m_entries.front().owners;
    if (kept.empty()) {
        ++m_unowned;
        while (m_unowned > m_capacity)
            erase(leastRecentlyUsed(nullptr));
        return;
    }
    const std::weak_ptr<const void> owner = kept.front();
    // One removal is enough, as each insert adds one: a ninth program makes the count 9, and
    // dropping the oldest returns it to 8.
    if (++m_perOwner[owner] > kProgramsPerOwner)
        erase(leastRecentlyUsed(&owner));
}

ContextPrograms::Entries::iterator ContextPrograms::leastRecentlyUsed(const std::weak_ptr<const void>* owner)
{
    for (auto it = m_entries.end(); it != m_entries.begin();) {
        --it;
        const bool unowned = it->owners.empty();
        if (owner ? !unowned && sameContextProgramOwner(it->owners.front(), *owner) : unowned)
            return it;
    }
    return m_entries.end();
}

void ContextPrograms::refuse(const std::string& key, const std::weak_ptr<const void>& owner)
{
    // Ownership is recorded now because an expired pointer later looks the same as one that never
    // had an owner.
    m_refused[key] = {owner, !owner.expired()};
}

void ContextPrograms::dropOrphans()
{
    std::erase_if(m_refused, [](const auto& entry) { return entry.second.owned && entry.second.owner.expired(); });
    if (m_entries.size() == m_unowned)
        return;
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        // Steps on before erasing, which invalidates the erased node's iterator.
        const auto entry = it++;
        if (std::any_of(entry->owners.begin(), entry->owners.end(),
                        [](const std::weak_ptr<const void>& owner) { return owner.expired(); }))
            erase(entry);
    }
}

void ContextPrograms::erase(Entries::iterator entry)
{
    if (entry == m_entries.end())
        return;
    if (entry->owners.empty()) {
        --m_unowned;
    } else if (const auto count = m_perOwner.find(entry->owners.front()); count != m_perOwner.end() && --count->second == 0) {
        m_perOwner.erase(count);
    }
    m_byShape.erase(entry->shape);
    m_entries.erase(entry);
}

} // namespace imf
