/*
 * Keeps a keyed map in one keychain item, serving reads from memory and writing back only what
 * changed. Setters update the in-memory map and a list of pending changes, then start a timer;
 * synchronize() hands a copy of those changes to rewriteItem(), which reads the item again, lays
 * them over it and stores or deletes the result. finishWrite() then drops the changes that were
 * written and takes over the stored contents. With a lock set, the rewrite runs through it and may
 * end after synchronize() has returned. The static functions share one process-wide backend behind
 * a mutex and touch no store's members.
 */
#include "ZRKeychainStore.h"

#include "ZRAccountResources.h"
#include "ZRAccountsLock.h"
#include "ZRKeychainArchive.h"
#include "ZRSetAside.h"

#include <QCoreApplication>
#include <QLoggingCategory>

#include <mutex>

namespace {

using keychain::SecretStatus;

// The keychain store's own messages. Kept for the whole process, as are the backend and its lock:
// a store may still write while the statics are destroyed at exit.
const QLoggingCategory& keychainLog()
{
    static const auto* category = new QLoggingCategory("zraccounts.keychain");
    return *category;
}

std::mutex& backendMutex()
{
    static auto* mutex = new std::mutex;
    return *mutex;
}

std::shared_ptr<keychain::SecretBackend>& installedBackend()
{
    static auto* backend = new std::shared_ptr<keychain::SecretBackend>;
    return *backend;
}

// An ungrouped item belongs to its application, so two hosts do not share one: the host's
// application id, else the application's name.
QString itemApplication(const std::optional<QString>& appId)
{
    return appId.value_or(QCoreApplication::applicationName());
}

// A grouped item gets an empty application and an ungrouped one an empty group. The application id
// is read at each call here, unlike item(), which keeps its first choice.
keychain::SecretItemKey makeItemKey(const QString& identifier, const std::optional<QString>& accessGroup)
{
    return {identifier, accessGroup.value_or(QString()),
        accessGroup ? QString() : itemApplication(ZRAccountResources::shared().appId())};
}

ZRError errorFor(SecretStatus status)
{
    return ZRError{ZRKeychainStore::errorDomain(), qint64(status), {}};
}

void setError(ZRError* error, SecretStatus status)
{
    // Callers may pass null when they do not need the reason.
    if (error)
        *error = errorFor(status);
}

// A keychain failure for the log: the domain, the status and what the service said.
QString keychainFailure(SecretStatus status, const QString& detail)
{
    return QStringLiteral("%1 %2").arg(ZRKeychainStore::errorDomain(), keychain::describe(status, detail));
}

// Number kinds count as one kind, as do the two list kinds.
int kindOf(int typeId)
{
    // An int and a double both map to Double, so they compare equal; a type not listed here, such
    // as bool, matches only itself.
    switch (typeId) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::Short:
    case QMetaType::Double:
    case QMetaType::Float:
        return QMetaType::Double;
    case QMetaType::QStringList:
        return QMetaType::QVariantList;
    default:
        return typeId;
    }
}

} // namespace

// A missing item and a failed read both give nullopt, and only the failure sets the error. A
// missing item leaves the error untouched, so a caller telling the two apart must pass in one that
// is still clear.
std::optional<QByteArray> ZRKeychainStore::readDataFromKeyChain(const QString& identifier,
    const std::optional<QString>& accessGroup, ZRError* error)
{
    const keychain::SecretReadResult result = secretBackend()->read(makeItemKey(identifier, accessGroup));
    if (result.status == SecretStatus::success)
        return result.data;
    if (result.status != SecretStatus::itemNotFound)
        setError(error, result.status);
    return std::nullopt;
}

bool ZRKeychainStore::writeData(const QByteArray& data, const QString& identifier,
    const std::optional<QString>& accessGroup, ZRError* error)
{
    const keychain::SecretResult result = secretBackend()->store(makeItemKey(identifier, accessGroup), data);
    if (!result.succeeded())
        setError(error, result.status);
    return result.succeeded();
}

