/*
 * Gives the account manager tests a fixture, plus the classes a host would supply: an account
 * type, credentials, an identity, old key names and a log receiver. connectHost fills the
 * credentials and hands them to the manager, while signIn makes an account through the factory and
 * finishes its login. The manager, keychain store, notification center and log are shared by the
 * whole process, so SetUp resets or replaces state in them and TearDown undoes it. nextRun
 * replaces only what lives in memory, so a test can check what was really stored.
 */
#pragma once

#include "ZRAccount.h"
#include "ZRAccountConstants.h"
#include "ZRAccountDataStorageProvisioningService.h"
#include "ZRAccountFactory.h"
#include "ZRAccountLog.h"
#include "ZRAccountManager.h"
#include "ZRAccountSettings.h"
#include "ZRDataStore.h"
#include "ZRKeychainTestSupport.h"

#include <QDir>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <map>

namespace zrtest {

// A provider account that stores its properties, as a provider class of a host would.
class TestProviderAccount : public ZRAccount, public ZRDataPersistancePackagingProtocol, public ZRAccountDeletionProtocol {
public:
    // m_service receives this account while it is still being built. It is declared last, so the
    // ZRAccount base and m_provider exist by then, and it is destroyed before them.
    TestProviderAccount(const std::optional<QUuid>& uuid, ZRWebServiceProvider provider)
        : ZRAccount(uuid)
        , m_provider(provider)
        , m_service(this)
    {
    }
    QString className() const override { return QStringLiteral("TestProviderAccount"); }
    ZRWebServiceProvider serviceType() const override { return m_provider; }
    std::optional<QString> serviceName() const override { return ZRWebServiceProviderName(m_provider); }
    // Restoring and packing both go through m_service, so this class has no storage format of its
    // own to keep in step.
    void unpackPersistedData(const QVariantMap& data) override { m_service.restoreAccountProperties(data); }
    QVariantMap packPersistedData() override { return m_service.packedAccountProperties(); }
    // Counts the calls instead of setting a flag, so a test can tell one preparation from two.
    void prepareForDeletion() override { ++preparedForDeletion; }
    QString deletionNotificationName() override
    {
        return ZRAccountConstants::notificationNameForAccountType(m_provider, ZRWebServiceProviderState::accountDidChange);
    }
    int preparedForDeletion = 0;

private:
    ZRWebServiceProvider m_provider;
    ZRAccountDataStorageProvisioningService m_service;
};

// One class per provider, compared by address.
inline const ZRAccountClass* testClass(ZRWebServiceProvider provider)
{
    // A static of an inline function exists once per program, so the test files share the same
    // addresses. std::map does not move its entries on insertion, so pointers handed out earlier
    // stay valid; a vector could not promise that.
    static std::map<ZRWebServiceProvider, ZRAccountClass> classes;
    auto found = classes.find(provider);
    if (found == classes.end()) {
        // For Twitch the name is "TestTwitchAccount". The lambda captures the provider by value
        // because it is called long after this function has returned.
        ZRAccountClass type{QStringLiteral("Test%1Account").arg(ZRWebServiceProviderName(provider)),
            [provider](const std::optional<QUuid>& uuid) { return std::make_shared<TestProviderAccount>(uuid, provider); }};
        found = classes.emplace(provider, type).first;
    }
    return &found->second;
}

inline QString typeIdentifier(ZRWebServiceProvider provider)
{
    // Spaces are dropped from the name: "Zarel Connect" gives "org.example.accounts.ZarelConnect".
    return QStringLiteral("org.example.accounts.") + ZRWebServiceProviderName(provider).remove(QLatin1Char(' '));
}

inline ZRWebServiceClientCredentials credentialsFor(ZRWebServiceProvider provider, const QString& identifier = {})
{
    // The id and secret are passed in scrambled form. An empty identifier means the provider's
    // default one; with an identifier of its own, a test can have two credentials for the same
    // provider.
    return ZRWebServiceClientCredentials(ZRWebServiceClientCredentials::scramble("made-up-id"),
        ZRWebServiceClientCredentials::scramble("made-up-secret"), "app://login", std::nullopt, provider,
        identifier.isEmpty() ? typeIdentifier(provider) : identifier, testClass(provider));
}

class HostCredentials : public ZRAccountWebServiceCredentialsProviderProtocol {
public:
    // Returns a copy, so a later change to list is seen only when the credentials are asked for
    // again.
    std::vector<ZRWebServiceClientCredentials> webServiceClientCredentials() const override { return list; }
    void setWebServiceClientCredentials(const std::vector<ZRWebServiceClientCredentials>& credentials) override { list = credentials; }
    std::vector<ZRWebServiceClientCredentials> list;
};

class HostIdentity : public ZRAccountAppIdentifyingProtocol {
public:
    QString appName() const override { return QStringLiteral("Studio"); }
    QString bundleIdentifier() const override { return QStringLiteral("org.example.studio"); }
    std::optional<QString> groupIdentifier() const override { return group; }
    std::optional<QString> keychainGroupIdentifier() const override { return keychainGroup; }
    std::optional<QString> appIDPrefix() const override { return prefix; }
    // Empty until a test sets them, so a test names only the identifier it is about. The fixture
    // does not install this identity itself.
    std::optional<QString> group, keychainGroup, prefix;
};

class HostCompatibility : public ZRAccountConstantsCompatibility {
public:
// Turns each method name into its own value: youTubeKeychainTokenKey() returns
// "old.youTubeKeychainTokenKey". The names differ, so no two old keys can be mixed up unnoticed.
#define ZR_OLD_KEY(name) \
    QString name() const override { return QStringLiteral("old." #name); }
    ZR_OLD_KEY(zarelConnectKeychainScreenNameKey)
    ZR_OLD_KEY(zarelConnectKeychainTokenKey)
    ZR_OLD_KEY(zarelConnectUserIDKey)
    ZR_OLD_KEY(youTubeKeychainTokenKey)
    ZR_OLD_KEY(youTubeKeychainScreenNameKey)
    ZR_OLD_KEY(twitterKeychainTokenKey)
    ZR_OLD_KEY(twitterKeychainScreenNameKey)
    ZR_OLD_KEY(twitchKeychainTokenKey)
    ZR_OLD_KEY(twitchKeychainScreenNameKey)
    ZR_OLD_KEY(facebookKeychainTokenKey)
    ZR_OLD_KEY(facebookKeychainScreenNameKey)
    ZR_OLD_KEY(facebookIdentifierString)
    ZR_OLD_KEY(instagramKeychainTokenKey)
    ZR_OLD_KEY(instagramKeychainScreenNameKey)
#undef ZR_OLD_KEY
};

class LogLines : public ZRAccountLogReceiver {
public:
    void receivedWithLogMessage(const QString& message) override { lines.append(message); }
    QStringList lines;
};

// A fresh manager, factory, keychain and data folder per test; notifications and log lines recorded.
class AccountsTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Must come first: the settings and the standard paths used below depend on the
        // application object and its names.
        ensureApplication();
        backend = std::make_shared<keychain::MemorySecretBackend>();
        // The backend is set before the reload, so the store reads from the new, empty memory and
        // not from what an earlier test left.
        ZRKeychainStore::setSecretBackend(backend);
        ZRKeychainStore::defaultKeychainStore().reload();
        ZRAccountManager::resetSharedForTesting();
        // This flag lives in the settings, outside the keychain and the data folder, and would
        // otherwise carry over from an earlier test.
        QSettings().remove(ZRAccountSettings::oldAccountsLoadedKey);
        // Deletes whatever this location resolves to, with everything in it, so the application
        // must already run under test names. publicFile() lies in this folder.
        QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).removeRecursively();
        QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/group.test").removeRecursively();
        log = std::make_shared<LogLines>();
        ZRAccountLog::addReceiver(log);
        // Only these four names reach posted. lastUserInfo keeps just the latest one's data, so a
        // test that expects several notifications should check posted as well.
        for (const QString& name : {ZRNotificationName::accountsDidChange(), ZRNotificationName::errorOccurred(),
                 ZRNotificationName::twitchAccountDidChange(), ZRNotificationName::zarelConnectAccountDidChange()})
            observers.push_back(ZRNotificationCenter::defaultCenter().addObserver(name, [this](const ZRNotification& n) {
                posted.append(n.name);
                lastUserInfo = n.userInfo;
            }));
        // Recorded separately, so an internal error neither shows up in posted nor overwrites
        // lastUserInfo.
        observers.push_back(ZRNotificationCenter::defaultCenter().addObserver(ZRNotificationName::internalErrorOccurred(),
            [this](const ZRNotification& n) { internalErrors.append(n.userInfo); }));
        // Created but not yet handed over, so a test can fill the list or prepare stored data
        // before the manager restores anything.
        host = std::make_shared<HostCredentials>();
    }
    void TearDown() override
    {
        // The callbacks hold a pointer to this fixture. The tokens are let go first, and calls
        // already posted run while the members they may touch still exist.
        observers.clear();
        drainPostedCalls();
        ZRAccountLog::removeReceiver(log.get());
        // The manager goes and the store reloads before the memory backend is taken away, so
        // neither step works on another backend.
        ZRAccountManager::resetSharedForTesting();
        ZRKeychainStore::defaultKeychainStore().reload();
        ZRKeychainStore::setSecretBackend(nullptr);
    }

