/*
 * Decides where accounts are stored: sensitive values go to a keychain store, the rest to the
 * public store. The host's delegate is asked for its identifiers. The keychain store is picked on
 * first use, kept, and given this object's lock; the destructor takes the lock back.
 */
#include "ZRDataStore.h"

#include "ZRAccountLog.h"
#include "ZRAccountManager.h"

namespace {

// The host's application group, as its identification gives it.
std::optional<QString> hostGroupIdentifier()
{
    if (const auto host = ZRAccountManager::shared()->delegateOfAppIdentification())
        return host->groupIdentifier();
    return std::nullopt;
}

} // namespace

// The lock's callback reads m_publicStore, which is declared before m_lock and so is built earlier
// and destroyed later.
ZRDataStore::ZRDataStore()
    : m_publicStore(&hostGroupIdentifier)
    , m_lock([this] { return m_publicStore.folder(); })
{
}

// The body runs before any member goes, so the keychain store drops its pointer while m_lock still
// exists. When keychain() was never called there is nothing to detach.
ZRDataStore::~ZRDataStore()
{
    // The default store outlives this data store (tests make new ones).
    if (m_keychain)
        m_keychain->setLock(nullptr);
}

ZRKeychainStore& ZRDataStore::keychain()
{
    if (!m_keychain) {
        std::optional<QString> group;
        if (const auto host = ZRAccountManager::shared()->delegateOfAppIdentification()) {
            const std::optional<QString> prefix = host->appIDPrefix();
            const std::optional<QString> identifier = host->keychainGroupIdentifier();
            // One part without the other leaves `group` unset, which selects the default store.
            if (prefix && identifier)
                group = *prefix + QLatin1Char('.') + *identifier;
        }
        if (group) {
            m_ownKeychain = ZRKeychainStore::keychainStoreWithIdentifier(QStringLiteral("ZRAccountsKeychainStore"));
            m_ownKeychain->setAccessGroup(group);
            m_ownKeychain->synchronizeWhenApplicationQuits();
            m_keychain = m_ownKeychain.get();
        } else {
            m_keychain = &ZRKeychainStore::defaultKeychainStore();
        }
        m_keychain->setLock(&m_lock);
    }
    return *m_keychain;
}

void ZRDataStore::saveObject(const std::optional<QVariant>& object, const std::optional<QString>& key, bool isSensitiveData)
{
    if (!object || !key) {
        ZRAccountLog::log(QStringLiteral("Account saving failed") + QStringLiteral("nil"));
        return;
    }
    if (isSensitiveData) {
        keychain().setObject(*object, *key);
        // Asked for after each change, so the value does not wait for a later synchronize.
        keychain().synchronize();
        return;
    }
    saveObjectOnPublicDataStore(*object, *key);
}

std::optional<QVariant> ZRDataStore::loadObjectFromPublicDataStoreFor(const QString& key)
{
    ZRPublicDataStore::File file = m_publicStore.load(key);
    // Any state but `read` gives none; the caller does not learn which it was.
    if (file.state != ZRPublicDataStore::File::State::read)
        return std::nullopt;
    return QVariant(std::move(file.dictionary));
}
