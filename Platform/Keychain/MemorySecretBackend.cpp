/*
 * Keeps secret items in an ordered map under one mutex, which each method locks, so items, forced
 * results and call counts stay consistent between threads. read(), store() and remove() first
 * count the call, then check the forced result, and reach the map only when that result is
 * success. The methods that arrange or inspect the contents skip both steps, so a test can use
 * them without moving the counts or meeting a forced failure.
 */
#include "Keychain/MemorySecretBackend.h"

namespace keychain {

SecretReadResult MemorySecretBackend::read(const SecretItemKey& key)
{
    const std::lock_guard lock(m_mutex);
    ++m_reads;
    if (!m_readFailure.succeeded())
        return {m_readFailure.status, {}, m_readFailure.detail};
    // The map is searched with find() because operator[] would create an empty item for a missing
    // key.
    const auto found = m_items.find(itemKey(key));
    if (found == m_items.end())
        return {SecretStatus::itemNotFound, {}, {}};
    return {SecretStatus::success, found->second, {}};
}

SecretResult MemorySecretBackend::store(const SecretItemKey& key, const QByteArray& data)
{
    const std::lock_guard lock(m_mutex);
    ++m_writes;
    if (!m_writeFailure.succeeded())
        return m_writeFailure;
    m_items[itemKey(key)] = data;
    return {};
}

SecretResult MemorySecretBackend::remove(const SecretItemKey& key)
{
    const std::lock_guard lock(m_mutex);
    ++m_removes;
    // Removal shares the forced result of store(), so failWrites() stops both. The item stays in
    // the map and the call still counts.
    if (!m_writeFailure.succeeded())
        return m_writeFailure;
    // Keys are unique, so erase() answers 1 for a removed item and 0 when there was none.
    if (!m_items.erase(itemKey(key)))
        return {SecretStatus::itemNotFound, {}};
    return {};
}

void MemorySecretBackend::put(const SecretItemKey& key, const QByteArray& data)
{
    const std::lock_guard lock(m_mutex);
    m_items[itemKey(key)] = data;
}

std::optional<QByteArray> MemorySecretBackend::bytes(const SecretItemKey& key) const
{
    const std::lock_guard lock(m_mutex);
    const auto found = m_items.find(itemKey(key));
    if (found == m_items.end())
        return std::nullopt;
    return found->second;
}

size_t MemorySecretBackend::itemCount() const
{
    const std::lock_guard lock(m_mutex);
    return m_items.size();
}

std::vector<SecretItemKey> MemorySecretBackend::items(const QString& identifierPrefix) const
{
    const std::lock_guard lock(m_mutex);
    std::vector<SecretItemKey> found;
    for (const auto& [key, data] : m_items) {
        if (std::get<0>(key).startsWith(identifierPrefix))
            found.push_back({std::get<0>(key), std::get<1>(key), std::get<2>(key)});
    }
    return found;
}

void MemorySecretBackend::failReads(SecretStatus status, const QString& detail)
{
    const std::lock_guard lock(m_mutex);
    // Stays in force for later reads until another call replaces it.
    m_readFailure = {status, detail};
}

void MemorySecretBackend::failWrites(SecretStatus status, const QString& detail)
{
    const std::lock_guard lock(m_mutex);
    m_writeFailure = {status, detail};
}

int MemorySecretBackend::reads() const
{
    const std::lock_guard lock(m_mutex);
    return m_reads;
}

int MemorySecretBackend::writes() const
{
    const std::lock_guard lock(m_mutex);
    return m_writes;
}

int MemorySecretBackend::removes() const
{
    const std::lock_guard lock(m_mutex);
    return m_removes;
}

} // namespace keychain
