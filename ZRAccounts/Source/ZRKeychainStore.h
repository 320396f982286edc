#pragma once

#include "ZRError.h"

#include <Keychain/SecretBackend.h>

#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <QVariantMap>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>

class ZRAccountsLock;

// One dictionary kept in one item of the user's Secret Service. Reads go to memory, loaded on
// first use; changes are written back on synchronize() or one interval (3 s) after the first
// change of a burst. A store belongs to the thread that made it, whose event loop runs its
// deferred writes.
//
// Which item a store uses is fixed at its first use: its identifier, its access group and, for an
// item without a group, the host's application id (ZRAccountResources::appId). A host sets its
// application id before the first use of any store; a later change is logged and not followed.
//
// Other processes write the same item: a write reads the item again and lays over it only the
// keys this store changed since (set or removed), so what others stored under other keys stays.
// The accounts' store does so holding the processes' lock (ZRAccountsLock); while another process
// holds it, the write waits off the calling thread.
//
// A store never replaces what it could not read: after a read that failed (no service, a locked
// keyring, a refused unlock, an unreadable answer) it writes nothing until a read of the item
// succeeds. An item that reads but does not decode is copied to "<identifier>.damaged-<UTC time>"
// before it is first replaced. Changes whose write failed stay pending: the next synchronize()
// (the next change, or the application's quit) writes them.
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

    // ---- One item as it is stored, read and written whole; callable from any thread.
    struct StoredItem {
        // The read failed: nothing is known of the item.
        std::optional<ZRError> failure;
        // The failure as the service gave it ("keyring locked (-25308)").
        QString failureText;
        // The decoded item; empty for a missing or damaged one.
        QVariantMap contents;
        // An item that did not decode, and why.
        std::optional<QByteArray> damagedBytes;
        QString damage;
    };
    static StoredItem readStoredItem(const keychain::SecretItemKey& item);

    // Lays a change over the stored contents; answers whether there is anything to write. `notes`
    // gathers what it found on the way.
    using Edit = std::function<bool(QVariantMap& contents, QStringList* notes)>;
    struct Rewrite {
        StoredItem read;
        // The item holds `contents` (also when the edit left nothing to write).
        bool written = false;
        QVariantMap contents;
        // Why it was not written.
        QString problem;
        QStringList notes;
    };
    // Reads the item, lays the edit over what it holds and writes the result, or deletes the item
    // when that is empty. Nothing is written when the read failed; a damaged item is set aside
    // before it is replaced.
    static Rewrite rewriteItem(const keychain::SecretItemKey& item, const Edit& edit);

    // The shared store "ZRDefaultKeychainStore", without group; it writes what is pending when the
    // application quits.
    static ZRKeychainStore& defaultKeychainStore();
    // A new store (stores are not shared: two over one item merge by key when they write).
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

    // The processes' lock that writes hold (the accounts' store); none: writes take no lock. A
    // write waiting for the lock when it is taken away is left to the next synchronize().
    void setLock(ZRAccountsLock* lock);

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
    // Writes the changes over the item as it is stored now, or deletes the item when that leaves
    // it empty. True when the item holds them afterwards (or nothing was pending). False when
    // they wait: for a read that succeeds, for the service, or for another process that holds
    // the lock (the write then ends later, on this thread's event loop).
    bool synchronize();
    // Empties the store and deletes its item at once.
    void clear();
    // Forgets the contents (and pending changes); the next access reads the item again.
    void reload();
    // Reads the item again and lays the changes not yet written over it; false (contents kept)
    // when the read failed.
    bool refresh();
    // Takes contents that were just read or written elsewhere (the accounts' saves), with the
    // changes not yet written laid over them.
    void adoptStored(const QVariantMap& contents);

    // Why the last read gave no contents: the failure of a read (writes wait for a good one) or
    // the damage of an item that did not decode. Empty after a good read or a missing item.
    const std::optional<ZRError>& readError() const { return m_readError; }
    bool holdsDamagedItem() const { return m_damagedBytes.has_value(); }
    QString readProblem() const;
    // Why the last synchronize() left the item as it was.
    const QString& writeProblem() const { return m_writeProblem; }

    void setSynchronizationInterval(std::chrono::milliseconds interval);
    // Writes pending changes when the application quits (waiting for the lock a few seconds at
    // most).
    void synchronizeWhenApplicationQuits();

private:
    struct Changes {
        bool cleared = false;
        std::map<QString, std::optional<QVariant>> values;
        quint64 clearing = 0;
    };
    void adopt(StoredItem read);
    QVariantMap withChanges(QVariantMap contents) const;
    bool finishWrite(const Changes& written, const Rewrite& rewrite);

    QString m_identifier;
    std::optional<QString> m_accessGroup;
    // The item, fixed at first use, and the application id it was chosen with.
    std::optional<keychain::SecretItemKey> m_item;
    std::optional<QString> m_itemAppId;
    bool m_warnedAppIdChange = false;
    std::optional<QVariantMap> m_contents;
    bool m_synchronizationNeeded = false;
    // The changes not yet written: a key's new value, or none for a removal; `m_clearedSinceRead`
    // when everything was removed first (`m_clearings` counts the clears).
    std::map<QString, std::optional<QVariant>> m_changes;
    bool m_clearedSinceRead = false;
    quint64 m_clearings = 0;
    std::optional<ZRError> m_readError;
    QString m_readFailureText;
    std::optional<QByteArray> m_damagedBytes;
    QString m_damage;
    QString m_writeProblem;
    ZRAccountsLock* m_lock = nullptr;
    // A write waits for the lock; another synchronize() meanwhile follows it.
    bool m_writing = false;
    bool m_writeAgain = false;
    // Counts the locks set: a late end of a write through an earlier one is ignored.
    quint64 m_lockGeneration = 0;
    QTimer m_timer;
    QMetaObject::Connection m_quitConnection;
};
