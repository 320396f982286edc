/*
 * Writes to the keychain and the names file only what differs from a baseline, m_kept, of what
 * they last held. read() and then restored() set that baseline, changes() compares the run's
 * accounts with it, and save() hands the result to writeLocked() under the lock. finish() then
 * moves the baseline on for the parts that were written, so the rest is found again by the next
 * save. writeLocked() works on copies and touches no member. One save is under way at a time.
 */
#include "ZRStoredAccounts.h"

#include "ZRDataStore.h"
#include "ZRKeychainStore.h"
#include "ZRSetAside.h"

namespace {

// An empty map passes, so an empty dictionary of names is not set aside.
bool holdsStringsOnly(const QVariantMap& map)
{
    return std::all_of(map.begin(), map.end(), [](const QVariant& value) { return value.typeId() == QMetaType::QString; });
}

// The dictionary under the key of the keychain's contents. A value of another shape is moved to
// "<key>.damaged-<UTC time>" in the same contents (then `moved`); none when it could not be.
std::optional<QVariantMap> takeStoredDictionary(QVariantMap& contents, const QString& key, bool stringsOnly, QStringList* notes, bool* moved)
{
    const QVariant value = contents.value(key);
    // An absent key gives an empty dictionary and leaves `moved` alone, so absence alone causes no
    // write.
    if (!value.isValid())
        return QVariantMap();
    if (value.typeId() == QMetaType::QVariantMap && (!stringsOnly || holdsStringsOnly(value.toMap())))
        return value.toMap();
    const std::optional<QString> aside = ZRSetAside::nameFor(key, [&](const QString& name) { return contents.contains(name); });
    if (!aside)
        return std::nullopt;
    // Only the map in hand changes here; `moved` tells the caller that it has to be written.
    contents.insert(*aside, value);
    contents.remove(key);
    notes->append(QStringLiteral("the keychain's \"%1\" was not a dictionary; it is kept as \"%2\"").arg(key, *aside));
    *moved = true;
    return QVariantMap();
}

} // namespace

// What one save did under the lock.
struct ZRStoredAccounts::Written {
    // True once the item was read, even if it was not rewritten; finish() then hands the contents
    // on.
    bool keychainRead = false;
    QVariantMap keychainContents;
    // Kept apart from namesWritten, as the keychain may take its part while the file fails.
    bool recordsWritten = false;
    // Also true when the file needed no change.
    bool namesWritten = false;
    QStringList problems;
    QStringList notes;
};

// Only a reference to `stores` is held, so it must outlive this object.
ZRStoredAccounts::ZRStoredAccounts(ZRDataStore& stores, std::function<std::vector<Account>()> accounts)
    : m_stores(stores)
    , m_accounts(std::move(accounts))
{
}

// Fills m_fileNames and m_keptNames, which restored() compares with, so it has to run first. It
// sets m_repair but does not clear it; finish() does that after a full save.
ZRStoredAccounts::Contents ZRStoredAccounts::read()
{
    Contents contents;
    m_fileNames.clear();
    m_keptNames.clear();
    ZRKeychainStore& keychain = m_stores.keychain();
    contents.recordsRead = keychain.refresh();
    bool keptNamesRead = false;
    if (!contents.recordsRead || keychain.holdsDamagedItem())
        contents.problems.append(keychain.readProblem());
    if (contents.recordsRead) {
        const QVariant records = keychain.objectForKey(recordsKey);
        if (records.isValid() && records.typeId() != QMetaType::QVariantMap) {
            contents.problems.append(QStringLiteral("the keychain's \"%1\" is not a dictionary; it is set aside at the next save").arg(recordsKey));
            // Without this flag save() would end early when no account has changed, and the value
            // would stay as it is.
            m_repair = true;
        } else {
            contents.records = records.toMap();
        }
        const QVariant kept = keychain.objectForKey(keptNamesKey);
        if (kept.isValid() && (kept.typeId() != QMetaType::QVariantMap || !holdsStringsOnly(kept.toMap()))) {
            contents.problems.append(QStringLiteral("the keychain's \"%1\" is not a dictionary of names; it is set aside at the next save").arg(keptNamesKey));
            m_repair = true;
        } else {
            // An absent key gives an empty map and still counts as read: the keychain then surely
            // holds no names.
            m_keptNames = kept.toMap();
            keptNamesRead = true;
        }
    }
    using State = ZRPublicDataStore::File::State;
    const ZRPublicDataStore::File file = m_stores.publicStore().load(namesKey);
    switch (file.state) {
    case State::read:
        m_fileNames = file.dictionary;
        break;
    case State::missing:
        break;
    case State::damaged:
    case State::notAFile:
        contents.problems.append(file.reason + QStringLiteral("; it is set aside at the next save"));
        m_repair = true;
        break;
    // No repair is asked for here, since the file may be sound and writeLocked() does not replace
    // what it cannot read.
    case State::unreadable:
    case State::noFolder:
        contents.problems.append(file.reason);
        break;
    }
    // Inserting a map replaces the values of keys that both hold: with "a" in the file and "b" in
    // the keychain for one account, the result is "b".
    contents.names = m_fileNames;
    // The keychain's copy first: the file is open to more accidents.
    contents.names.insert(m_keptNames);
    // A record may be called nameless only when both places that could name it were read or are
    // plainly absent. An unreadable file might still hold the name.
    const bool namesKnown = contents.recordsRead && keptNamesRead && (file.state == State::read || file.state == State::missing);
    if (namesKnown) {
        for (auto it = contents.records.constBegin(); it != contents.records.constEnd(); ++it) {
            if (!contents.names.contains(it.key()))
                contents.nameless.append(it.key());
        }
        m_repair = m_repair || !contents.nameless.isEmpty();
    }
    return contents;
}

