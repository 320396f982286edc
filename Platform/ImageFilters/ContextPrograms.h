// The generated programs a filter context keeps, by shape. A program that holds a kernel's
// in-place program belongs to that kernel's text: it stays while the text lives (a patch holds
// it), up to kProgramsPerOwner shapes a text, and goes with it. The others are kept up to the
// capacity, least recently used out first. So no number of live kernels used in turn makes the
// context compile a program again.
#pragma once

#include "GPU/Types.h"

#include <cstddef>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace imf {

class ContextPrograms {
public:
    // Shapes kept for one kernel text: the passes it is evaluated in (what it reads, where it
    // writes) differ in few ways.
    static constexpr size_t kProgramsPerOwner = 8;

    explicit ContextPrograms(size_t capacity) : m_capacity(capacity) {}

    // Of the programs that belong to no text.
    size_t capacity() const { return m_capacity; }
    // Drops the least recently used of them beyond the new capacity (at least 1).
    void setCapacity(size_t capacity);
    size_t size() const { return m_entries.size(); }
    // Those that belong to a text.
    size_t ownedSize() const { return m_entries.size() - m_unowned; }

    // The program of the shape, now the most recently used; null when none is kept.
    gpu::ComputePipelineStatePtr find(const std::string& shape);
    // Keeps the program of the shape as the most recently used, as long as every owner lives
    // (owners: the living holders of the texts of the in-place programs it holds).
    void insert(const std::string& shape, gpu::ComputePipelineStatePtr program,
                std::vector<std::weak_ptr<const void>> owners);

    // In-place program keys that did not compile in a pass, kept while their owner lives (for
    // good when it has none).
    bool isRefused(const std::string& key) const { return m_refused.contains(key); }
    void refuse(const std::string& key, const std::weak_ptr<const void>& owner);

    // Drops what belongs to owners that are gone.
    void dropOrphans();

private:
    struct Entry {
        std::string shape;
        gpu::ComputePipelineStatePtr program;
        std::vector<std::weak_ptr<const void>> owners;
    };
    using Entries = std::list<Entry>;
    size_t m_capacity;
    Entries m_entries; // most recently used first
    std::unordered_map<std::string, Entries::iterator> m_byShape;
    size_t m_unowned = 0;
    // Programs kept per owner (the first owner of an entry).
    std::map<std::weak_ptr<const void>, size_t, std::owner_less<std::weak_ptr<const void>>> m_perOwner;
    struct Refusal {
        std::weak_ptr<const void> owner;
        bool owned = false;
    };
    std::unordered_map<std::string, Refusal> m_refused;

    // The least recently used entry of the owner (none: of no owner), or end.
    Entries::iterator leastRecentlyUsed(const std::weak_ptr<const void>* owner);
    void erase(Entries::iterator entry);
};

} // namespace imf