// Removing what is not there counts as success, so the call can be repeated.
bool ZRKeychainStore::removeDataFromKeyChain(const QString& identifier, const std::optional<QString>& accessGroup,
    ZRError* error)
{
    const keychain::SecretResult result = secretBackend()->remove(makeItemKey(identifier, accessGroup));
    if (result.succeeded() || result.status == SecretStatus::itemNotFound)
        return true;
    setError(error, result.status);
    return false;
}

// Gives one of four results: a missing item leaves everything empty, a failed read sets failure, a
// good one fills contents, and an undecodable one sets damagedBytes and damage. Empty contents
// alone therefore do not show that the item is missing; look at failure and damagedBytes first.
ZRKeychainStore::StoredItem ZRKeychainStore::readStoredItem(const keychain::SecretItemKey& item)
{
    StoredItem stored;
    const keychain::SecretReadResult result = secretBackend()->read(item);
    if (result.status == SecretStatus::itemNotFound)
        return stored;
    if (result.status != SecretStatus::success) {
        stored.failure = errorFor(result.status);
        stored.failureText = keychain::describe(result.status, result.detail);
        qCWarning(keychainLog()).noquote() << QStringLiteral("ZRKeychainStore Read Error: %1").arg(keychainFailure(result.status, result.detail));
        return stored;
    }
    QString reason;
    if (std::optional<QVariantMap> decoded = ZRKeychainArchive::decode(result.data, &reason)) {
        stored.contents = std::move(*decoded);
        return stored;
    }
    // The raw bytes are kept so that rewriteItem() can copy them aside before the item is
    // replaced.
    stored.damagedBytes = result.data;
    stored.damage = QStringLiteral("the item \"%1\" (%2 bytes) is damaged (%3)").arg(item.identifier).arg(result.data.size()).arg(reason);
    qCWarning(keychainLog()).noquote() << QStringLiteral("ZRKeychainStore Read Error: %1; the store reads as empty").arg(stored.damage);
    return stored;
}

