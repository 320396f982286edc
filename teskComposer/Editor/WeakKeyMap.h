#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>

// A map from objects to values that keeps no object alive. Keys compare by owner (the object's
// control block), so an object made at the address of a freed one is never taken for it; entries
// of freed objects read as absent and are dropped as the map grows.
template <typename Key, typename Value>
class WeakKeyMap {
public:
    void set(const std::shared_ptr<Key>& key, const Value& value)
    {
        if (!key)
            return;
        m_entries.insert_or_assign(std::weak_ptr<Key>(key), value);
        if (m_entries.size() >= 2 * m_sizeAfterSweep + 16)
            dropExpired();
    }

    std::optional<Value> value(const std::shared_ptr<Key>& key) const
    {
        if (!key)
            return std::nullopt;
        const auto found = m_entries.find(std::weak_ptr<Key>(key));
        if (found == m_entries.end())
            return std::nullopt;
        return found->second;
    }

    bool contains(const std::shared_ptr<Key>& key) const { return value(key).has_value(); }

    void remove(const std::shared_ptr<Key>& key)
    {
        if (key)
            m_entries.erase(std::weak_ptr<Key>(key));
    }

    void clear()
    {
        m_entries.clear();
        m_sizeAfterSweep = 0;
    }

    // Calls the function with each live key and its value, in no particular order.
    void forEach(const std::function<void(const std::shared_ptr<Key>&, const Value&)>& function) const
    {
        for (const auto& [weakKey, value] : m_entries) {
            if (const std::shared_ptr<Key> key = weakKey.lock())
                function(key, value);
        }
    }

    // Entries stored, those of freed objects included until they are dropped.
    size_t storedCount() const { return m_entries.size(); }

    void dropExpired()
    {
        std::erase_if(m_entries, [](const auto& entry) { return entry.first.expired(); });
        m_sizeAfterSweep = m_entries.size();
    }

private:
    std::map<std::weak_ptr<Key>, Value, std::owner_less<std::weak_ptr<Key>>> m_entries;
    size_t m_sizeAfterSweep = 0;
};
