/*
 * Keeps a registry of account classes by identifier and builds accounts from it. The host's
 * credentials fill the registry through initializeAvailableAccountTypesFrom, which has to run
 * before a lookup can succeed. Creating by provider asks the account manager's delegate for
 * credentials, takes the class identifier from them and finds the class in the registry. The
 * overload that takes a class then builds the account, attaches the manager and unpacks a saved
 * configuration if there is one.
 */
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

// Builds the factory on first use. The reference is valid until resetSharedForTesting destroys the
// object; the next call then creates a new one.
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
    // The sample accounts are made once, with fresh UUIDs, and kept. Registering a type does not
    // clear the list, so types added after the first call are not in it.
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
        // A known identifier gets its class replaced in place and keeps its position; a new one
        // goes to the end. Identifiers absent from the credentials stay registered.
        if (found != m_availableAccountTypes.end())
            found->second = entry.serviceProviderClassType();
        else
            m_availableAccountTypes.emplace_back(identifier, entry.serviceProviderClassType());
    }
}

const ZRAccountClass* ZRAccountFactory::accountTypeFor(ZRWebServiceProvider provider, QString* why) const
{
    const std::shared_ptr<ZRAccountWebServiceCredentialsProviderProtocol> host =
        ZRAccountManager::shared()->delegateOfWebServiceRequirements();
    // No host is treated like a host without credentials, so both end in the same message below.
    const std::vector<ZRWebServiceClientCredentials> credentials = host ? host->webServiceClientCredentials()
                                                                        : std::vector<ZRWebServiceClientCredentials>();
    const auto entry = std::find_if(credentials.begin(), credentials.end(),
        [&](const ZRWebServiceClientCredentials& candidate) { return candidate.serviceProvider() == provider; });
    if (entry == credentials.end()) {
        if (why)
            *why = QStringLiteral("the host gave no credentials for %1").arg(ZRWebServiceProviderName(provider));
        return nullptr;
    }
    // The credentials are a local copy, but the returned class pointer comes from the registry and
    // does not depend on them. The reason text is written only on failure, and callers may pass
    // null for it.
    const ZRAccountClass* type = accountType(entry->serviceProviderClassTypeIdentifier());
    if (!type && why)
        *why = QStringLiteral("no account class is registered as \"%1\"").arg(entry->serviceProviderClassTypeIdentifier());
    return type;
}

std::shared_ptr<ZRAccount> ZRAccountFactory::createAccountFor(const std::optional<QUuid>& uuid,
    const std::optional<QVariantMap>& configuration, ZRWebServiceProvider provider)
{
    const ZRAccountClass* type = accountTypeFor(provider);
    return type ? createAccountFor(uuid, configuration, type) : nullptr;
}

std::shared_ptr<ZRAccount> ZRAccountFactory::createAccountFor(const std::optional<QUuid>& uuid,
    const std::optional<QVariantMap>& configuration, const ZRAccountClass* accountType)
{
    if (!accountType || !accountType->make)
        return nullptr;
    std::shared_ptr<ZRAccount> account = accountType->make(uuid.value_or(QUuid::createUuid()));
    if (!account)
        return nullptr;
    // The manager is the delegate of an account built without a configuration.
    account->setDelegate(ZRAccountManager::shared());
    if (auto* packaging = dynamic_cast<ZRDataPersistancePackagingProtocol*>(account.get()); packaging && configuration) {
        // Cleared before unpacking, so restoring saved values cannot reach the manager through the
        // delegate. The account is returned without one. A class that does not implement the
        // packaging protocol skips this block, and its configuration is ignored.
        account->setDelegate({});
        packaging->unpackPersistedData(*configuration);
    }
    ZRAccountLog::log(QStringLiteral("New account created"));
    return account;
}
