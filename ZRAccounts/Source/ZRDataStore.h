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
    // The folder of the public store, made (mode 0700) when missing and closed to others when it
    // is open to them: the host's group folder, else the application's data folder. None when it
    // cannot be made.
    std::optional<QString> publicDataStoreURL() const;

    // A sensitive value is written to the keychain at once; another goes to the public store.
    void saveObject(const std::optional<QVariant>& object, const std::optional<QString>& key, bool isSensitiveData);
    // Takes a dictionary of strings (what the public store keeps); written through a temporary
    // file. True when the file holds it.
    bool saveObjectOnPublicDataStore(const QVariant& value, const QString& key);

    // One file of the public store as read.
    struct PublicFile {
        enum class State {
            noFolder,   // there is no public folder
            missing,    // no such file
            read,       // `dictionary` holds it
            unreadable, // it could not be read (reason); it may be fine
            damaged,    // it is no dictionary of strings (reason)
        };
        State state = State::missing;
        QVariantMap dictionary;
        QString reason;
    };
    // Logs the load (where it reads) when `logged`.
    PublicFile loadPublicFile(const QString& key, bool logged = true);
    // The stored dictionary, none for a file that is missing or does not read.
    std::optional<QVariant> loadObjectFromPublicDataStoreFor(const QString& key);
    // Renames the file "<key>.damaged-<UTC time>" (unique); answers the new name.
    std::optional<QString> setAsidePublicFile(const QString& key);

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
