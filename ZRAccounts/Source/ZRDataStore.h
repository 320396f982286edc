#pragma once

#include "ZRAccount.h"
#include "ZRAccountHostProtocols.h"
#include "ZRKeychainStore.h"

#include <QString>
#include <QVariant>

#include <memory>
#include <optional>

// Where the accounts live between runs: a keychain store for what is sensitive and a private
// folder for the rest. It also converts, once per user, the accounts earlier versions kept under
// loose per-provider keys.
class ZRDataStore {
public:
    ZRDataStore();
    ~ZRDataStore();

    // The host's table of old key names (the manager's compatibility delegate).
    std::weak_ptr<ZRAccountConstantsCompatibility> oldAccounts;

    // "ZRAccountsKeychainStore" in the host's access group P.G when it gives both, else the
    // default store; chosen at first use.
    ZRKeychainStore& keychain();
    // The folder of the public store, made (mode 0700) when missing: the host's group folder, else
    // the application's data folder. None when it cannot be made.
    std::optional<QString> publicDataStoreURL() const;

    // A sensitive value is written to the keychain at once; another goes to the public store.
    void saveObject(const std::optional<QVariant>& object, const std::optional<QString>& key, bool isSensitiveData);
    // Takes a dictionary of strings (what the public store keeps); written through a temporary file.
    void saveObjectOnPublicDataStore(const QVariant& value, const QString& key);
    // The stored dictionary; none for a missing file. A file that does not read as a dictionary of
    // strings is renamed "<key>.damaged-<UTC time>" and none comes back, with the reason in `damage`.
    std::optional<QVariant> loadObjectFromPublicDataStoreFor(const QString& key, QString* damage = nullptr);
    // Keeps a sensitive value that does not read under "<key>.damaged-<UTC time>"; answers that key.
    QString setAsideSensitive(const QString& key, const QVariant& value);

    // Converts the old entries once per user; answers whether accounts were added.
    bool convertOldUserAccountsData();
    // Registers a converted account unless it duplicates one.
    void add(const std::shared_ptr<ZRAccount>& account);

    // The largest public file read.
    static constexpr qint64 kMaximumPublicFileSize = 1024 * 1024;

private:
    std::unique_ptr<ZRKeychainStore> m_ownKeychain;
    ZRKeychainStore* m_keychain = nullptr;
};
