#include "ZRKeychainStore.h"

#include "ZRAccountResources.h"
#include "ZRKeychainArchive.h"

#include <QCoreApplication>
#include <QLoggingCategory>

#include <mutex>

namespace {

Q_LOGGING_CATEGORY(keychainLog, "zraccounts.keychain")

using keychain::SecretStatus;

std::mutex& backendMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<keychain::SecretBackend>& installedBackend()
{
    static std::shared_ptr<keychain::SecretBackend> backend;
    return backend;
}

keychain::SecretItemKey makeItemKey(const QString& identifier, const std::optional<QString>& accessGroup)
{
    keychain::SecretItemKey key{identifier, accessGroup.value_or(QString()), QString()};
    // Ungrouped items belong to their application, so two hosts do not share one.
    if (!accessGroup) {
        key.application = ZRAccountResources::shared().appId().value_or(QCoreApplication::applicationName());
    }
    return key;
}

void setError(ZRError* error, SecretStatus status)
{
    if (error)
        *error = ZRError{ZRKeychainStore::errorDomain(), qint64(status), {}};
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

QVariantMap& ZRKeychainStore::dictionary()
{
    if (!m_contents)
        load();
    return *m_contents;
}

void ZRKeychainStore::load()
{
    // Installed before reading: a failed read leaves an empty, loaded store.
    m_contents.emplace();
    ZRError error;
    const std::optional<QByteArray> data = readDataFromKeyChain(m_identifier, m_accessGroup, &error);
    if (!data) {
        if (!error.domain.isEmpty())
            qCWarning(keychainLog).noquote() << QStringLiteral("ZRKeychainStore Read Error: %1").arg(describe(error));
        return;
    }
    QString reason;
    if (std::optional<QVariantMap> decoded = ZRKeychainArchive::decode(*data, &reason)) {
        m_contents->insert(*decoded);
        return;
    }
    m_damagedBytes = *data;
    qCWarning(keychainLog).noquote() << QStringLiteral("ZRKeychainStore Read Error: the item \"%1\" (%2 bytes) is damaged (%3); the store reads as empty")
                                            .arg(m_identifier)
                                            .arg(data->size())
                                            .arg(reason);
}

void ZRKeychainStore::setDictionary(const QVariantMap& dictionary)
{
    m_contents = dictionary;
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
    setSynchronizationNeeded();
}

void ZRKeychainStore::removeObjectForKey(const QString& key)
{
    dictionary().remove(key);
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
    const QString backup = m_identifier + QStringLiteral(".damaged");
    ZRError error;
    if (!writeData(*m_damagedBytes, backup, m_accessGroup, &error)) {
        qCWarning(keychainLog).noquote() << QStringLiteral("ZRKeychainStore Write Error: %1; the damaged item \"%2\" is left as it is")
                                                .arg(describe(error), m_identifier);
        return false;
    }
    qCWarning(keychainLog).noquote() << QStringLiteral("ZRKeychainStore: the damaged item \"%1\" (%2 bytes) is kept as \"%3\"")
                                            .arg(m_identifier)
                                            .arg(m_damagedBytes->size())
                                            .arg(backup);
    m_damagedBytes.reset();
    return true;
}

void ZRKeychainStore::synchronize()
{
    m_timer.stop();
    if (!m_synchronizationNeeded)
        return;
    const QVariantMap contents = dictionary();
    if (keepDamagedItem()) {
        ZRError error;
        if (!contents.isEmpty()) {
            const ZRKeychainArchive::Encoded encoded = ZRKeychainArchive::encode(contents);
            if (!encoded.skippedKeys.isEmpty())
                qCWarning(keychainLog).noquote() << QStringLiteral("ZRKeychainStore: values of no storable kind are not written, under the keys %1")
                                                        .arg(encoded.skippedKeys.join(QStringLiteral(", ")));
            if (!writeData(encoded.bytes, m_identifier, m_accessGroup, &error))
                qCWarning(keychainLog).noquote() << QStringLiteral("ZRKeychainStore Write Error: %1").arg(describe(error));
        } else if (!removeDataFromKeyChain(m_identifier, m_accessGroup, &error)) {
            qCWarning(keychainLog).noquote() << QStringLiteral("ZRKeychainStore Remove Error: %1").arg(describe(error));
        }
    }
    // Also after a failure: no retry until the next change.
    m_synchronizationNeeded = false;
}

void ZRKeychainStore::clear()
{
    dictionary().clear();
    m_synchronizationNeeded = true;
    synchronize();
}

void ZRKeychainStore::reload()
{
    m_contents.reset();
    m_damagedBytes.reset();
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