namespace {

// Copies an item that did not decode to "<identifier>.damaged-<UTC time>" (a free name); the
// reason when it could not.
std::optional<QString> setDamagedItemAside(const keychain::SecretItemKey& item, const QByteArray& bytes)
{
    // The copy differs from the item in its identifier only, so it stays in the same group and
    // application.
    keychain::SecretItemKey backup = item;
    const std::optional<QString> name = ZRSetAside::nameFor(item.identifier, [&](const QString& candidate) {
        backup.identifier = candidate;
        // Any status but itemNotFound counts as taken, a failed read included, so a name that
        // could not be checked is never written over.
        return ZRKeychainStore::secretBackend()->read(backup).status != SecretStatus::itemNotFound;
    });
    // This result stands when no name was found, and takes the same failure path as a refused
    // store.
    keychain::SecretResult result{SecretStatus::failure, QStringLiteral("no free name")};
    if (name) {
        backup.identifier = *name;
        result = ZRKeychainStore::secretBackend()->store(backup, bytes);
    }
    if (!result.succeeded()) {
        qCWarning(keychainLog()).noquote() << QStringLiteral("ZRKeychainStore Write Error: %1; the damaged item \"%2\" is left as it is")
                                                  .arg(keychainFailure(result.status, result.detail), item.identifier);
        return QStringLiteral("the damaged keychain item could not be set aside: %1").arg(keychain::describe(result.status, result.detail));
    }
    qCWarning(keychainLog()).noquote() << QStringLiteral("ZRKeychainStore: the damaged item \"%1\" (%2 bytes) is kept as \"%3\"")
                                              .arg(item.identifier)
                                              .arg(bytes.size())
                                              .arg(*name);
    return std::nullopt;
}

// Writes the contents whole, or deletes the item when they are empty; the reason when it failed.
std::optional<QString> writeWholeItem(const keychain::SecretItemKey& item, const QVariantMap& contents)
{
    // An empty map is kept as no item at all. If the item is already gone, the aim is reached and
    // that counts as success.
    if (contents.isEmpty()) {
        const keychain::SecretResult result = ZRKeychainStore::secretBackend()->remove(item);
        if (result.succeeded() || result.status == SecretStatus::itemNotFound)
            return std::nullopt;
        qCWarning(keychainLog()).noquote() << QStringLiteral("ZRKeychainStore Remove Error: %1").arg(keychainFailure(result.status, result.detail));
        return QStringLiteral("the keychain item could not be removed: %1").arg(keychain::describe(result.status, result.detail));
    }
    const ZRKeychainArchive::Encoded encoded = ZRKeychainArchive::encode(contents);
    // Skipped keys do not stop the write: they are logged, and the rest is stored. Only a refusal,
    // checked next, leaves the whole item as it was.
    if (!encoded.skippedKeys.isEmpty())
        qCWarning(keychainLog()).noquote() << QStringLiteral("ZRKeychainStore: values of no storable kind or nested deeper than %1 are not written, under the keys %2")
                                                  .arg(ZRKeychainArchive::kMaximumDepth)
                                                  .arg(encoded.skippedKeys.join(QStringLiteral(", ")));
    if (!encoded.refusal.isEmpty()) {
        qCWarning(keychainLog()).noquote() << QStringLiteral("ZRKeychainStore Write Error: the contents of \"%1\" cannot be stored (%2); the item is left as it is")
                                                  .arg(item.identifier, encoded.refusal);
        return QStringLiteral("the keychain contents cannot be stored: %1").arg(encoded.refusal);
    }
    const keychain::SecretResult result = ZRKeychainStore::secretBackend()->store(item, encoded.bytes);
    if (result.succeeded())
        return std::nullopt;
    qCWarning(keychainLog()).noquote() << QStringLiteral("ZRKeychainStore Write Error: %1").arg(keychainFailure(result.status, result.detail));
    return QStringLiteral("the keychain could not be written: %1").arg(keychain::describe(result.status, result.detail));
}

} // namespace

// The order protects what is stored: read, edit, set damaged bytes aside, then write. Each step
// that fails returns with problem set and written false, before the item has been replaced. It
// works on its arguments alone, so it can run away from the store's thread.
ZRKeychainStore::Rewrite ZRKeychainStore::rewriteItem(const keychain::SecretItemKey& item, const Edit& edit)
{
    Rewrite rewrite;
    rewrite.read = readStoredItem(item);
    // An unreadable item may still hold data, so it must not be treated as empty: writing now
    // would replace contents that nobody has seen.
    if (rewrite.read.failure) {
        rewrite.problem = QStringLiteral("the keychain could not be read: %1; nothing is written until it can be read").arg(rewrite.read.failureText);
        return rewrite;
    }
    QVariantMap contents = rewrite.read.contents;
    // An edit with nothing to write counts as written. A damaged item is then neither copied nor
    // replaced.
    if (!edit(contents, &rewrite.notes)) {
        rewrite.written = true;
        rewrite.contents = std::move(contents);
        return rewrite;
    }
    // What could not be read is kept before it is replaced.
    if (rewrite.read.damagedBytes) {
        // Without a copy the write is given up, since the damaged bytes in the item are then the
        // only ones left.
        if (const std::optional<QString> problem = setDamagedItemAside(item, *rewrite.read.damagedBytes)) {
            rewrite.problem = *problem;
            return rewrite;
        }
    }
    if (const std::optional<QString> problem = writeWholeItem(item, contents)) {
        rewrite.problem = *problem;
        return rewrite;
    }
    rewrite.written = true;
    rewrite.contents = std::move(contents);
    return rewrite;
}

ZRKeychainStore& ZRKeychainStore::defaultKeychainStore()
{
    static std::once_flag once;
    static ZRKeychainStore* store = nullptr;
    // The store is never deleted, so its destructor does not write what is pending; the quit
    // connection made here does. The first caller's thread becomes the timer's thread.
    std::call_once(once, [] {
        store = new ZRKeychainStore(QStringLiteral("ZRDefaultKeychainStore"));
        store->synchronizeWhenApplicationQuits();
    });
    return *store;
}

