#pragma once

#include "ZRAccount.h"
#include "ZRAccountHostProtocols.h"
#include "ZRAccountsLock.h"
#include "ZRKeychainStore.h"
#include "ZROldAccounts.h"
#include "ZRPublicDataStore.h"

#include <QString>
#include <QVariant>

#include <memory>
#include <optional>

// Where the accounts live between runs: which keychain store holds what is sensitive, the public
// store for the rest, the lock file that the host's processes hold while they write them, and the
// once-per-user conversion of old accounts. What is written there, and that nothing stored is
// lost, is ZRStoredAccounts' business.
class ZRDataStore {
public:
    ZRDataStore();
    ~ZRDataStore();

    // The host's table of old key names (the manager's compatibility delegate).
    std::weak_ptr<ZRAccountConstantsCompatibility> oldAccounts;

    // "ZRAccountsKeychainStore" in the host's access group P.G when it gives both, else the
    // default store; chosen at first use. Its writes hold the lock.
    ZRKeychainStore& keychain();
    // "accounts.lock" in the public folder.
    ZRAccountsLock& lock() { return m_lock; }
    ZRPublicDataStore& publicStore() { return m_publicStore; }
    std::optional<QString> publicDataStoreURL() const { return m_publicStore.folder(); }

    // A sensitive value is written to the keychain at once (laid over the item as stored, under
    // the lock; while another process holds it, a little later); another goes to the public store.
    void saveObject(const std::optional<QVariant>& object, const std::optional<QString>& key, bool isSensitiveData);
    bool saveObjectOnPublicDataStore(const QVariant& value, const QString& key) { return m_publicStore.save(value, key); }
    // The stored dictionary, none for a file that is missing or does not read.
    std::optional<QVariant> loadObjectFromPublicDataStoreFor(const QString& key);

    // Converts the old entries once per user (ZROldAccounts); answers whether accounts were added.
    bool convertOldUserAccountsData() { return ZROldAccounts::convert(keychain(), oldAccounts.lock()); }
    void add(const std::shared_ptr<ZRAccount>& account) { ZROldAccounts::add(account); }

private:
    ZRPublicDataStore m_publicStore;
    std::unique_ptr<ZRKeychainStore> m_ownKeychain;
    ZRKeychainStore* m_keychain = nullptr;
    // Gone before the keychain store it serves.
    ZRAccountsLock m_lock;
};
