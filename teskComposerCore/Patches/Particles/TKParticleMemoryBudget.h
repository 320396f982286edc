#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

class TKPatch;

// The bytes of particle records that the emitters of one composition (one patch tree) may hold
// together. Emitters reserve the bytes of a birth before they make its buffers and give them back
// when the batch retires. Thread-safe.
class TKParticleMemoryBudget {
public:
    explicit TKParticleMemoryBudget(uint64_t limit) : m_limit(limit) {}

    // The budget of the tree whose root is given, made with that limit when the tree has none yet
    // (it lives as long as an emitter or another holder keeps it).
    static std::shared_ptr<TKParticleMemoryBudget> forRoot(const std::shared_ptr<TKPatch>& root, uint64_t limit);

    // Takes the bytes when they fit under the limit; false (nothing taken) when they do not.
    bool reserve(uint64_t bytes);
    // Takes the bytes whatever the limit (bytes that are already held elsewhere moving in).
    void add(uint64_t bytes) { m_used.fetch_add(bytes); }
    void release(uint64_t bytes) { m_used.fetch_sub(bytes); }

    uint64_t used() const { return m_used.load(); }
    uint64_t limit() const { return m_limit.load(); }
    void setLimit(uint64_t limit) { m_limit.store(limit); }

private:
    std::atomic<uint64_t> m_used{0};
    std::atomic<uint64_t> m_limit;
};