std::unique_ptr<ZRKeychainStore> ZRKeychainStore::keychainStoreWithIdentifier(const QString& identifier)
{
    return std::make_unique<ZRKeychainStore>(identifier);
}

// Installing null makes the next secretBackend() call create the Secret Service backend.
void ZRKeychainStore::setSecretBackend(std::shared_ptr<keychain::SecretBackend> backend)
{
    const std::lock_guard lock(backendMutex());
    installedBackend() = std::move(backend);
}

std::shared_ptr<keychain::SecretBackend> ZRKeychainStore::secretBackend()
{
    // Checking and creating happen under one lock, so two threads calling first get the same
    // backend. The caller receives its own shared pointer, which keeps the backend alive if
    // another is installed meanwhile.
    const std::lock_guard lock(backendMutex());
    if (!installedBackend())
        installedBackend() = keychain::makeLibsecretBackend();
    return installedBackend();
}

// Nothing is read here; the item is chosen and loaded on first use, which leaves time to set the
// access group and the lock.
ZRKeychainStore::ZRKeychainStore(const QString& identifier)
    : m_identifier(identifier)
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(kDefaultSynchronizationInterval);
    QObject::connect(&m_timer, &QTimer::timeout, [this] { synchronize(); });
}

ZRKeychainStore::~ZRKeychainStore()
{
    QObject::disconnect(m_quitConnection);
    // Nothing may end later on a store that is gone: the last write takes no lock.
    setLock(nullptr);
    // With the lock gone and m_writing reset by setLock(), this write runs directly and is over
    // before the members are destroyed.
    synchronize();
}

// Only the chosen key is dropped. Contents and changes already in memory stay, and the next write
// would lay those changes over the new group's item, so this belongs before the first use.
void ZRKeychainStore::setAccessGroup(const std::optional<QString>& accessGroup)
{
    m_accessGroup = accessGroup;
    m_item.reset();
}

void ZRKeychainStore::setLock(ZRAccountsLock* lock)
{
    // The former lock must forget this store's quit work before the pointer to it is replaced.
    if (m_lock)
        m_lock->setQuitWork(this, nullptr);
    m_lock = lock;
    // A write still waiting in the former lock finds another generation when it ends and returns
    // at once. It then no longer resets m_writing, so that is done here; otherwise synchronize()
    // would report busy from then on. Its changes are still in m_changes and go out with the next
    // write.
    ++m_lockGeneration;
    m_writing = false;
    m_writeAgain = false;
    // The lock's quit writes what is pending, and waits for it with the rest.
    if (m_lock)
        m_lock->setQuitWork(this, [this] { synchronize(); });
}

const keychain::SecretItemKey& ZRKeychainStore::item()
{
    // A grouped item does not depend on the application id, so it is left out and neither warning
    // below applies.
    const std::optional<QString> appId = m_accessGroup ? std::nullopt : ZRAccountResources::shared().appId();
    if (!m_item) {
        m_item = keychain::SecretItemKey{m_identifier, m_accessGroup.value_or(QString()), m_accessGroup ? QString() : itemApplication(appId)};
        // Remembers even that no id was set. If the first use had none and the host later sets
        // one, the two differ and the change is logged once, while the key stays as it was.
        m_itemAppId = appId;
        if (!m_accessGroup && !appId)
            qCWarning(keychainLog()).noquote() << QStringLiteral("ZRKeychainStore: no application id was set before the first use of \"%1\"; its item belongs to the application name \"%2\"")
                                                      .arg(m_identifier, m_item->application);
    } else if (!m_accessGroup && appId != m_itemAppId && !m_warnedAppIdChange) {
        m_warnedAppIdChange = true;
        qCWarning(keychainLog()).noquote() << QStringLiteral("ZRKeychainStore: the application id changed after the first use of \"%1\"; the store keeps its item of \"%2\"")
                                                  .arg(m_identifier, m_item->application);
    }
    return *m_item;
}