    // Asks for the shared manager on each call, because nextRun() replaces it; a pointer kept from
    // before would still mean the old one.
    static std::shared_ptr<ZRAccountManager> manager() { return ZRAccountManager::shared(); }

    // As the next start of the host: a new manager over what is stored.
    void nextRun()
    {
        // The memory backend, the settings and the data folder stay, and so do posted,
        // lastUserInfo and the log lines. The new host has no credentials, so connectHost() must
        // be called again before stored accounts come back.
        ZRAccountManager::resetSharedForTesting();
        ZRKeychainStore::defaultKeychainStore().reload();
        host = std::make_shared<HostCredentials>();
        internalErrors.clear();
    }

    // A finished login of the user, as a provider's network service ends it.
    std::shared_ptr<ZRAccount> signIn(const QString& userName, ZRWebServiceProvider provider = ZRWebServiceProvider::twitch)
    {
        const std::shared_ptr<ZRAccount> made = ZRAccountFactory::shared().createAccountFor(std::nullopt, std::nullopt, provider);
        // The factory may make no account; the test then gets null and nothing has been finished.
        if (!made)
            return nullptr;
        // Name and token are set before creationFinished, so the account is complete when its
        // login is reported. For "user1" the token is "token-of-user1".
        made->setUserName(userName);
        made->setAccessToken(QStringLiteral("token-of-") + userName);
        made->creationFinished({});
        // Runs the calls posted by the login, so their effects can be checked as soon as signIn()
        // returns.
        drainPostedCalls();
        return made;
    }

