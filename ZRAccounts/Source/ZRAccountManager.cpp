#include "ZRAccountManager.h"

#include "ZRAccountConstants.h"
#include "ZRAccountFactory.h"
#include "ZRAccountLog.h"
#include "ZRDataStore.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace {

std::shared_ptr<ZRAccountManager>& sharedManager()
{
    static std::shared_ptr<ZRAccountManager> manager;
    return manager;
}

const QString accountsDataKey = QStringLiteral("accountsData");
const QString accountsFileKey = QStringLiteral("accounts.plist");

// A call on the application's thread, later; at once when there is no application.
void onMainQueue(std::function<void()> work)
{
    if (QCoreApplication* application = QCoreApplication::instance())
        QMetaObject::invokeMethod(application, std::move(work), Qt::QueuedConnection);
    else
        work();
}

std::optional<QString> textUnder(const QVariantMap& info, const QString& key)
{
    const QVariant value = info.value(key);
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

} // namespace

ZRWebServiceProvider ZRWebServiceProviderNamed(const QString& displayName)
{
    for (qint64 value = 1; value <= 11; ++value) {
        const auto provider = static_cast<ZRWebServiceProvider>(value);
        if (ZRWebServiceProviderName(provider) == displayName)
            return provider;
    }
    return ZRWebServiceProvider::notDefined;
}

std::shared_ptr<ZRAccountManager> ZRAccountManager::shared()
{
    if (!sharedManager()) {
        sharedManager() = std::make_shared<ZRAccountManager>();
        // The Facebook texts name the host through its identification.
        ZRAccountConstants::setApplicationNameSource([]() -> std::optional<QString> {
            const std::shared_ptr<ZRAccountManager>& manager = sharedManager();
            if (const auto host = manager ? manager->delegateOfAppIdentification() : nullptr)
                return host->appName();
            return std::nullopt;
        });
    }
    return sharedManager();
}

void ZRAccountManager::resetSharedForTesting()
{
    sharedManager().reset();
    ZRAccountFactory::resetSharedForTesting();
}

ZRAccountManager::ZRAccountManager()
    : m_dataStore(std::make_unique<ZRDataStore>())
{
    m_tokenCheckObserver = ZRNotificationCenter::defaultCenter().addObserver(ZRNotificationName::tokenDidExpireCheck(),
        [this](const ZRNotification&) { checkTokenExpiration(); });
}

ZRAccountManager::~ZRAccountManager() = default;

ZRDataStore& ZRAccountManager::dataStore()
{
    return *m_dataStore;
}

void ZRAccountManager::setDelegateOfWebServiceRequirements(const std::weak_ptr<ZRAccountWebServiceCredentialsProviderProtocol>& delegate)
{
    m_delegateOfWebServiceRequirements = delegate;
    if (const auto host = delegate.lock())
        ZRAccountFactory::shared().initializeAvailableAccountTypesFrom(host->webServiceClientCredentials());
    fetchAccounts();
}

std::shared_ptr<ZRAccountConstantsCompatibility> ZRAccountManager::delegateOfCompatibility() const
{
    return m_dataStore->oldAccounts.lock();
}

void ZRAccountManager::setDelegateOfCompatibility(const std::weak_ptr<ZRAccountConstantsCompatibility>& delegate)
{
    m_dataStore->oldAccounts = delegate;
}

std::shared_ptr<ZRAccount> ZRAccountManager::objectInAccountsAtIndex(qsizetype index) const
{
    if (index < 0 || index >= countOfAccounts()) {
        ZRAccountLog::log(QStringLiteral("CRASH: No account at index %1 of %2").arg(index).arg(countOfAccounts()), true);
        return nullptr;
    }
    return m_accounts[size_t(index)];
}

void ZRAccountManager::insertObject(const std::shared_ptr<ZRAccount>& account, qsizetype index)
{
    if (!account || index < 0 || index > countOfAccounts()) {
        ZRAccountLog::log(QStringLiteral("CRASH: No place %1 in a list of %2 accounts").arg(index).arg(countOfAccounts()), true);
        return;
    }
    m_accounts.insert(m_accounts.begin() + index, account);
    ZRNotificationCenter::defaultCenter().post(ZRNotificationName::accountsDidChange());
}