// Sets the baseline of one account from the names of the last read(), so that changes() does not
// take the account for a new one.
bool ZRStoredAccounts::restored(const Account& account)
{
    Kept& kept = m_kept[account.uuid];
    kept.record = account.record;
    kept.fileName = m_fileNames.contains(account.uuid) ? std::optional<QString>(m_fileNames.value(account.uuid).toString()) : std::nullopt;
    kept.keptName = m_keptNames.contains(account.uuid) ? std::optional<QString>(m_keptNames.value(account.uuid).toString()) : std::nullopt;
    // An optional without a value differs from any name, even an empty one, so a missing entry and
    // a different name both count.
    const bool fileLacksIt = kept.fileName != account.name;
    m_repair = m_repair || fileLacksIt;
    return fileLacksIt;
}

// The record and the two names are compared separately: an account that only the file fails to
// name gives a change with fileName alone, while one without a baseline gives all three.
ZRStoredAccounts::Changes ZRStoredAccounts::changes() const
{
    Changes changes;
    changes.repair = m_repair;
    std::set<QString> listed;
    for (const Account& account : m_accounts()) {
        listed.insert(account.uuid);
        const auto kept = m_kept.find(account.uuid);
        const bool known = kept != m_kept.end();
        Change change{account.uuid, account.name, {}, {}, {}};
        if (!known || kept->second.record != QVariant(account.record))
            change.record = account.record;
        if (!known || kept->second.fileName != account.name)
            change.fileName = account.name;
        if (!known || kept->second.keptName != account.name)
            change.keptName = account.name;
        if (change.record || change.fileName || change.keptName)
            changes.upserts.push_back(std::move(change));
    }
    // An account that merely drops out of the list is not removed; that takes forget(). One that
    // is listed again is kept in spite of it.
    for (const QString& uuid : m_forgotten) {
        if (!listed.contains(uuid))
            changes.removals.push_back(uuid);
    }
    return changes;
}

void ZRStoredAccounts::save()
{
    // However many calls arrive during a save, they set one flag, and one save follows that
    // compares the accounts as they are by then.
    if (m_saving) {
        m_saveAgain = true;
        return;
    }
    Changes pending = changes();
    if (pending.upserts.empty() && pending.removals.empty() && !pending.repair)
        return;
    // Taken before waiting for the lock, so that files changed during the wait are not taken for
    // leftovers.
    pending.started = std::chrono::system_clock::now();
    // The folder and the item are looked up here, so that the work under the lock needs only
    // copied values.
    const std::optional<QString> folder = m_stores.publicStore().folder();
    const keychain::SecretItemKey item = m_stores.keychain().item();
    // Shared by both closures: the first fills it under the lock, the second reads it afterwards.
    auto written = std::make_shared<Written>();
    // Set before run(), which may finish at once when the lock is free; set after it, the flag
    // would stay true and later saves would only be queued.
    m_saving = true;
    m_stores.lock().run([item, folder, pending, written] { *written = writeLocked(item, folder, pending); },
        [this, pending, written](const ZRAccountsLock::Outcome& outcome) {
            // Cleared before the follow-up below, as save() would otherwise only queue itself
            // again.
            m_saving = false;
            finish(pending, outcome, *written);
            // Changes made while it waited follow it; after a save that could not be made they
            // wait for the next one.
            const bool again = m_saveAgain && outcome.ran;
            m_saveAgain = false;
            if (again)
                save();
        });
}

