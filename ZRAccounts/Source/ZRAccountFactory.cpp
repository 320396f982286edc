#include "ZRAccountFactory.h"

#include "ZRAccountHostProtocols.h"
#include "ZRAccountLog.h"
#include "ZRAccountManager.h"

namespace {

std::unique_ptr<ZRAccountFactory>& sharedFactory()
{
    static std::unique_ptr<ZRAccountFactory> factory;
    return factory;
}

} // namespace

ZRAccountFactory& ZRAccountFactory::shared()
{
    if (!sharedFactory())
        sharedFactory() = std::make_unique<ZRAccountFactory>();
    return *sharedFactory();
}

void ZRAccountFactory::resetSharedForTesting()
{
    sharedFactory().reset();
}

const ZRAccountClass* ZRAccountFactory::accountType(const QString& identifier) const
{
    for (const auto& [name, type] : m_availableAccountTypes) {
        if (name == identifier)
            return type;
    }
    return nullptr;
}

const std::vector<std::shared_ptr<ZRAccount>>& ZRAccountFactory::availableAccounts()
{
    if (!m_availableAccounts) {
        m_availableAccounts.emplace();
        for (const auto& entry : m_availableAccountTypes) {
            if (entry.second && entry.second->make)
                m_availableAccounts->push_back(entry.second->make(QUuid::createUuid()));
        }
    }
    return *m_availableAccounts;
}

void ZRAccountFactory::initializeAvailableAccountTypesFrom(const std::vector<ZRWebServiceClientCredentials>& credentials)
{
    for (const ZRWebServiceClientCredentials& entry : credentials) {
        const QString& identifier = entry.serviceProviderClassTypeIdentifier();
        auto found = std::find_if(m_availableAccountTypes.begin(), m_availableAccountTypes.end(),
            [&](const auto& registered) { return registered.first == identifier; });
        if (found != m_availableAccountTypes.end())
            found->second = entry.serviceProviderClassType();
        else
            m_availableAccountTypes.emplace_back(identifier, entry.serviceProviderClassType());
    }
}

std::shared_ptr<ZRAccount> ZRAccountFactory::createAccountFor(const std::optional<QUuid>& uuid,
    const std::optional<QVariantMap>& configuration, ZRWebServiceProvider provider)
{
    const QUuid identity = uuid.value_or(QUuid::createUuid());
    const std::shared_ptr<ZRAccountWebServiceCredentialsProviderProtocol> host =
        ZRAccountManager::shared()->delegateOfWebServiceRequirements();
    if (!host)
        return nullptr;
    for (const ZRWebServiceClientCredentials& entry : host->webServiceClientCredentials()) {
        if (entry.serviceProvider() != provider)
            continue;
        const ZRAccountClass* type = accountType(entry.serviceProviderClassTypeIdentifier());
        if (!type)
            return nullptr;
        return createAccountFor(identity, configuration, type);
    }
    return nullptr;
}

std::shared_ptr<ZRAccount> ZRAccountFactory::createAccountFor(const std::optional<QUuid>& uuid,
    const std::optional<QVariantMap>& configuration, const ZRAccountClass* accountType)
{
    if (!accountType || !accountType->make)
        return nullptr;
    std::shared_ptr<ZRAccount> account = accountType->make(uuid.value_or(QUuid::createUuid()));
    if (!account)
        return nullptr;
    account->setDelegate(ZRAccountManager::shared());
    if (auto* packaging = dynamic_cast<ZRDataPersistancePackagingProtocol*>(account.get()); packaging && configuration) {
        account->setDelegate({});
        packaging->unpackPersistedData(*configuration);
    }
    ZRAccountLog::log(QStringLiteral("New account created"));
    return account;
}
