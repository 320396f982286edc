#pragma once

#include "Keychain/SecretBackend.h"

#include <map>
#include <mutex>
#include <tuple>
#include <vector>

namespace keychain {

// Secrets in memory, for tests: statuses can be forced, calls are counted.
class MemorySecretBackend final : public SecretBackend {
public:
    SecretReadResult read(const SecretItemKey& key) override;
    SecretResult store(const SecretItemKey& key, const QByteArray& data) override;
    SecretResult remove(const SecretItemKey& key) override;

    // Bytes put in place as another process would.
    void put(const SecretItemKey& key, const QByteArray& data);
    std::optional<QByteArray> bytes(const SecretItemKey& key) const;
    size_t itemCount() const;
    // The items whose identifier starts with the prefix.
    std::vector<SecretItemKey> items(const QString& identifierPrefix = {}) const;

    // The next calls answer these statuses (with the detail) instead of doing their work (success:
    // work normally).
    void failReads(SecretStatus status, const QString& detail = {});
    void failWrites(SecretStatus status, const QString& detail = {});

    int reads() const;
    int writes() const;
    int removes() const;

private:
    using ItemKey = std::tuple<QString, QString, QString>;
    static ItemKey itemKey(const SecretItemKey& key) { return {key.identifier, key.accessGroup, key.application}; }

    mutable std::mutex m_mutex;
    std::map<ItemKey, QByteArray> m_items;
    SecretResult m_readFailure;
    SecretResult m_writeFailure;
    int m_reads = 0;
    int m_writes = 0;
    int m_removes = 0;
};

} // namespace keychain
