#pragma once

#include "ZRWebServiceProvider.h"

#include <QString>
#include <QUuid>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>
#include <source_location>

class ZRAccount;
class ZRNetworkService;

// An account class as the host registers it: a name and how to make an account of it. Compared by
// address: each class has one.
struct ZRAccountClass {
    QString name;
    std::function<std::shared_ptr<ZRAccount>(const std::optional<QUuid>& uuid)> make;

    // A new account of the class without a UUID.
    std::shared_ptr<ZRAccount> availabilityInstance() const { return make(std::nullopt); }
};

// The account manager, as the accounts see it.
class ZRAccountDelegate {
public:
    virtual ~ZRAccountDelegate() = default;
    virtual void finalizedAccountCreationFor(const std::shared_ptr<ZRAccount>& account, std::function<void()> completion) = 0;
    virtual void accountsDataUpdated() = 0;
};

// Accounts that store their properties.
class ZRDataPersistancePackagingProtocol {
public:
    virtual ~ZRDataPersistancePackagingProtocol() = default;
    virtual void unpackPersistedData(const QVariantMap& data) = 0;
    virtual QVariantMap packPersistedData() = 0;
};

// Accounts that act when they leave the list.
class ZRAccountDeletionProtocol {
public:
    virtual ~ZRAccountDeletionProtocol() = default;
    virtual void prepareForDeletion() = 0;
    // Posted after the account left the list.
    virtual QString deletionNotificationName() = 0;
};

// One login to a web service. Provider classes derive from it and give their identity.
class ZRAccount : public std::enable_shared_from_this<ZRAccount> {
public:
    explicit ZRAccount(const std::optional<QUuid>& uuid = std::nullopt);
    virtual ~ZRAccount();
    ZRAccount(const ZRAccount&) = delete;
    ZRAccount& operator=(const ZRAccount&) = delete;

    // The class name and UUID: what logs may say of an account.
    virtual QString className() const { return QStringLiteral("ZRAccount"); }
    QString description() const;

    const std::optional<QUuid>& uuid() const { return m_uuid; }
    void setUuid(const std::optional<QUuid>& uuid) { m_uuid = uuid; }
    const std::optional<QString>& userName() const { return m_userName; }
    void setUserName(const std::optional<QString>& name) { m_userName = name; }
    const std::optional<QString>& accessToken() const { return m_accessToken; }
    // A token is replaced, never cleared: none is refused with a log line.
    void setAccessToken(const std::optional<QString>& token,
        const std::source_location& where = std::source_location::current());
    const std::optional<QString>& refreshToken() const { return m_refreshToken; }
    void setRefreshToken(const std::optional<QString>& token,
        const std::source_location& where = std::source_location::current());
    const std::optional<QString>& email() const { return m_email; }
    void setEmail(const std::optional<QString>& email) { m_email = email; }
    const std::optional<QString>& identifier() const { return m_identifier; }
    void setIdentifier(const std::optional<QString>& identifier) { m_identifier = identifier; }
    const std::optional<QString>& password() const { return m_password; }
    void setPassword(const std::optional<QString>& password) { m_password = password; }
    const std::optional<QString>& userImageURL() const { return m_userImageURL; }
    void setUserImageURL(const std::optional<QString>& url) { m_userImageURL = url; }

    virtual std::optional<QString> serviceName() const { return m_serviceName; }
    void setServiceName(const std::optional<QString>& name) { m_serviceName = name; }
    virtual std::optional<QString> profileUrlString() const { return m_profileUrlString; }
    void setProfileUrlString(const std::optional<QString>& url) { m_profileUrlString = url; }
    virtual std::optional<QString> serviceImageName() const { return m_serviceImageName; }
    void setServiceImageName(const std::optional<QString>& name) { m_serviceImageName = name; }

    bool isTokenValid() const { return m_isTokenValid; }
    // Stores the value and posts "ZRAccountsAccountsDidChangeNotification", also for the same value.
    void setIsTokenValid(bool valid);

    virtual ZRWebServiceProvider serviceType() const { return ZRWebServiceProvider::notDefined; }
    virtual bool isHelpButtonAvailable() const { return false; }
    virtual bool isValid() const { return isTokenValid(); }
    bool isAccountValid() const { return isValid(); }

    const std::shared_ptr<ZRNetworkService>& networkService() const { return m_networkService; }
    void setNetworkService(std::shared_ptr<ZRNetworkService> service) { m_networkService = std::move(service); }

    std::shared_ptr<ZRAccountDelegate> delegate() const { return m_delegate.lock(); }
    void setDelegate(const std::weak_ptr<ZRAccountDelegate>& delegate) { m_delegate = delegate; }

    // Provider classes check their token here.
    virtual void checkTokenExpiration() {}
    // A login produced this account: unless it duplicates a registered one, the delegate
    // registers it and then calls the completion.
    void creationFinished(std::function<void()> completion);
    // Stored properties changed outside a login: the delegate saves.
    void dataUpdated();

    // Whether a registered account of the same provider has the same user name (itself included);
    // with notifyUser, a duplicate posts "ZRAccountError".
    bool isDuplicate(bool notifyUser);
    std::shared_ptr<ZRAccount> findDuplicate();
    bool isEqualByUsernameAnyTypeFrom(const ZRAccount& other) const;

private:
    friend class ZRAccountDataStorageProvisioningService;

    std::optional<QUuid> m_uuid;
    std::optional<QString> m_userName;
    std::optional<QString> m_accessToken;
    std::optional<QString> m_refreshToken;
    std::optional<QString> m_email;
    std::optional<QString> m_identifier;
    std::optional<QString> m_password;
    std::optional<QString> m_serviceName;
    std::optional<QString> m_profileUrlString;
    bool m_isTokenValid = true;
    std::shared_ptr<ZRNetworkService> m_networkService;
    std::optional<QString> m_userImageURL;
    std::optional<QString> m_serviceImageName;
    std::weak_ptr<ZRAccountDelegate> m_delegate;
};

// The text form of a UUID in stored records: canonical, without braces.
QString ZRUuidText(const QUuid& uuid);