// The clear comes first because the entries in m_changes were made after it. With {a:1, b:2}
// stored and c set to 3, the result is {a:1, b:2, c:3}, or just {c:3} when the store was cleared
// before c was set.
QVariantMap ZRKeychainStore::withChanges(QVariantMap contents) const
{
    if (m_clearedSinceRead)
        contents.clear();
    for (const auto& [key, value] : m_changes) {
        if (value)
            contents.insert(key, *value);
        else
            contents.remove(key);
    }
    return contents;
}

// Takes what a read gave, with the changes not yet written laid over it.
void ZRKeychainStore::adopt(StoredItem read)
{
    // Contents are set even after a failed read, so dictionary() does not ask the service again at
    // each access; refresh() or the next write tries again.
    m_readError = read.failure;
    m_readFailureText = read.failureText;
    m_damagedBytes = std::move(read.damagedBytes);
    m_damage = read.damage;
    m_contents = withChanges(std::move(read.contents));
}

void ZRKeychainStore::adoptStored(const QVariantMap& contents)
{
    // Passing no failure and no damage also ends any read problem noted earlier.
    adopt(StoredItem{std::nullopt, {}, contents, std::nullopt, {}});
}

// The reference points into m_contents, which reload() destroys and a finished write or refresh()
// replaces, so do not hold it across those calls.
QVariantMap& ZRKeychainStore::dictionary()
{
    if (!m_contents)
        adopt(readStoredItem(item()));
    return *m_contents;
}

bool ZRKeychainStore::refresh()
{
    StoredItem read = readStoredItem(item());
    // Contents already loaded are worth more than the empty map a failed read would give, so only
    // the error is noted. Without loaded contents the failure is adopted, and the store reads as
    // empty plus its pending changes.
    if (read.failure && m_contents) {
        m_readError = read.failure;
        m_readFailureText = read.failureText;
        return false;
    }
    adopt(std::move(read));
    return !m_readError;
}

QString ZRKeychainStore::readProblem() const
{
    // A failed read goes before damage, as it is what holds back writes.
    if (m_readError)
        return QStringLiteral("the keychain could not be read: %1").arg(m_readFailureText);
    return m_damage;
}

void ZRKeychainStore::setDictionary(const QVariantMap& dictionary)
{
    m_contents = dictionary;
    // Recorded as a clear followed by one change for each entry, so a later write replaces the
    // whole item instead of merging into it. The synchronization flag is left alone: synchronize()
    // writes this only once another change has set it.
    m_clearedSinceRead = true;
    ++m_clearings;
    m_changes.clear();
    for (auto it = dictionary.constBegin(); it != dictionary.constEnd(); ++it)
        m_changes.emplace(it.key(), it.value());
}

bool ZRKeychainStore::containsObjectForKey(const QString& key)
{
    return dictionary().contains(key);
}

qsizetype ZRKeychainStore::count()
{
    return dictionary().size();
}

QVariant ZRKeychainStore::objectForKey(const QString& key)
{
    return dictionary().value(key);
}

QVariant ZRKeychainStore::objectForKey(const QString& key, QMetaType type)
{
    const QVariant value = objectForKey(key);
    // The kinds are compared, but the value comes back unconverted: asking for a double where an
    // int 5 is stored gives the int.
    if (!value.isValid() || kindOf(value.typeId()) != kindOf(type.id()))
        return {};
    return value;
}

std::optional<QString> ZRKeychainStore::stringForKey(const QString& key)
{
    // A number is not turned into text: with 5 stored under the key this gives nullopt, although a
    // QVariant could convert it.
    const QVariant value = objectForKey(key, QMetaType::fromType<QString>());
    return value.isValid() ? std::optional<QString>(value.toString()) : std::nullopt;
}

