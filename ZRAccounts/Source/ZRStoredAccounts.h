#pragma once

#include "ZRAccountsLock.h"

#include <Keychain/SecretBackend.h>

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

class ZRDataStore;

// The accounts as they are stored: each account's record in the keychain ("accountsData", by UUID),
// its provider's name in the public store ("accounts.plist", by UUID) and a copy of that name
// beside the records in the keychain ("accountsServiceNames"). The one place that decides what is
// written there, so that nothing another process stored is replaced by this run's older copy:
// - a save holds the lock file of the host's processes, reads both stores again and lays over
//   them only what this run changed since it read or last wrote them: accounts added or removed,
//   records that differ, names a store lacks; every other record stays as stored;
// - a change whose write failed stays a change of this run, and is written by the next save;
// - a store that could not be read is not written;
// - what killed writes left in the folder (temporary files open in no process) is removed;
// - a value that does not read is set aside under "<name>.damaged-<UTC time>" before anything
//   replaces it; an account whose name the file lost comes back from the keychain's copy;
// - an account the run changed is written whole, its record with its name in both stores, even
//   where another process removed it meanwhile (the later save wins); a record that neither store
//   names restores nothing and is removed.
class ZRStoredAccounts {
public:
    static inline const QString recordsKey = QStringLiteral("accountsData");
    static inline const QString namesKey = QStringLiteral("accounts.plist");
    static inline const QString keptNamesKey = QStringLiteral("accountsServiceNames");

    // An account as the run holds it: its UUID text, its packed record, its provider's name.
    struct Account {
        QString uuid;
        QVariantMap record;
        QString name;
    };

    // `accounts` gives the run's accounts at each save.
    ZRStoredAccounts(ZRDataStore& stores, std::function<std::vector<Account>()> accounts);

    struct Contents {
        // UUID text to record (a dictionary, unless damaged) and to provider name (the keychain's
        // copy first, then the file's).
        QVariantMap records;
        QVariantMap names;
        // Whether the keychain could be read (the records are what it holds).
        bool recordsRead = false;
        // Records that neither store names, when both could be read: the next save removes them.
        QStringList nameless;
        // What could not be read, for the host.
        QStringList problems;
    };
    // Reads both stores as they are, without the lock: each is replaced whole, so a read sees one
    // save or the next, and the keychain's copy of the names covers a file that lags behind. What
    // does not read is set aside by the next save.
    Contents read();
    // An account restored from what read() gave; a save compares it with what it held then.
    // Answers whether the file lacked its name.
    bool restored(const Account& account);
    // Whether read() found something that the next save sets aside or writes again.
    bool needsRepair() const { return m_repair; }

    // Writes what the run changed since it read or last wrote (see above). At once when the lock
    // is free; while another process holds it, the save waits off this thread and ends later
    // through its event loop. A save asked for meanwhile follows it.
    void save();
    // An account the run removed: removed from the stores by the next save.
    void forget(const QString& uuid) { m_forgotten.insert(uuid); }

    // Told how each save ended: stored (with what was found on the way) or not (with the reasons).
    void setReporter(std::function<void(bool stored, const QStringList& problems)> reporter) { m_reporter = std::move(reporter); }

private:
    // What the stores held of an account when the run read or last wrote it.
    struct Kept {
        QVariant record;
        std::optional<QString> fileName;
        std::optional<QString> keptName;
    };
    struct Change {
        QString uuid;
        // The account's name, written beside a record wherever a store lacks it.
        QString name;
        std::optional<QVariantMap> record;
        std::optional<QString> fileName;
        std::optional<QString> keptName;
    };
    struct Changes {
        std::vector<Change> upserts;
        std::vector<QString> removals;
        bool repair = false;
        // When the save was asked for: what killed writes left before it goes.
        std::chrono::system_clock::time_point started;
    };
    struct Written;
    Changes changes() const;
    static Written writeLocked(const keychain::SecretItemKey& item, const std::optional<QString>& folder, const Changes& changes);
    void finish(const Changes& changes, const ZRAccountsLock::Outcome& outcome, const Written& written);

    ZRDataStore& m_stores;
    std::function<std::vector<Account>()> m_accounts;
    std::function<void(bool, const QStringList&)> m_reporter;
    std::map<QString, Kept> m_kept;
    std::set<QString> m_forgotten;
    // The names as the last read found them, in the file and in the keychain.
    QVariantMap m_fileNames;
    QVariantMap m_keptNames;
    bool m_repair = false;
    bool m_saving = false;
    bool m_saveAgain = false;
};
