#pragma once

#include "ZRAccount.h"
#include "ZRAccountHostProtocols.h"
#include "ZRNotificationCenter.h"
#include "ZRStoredAccounts.h"

#include <QVariantMap>

#include <memory>
#include <optional>
#include <vector>

class ZRDataStore;

// The registry of the user's accounts: the list, the host's delegates, saving and restoring, and
// the lookups. It runs on the host's main thread; account creation by login lands there through a
// queued call.
class ZRAccountManager : public ZRAccountDelegate, public std::enable_shared_from_this<ZRAccountManager> {
public:
    // Made on first use and kept for the whole process (it is not torn down at exit).
    static std::shared_ptr<ZRAccountManager> shared();
    // Tests start from a new manager, factory and data store.
    static void resetSharedForTesting();

    ZRAccountManager();
    ~ZRAccountManager() override;

    bool multipleSelectionAllowed = false;

    std::shared_ptr<ZRAccountWebServiceCredentialsProviderProtocol> delegateOfWebServiceRequirements() const
    {
        return m_delegateOfWebServiceRequirements.lock();
    }
    // Registers the host's account classes, then restores the stored accounts.
    void setDelegateOfWebServiceRequirements(const std::weak_ptr<ZRAccountWebServiceCredentialsProviderProtocol>& delegate);
    std::shared_ptr<ZRAccountAppIdentifyingProtocol> delegateOfAppIdentification() const { return m_delegateOfAppIdentification.lock(); }
    void setDelegateOfAppIdentification(const std::weak_ptr<ZRAccountAppIdentifyingProtocol>& delegate) { m_delegateOfAppIdentification = delegate; }
    std::shared_ptr<ZRAccountConstantsCompatibility> delegateOfCompatibility() const;
    void setDelegateOfCompatibility(const std::weak_ptr<ZRAccountConstantsCompatibility>& delegate);
    std::shared_ptr<ZRAccountOnlineHelpProvider> delegateOfOnlineHelp() const { return m_delegateOfOnlineHelp.lock(); }
    void setDelegateOfOnlineHelp(const std::weak_ptr<ZRAccountOnlineHelpProvider>& delegate) { m_delegateOfOnlineHelp = delegate; }

    const std::optional<QVariantMap>& lastErrorInfo() const { return m_lastErrorInfo; }

    // ---- The list
    std::vector<std::shared_ptr<ZRAccount>> accounts() const { return m_accounts; }
    // Replaces the list: no notification, no save.
    void setAccounts(const std::vector<std::shared_ptr<ZRAccount>>& accounts) { m_accounts = accounts; }
    qsizetype countOfAccounts() const { return qsizetype(m_accounts.size()); }
    // None for an index out of range (logged).
    std::shared_ptr<ZRAccount> objectInAccountsAtIndex(qsizetype index) const;
    // At 0...count; posts the list's change, does not save.
    void insertObject(const std::shared_ptr<ZRAccount>& account, qsizetype index);
    // Runs the account's removal hook, posts its name and the list's change, saves.
    void removeObjectFromAccountsAtIndex(qsizetype index);
    void removeAccount(const std::shared_ptr<ZRAccount>& account);

    std::vector<const ZRAccountClass*> availableAccountTypes() const;
    std::vector<std::shared_ptr<ZRAccount>> availableAccounts() const;

    // Stores what changed in the list since it was read or last stored: the packed records in the
    // keychain ("accountsData"), the service names in the public store ("accounts.plist"), laid
    // over what other processes stored meanwhile (ZRStoredAccounts). It never waits for another
    // process on this thread: a save that waits for one is told to the host ("ZRAccountErrorInternal",
    // "The accounts are not stored yet.") and ends later; when the application quits, a save
    // waits a few seconds at most. What could not be stored is logged and posted as
    // "ZRAccountErrorInternal", and stored by the next save.
    void saveAccounts();
    // Restores the stored accounts at the front of the list, after converting old accounts once.
    // What could not be read is logged and posted as "ZRAccountErrorInternal"; what was found
    // damaged is set aside and written again by a save that follows at once.
    void fetchAccounts();

    void finalizedAccountCreationFor(const std::shared_ptr<ZRAccount>& account, std::function<void()> completion) override;
    void accountsDataUpdated() override;

    bool areAllAccountsValid() const;
    // Whether a host should show an error: the first always, later ones only when they differ
    // from the last shown in description, failure reason and recovery suggestion alike.
    bool isErrorAllowed(const std::optional<QVariantMap>& newUserInfo);
    void checkTokenExpiration();

    // ---- Lookups (ZRAccountManager+Helpers.cpp)
    std::optional<ZRWebServiceClientCredentials> credentialsFor(const ZRAccount& account,
        const std::source_location& where = std::source_location::current()) const;
    std::vector<std::shared_ptr<ZRAccount>> accountsFor(ZRWebServiceProvider provider) const;
    std::shared_ptr<ZRAccount> accountFor(const QUuid& uuid) const;
    bool activeAccountsFor(ZRWebServiceProvider provider) const;
    bool accountExists(const std::shared_ptr<ZRAccount>& account) const;
    bool accountExistsFor(const std::optional<QUuid>& uuid) const;
    std::shared_ptr<ZRAccount> accountExistsFor(const std::optional<QString>& typeName, const std::optional<QString>& userName,
        const std::source_location& where = std::source_location::current()) const;
    bool accountExistsForProviderName(const QString& providerName) const;
    std::vector<std::shared_ptr<ZRAccount>> accountsForName(const QString& providerName) const;
    std::vector<std::shared_ptr<ZRAccount>> accountsForName(const QString& userName, const QString& serviceName) const;
    void openOnlineHelpFor(ZRWebServiceProvider provider) const;

    ZRDataStore& dataStore();

private:
    void reportStorageProblems(const QString& what, const QStringList& problems);
    // The list as the stores keep it: accounts with a UUID, a service name and packing support.
    std::vector<ZRStoredAccounts::Account> storedForm() const;

    std::weak_ptr<ZRAccountWebServiceCredentialsProviderProtocol> m_delegateOfWebServiceRequirements;
    std::weak_ptr<ZRAccountAppIdentifyingProtocol> m_delegateOfAppIdentification;
    std::weak_ptr<ZRAccountOnlineHelpProvider> m_delegateOfOnlineHelp;
    std::optional<QVariantMap> m_lastErrorInfo;
    std::vector<std::shared_ptr<ZRAccount>> m_accounts;
    std::unique_ptr<ZRDataStore> m_dataStore;
    std::unique_ptr<ZRStoredAccounts> m_storedAccounts;
    ZRNotificationCenter::Token m_tokenCheckObserver;
};

// The provider whose display name is the text exactly; notDefined for none.
ZRWebServiceProvider ZRWebServiceProviderNamed(const QString& displayName);
