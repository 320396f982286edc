/*
 * Keeps one shared byte budget per patch tree in a registry behind a mutex, and counts the bytes
 * themselves with atomics.
 */
#include "TKParticleMemoryBudget.h"

#include <map>
#include <mutex>

namespace {

struct ParticleBudgetRegistry {
    std::mutex mutex;
    std::map<std::weak_ptr<TKPatch>, std::weak_ptr<TKParticleMemoryBudget>, std::owner_less<>> budgets;
};

ParticleBudgetRegistry& particleBudgetRegistry()
{
    static ParticleBudgetRegistry registry;
    return registry;
}

} // namespace

std::shared_ptr<TKParticleMemoryBudget> TKParticleMemoryBudget::forRoot(const std::shared_ptr<TKPatch>& root, uint64_t limit)
{
    if (!root)
        return std::make_shared<TKParticleMemoryBudget>(limit);
    ParticleBudgetRegistry& registry = particleBudgetRegistry();
    std::lock_guard lock(registry.mutex);
    // The registry holds weak references only, so entries whose tree or budget has gone are swept
    // out here.
    std::erase_if(registry.budgets, [](const auto& entry) { return entry.first.expired() || entry.second.expired(); });
    std::weak_ptr<TKParticleMemoryBudget>& slot = registry.budgets[root];
    if (std::shared_ptr<TKParticleMemoryBudget> budget = slot.lock())
        return budget;
    auto budget = std::make_shared<TKParticleMemoryBudget>(limit);
    slot = budget;
    return budget;
}

bool TKParticleMemoryBudget::reserve(uint64_t bytes)
{
    uint64_t used = m_used.load();
    for (;;) {
        const uint64_t limit = m_limit.load();
        // Subtracting from the limit avoids a sum that could wrap; the first test keeps the
        // difference from going below zero.
        if (bytes > limit || used > limit - bytes)
            return false;
        // A failed exchange loads the current count into used, and the test runs again.
        if (m_used.compare_exchange_weak(used, used + bytes))
            return true;
    }
}
