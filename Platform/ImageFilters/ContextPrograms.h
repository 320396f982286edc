// The generated programs a filter context keeps: by shape, least recently used out first, and
// those holding a kernel's in-place program dropped once that kernel's text is gone.
#pragma once

#include "GPU/Types.h"

#include <cstddef>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace imf {

class ContextPrograms {
public:
    explicit ContextPrograms(size_t capacity) : m_capacity(capacity) {}

    size_t capacity() const { return m_capacity; }
    // Drops the least recently used programs beyond the new capacity (at least 1).
    void setCapacity(size_t capacity);
    size_t size() const { return m_entries.size(); }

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
    size_t m_capacity;
    std::list<Entry> m_entries; // most recently used first
    std::unordered_map<std::string, std::list<Entry>::iterator> m_byShape;
    size_t m_ownedEntries = 0; // entries with owners: the orphan sweep looks only when there are some
    struct Refusal {
        std::weak_ptr<const void> owner;
        bool owned = false;
    };
    std::unordered_map<std::string, Refusal> m_refused;

    void erase(std::list<Entry>::iterator entry);
};

} // namespace imf
