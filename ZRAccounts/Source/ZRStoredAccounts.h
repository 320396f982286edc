#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <set>

class ZRDataStore;

// The accounts as they are stored: each account's record in the keychain ("accountsData", by UUID)
// and its provider's name in the public store ("accounts.plist", by UUID). The one place that
// decides what is written there, so that nothing stored is ever replaced by less:
// - every read and every save holds a lock file shared by the host's processes;
// - a save reads both stores again and writes the stored accounts merged with the run's own, by
//   UUID: the run's own win, the ones the run removed are left out, all others stay;
// - a store that could not be read is not written;
// - a value that does not read is set aside under "<name>.damaged-<UTC time>" before anything
//   replaces it.
class ZRStoredAccounts {
public:
    static inline const QString recordsKey = QStringLiteral("accountsData");
    static inline const QString namesKey = QStringLiteral("accounts.plist");

    explicit ZRStoredAccounts(ZRDataStore& stores);

    struct Contents {
        // UUID text to record (a dictionary, unless damaged) and to provider name.
        QVariantMap records;
        QVariantMap names;
        // Whether the keychain could be read (the records are what it holds).
        bool recordsRead = false;
        // What could not be read or was set aside, for the host.
        QStringList problems;
    };
    Contents read();

    // Writes the run's accounts (records and names by UUID) over the stored ones. False, with the
    // reasons in `problems`, when something was not written.
    bool write(const QVariantMap& records, const QVariantMap& names, QStringList* problems);

    // An account the run removed: left out of every later write.
    void forget(const QString& uuid) { m_forgotten.insert(uuid); }

private:
    class Lock;
    // What is stored, and whether it may be written over (what does not read was set aside).
    QVariantMap storedRecords(bool* writable, QStringList* problems);
    QVariantMap storedNames(bool logged, bool* writable, QStringList* problems);

    ZRDataStore& m_stores;
    std::set<QString> m_forgotten;
};
