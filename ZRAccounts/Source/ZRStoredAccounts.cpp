#include "ZRStoredAccounts.h"

#include "ZRDataStore.h"
#include "ZRKeychainStore.h"
#include "ZRSetAside.h"

#include <QLockFile>

#include <chrono>
#include <optional>

namespace {

const QString lockFileName = QStringLiteral("accounts.lock");
constexpr std::chrono::milliseconds kLockWait{10000};
constexpr std::chrono::milliseconds kStaleLock{30000};

} // namespace

// Held while the stores are read or written, in the public folder: the host's other processes
// wait for it. Without a folder there is nothing the processes share a place for.
class ZRStoredAccounts::Lock {
public:
    explicit Lock(ZRDataStore& stores)
    {
        const std::optional<QString> folder = stores.publicStore().folder();
        if (!folder)
            return;
        m_file.emplace(*folder + QLatin1Char('/') + lockFileName);
        m_file->setStaleLockTime(kStaleLock);
        m_held = m_file->tryLock(kLockWait);
    }
    bool held() const { return m_held; }

private:
    std::optional<QLockFile> m_file;
    bool m_held = true;
};

ZRStoredAccounts::ZRStoredAccounts(ZRDataStore& stores)
    : m_stores(stores)
{
}

QVariantMap ZRStoredAccounts::storedRecords(bool* writable, QStringList* problems)
{
    ZRKeychainStore& keychain = m_stores.keychain();
    const QVariant value = keychain.objectForKey(recordsKey);
    *writable = true;
    if (!value.isValid() || value.typeId() == QMetaType::QVariantMap)
        return value.toMap();
    const std::optional<QString> aside =
        ZRSetAside::nameFor(recordsKey, [&](const QString& name) { return keychain.containsObjectForKey(name); });
    if (!aside) {
        *writable = false;
        problems->append(QStringLiteral("the keychain's \"%1\" is not a dictionary, and could not be set aside").arg(recordsKey));
        return {};
    }
    keychain.setObject(value, *aside);
    keychain.removeObjectForKey(recordsKey);
    problems->append(QStringLiteral("the keychain's \"%1\" is not a dictionary; kept as \"%2\"").arg(recordsKey, *aside));
    return {};
}

QVariantMap ZRStoredAccounts::storedNames(bool logged, bool* writable, QStringList* problems)
{
    using State = ZRPublicDataStore::File::State;
    ZRPublicDataStore::File file = m_stores.publicStore().load(namesKey, logged);
    *writable = file.state == State::read || file.state == State::missing;
    if (file.state == State::damaged) {
        const std::optional<QString> aside = m_stores.publicStore().setAside(namesKey);
        *writable = aside.has_value();
        file.reason += aside ? QStringLiteral("; kept as \"%1\"").arg(*aside) : QStringLiteral("; it could not be set aside");
    }
    if (!file.reason.isEmpty())
        problems->append(file.reason);
    return file.dictionary;
}

ZRStoredAccounts::Contents ZRStoredAccounts::read()
{
    Contents contents;
    // Read also when another process keeps the lock too long: its writes replace whole items.
    const Lock lock(m_stores);
    ZRKeychainStore& keychain = m_stores.keychain();
    contents.recordsRead = keychain.refresh();
    if (!contents.recordsRead || keychain.holdsDamagedItem())
        contents.problems.append(keychain.readProblem());
    if (contents.recordsRead) {
        bool writable = false;
        contents.records = storedRecords(&writable, &contents.problems);
        // A copy set aside is written at once, whatever follows.
        if (keychain.synchronizationNeeded())
            keychain.synchronize();
    }
    bool namesWritable = false;
    contents.names = storedNames(true, &namesWritable, &contents.problems);
    return contents;
}

bool ZRStoredAccounts::write(const QVariantMap& records, const QVariantMap& names, QStringList* problems)
{
    const Lock lock(m_stores);
    if (!lock.held()) {
        problems->append(QStringLiteral("another process kept \"%1\" longer than %2 s").arg(lockFileName).arg(kLockWait.count() / 1000));
        return false;
    }
    ZRKeychainStore& keychain = m_stores.keychain();
    if (!keychain.refresh()) {
        problems->append(keychain.readProblem());
        return false;
    }
    const auto merged = [&](QVariantMap stored, const QVariantMap& own) {
        for (const QString& uuid : m_forgotten)
            stored.remove(uuid);
        stored.insert(own);
        return stored;
    };
    bool recordsWritable = false;
    const QVariantMap allRecords = merged(storedRecords(&recordsWritable, problems), records);
    if (!recordsWritable)
        return false;
    keychain.setObject(allRecords, recordsKey);
    bool namesWritable = false;
    const QVariantMap allNames = merged(storedNames(false, &namesWritable, problems), names);
    if (!keychain.synchronize()) {
        problems->append(keychain.writeProblem());
        return false;
    }
    if (!namesWritable)
        return false;
    if (!m_stores.publicStore().save(allNames, namesKey)) {
        problems->append(QStringLiteral("\"%1\" could not be written").arg(namesKey));
        return false;
    }
    return true;
}
