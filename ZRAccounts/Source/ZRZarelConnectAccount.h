#pragma once

#include "ZRAccount.h"
#include "ZRAccountDataStorageProvisioningService.h"

#include <memory>

// An account at the maker's own service, "Zarel Connect".
class ZRZarelConnectAccount : public ZRAccount, public ZRDataPersistancePackagingProtocol, public ZRAccountDeletionProtocol {
public:
    static QString typeIdentifier() { return QStringLiteral("com.zarel.accounts.ZRZarelConnectAccount"); }
    // The class hosts register under typeIdentifier().
    static const ZRAccountClass& accountClass();

    // With a UUID: with its network service and storage. Without: a bare sample.
    static std::shared_ptr<ZRZarelConnectAccount> make(const std::optional<QUuid>& uuid);

    explicit ZRZarelConnectAccount(const std::optional<QUuid>& uuid);

    QString className() const override { return QStringLiteral("ZRZarelConnectAccount"); }
    std::optional<QString> serviceName() const override { return QStringLiteral("Zarel Connect"); }
    std::optional<QString> serviceImageName() const override { return QStringLiteral("zarelConnectIcon"); }
    ZRWebServiceProvider serviceType() const override { return ZRWebServiceProvider::zarelConnect; }
    // The profile page of the maker's web site (the endpoint setting "ZarelConnectWeb").
    std::optional<QString> profileUrlString() const override;
    bool isHelpButtonAvailable() const override { return false; }
    // Asks the server for the user's data again.
    void checkTokenExpiration() override;

    ZRAccountDataStorageProvisioningService* dataStorageService() const { return m_dataStorageService.get(); }

    // Restores the stored properties, then refreshes them from the server.
    void unpackPersistedData(const QVariantMap& data) override;
    QVariantMap packPersistedData() override;
    void prepareForDeletion() override {}
    QString deletionNotificationName() override;

private:
    std::unique_ptr<ZRAccountDataStorageProvisioningService> m_dataStorageService;
};