// Updates the keychain first and the names file second. A failure in the first step returns before
// the names file is changed.
ZRStoredAccounts::Written ZRStoredAccounts::writeLocked(const keychain::SecretItemKey& item, const std::optional<QString>& folder,
    const Changes& changes)
{
    Written written;
    if (folder) {
        for (const QString& name : ZRPublicDataStore::removeLeftoversIn(*folder, {namesKey}, changes.started))
            written.notes.append(QStringLiteral("\"%1\", left by a write that did not end, is removed").arg(name));
    }
    using State = ZRPublicDataStore::File::State;
    // The file as it stands under the lock: what it names decides which records are nameless.
    const std::optional<ZRPublicDataStore::File> file =
        folder ? std::optional<ZRPublicDataStore::File>(ZRPublicDataStore::loadFrom(*folder, namesKey)) : std::nullopt;
    // A missing file surely names nothing, but a damaged or unreadable one may have named a
    // record, so no record is dropped on its account.
    const bool fileKnown = file && (file->state == State::read || file->state == State::missing);
    const QVariantMap fileNames = file && file->state == State::read ? file->dictionary : QVariantMap();
    // The records first: names without records restore nothing.
    const ZRKeychainStore::Rewrite rewrite = ZRKeychainStore::rewriteItem(item, [&](QVariantMap& contents, QStringList* notes) {
        // This is the callback's answer, so each step that alters one of the maps has to set it.
        bool changed = false;
        std::optional<QVariantMap> records = takeStoredDictionary(contents, recordsKey, false, notes, &changed);
        bool namesSetAside = false;
        std::optional<QVariantMap> names = takeStoredDictionary(contents, keptNamesKey, true, notes, &namesSetAside);
        changed = changed || namesSetAside;
        if (!records || !names) {
            notes->append(QStringLiteral("a damaged value of the keychain could not be set aside"));
            return false;
        }
        for (const Change& change : changes.upserts) {
            // Compared with what is stored now, not with the baseline: a record that already
            // stands there as wanted causes no write.
            if (change.record && records->value(change.uuid) != QVariant(*change.record)) {
                records->insert(change.uuid, *change.record);
                changed = true;
            }
            // A record goes with its name: another process may have removed both meanwhile.
            const std::optional<QString> name = change.keptName ? change.keptName : change.record && !names->contains(change.uuid)
                    ? std::optional<QString>(change.name) : std::nullopt;
            // With a record but no keptName, a name is written only if the keychain has lost it.
            // An absent key gives an invalid value, which differs from any string, so an empty
            // name is stored too.
            if (name && names->value(change.uuid) != QVariant(*name)) {
                names->insert(change.uuid, *name);
                changed = true;
            }
        }
        for (const QString& uuid : changes.removals) {
            // The removal stands left of the "||" so that it runs even when `changed` is already
            // true.
            changed = records->remove(uuid) > 0 || changed;
            changed = names->remove(uuid) > 0 || changed;
        }
        // A record that no store names restores nothing, in no process: it goes (unless the names
        // that could tell are what was just set aside).
        if (fileKnown && !namesSetAside) {
            // Runs after the changes are laid in, so new records already have their names. A
            // record named only by the file stays; one named by neither goes.
            for (auto it = records->begin(); it != records->end();) {
                if (names->contains(it.key()) || fileNames.contains(it.key())) {
                    ++it;
                    continue;
                }
                notes->append(QStringLiteral("the stored account %1 had no name; it is removed").arg(it.key()));
                // erase() answers the next position, so the loop must not advance again here.
                it = records->erase(it);
                changed = true;
            }
        }
        if (!changed)
            return false;
        contents.insert(recordsKey, *records);
        // An empty copy of the names loses its key, whereas the records are stored even when
        // empty.
        if (names->isEmpty())
            contents.remove(keptNamesKey);
        else
            contents.insert(keptNamesKey, *names);
        return true;
    });
    written.keychainRead = !rewrite.read.failure;
    // After a failed write the contents as read are handed on, not the edited ones.
    written.keychainContents = rewrite.written ? rewrite.contents : rewrite.read.contents;
    written.notes += rewrite.notes;
    if (rewrite.read.damagedBytes && rewrite.written)
        written.notes.append(rewrite.read.damage + QStringLiteral("; it is kept aside"));
    // Both written flags stay false here, so the baseline does not move and the changes remain
    // due.
    if (!rewrite.written) {
        written.problems.append(rewrite.problem);
        return written;
    }
    written.recordsWritten = true;

    // The names a record of the run lacks in the file, as it lacks them in the keychain.
    const auto fileLacks = [&](const Change& change) { return change.record && fileKnown && !fileNames.contains(change.uuid); };
    const bool fileChanges = changes.repair || !changes.removals.empty()
        || std::any_of(changes.upserts.begin(), changes.upserts.end(), [&](const Change& change) { return change.fileName.has_value() || fileLacks(change); });
    // Nothing in this save concerns the file, so its state cannot make the save fail.
    if (!fileChanges) {
        written.namesWritten = true;
        return written;
    }
    if (!folder) {
        written.problems.append(QStringLiteral("there is no folder for \"%1\"").arg(namesKey));
        return written;
    }
    QVariantMap names;
    bool changed = false;
    // `file` has a value here: it is loaded whenever there is a folder, and the case without one
    // has returned above.
    switch (file->state) {
    case State::read:
        names = file->dictionary;
        break;
    case State::missing:
        break;
    case State::damaged:
    case State::notAFile: {
        const std::optional<QString> aside = ZRPublicDataStore::setAsideIn(*folder, namesKey);
        if (!aside) {
            written.problems.append(file->reason + QStringLiteral("; it could not be set aside"));
            return written;
        }
        written.notes.append(file->reason + QStringLiteral("; it is kept as \"%1\"").arg(*aside));
        // Makes a new file be written in place of the one set aside, even if no name follows.
        changed = true;
        break;
    }
    case State::unreadable:
    case State::noFolder:
        // What could not be read is not replaced.
        written.problems.append(file->reason);
        return written;
    }
    for (const Change& change : changes.upserts) {
        // A changed record brings its name along only where the file has none; an entry already
        // there is replaced only when fileName is set.
        const std::optional<QString> name = change.fileName ? change.fileName : change.record && !names.contains(change.uuid)
                ? std::optional<QString>(change.name) : std::nullopt;
        if (name && names.value(change.uuid) != QVariant(*name)) {
            names.insert(change.uuid, *name);
            changed = true;
        }
    }
    for (const QString& uuid : changes.removals)
        changed = names.remove(uuid) > 0 || changed;
    // Names that already stand as wanted are not written again, yet count as written.
    if (changed) {
        QString problem;
        if (!ZRPublicDataStore::saveIn(*folder, names, namesKey, &problem)) {
            written.problems.append(problem);
            return written;
        }
    }
    written.namesWritten = true;
    return written;
}

