/*
 * Builds Zarel Connect accounts and connects each one to the services that fetch and store its
 * data. An account made with a UUID owns a network service and a storage service, and its methods
 * hand their work to these; one made without has neither, so its methods check for them first.
 */
#include "ZRZarelConnectAccount.h"

#include "ZRAccountConstants.h"
#include "ZRAccountSettings.h"
#include "ZRZarelConnectNetworkService.h"

const ZRAccountClass& ZRZarelConnectAccount::accountClass()
{
    static const ZRAccountClass type{QStringLiteral("ZRZarelConnectAccount"),
        [](const std::optional<QUuid>& uuid) -> std::shared_ptr<ZRAccount> { return make(uuid); }};
    return type;
}

std::shared_ptr<ZRZarelConnectAccount> ZRZarelConnectAccount::make(const std::optional<QUuid>& uuid)
{
    auto account = std::make_shared<ZRZarelConnectAccount>(uuid);
    if (uuid) {
        // The network service takes a weak pointer to the account, which exists only once
        // make_shared has returned; the constructor could not supply it. Holding it weakly also
        // avoids an ownership cycle.
        account->setNetworkService(std::make_shared<ZRZarelConnectNetworkService>(account));
        account->m_dataStorageService = std::make_unique<ZRAccountDataStorageProvisioningService>(account.get());
    }
    return account;
}

ZRZarelConnectAccount::ZRZarelConnectAccount(const std::optional<QUuid>& uuid)
    : ZRAccount(uuid)
{
}

std::optional<QString> ZRZarelConnectAccount::profileUrlString() const
{
    const QString base = ZRAccountSettings::endpoint(ZRAccountSettings::Endpoint::zarelConnectWeb);
    if (base.isEmpty())
        return std::nullopt;
    return base + QStringLiteral("/connect/profile");
}

void ZRZarelConnectAccount::checkTokenExpiration()
{
    if (networkService())
        networkService()->refreshAccountData();
}

void ZRZarelConnectAccount::unpackPersistedData(const QVariantMap& data)
{
    // Restoring comes first because the refresh builds its request from the account's current
    // access token.
    if (m_dataStorageService)
        m_dataStorageService->restoreAccountProperties(data);
    if (networkService())
        networkService()->refreshAccountData();
}

QVariantMap ZRZarelConnectAccount::packPersistedData()
{
    if (!m_dataStorageService)
        return {{QString(), QString()}};
    return m_dataStorageService->packedAccountProperties();
}

QString ZRZarelConnectAccount::deletionNotificationName()
{
    return ZRAccountConstants::ZarelConnect::accountDidChangeNotificationString().value();
}