std::optional<QUrl> ZRKeychainStore::URLForKey(const QString& key)
{
    const QVariant value = objectForKey(key, QMetaType::fromType<QUrl>());
    return value.isValid() ? std::optional<QUrl>(value.toUrl()) : std::nullopt;
}

QVariantMap ZRKeychainStore::dictionaryRepresentation()
{
    return dictionary();
}

void ZRKeychainStore::setObject(const QVariant& value, const QString& key)
{
    if (!value.isValid()) {
        removeObjectForKey(key);
        return;
    }
    // Both places are needed: the map answers reads, while m_changes is what synchronize() writes.
    dictionary().insert(key, value);
    m_changes[key] = value;
    setSynchronizationNeeded();
}

void ZRKeychainStore::removeObjectForKey(const QString& key)
{
    dictionary().remove(key);
    // The removal is recorded as an entry without a value. Merely dropping the entry would let the
    // stored value come back at the next write, which starts from the item as it is then. It is
    // recorded even when the key is not in memory, since another process may have stored it.
    m_changes[key] = std::nullopt;
    setSynchronizationNeeded();
}

void ZRKeychainStore::setSynchronizationNeeded()
{
    m_synchronizationNeeded = true;
    // Started by the first change only: a burst is written one interval after its first change.
    if (!m_timer.isActive())
        m_timer.start();
}

// Brings the store in line with a finished rewrite; written is the copy of the changes that
// rewrite carried. On both failure paths m_changes and the synchronization flag stay, so the
// changes are tried again.
bool ZRKeychainStore::finishWrite(const Changes& written, const Rewrite& rewrite)
{
    for (const QString& note : rewrite.notes)
        qCWarning(keychainLog()).noquote() << QStringLiteral("ZRKeychainStore: %1").arg(note);
    if (rewrite.read.failure) {
        m_readError = rewrite.read.failure;
        m_readFailureText = rewrite.read.failureText;
        // readProblem() builds its text from the two members set just above, so they must come
        // first.
        m_writeProblem = readProblem() + QStringLiteral("; nothing is written until it can be read");
        qCWarning(keychainLog()).noquote() << QStringLiteral("ZRKeychainStore Write Error: \"%1\" is not written while it cannot be read; the changes wait")
                                                  .arg(m_identifier);
        return false;
    }
    m_readError.reset();
    m_readFailureText.clear();
    // A written item has replaced the damaged one. If the write failed, the damage is still there
    // and remains reported.
    m_damagedBytes = rewrite.written ? std::nullopt : rewrite.read.damagedBytes;
    m_damage = rewrite.written ? QString() : rewrite.read.damage;
    if (!rewrite.written) {
        // The changes stay pending: the next synchronize() writes them.
        m_writeProblem = rewrite.problem;
        return false;
    }
    for (const auto& [key, value] : written.values) {
        const auto pending = m_changes.find(key);
        // Only a change that still has the written value is done. If a was sent as 1 and set to 2
        // while the write waited, the values differ and a=2 stays pending.
        if (pending != m_changes.end() && pending->second == value)
            m_changes.erase(pending);
    }
    // A clear made while the write waited has raised m_clearings, so the counts differ and the
    // newer clear remains to be written.
    if (written.cleared && written.clearing == m_clearings)
        m_clearedSinceRead = false;
    // This is also how keys stored by other processes reach memory, with changes newer than the
    // write laid over them.
    m_contents = withChanges(rewrite.contents);
    m_synchronizationNeeded = !m_changes.empty() || m_clearedSinceRead;
    return true;
}