void ZRStoredAccounts::finish(const Changes& changes, const ZRAccountsLock::Outcome& outcome, const Written& written)
{
    QStringList notes = outcome.notes;
    // The work did not run, so the baseline, the removals and the repair flag all stay for the
    // next save.
    if (!outcome.ran) {
        if (m_reporter)
            m_reporter(false, notes << outcome.problem);
        return;
    }
    // Handed on even if the write failed, since the item was read again under the lock and may
    // hold what other processes stored.
    if (written.keychainRead)
        m_stores.keychain().adoptStored(written.keychainContents);
    for (const Change& change : changes.upserts) {
        // This may create an empty entry for a new account whose write failed. Its invalid record
        // and missing names differ from the account's, so the next save still sends it whole.
        Kept& kept = m_kept[change.uuid];
        if (written.recordsWritten && change.record)
            kept.record = *change.record;
        // A record written is written with its name.
        if (written.recordsWritten && (change.keptName || change.record))
            kept.keptName = change.name;
        // When only keptName was set, this save had no name for the file, so that part of the
        // baseline stays.
        if (written.namesWritten && (change.fileName || change.record))
            kept.fileName = change.name;
    }
    // Removals and repairs concern both stores, so they are settled only when both parts
    // succeeded; until then the UUID stays in m_forgotten.
    if (written.recordsWritten && written.namesWritten) {
        for (const QString& uuid : changes.removals) {
            m_kept.erase(uuid);
            m_forgotten.erase(uuid);
        }
        // This is the flag as copied when the save began, so a repair first asked for during a
        // save without one stays due.
        if (changes.repair)
            m_repair = false;
    }
    notes += written.notes;
    if (!m_reporter)
        return;
    // A save that ends with neither problems nor notes is not reported.
    if (!written.problems.isEmpty())
        m_reporter(false, notes + written.problems);
    else if (!notes.isEmpty())
        m_reporter(true, notes);
}
