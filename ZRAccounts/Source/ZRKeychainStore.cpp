#include "ZRKeychainStore.h"

#include "ZRAccountResources.h"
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
    if (error)
        *error = errorFor(status);
}

QString describe(const ZRError& error)
{
    return QStringLiteral("%1 %2").arg(error.domain, keychain::describe(SecretStatus(error.code)));
}

// Number kinds count as one kind, as do the two list kinds.
int kindOf(int typeId)
{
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

// What one read of the item gave.
struct ZRKeychainStore::ReadOutcome {
    std::optional<ZRError> failure; // the read failed: nothing is known of the item
    QVariantMap contents;           // the decoded item; empty for a missing or damaged one
    std::optional<QByteArray> damagedBytes;
    QString damage;
};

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
    const SecretStatus status = secretBackend()->store(makeItemKey(identifier, accessGroup), data);
    if (status != SecretStatus::success)
        setError(error, status);
    return status == SecretStatus::success;
}

bool ZRKeychainStore::removeDataFromKeyChain(const QString& identifier, const std::optional<QString>& accessGroup,
    ZRError* error)
{
    const SecretStatus status = secretBackend()->remove(makeItemKey(identifier, accessGroup));
    if (status == SecretStatus::success || status == SecretStatus::itemNotFound)
        return true;
    setError(error, status);
    return false;
}

ZRKeychainStore& ZRKeychainStore::defaultKeychainStore()
{
    static std::once_flag once;
    static ZRKeychainStore* store = nullptr;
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

void ZRKeychainStore::setSecretBackend(std::shared_ptr<keychain::SecretBackend> backend)
{
    const std::lock_guard lock(backendMutex());
    installedBackend() = std::move(backend);
}

std::shared_ptr<keychain::SecretBackend> ZRKeychainStore::secretBackend()
{
    const std::lock_guard lock(backendMutex());
    if (!installedBackend())
        installedBackend() = keychain::makeLibsecretBackend();
    return installedBackend();
}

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
    synchronize();
}

void ZRKeychainStore::setAccessGroup(const std::optional<QString>& accessGroup)
{
    m_accessGroup = accessGroup;
    m_item.reset();
}