    QStringList userNames() const
    {
        QStringList names;
        // An account without a user name is listed as an empty string, so the size of the list
        // still equals the number of accounts.
        for (const auto& listed : manager()->accounts())
            names.append(listed->userName().value_or(QString()));
        // Sorted so that comparisons do not depend on the manager's own order.
        names.sort();
        return names;
    }

    // Hands the host's credentials over (which restores the stored accounts).
    void connectHost(std::vector<ZRWebServiceProvider> providers)
    {
        // Appends, so a second call in the same run adds to the earlier providers instead of
        // replacing them.
        for (const ZRWebServiceProvider provider : providers)
            host->list.push_back(credentialsFor(provider));
        manager()->setDelegateOfWebServiceRequirements(host);
    }

    // Skips the factory and the login, unlike signIn(): the test itself has to hand the account
    // on. The fresh UUID keeps two accounts with the same user name apart.
    static std::shared_ptr<TestProviderAccount> account(ZRWebServiceProvider provider, const std::optional<QString>& userName,
        const QString& token = QStringLiteral("token-of-a-test"))
    {
        auto made = std::make_shared<TestProviderAccount>(QUuid::createUuid(), provider);
        made->setUserName(userName);
        made->setAccessToken(token);
        return made;
    }

    QVariantMap storedRecords() const
    {
        // Reads the keychain store directly, past the manager. A missing entry becomes an empty
        // map, which looks the same as a stored empty one.
        return ZRKeychainStore::defaultKeychainStore().objectForKey("accountsData").toMap();
    }

    QString publicFile() const { return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + "/accounts.plist"; }

    QStringList logLines()
    {
        // Log lines may still be waiting as posted calls; without this the newest could be
        // missing.
        drainPostedCalls();
        return log->lines;
    }

    // Held here so the secrets outlive the manager and the store's reload in nextRun().
    std::shared_ptr<keychain::MemorySecretBackend> backend;
    std::shared_ptr<HostCredentials> host;
    std::shared_ptr<LogLines> log;
    std::vector<ZRNotificationCenter::Token> observers;
    // Names in the order they arrived. nextRun() does not clear them, so a test about a second run
    // has to clear them or count on.
    QStringList posted;
    QVariantMap lastUserInfo;
    // What "ZRAccountErrorInternal" told the host.
    QList<QVariantMap> internalErrors;
};

} // namespace zrtest