void ZRAccountManager::removeObjectFromAccountsAtIndex(qsizetype index)
{
    const std::shared_ptr<ZRAccount> account = objectInAccountsAtIndex(index);
    if (!account)
        return;
    std::optional<QString> name;
    if (auto* deletion = dynamic_cast<ZRAccountDeletionProtocol*>(account.get())) {
        deletion->prepareForDeletion();
        name = deletion->deletionNotificationName();
    }
    m_accounts.erase(m_accounts.begin() + index);
    if (account->uuid())
        forgetUnrestored(ZRUuidText(*account->uuid()));
    if (name)
        ZRNotificationCenter::defaultCenter().post(*name);
    ZRNotificationCenter::defaultCenter().post(ZRNotificationName::accountsDidChange());
    saveAccounts();
}

void ZRAccountManager::removeAccount(const std::shared_ptr<ZRAccount>& account)
{
    const auto found = std::find(m_accounts.begin(), m_accounts.end(), account);
    if (found != m_accounts.end())
        removeObjectFromAccountsAtIndex(found - m_accounts.begin());
}

std::vector<const ZRAccountClass*> ZRAccountManager::availableAccountTypes() const
{
    std::vector<const ZRAccountClass*> types;
    for (const auto& entry : ZRAccountFactory::shared().availableAccountTypes())
        types.push_back(entry.second);
    return types;
}

std::vector<std::shared_ptr<ZRAccount>> ZRAccountManager::availableAccounts() const
{
    return ZRAccountFactory::shared().availableAccounts();
}

void ZRAccountManager::saveAccounts()
{
    QVariantMap records;
    QVariantMap names;
    for (const auto& [uuid, record] : m_unrestoredPrivate)
        records.insert(uuid, record);
    for (const auto& [uuid, name] : m_unrestoredPublic)
        names.insert(uuid, name);
    for (const std::shared_ptr<ZRAccount>& account : m_accounts) {
        auto* packaging = dynamic_cast<ZRDataPersistancePackagingProtocol*>(account.get());
        const std::optional<QString> serviceName = account->serviceName();
        if (!account->uuid() || !packaging || !serviceName)
            continue;
        const QString uuid = ZRUuidText(*account->uuid());
        records.insert(uuid, packaging->packPersistedData());
        names.insert(uuid, *serviceName);
    }
    m_dataStore->saveObject(QVariant(records), accountsDataKey, true);
    m_dataStore->saveObject(QVariant(names), accountsFileKey, false);
}

void ZRAccountManager::keepUnrestored(const QString& uuid, const std::optional<QVariant>& record,
    const std::optional<QString>& serviceName, const QString& reason)
{
    if (record)
        m_unrestoredPrivate[uuid] = *record;
    if (serviceName)
        m_unrestoredPublic[uuid] = *serviceName;
    if (m_reportedUnrestored.insert({uuid, reason}).second)
        ZRAccountLog::log(QStringLiteral("The stored account %1 is kept but not restored: %2").arg(uuid, reason));
}

void ZRAccountManager::forgetUnrestored(const QString& uuid)
{
    m_unrestoredPrivate.erase(uuid);
    m_unrestoredPublic.erase(uuid);
}

