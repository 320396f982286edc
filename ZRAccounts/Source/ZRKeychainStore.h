#pragma once

#include "ZRError.h"

#include <Keychain/SecretBackend.h>

#include <QTimer>
#include <QUrl>
#include <QVariantMap>

#include <chrono>
#include <map>
#include <memory>
#include <optional>

// One dictionary kept in one item of the user's Secret Service. Reads go to memory, loaded on
// first use; changes are written back whole, on synchronize() or one interval (3 s) after the
// first change of a burst. A store belongs to the thread that made it, whose event loop runs its
// deferred writes.
//
// Which item a store uses is fixed at its first use: its identifier, its access group and, for an
// item without a group, the host's application id (ZRAccountResources::appId). A host sets its
// application id before the first use of any store; a later change is logged and not followed.
//
// A store never replaces what it could not read: after a read that failed (no service, a locked
// keyring, a refused unlock, an unreadable answer) it writes nothing until a read of the item
// succeeds, and then writes the item as read with the changes made meanwhile. An item that reads
// but does not decode is copied to "<identifier>.damaged-<UTC time>" before it is first replaced.
class ZRKeychainStore {
public:
    static constexpr std::chrono::milliseconds kDefaultSynchronizationInterval{3000};

    static QString errorDomain() { return QStringLiteral("ZRKeychainStoreError"); }
    static QString serviceName() { return QStringLiteral("com.zarel.zrkeychainstore"); }

    // ---- Items by identifier and optional access group (an ungrouped item belongs to the
    // host's application id as it is at the call). Failures come back as errors of errorDomain()
    // whose code is a keychain::SecretStatus; a missing item is no error.
    static std::optional<QByteArray> readDataFromKeyChain(const QString& identifier,
        const std::optional<QString>& accessGroup, ZRError* error = nullptr);
    // True when the item holds the data.
    static bool writeData(const QByteArray& data, const QString& identifier,
        const std::optional<QString>& accessGroup, ZRError* error = nullptr);
    // True when no such item is left (a missing one included).
    static bool removeDataFromKeyChain(const QString& identifier, const std::optional<QString>& accessGroup,
        ZRError* error = nullptr);

    // The shared store "ZRDefaultKeychainStore", without group; it writes what is pending when the
    // application quits.
    static ZRKeychainStore& defaultKeychainStore();
    // A new store (stores are not shared: two over one item each write the whole item).
    static std::unique_ptr<ZRKeychainStore> keychainStoreWithIdentifier(const QString& identifier);

    // Where every store keeps its items: the Secret Service unless a test installs its own.
    static void setSecretBackend(std::shared_ptr<keychain::SecretBackend> backend);
    static std::shared_ptr<keychain::SecretBackend> secretBackend();

    explicit ZRKeychainStore(const QString& identifier);
    // Writes pending changes.
    virtual ~ZRKeychainStore();
    ZRKeychainStore(const ZRKeychainStore&) = delete;
    ZRKeychainStore& operator=(const ZRKeychainStore&) = delete;

    const QString& identifier() const { return m_identifier; }
    const std::optional<QString>& accessGroup() const { return m_accessGroup; }
    // Set before first use: the item is chosen then.
    void setAccessGroup(const std::optional<QString>& accessGroup);
    // The item this store reads and writes, fixed at its first use.
    const keychain::SecretItemKey& item();

    // The contents, loaded on first use; a failed read leaves an empty, loaded store. Changes go
    // through setObject() and removeObjectForKey(): what is changed in the map directly is not
    // marked, nor kept when the item is read again.
    QVariantMap& dictionary();
    // Replaces the contents without marking a change.
    void setDictionary(const QVariantMap& dictionary);
    bool synchronizationNeeded() const { return m_synchronizationNeeded; }

    bool containsObjectForKey(const QString& key);
    qsizetype count();
    // The value under the key; an invalid QVariant when there is none.
    QVariant objectForKey(const QString& key);
    // The value when it is of the kind asked (every number kind counts as one, as do both list
    // kinds); an invalid QVariant otherwise.
    QVariant objectForKey(const QString& key, QMetaType type);
    std::optional<QString> stringForKey(const QString& key);
    std::optional<QUrl> URLForKey(const QString& key);
    QVariantMap dictionaryRepresentation();

    // An invalid value removes the key.
    void setObject(const QVariant& value, const QString& key);
    void removeObjectForKey(const QString& key);
    // Marks a change and schedules a write one interval after the first pending change.
    void setSynchronizationNeeded();
    // Writes the contents, or deletes the item when they are empty. True when the item holds the
    // contents afterwards (or nothing was pending). After a failed read the item is read again
    // first; while it stays unreadable nothing is written and the changes stay pending.
    bool synchronize();
    // Empties the store and deletes its item at once.
    void clear();
    // Forgets the contents (and pending changes); the next access reads the item again.
    void reload();
    // Reads the item again and lays the changes not yet written over it; false (contents kept)
    // when the read failed.
    bool refresh();

    // Why the last read gave no contents: the failure of a read (writes wait for a good one) or
    // the damage of an item that did not decode. Empty after a good read or a missing item.
    const std::optional<ZRError>& readError() const { return m_readError; }
    bool holdsDamagedItem() const { return m_damagedBytes.has_value(); }
    QString readProblem() const;
    // Why the last synchronize() left the item as it was.
    const QString& writeProblem() const { return m_writeProblem; }

    void setSynchronizationInterval(std::chrono::milliseconds interval);
    // Writes pending changes when the application quits.
    void synchronizeWhenApplicationQuits();

private:
    struct ReadOutcome;
    ReadOutcome readItem();
    void adopt(ReadOutcome outcome);
    bool keepDamagedItem();
    bool write(const QVariantMap& contents);

    QString m_identifier;
    std::optional<QString> m_accessGroup;
    // The item, fixed at first use, and the application id it was chosen with.
    std::optional<keychain::SecretItemKey> m_item;
    std::optional<QString> m_itemAppId;
    bool m_warnedAppIdChange = false;
    std::optional<QVariantMap> m_contents;
    bool m_synchronizationNeeded = false;
    // The changes since the item was last read or written: a key's new value, or none for a
    // removal; `m_clearedSinceRead` when everything was removed first.
    std::map<QString, std::optional<QVariant>> m_changes;
    bool m_clearedSinceRead = false;
    std::optional<ZRError> m_readError;
    // The bytes of an item that did not decode, kept aside before the item is replaced.
    std::optional<QByteArray> m_damagedBytes;
    QString m_damage;
    QString m_writeProblem;
    QTimer m_timer;
    QMetaObject::Connection m_quitConnection;
};
