#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace keychain {

// Results of the secret operations. Values are fixed: callers report them as error codes.
enum class SecretStatus : qint32 {
    success = 0,
    itemNotFound = -25300,
    noService = -25307,     // no Secret Service on the session bus, or no bus
    noAnswer = -25310,      // the service did not answer in time (a stopped daemon)
    locked = -25308,        // the collection is locked and was not unlocked
    dismissed = -128,       // the user dismissed the unlock prompt
    serviceFailed = -36,    // the service answered with a failure of its own (its disk, its files)
    damagedData = -26275,   // the service answered something unreadable
    failure = -26276,       // any other failure
};

// A status with what the service or the bus said about it, when they said something.
struct SecretResult {
    SecretStatus status = SecretStatus::success;
    QString detail;
    bool succeeded() const { return status == SecretStatus::success; }
};

// One item: a name, an optional access group and the application that owns ungrouped items. Every
// attribute is always stored (empty when absent), so a query matches exactly its own item.
struct SecretItemKey {
    QString identifier;
    QString accessGroup;
    QString application;
};

struct SecretReadResult {
    SecretStatus status = SecretStatus::success;
    QByteArray data;
    QString detail;
};

// Where secrets live. Calls are synchronous; implementations are safe to call from any thread.
class SecretBackend {
public:
    virtual ~SecretBackend() = default;
    // The item's bytes; itemNotFound when there is none.
    virtual SecretReadResult read(const SecretItemKey& key) = 0;
    // Creates the item or replaces its bytes in place.
    virtual SecretResult store(const SecretItemKey& key, const QByteArray& data) = 0;
    // Deletes the item; itemNotFound when there was none.
    virtual SecretResult remove(const SecretItemKey& key) = 0;
};

// The longest one operation (a read, a store, a removal, with every call it makes) waits for the
// Secret Service; then it is given up as noAnswer. It bounds an unlock prompt too.
inline constexpr std::chrono::milliseconds kSecretOperationBound{25000};

// The Secret Service of the session (gnome-keyring, KWallet's bridge, ...), each operation bounded.
std::shared_ptr<SecretBackend> makeLibsecretBackend(std::chrono::milliseconds operationBound = kSecretOperationBound);

// A text for logs: the status's name and number, and what the service said when there is a detail
// ("service error (-36): Couldn't create item: An error occurred on the device").
QString describe(SecretStatus status, const QString& detail = {});

} // namespace keychain