void ZRAccountManager::fetchAccounts()
{
    const bool converted = m_dataStore->convertOldUserAccountsData();
    // Converted accounts are saved however the reading below ends.
    const auto finish = [&] {
        if (converted)
            saveAccounts();
    };

    const QVariant privateValue = m_dataStore->keychain().objectForKey(accountsDataKey);
    if (!privateValue.isValid()) {
        ZRAccountLog::log(QStringLiteral("Failed to fetch private account data"));
        return finish();
    }
    if (privateValue.typeId() != QMetaType::QVariantMap) {
        const QString aside = m_dataStore->setAsideSensitive(accountsDataKey, privateValue);
        ZRAccountLog::log(QStringLiteral("Failed to fetch private account data: the keychain's \"%1\" is not a dictionary; kept as \"%2\"")
                              .arg(accountsDataKey, aside));
        return finish();
    }
    const QVariantMap records = privateValue.toMap();

    QString damage;
    const std::optional<QVariant> publicValue = m_dataStore->loadObjectFromPublicDataStoreFor(accountsFileKey, &damage);
    if (!publicValue) {
        ZRAccountLog::log(damage.isEmpty() ? QStringLiteral("Failed to fetch public account data")
                                           : QStringLiteral("Failed to fetch public account data: \"%1\" %2").arg(accountsFileKey, damage));
        for (auto it = records.constBegin(); it != records.constEnd(); ++it)
            keepUnrestored(it.key(), it.value(), std::nullopt, QStringLiteral("no entry in \"%1\"").arg(accountsFileKey));
        return finish();
    }
    const QVariantMap names = publicValue->toMap();

    const auto host = delegateOfWebServiceRequirements();
    const std::vector<ZRWebServiceClientCredentials> credentials = host ? host->webServiceClientCredentials()
                                                                        : std::vector<ZRWebServiceClientCredentials>();
    for (auto it = names.constBegin(); it != names.constEnd(); ++it) {
        const QString uuidText = it.key();
        const QString serviceName = it.value().toString();
        const ZRWebServiceProvider provider = ZRWebServiceProviderNamed(serviceName);
        const auto record = records.constFind(uuidText);
        const std::optional<QVariant> storedRecord = record != records.constEnd() ? std::optional<QVariant>(record.value()) : std::nullopt;
        if (provider == ZRWebServiceProvider::notDefined || !storedRecord) {
            ZRAccountLog::log(QStringLiteral("Account fetching failed"), true);
            keepUnrestored(uuidText, storedRecord, serviceName,
                storedRecord ? QStringLiteral("no provider is named \"%1\"").arg(serviceName) : QStringLiteral("no keychain record"));
            continue;
        }
        const QUuid uuid = QUuid::fromString(uuidText);
        if (uuid.isNull() || storedRecord->typeId() != QMetaType::QVariantMap) {
            keepUnrestored(uuidText, storedRecord, serviceName,
                uuid.isNull() ? QStringLiteral("the key is no UUID") : QStringLiteral("the record is not a dictionary"));
            continue;
        }
        const auto entry = std::find_if(credentials.begin(), credentials.end(),
            [&](const ZRWebServiceClientCredentials& candidate) { return candidate.serviceProvider() == provider; });
        if (entry == credentials.end()) {
            keepUnrestored(uuidText, storedRecord, serviceName, QStringLiteral("the host gave no credentials for %1").arg(serviceName));
            continue;
        }
        const ZRAccountClass* type = ZRAccountFactory::shared().accountType(entry->serviceProviderClassTypeIdentifier());
        if (!type) {
            keepUnrestored(uuidText, storedRecord, serviceName,
                QStringLiteral("no account class is registered as \"%1\"").arg(entry->serviceProviderClassTypeIdentifier()));
            continue;
        }
        forgetUnrestored(uuidText);
        const std::shared_ptr<ZRAccount> account = ZRAccountFactory::shared().createAccountFor(uuid, storedRecord->toMap(), type);
        if (!account || accountFor(uuid) || account->isDuplicate(false))
            continue;
        insertObject(account, 0);
        account->setDelegate(shared_from_this());
        ZRAccountLog::log(QStringLiteral("\n*Account [") + account->description() + QStringLiteral("] fetching finished!*"));
    }
    for (auto it = records.constBegin(); it != records.constEnd(); ++it) {
        if (!names.contains(it.key()))
            keepUnrestored(it.key(), it.value(), std::nullopt, QStringLiteral("no entry in \"%1\"").arg(accountsFileKey));
    }
    finish();
}

void ZRAccountManager::finalizedAccountCreationFor(const std::shared_ptr<ZRAccount>& account, std::function<void()> completion)
{
    ZRAccountLog::log(QStringLiteral("\n*Account [") + account->description() + QStringLiteral("] creation finished!*"));
    std::weak_ptr<ZRAccountManager> weakManager = weak_from_this();
    onMainQueue([weakManager, account, completion = std::move(completion)] {
        if (const auto manager = weakManager.lock())
            manager->insertObject(account, 0);
        if (const auto manager = weakManager.lock())
            manager->saveAccounts();
        if (completion)
            completion();
    });
}

void ZRAccountManager::accountsDataUpdated()
{
    ZRAccountLog::log(QStringLiteral("\n*Accounts data has been changed. Saving needed...*"));
    saveAccounts();
}

bool ZRAccountManager::areAllAccountsValid() const
{
    return std::all_of(m_accounts.begin(), m_accounts.end(), [](const auto& account) { return account->isValid(); });
}

bool ZRAccountManager::isErrorAllowed(const std::optional<QVariantMap>& newUserInfo)
{
    if (!m_lastErrorInfo) {
        m_lastErrorInfo = newUserInfo; // an absent one leaves the next call the first again
        return true;
    }
    if (!newUserInfo)
        return false;
    for (const QString& key : {ZRError::descriptionKey, ZRError::failureReasonKey, ZRError::recoverySuggestionKey}) {
        if (textUnder(*m_lastErrorInfo, key) == textUnder(*newUserInfo, key))
            return false;
    }
    m_lastErrorInfo = newUserInfo;
    return true;
}

void ZRAccountManager::checkTokenExpiration()
{
    const std::vector<std::shared_ptr<ZRAccount>> accounts = m_accounts;
    for (const auto& account : accounts)
        account->checkTokenExpiration();
}