const keychain::SecretItemKey& ZRKeychainStore::item()
{
    const std::optional<QString> appId = m_accessGroup ? std::nullopt : ZRAccountResources::shared().appId();
    if (!m_item) {
        m_item = keychain::SecretItemKey{m_identifier, m_accessGroup.value_or(QString()), m_accessGroup ? QString() : itemApplication(appId)};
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

ZRKeychainStore::ReadOutcome ZRKeychainStore::readItem()
{
    ReadOutcome outcome;
    const keychain::SecretReadResult result = secretBackend()->read(item());
    if (result.status == SecretStatus::itemNotFound)
        return outcome;
    if (result.status != SecretStatus::success) {
        outcome.failure = errorFor(result.status);
        qCWarning(keychainLog()).noquote() << QStringLiteral("ZRKeychainStore Read Error: %1").arg(describe(*outcome.failure));
        return outcome;
    }
    QString reason;
    if (std::optional<QVariantMap> decoded = ZRKeychainArchive::decode(result.data, &reason)) {
        outcome.contents = std::move(*decoded);
        return outcome;
    }
    outcome.damagedBytes = result.data;
    outcome.damage = QStringLiteral("the item \"%1\" (%2 bytes) is damaged (%3)").arg(m_identifier).arg(result.data.size()).arg(reason);
    qCWarning(keychainLog()).noquote() << QStringLiteral("ZRKeychainStore Read Error: %1; the store reads as empty").arg(outcome.damage);
    return outcome;
}

// Takes what a read gave, with the changes not yet written laid over it.
void ZRKeychainStore::adopt(ReadOutcome outcome)
{
    m_readError = outcome.failure;
    m_damagedBytes = std::move(outcome.damagedBytes);
    m_damage = outcome.damage;
    QVariantMap contents = m_clearedSinceRead ? QVariantMap() : std::move(outcome.contents);
    for (const auto& [key, value] : m_changes) {
        if (value)
            contents.insert(key, *value);
        else
            contents.remove(key);
    }
    m_contents = std::move(contents);
}

QVariantMap& ZRKeychainStore::dictionary()
{
    if (!m_contents)
        adopt(readItem());
    return *m_contents;
}

bool ZRKeychainStore::refresh()
{
    ReadOutcome outcome = readItem();
    if (outcome.failure && m_contents) {
        m_readError = outcome.failure;
        return false;
    }
    adopt(std::move(outcome));
    return !m_readError;
}

QString ZRKeychainStore::readProblem() const
{
    if (m_readError)
        return QStringLiteral("the keychain could not be read: %1").arg(keychain::describe(SecretStatus(m_readError->code)));
    return m_damage;
}

void ZRKeychainStore::setDictionary(const QVariantMap& dictionary)
{
    m_contents = dictionary;
    m_clearedSinceRead = true;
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
    if (!value.isValid() || kindOf(value.typeId()) != kindOf(type.id()))
        return {};
    return value;
}

std::optional<QString> ZRKeychainStore::stringForKey(const QString& key)
{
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
    dictionary().insert(key, value);
    m_changes[key] = value;
    setSynchronizationNeeded();
}

void ZRKeychainStore::removeObjectForKey(const QString& key)
{
    dictionary().remove(key);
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

bool ZRKeychainStore::keepDamagedItem()
{
    if (!m_damagedBytes)
        return true;
    keychain::SecretItemKey backup = item();
    const std::optional<QString> name = ZRSetAside::nameFor(m_identifier, [&](const QString& candidate) {
        backup.identifier = candidate;
        return secretBackend()->read(backup).status != SecretStatus::itemNotFound;
    });
    SecretStatus status = SecretStatus::failure;
    if (name) {
        backup.identifier = *name;
        status = secretBackend()->store(backup, *m_damagedBytes);
    }
    if (status != SecretStatus::success) {
        m_writeProblem = QStringLiteral("the damaged keychain item could not be set aside: %1").arg(keychain::describe(status));
        qCWarning(keychainLog()).noquote() << QStringLiteral("ZRKeychainStore Write Error: %1; the damaged item \"%2\" is left as it is")
                                                  .arg(describe(errorFor(status)), m_identifier);
        return false;
    }
    qCWarning(keychainLog()).noquote() << QStringLiteral("ZRKeychainStore: the damaged item \"%1\" (%2 bytes) is kept as \"%3\"")
                                              .arg(m_identifier)
                                              .arg(m_damagedBytes->size())
                                              .arg(*name);
    m_damagedBytes.reset();
    m_damage.clear();
    return true;
}

bool ZRKeychainStore::write(const QVariantMap& contents)
{
    SecretStatus status = SecretStatus::success;
    if (contents.isEmpty()) {
        status = secretBackend()->remove(item());
        if (status == SecretStatus::itemNotFound)
            status = SecretStatus::success;
        if (status != SecretStatus::success) {
            m_writeProblem = QStringLiteral("the keychain item could not be removed: %1").arg(keychain::describe(status));
            qCWarning(keychainLog()).noquote() << QStringLiteral("ZRKeychainStore Remove Error: %1").arg(describe(errorFor(status)));
        }
        return status == SecretStatus::success;
    }
    const ZRKeychainArchive::Encoded encoded = ZRKeychainArchive::encode(contents);
    if (!encoded.skippedKeys.isEmpty())
        qCWarning(keychainLog()).noquote() << QStringLiteral("ZRKeychainStore: values of no storable kind or nested deeper than %1 are not written, under the keys %2")
                                                  .arg(ZRKeychainArchive::kMaximumDepth)
                                                  .arg(encoded.skippedKeys.join(QStringLiteral(", ")));
    if (!encoded.refusal.isEmpty()) {
        m_writeProblem = QStringLiteral("the keychain contents cannot be stored: %1").arg(encoded.refusal);
        qCWarning(keychainLog()).noquote() << QStringLiteral("ZRKeychainStore Write Error: the contents of \"%1\" cannot be stored (%2); the item is left as it is")
                                                  .arg(m_identifier, encoded.refusal);
        return false;
    }
    status = secretBackend()->store(item(), encoded.bytes);
    if (status != SecretStatus::success) {
        m_writeProblem = QStringLiteral("the keychain could not be written: %1").arg(keychain::describe(status));
        qCWarning(keychainLog()).noquote() << QStringLiteral("ZRKeychainStore Write Error: %1").arg(describe(errorFor(status)));
    }
    return status == SecretStatus::success;
}

bool ZRKeychainStore::synchronize()
{
    m_timer.stop();
    if (!m_synchronizationNeeded)
        return true;
    // What could not be read is not replaced: the item is read again first, and while it stays
    // unreadable the changes wait.
    m_writeProblem.clear();
    if (m_readError && !refresh()) {
        m_writeProblem = readProblem() + QStringLiteral("; nothing is written until it can be read");
        qCWarning(keychainLog()).noquote() << QStringLiteral("ZRKeychainStore Write Error: \"%1\" is not written while it cannot be read; the changes wait")
                                                  .arg(m_identifier);
        return false;
    }
    if (!keepDamagedItem())
        return false;
    const bool written = write(dictionary());
    if (written) {
        m_changes.clear();
        m_clearedSinceRead = false;
    }
    // Also after a failed write: no retry until the next change.
    m_synchronizationNeeded = false;
    return written;
}

void ZRKeychainStore::clear()
{
    dictionary().clear();
    m_changes.clear();
    m_clearedSinceRead = true;
    m_synchronizationNeeded = true;
    synchronize();
}

void ZRKeychainStore::reload()
{
    m_contents.reset();
    m_damagedBytes.reset();
    m_damage.clear();
    m_readError.reset();
    m_changes.clear();
    m_clearedSinceRead = false;
    m_synchronizationNeeded = false;
    m_timer.stop();
}

void ZRKeychainStore::setSynchronizationInterval(std::chrono::milliseconds interval)
{
    m_timer.setInterval(interval);
}

void ZRKeychainStore::synchronizeWhenApplicationQuits()
{
    if (QCoreApplication* application = QCoreApplication::instance()) {
        QObject::disconnect(m_quitConnection);
        m_quitConnection = QObject::connect(application, &QCoreApplication::aboutToQuit, &m_timer, [this] { synchronize(); });
    }
}