bool ZRKeychainStore::synchronize()
{
    // This call does the timer's work. If the write fails the timer stays stopped, and the next
    // change starts it again.
    m_timer.stop();
    if (!m_synchronizationNeeded)
        return true;
    const QString waiting = ZRAccountsLock::busyReason() + QStringLiteral("; the changes are written when it is done");
    // One write waits at a time. The request is remembered, and the end of the waiting write
    // follows it up.
    if (m_writing) {
        m_writeAgain = true;
        m_writeProblem = waiting;
        return false;
    }
    m_writeProblem.clear();
    // A copy, since the store may change further while the write waits. The item key is also
    // settled here, so the work given to the lock uses no member of the store.
    const Changes pending{m_clearedSinceRead, m_changes, m_clearings};
    const keychain::SecretItemKey target = item();
    const Edit edit = [pending](QVariantMap& contents, QStringList*) {
        if (pending.cleared)
            contents.clear();
        for (const auto& [key, value] : pending.values) {
            if (value)
                contents.insert(key, *value);
            else
                contents.remove(key);
        }
        return true;
    };
    if (!m_lock)
        return finishWrite(pending, rewriteItem(target, edit));

    // Shared between the work, its end and this call, because the first two may run after this
    // function has returned.
    auto rewrite = std::make_shared<Rewrite>();
    auto written = std::make_shared<bool>(false);
    const quint64 generation = m_lockGeneration;
    // Set before run(), as the end may come inside that call and reset it; set afterwards, it
    // would stay true with no write waiting.
    m_writing = true;
    const bool ended = m_lock->run([target, edit, rewrite] { *rewrite = rewriteItem(target, edit); },
        [this, pending, rewrite, written, generation](const ZRAccountsLock::Outcome& outcome) {
            if (generation != m_lockGeneration)
                return;
            m_writing = false;
            for (const QString& note : outcome.notes)
                qCWarning(keychainLog()).noquote() << QStringLiteral("ZRKeychainStore: %1").arg(note);
            // The work never ran, so *rewrite holds no result and must not reach finishWrite().
            if (!outcome.ran) {
                m_writeProblem = outcome.problem;
                qCWarning(keychainLog()).noquote() << QStringLiteral("ZRKeychainStore Write Error: \"%1\" is not written: %2; the changes wait")
                                                          .arg(m_identifier, outcome.problem);
            } else {
                *written = finishWrite(pending, *rewrite);
            }
            // Changes made while it waited follow it; after a write that could not be made they
            // wait for the next synchronize().
            const bool again = m_writeAgain && outcome.ran && m_synchronizationNeeded;
            // Reset before the next synchronize(), so that a request arriving during that write is
            // not lost.
            m_writeAgain = false;
            if (again)
                synchronize();
        });
    // The end has not come yet, so *written says nothing so far; the end reports the real outcome
    // in writeProblem().
    if (!ended) {
        m_writeProblem = waiting;
        return false;
    }
    return *written;
}

void ZRKeychainStore::clear()
{
    dictionary().clear();
    // Earlier changes no longer matter once everything is removed. The write still goes through
    // rewriteItem(), so an item that cannot be read is not deleted, and a damaged one is copied
    // aside first.
    m_changes.clear();
    m_clearedSinceRead = true;
    ++m_clearings;
    m_synchronizationNeeded = true;
    synchronize();
}

// The chosen item stays as it is. A write already waiting for the lock carries its own copy of the
// changes and is not withdrawn.
void ZRKeychainStore::reload()
{
    m_contents.reset();
    m_damagedBytes.reset();
    m_damage.clear();
    m_readError.reset();
    m_readFailureText.clear();
    m_changes.clear();
    m_clearedSinceRead = false;
    m_synchronizationNeeded = false;
    m_timer.stop();
}

void ZRKeychainStore::setSynchronizationInterval(std::chrono::milliseconds interval)
{
    // On a running timer this starts the wait anew with the new interval.
    m_timer.setInterval(interval);
}

void ZRKeychainStore::synchronizeWhenApplicationQuits()
{
    if (QCoreApplication* application = QCoreApplication::instance()) {
        // Drops an earlier connection, so calling this twice still writes once. Without an
        // application object no connection is made, so create the application first.
        QObject::disconnect(m_quitConnection);
        m_quitConnection = QObject::connect(application, &QCoreApplication::aboutToQuit, &m_timer, [this] {
            // A store behind a lock is written by the lock's quit.
            if (!m_lock)
                synchronize();
        });
    }
}
