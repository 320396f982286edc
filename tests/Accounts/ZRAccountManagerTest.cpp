/*
 * Checks accounts from creation to restoring by building them, handing them to the shared manager,
 * and comparing its list, the posted notifications, the log, the keychain item and the public
 * file. A stored account is split in two: its record goes into the keychain under "accountsData",
 * its provider name into a property list, and both are keyed by UUID, so restoring needs the two
 * halves. Connecting the host's credentials starts the restoring, so stores and other delegates
 * are prepared before it. Finished logins are registered on a later event loop turn, which tests
 * force with drainPostedCalls(). Because the manager and the keychain store are shared, a new
 * program run is imitated by resetting them.
 */
#include "ZRAccountsManagerTestSupport.h"
#include "ZRKeychainArchive.h"

#include <QFile>

namespace {

using zrtest::AccountsTest;
using zrtest::TestProviderAccount;
using Provider = ZRWebServiceProvider;

// Decodes the backend's bytes directly instead of asking the store, so a test sees what was
// written and not what the store holds in memory. A missing item and undecodable bytes both come
// back as an empty map. An expectation of emptiness should therefore first check that the key is
// present.
QVariantMap keychainContents(keychain::MemorySecretBackend& backend)
{
    const std::optional<QByteArray> bytes = backend.bytes(ZRKeychainStore::defaultKeychainStore().item());
    return bytes ? ZRKeychainArchive::decode(*bytes).value_or(QVariantMap()) : QVariantMap();
}

// ---- Account model and factory

using ZRAccountModelTest = AccountsTest;

// The suite name is an alias of AccountsTest, so GoogleTest reports the suites separately while
// they share one fixture class.
TEST_F(ZRAccountModelTest, ANewAccountAndItsTokenRules)
{
    ZRAccount account(QUuid::createUuid());
    EXPECT_TRUE(account.isTokenValid());
    EXPECT_TRUE(account.isValid());
    EXPECT_TRUE(account.isAccountValid());
    EXPECT_EQ(account.serviceType(), Provider::notDefined);
    EXPECT_FALSE(account.isHelpButtonAvailable());

    // The token is already valid at this point, so nothing changes, yet one notification is
    // expected. A setter that returned early on an equal value would fail here.
    account.setIsTokenValid(true);
    EXPECT_EQ(posted, QStringList{"ZRAccountsAccountsDidChangeNotification"}) << "the same value still posts";

    account.setAccessToken(QStringLiteral("kept"));
    // A null token is refused and not stored: the access token keeps "kept", and the refresh
    // token, which never had a value, stays empty. Each of the two refusals writes one log line,
    // in call order.
    account.setAccessToken(std::nullopt);
    account.setRefreshToken(std::nullopt);
    EXPECT_EQ(account.accessToken(), QStringLiteral("kept"));
    EXPECT_FALSE(account.refreshToken());
    const QStringList lines = logLines();
    // Asserts rather than expects, because the lines are indexed next and a shorter list would be
    // read out of range.
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].startsWith("CRASH: The access token has been set to nil ")) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].startsWith("CRASH: The refresh token has been set to nil "));
    EXPECT_FALSE(lines.join("").contains("kept")) << "no token in the log";
}

TEST_F(ZRAccountModelTest, PackingAndRestoringTheStoredProperties)
{
    TestProviderAccount account(QUuid::createUuid(), Provider::twitch);
    account.setUserName(QStringLiteral("anna"));
    account.setAccessToken(QStringLiteral("t0k3n"));
    account.setEmail(QStringLiteral("anna@example.com"));
    // Only properties that hold a value are packed. The exact comparison shows that the unset
    // identifier and refresh token leave no key behind, and that the UUID is not part of the map;
    // the stores keep it as the key of the record instead.
    const QVariantMap packed = account.packPersistedData();
    EXPECT_EQ(packed, (QVariantMap{{"USERNAME", "anna"}, {"ACCESS_TOKEN", "t0k3n"}, {"EMAIL", "anna@example.com"}}));

    TestProviderAccount restored(QUuid::createUuid(), Provider::twitch);
    restored.unpackPersistedData(packed);
    EXPECT_EQ(restored.userName(), account.userName());
    EXPECT_EQ(restored.accessToken(), account.accessToken());
    EXPECT_EQ(restored.email(), account.email());
    EXPECT_FALSE(restored.identifier());
    EXPECT_FALSE(restored.refreshToken());
    // The list was not cleared after the setters above, so its being empty covers them as well as
    // the unpacking.
    EXPECT_TRUE(posted.isEmpty()) << "restoring posts nothing";

    // Wrong kinds: a number clears a plain property; a token keeps its value.
    restored.unpackPersistedData({{"EMAIL", 5}, {"ACCESS_TOKEN", 7}, {"NOT_A_KEY", "x"}});
    EXPECT_FALSE(restored.email());
    EXPECT_EQ(restored.accessToken(), QStringLiteral("t0k3n"));
}

TEST_F(ZRAccountModelTest, FactoryRegistersAndCreates)
{
    ZRAccountFactory& factory = ZRAccountFactory::shared();
    EXPECT_TRUE(factory.availableAccounts().empty());
    // Both entries carry the same class id, so the second registration replaces the first: looking
    // up "shared.id" gives the YouTube class although Twitch was registered under it before.
    factory.initializeAvailableAccountTypesFrom({zrtest::credentialsFor(Provider::twitch, "shared.id"),
        zrtest::credentialsFor(Provider::youTube, "shared.id")});
    EXPECT_EQ(factory.accountType("shared.id"), zrtest::testClass(Provider::youTube)) << "the later entry wins";
    // The list was already asked for before any type was registered, and that empty answer still
    // stands. The order of the two calls therefore matters to a caller.
    EXPECT_TRUE(factory.availableAccounts().empty()) << "read first, kept empty";

    // By provider: the first entry counts, even when its class is not registered.
    manager()->setDelegateOfWebServiceRequirements(host);
    // The second entry could be resolved, since "shared.id" is registered. The empty result shows
    // that the search does not move on to it when the first entry's class is unknown.
    host->list = {zrtest::credentialsFor(Provider::twitch, "not.registered"), zrtest::credentialsFor(Provider::twitch, "shared.id")};
    EXPECT_FALSE(factory.createAccountFor(std::nullopt, std::nullopt, Provider::twitch));
    host->list = {zrtest::credentialsFor(Provider::twitch)};
    // The host is handed over again after its list has changed, so that the new entry takes effect
    // before the next creation.
    manager()->setDelegateOfWebServiceRequirements(host);
    const QUuid uuid = QUuid::createUuid();
    const auto plain = factory.createAccountFor(uuid, std::nullopt, Provider::twitch);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->uuid(), uuid);
    EXPECT_EQ(plain->delegate(), manager());
    // This call passes a class instead of a provider, and stored data instead of a UUID. The
    // account still gets a non-null UUID, and the data is unpacked into it at once, which is where
    // the name comes from.
    const auto restored = factory.createAccountFor(std::nullopt, QVariantMap{{"USERNAME", "anna"}}, zrtest::testClass(Provider::twitch));
    ASSERT_TRUE(restored);
    EXPECT_FALSE(restored->uuid()->isNull());
    EXPECT_FALSE(restored->delegate()) << "a restored account gets its delegate when it is registered";
    EXPECT_EQ(restored->userName(), QStringLiteral("anna"));
    // The count matches the two successful creations; the failed one by provider leaves no such
    // line.
    EXPECT_EQ(logLines().count("New account created\n"), 2);
}

// ---- Manager

using ZRAccountManagerTest = AccountsTest;

TEST_F(ZRAccountManagerTest, DuplicateRule)
{
    const auto anna = account(Provider::twitch, QStringLiteral("anna"));
    manager()->insertObject(anna, 0);
    // Except for the first, the candidates are not in the manager's list. The first is anna
    // herself: a registered account counts as its own duplicate, so the question has to be asked
    // before an account is inserted.
    struct Case {
        const char* what;
        std::shared_ptr<TestProviderAccount> candidate;
        bool duplicate;
    };
    const std::vector<Case> cases = {
        {"itself in the list", anna, true},
        {"same name, same provider", account(Provider::twitch, QStringLiteral("anna")), true},
        {"case differs", account(Provider::twitch, QStringLiteral("Anna")), false},
        {"another provider", account(Provider::youTube, QStringLiteral("anna")), false},
        {"no name", account(Provider::twitch, std::nullopt), false},
    };
    // Passing false asks without notifying. Provider and name must both match, and the name is
    // compared with regard to case, so "Anna" is no duplicate of "anna". A missing name is never a
    // match here, but it is logged.
    for (const Case& c : cases)
        EXPECT_EQ(c.candidate->isDuplicate(false), c.duplicate) << c.what;
    EXPECT_TRUE(logLines().join("").contains("CRASH: The account username is nil in duplicate check for : TestProviderAccount("));
    // Gives back the registered account itself, not just the fact that there is one, so a caller
    // can go on with the existing object.
    EXPECT_EQ(account(Provider::twitch, QStringLiteral("anna"))->findDuplicate(), anna);
    EXPECT_FALSE(account(Provider::boxCast, std::nullopt)->isDuplicate(true)) << "no accounts of the provider";

    // With notification: "ZRAccountError" with the account as sender and code 98.
    const auto maker = account(Provider::zarelConnect, QStringLiteral("name"));
    manager()->insertObject(maker, 0);
    // Inserting an account posts change notifications. They are dropped here so that the exact
    // comparison below sees the error alone.
    posted.clear();
    const auto again = account(Provider::zarelConnect, QStringLiteral("name"));
    bool completed = false;
    again->setDelegate(manager());
    // For a duplicate the completion is not called, so a caller learns of the refusal through the
    // notification. The drain must come before the checks, as the work is put off to the event
    // loop.
    again->creationFinished([&] { completed = true; });
    zrtest::drainPostedCalls();
    EXPECT_EQ(posted, QStringList{"ZRAccountError"});
    // The key is put together from the provider's display name and the user name: "Zarel Connect"
    // and "name" give "Zarel Connect(name) error.".
    EXPECT_EQ(lastUserInfo, (QVariantMap{{"Zarel Connect(name) error.", qint64(98)}}));
    EXPECT_FALSE(completed);
    EXPECT_EQ(manager()->countOfAccounts(), 2);
}

TEST_F(ZRAccountManagerTest, ErrorsAreShownOnceUntilAllThreeTextsDiffer)
{
    // A null argument leaves the key out of the map altogether instead of storing an empty text,
    // which the last two steps below depend on.
    const auto info = [](const char* description, const char* reason, const char* suggestion) {
        QVariantMap map;
        if (description)
            map.insert(ZRError::descriptionKey, description);
        if (reason)
            map.insert(ZRError::failureReasonKey, reason);
        if (suggestion)
            map.insert(ZRError::recoverySuggestionKey, suggestion);
        return map;
    };
    // A call without error info is allowed while nothing has been stored, and it stores nothing
    // itself. That is why "a", "b", "c" is still treated as the first error; it then becomes the
    // one the steps are compared with.
    EXPECT_TRUE(manager()->isErrorAllowed(std::nullopt)) << "the first call";
    EXPECT_TRUE(manager()->isErrorAllowed(info("a", "b", "c"))) << "still the first: nothing was stored";
    struct Step {
        std::optional<QVariantMap> error;
        bool allowed;
    };
    // The steps build on each other, because an allowed error replaces the stored one and a
    // refused error does not. "x", "y", "z" passes although "x" occurred in two refused steps,
    // since the comparison is still with "a", "b", "c". Next, "p", "q" without a suggestion
    // differs from it in all three places. "r", "s" is then refused because two missing
    // suggestions count as equal.
    const std::vector<Step> steps = {
        {std::nullopt, false},
        {info("x", "b", "z"), false}, // same failure reason
        {info("x", "y", "c"), false}, // same suggestion
        {info("x", "y", "z"), true},
        {info("p", "q", nullptr), true},
        {info("r", "s", nullptr), false}, // both lack a suggestion
    };
    for (const Step& step : steps)
        EXPECT_EQ(manager()->isErrorAllowed(step.error), step.allowed);
    // The refused last step left the stored error untouched.
    EXPECT_EQ(manager()->lastErrorInfo(), info("p", "q", nullptr));
}

TEST_F(ZRAccountManagerTest, LookupsByName)
{
    const auto twitch = account(Provider::twitch, QStringLiteral("Anna"));
    const auto lower = account(Provider::twitch, QStringLiteral("anna"));
    manager()->insertObject(twitch, 0);
    manager()->insertObject(lower, 1);
    manager()->insertObject(account(Provider::youTube, QStringLiteral("tube")), 2);
    manager()->insertObject(account(Provider::boxCast, QStringLiteral("box")), 3);

    // Both Twitch accounts are found whatever the case of the query, whereas the two names with an
    // inner capital find nothing although such accounts are registered. This fits a query that is
    // capitalised before an exact comparison: "TWITCH" becomes "Twitch", but "YouTube" becomes
    // "Youtube". Changing that normalisation changes these results.
    EXPECT_EQ(manager()->accountsForName("twitch").size(), 2u);
    EXPECT_EQ(manager()->accountsForName("TWITCH").size(), 2u);
    EXPECT_TRUE(manager()->accountsForName("YouTube").empty());
    EXPECT_TRUE(manager()->accountsForName("BoxCast").empty());
    EXPECT_TRUE(manager()->accountExistsForProviderName("twitch"));
    // The user name is normalised, the stored one is not.
    EXPECT_EQ(manager()->accountsForName("anna", "Twitch"), std::vector<std::shared_ptr<ZRAccount>>{twitch});
    // Unlike accountsForName(), this lookup takes both texts as they are: "twitch" misses the
    // provider, and "anna" finds the lower-case account, not "Anna". If either text is null, the
    // result is empty.
    EXPECT_FALSE(manager()->accountExistsFor(QStringLiteral("twitch"), QStringLiteral("anna")));
    EXPECT_EQ(manager()->accountExistsFor(QStringLiteral("Twitch"), QStringLiteral("anna")), lower);
    EXPECT_FALSE(manager()->accountExistsFor(std::nullopt, QStringLiteral("anna")));
    EXPECT_FALSE(manager()->accountExistsFor(QStringLiteral("Twitch"), std::nullopt));
    EXPECT_TRUE(logLines().join("").contains("The account deosn't exist: No account type"));
    EXPECT_EQ(manager()->accountFor(*twitch->uuid()), twitch);
    EXPECT_TRUE(manager()->accountExists(twitch));
    EXPECT_FALSE(manager()->accountExists(account(Provider::twitch, QStringLiteral("x"))));
    EXPECT_FALSE(manager()->accountExistsFor(std::optional<QUuid>()));
    // No host credentials were connected in this test, so there is nothing to look up. The result
    // is empty and the reason is logged.
    EXPECT_FALSE(manager()->credentialsFor(*twitch));
    EXPECT_TRUE(logLines().join("").contains("No account credentials were provided"));
    EXPECT_TRUE(manager()->areAllAccountsValid());
    // One account with an invalid token is enough to turn the answer for the whole list.
    twitch->setIsTokenValid(false);
    EXPECT_FALSE(manager()->areAllAccountsValid());
}

TEST_F(ZRAccountManagerTest, InsertingPostsRemovingPostsAndSaves)
{
    const auto anna = account(Provider::twitch, QStringLiteral("anna"));
    manager()->insertObject(anna, 0);
    const auto maker = account(Provider::zarelConnect, QStringLiteral("maker"));
    // The count itself is a valid index and means the end of the list. With one account present,
    // index 1 appends, while 7 further down lies beyond the end and is refused.
    manager()->insertObject(maker, manager()->countOfAccounts());
    EXPECT_EQ(manager()->objectInAccountsAtIndex(1), maker) << "at the count appends";
    EXPECT_EQ(posted.size(), 2);
    EXPECT_EQ(backend->writes(), 0) << "inserting does not save";
    manager()->insertObject(maker, 7);
    EXPECT_FALSE(manager()->objectInAccountsAtIndex(5));
    EXPECT_EQ(manager()->countOfAccounts(), 2) << "out of range: logged, nothing done";

    posted.clear();
    // Removing an account that was never registered does nothing, so no observer is told of a
    // change.
    manager()->removeAccount(account(Provider::twitch, QStringLiteral("stranger")));
    EXPECT_TRUE(posted.isEmpty());
    manager()->removeAccount(anna);
    // The notification of the provider comes first, the general one second; the comparison fixes
    // this order for observers.
    EXPECT_EQ(posted, QStringList({"ZRAccountsTwitchAccountDidChangeNotification", "ZRAccountsAccountsDidChangeNotification"}));
    // The account is told once that it is about to be deleted, so clean-up placed in that hook
    // must not count on a second call.
    EXPECT_EQ(anna->preparedForDeletion, 1);
    posted.clear();
    // Removing by index takes the same course as removing by object: two notifications in the same
    // order, followed by a save.
    manager()->removeObjectFromAccountsAtIndex(0);
    EXPECT_EQ(posted, QStringList({"ZRAccountsZarelAccountDidChangeNotification", "ZRAccountsAccountsDidChangeNotification"}));
    // The last removal writes two empty dictionaries.
    EXPECT_TRUE(keychainContents(*backend).contains("accountsData"));
    EXPECT_TRUE(keychainContents(*backend).value("accountsData").toMap().isEmpty());
    QFile file(publicFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().contains("<dict/>"));

    // Replaces the list without telling observers; the two entries counted here are those of the
    // removal above. A caller that needs observers to refresh has to insert the accounts instead.
    manager()->setAccounts({anna});
    EXPECT_EQ(posted.size(), 2) << "setting the list posts nothing";
}

TEST_F(ZRAccountManagerTest, AFinishedLoginIsRegisteredOnTheNextTurn)
{
    connectHost({Provider::twitch});
    manager()->insertObject(account(Provider::twitch, QStringLiteral("first")), 0);
    const auto anna = account(Provider::twitch, QStringLiteral("anna"));
    anna->setDelegate(manager());
    bool completed = false;
    anna->creationFinished([&] { completed = true; });
    EXPECT_EQ(manager()->countOfAccounts(), 1) << "not before the next turn";
    zrtest::drainPostedCalls();
    EXPECT_TRUE(completed);
    // The new account goes to the front, ahead of the one inserted earlier.
    EXPECT_EQ(manager()->objectInAccountsAtIndex(0), anna);
    // Registration after a login saves at once, unlike a plain insertObject(). The record is found
    // under the textual form of the account's UUID.
    EXPECT_TRUE(keychainContents(*backend).value("accountsData").toMap().contains(ZRUuidText(*anna->uuid())));

    // Without a delegate: logged, nothing else.
    const auto orphan = account(Provider::twitch, QStringLiteral("orphan"));
    bool orphanCompleted = false;
    orphan->creationFinished([&] { orphanCompleted = true; });
    // Drained even though nothing is expected, to show that no call was left waiting in the event
    // loop either.
    zrtest::drainPostedCalls();
    EXPECT_FALSE(orphanCompleted);
    EXPECT_TRUE(logLines().join("").contains("The account delegate is nil for : TestProviderAccount("));

    // The manager gone before the turn: only the completion runs.
    const auto late = account(Provider::twitch, QStringLiteral("late"));
    late->setDelegate(manager());
    bool lateCompleted = false;
    // The completion captures a local variable by reference, so the queue has to be drained before
    // the test returns; a call left over would write to a variable that no longer exists.
    late->creationFinished([&] { lateCompleted = true; });
    ZRAccountManager::resetSharedForTesting();
    // Counted after the reset, so that a write made by the reset itself would not be mistaken for
    // one made by the late registration.
    const int writes = backend->writes();
    zrtest::drainPostedCalls();
    EXPECT_TRUE(lateCompleted);
    EXPECT_EQ(backend->writes(), writes);
}

TEST_F(ZRAccountManagerTest, TwoOverlappingSignInsOfOneUserRegisterOneAccount)
{
    connectHost({Provider::twitch});
    // Both logins end before either account is inserted (the insertion waits for the next turn).
    const auto first = account(Provider::twitch, QStringLiteral("anna"));
    const auto second = account(Provider::twitch, QStringLiteral("anna"));
    int completed = 0;
    // While the calls are made the list is still empty, so a duplicate check at this moment would
    // let both accounts through. The check has to hold on the later turn, when the first account
    // has been inserted and the second can be compared with it.
    for (const auto& made : {first, second}) {
        made->setDelegate(manager());
        made->creationFinished([&] { ++completed; });
    }
    zrtest::drainPostedCalls();
    EXPECT_EQ(manager()->accounts(), std::vector<std::shared_ptr<ZRAccount>>{first});
    // One completion and one error: the login that came second is reported, not silently dropped.
    EXPECT_EQ(completed, 1);
    EXPECT_EQ(posted.count("ZRAccountError"), 1);
    EXPECT_EQ(lastUserInfo, (QVariantMap{{"Twitch(anna) error.", qint64(98)}}));
    EXPECT_EQ(keychainContents(*backend).value("accountsData").toMap().size(), 1);
}

TEST_F(ZRAccountManagerTest, TokenChecksReachEveryAccount)
{
    // Counts the calls instead of doing a real check, so the test needs no service behind the
    // account. The constructors are inherited because the struct adds no state that needs
    // arguments.
    struct Checking : TestProviderAccount {
        using TestProviderAccount::TestProviderAccount;
        void checkTokenExpiration() override { ++checks; }
        int checks = 0;
    };
    auto one = std::make_shared<Checking>(QUuid::createUuid(), Provider::twitch);
    auto two = std::make_shared<Checking>(QUuid::createUuid(), Provider::youTube);
    manager()->setAccounts({one, two});
    // The check is triggered by the name of the notification, with the test object as sender, so
    // the manager must not filter by sender. It has to exist before the post, which the
    // setAccounts() call above ensures.
    ZRNotificationCenter::defaultCenter().post("ZRAccountTokenExpirationCheckNotification", this);
    EXPECT_EQ(one->checks, 1);
    EXPECT_EQ(two->checks, 1);
}

// ---- Persistence

using ZRAccountPersistenceTest = AccountsTest;

TEST_F(ZRAccountPersistenceTest, SavedAccountsComeBackInReverseOrderOnce)
{
    connectHost({Provider::twitch, Provider::youTube});
    const auto anna = account(Provider::twitch, QStringLiteral("anna"));
    const auto tube = account(Provider::youTube, QStringLiteral("tube"));
    // Setting the list does not write anything, hence the explicit save after it.
    manager()->setAccounts({anna, tube});
    manager()->saveAccounts();
    const QVariantMap stored = keychainContents(*backend).value("accountsData").toMap();
    EXPECT_EQ(stored.value(ZRUuidText(*anna->uuid())).toMap().value("USERNAME"), "anna");
    EXPECT_TRUE(QFile::exists(publicFile()));
    // The mask keeps the two read bits of group and others; zero means neither can list the
    // folder.
    EXPECT_EQ(QFile::permissions(QFileInfo(publicFile()).path()) & (QFileDevice::ReadOther | QFileDevice::ReadGroup), 0);

    // Imitates a restart: the manager with its list is dropped and the store reads its item again,
    // so what follows can come only from the saved data.
    ZRAccountManager::resetSharedForTesting();
    ZRKeychainStore::defaultKeychainStore().reload();
    auto names = std::make_shared<zrtest::HostCredentials>(*host);
    posted.clear();
    manager()->setDelegateOfWebServiceRequirements(names);
    ASSERT_EQ(manager()->countOfAccounts(), 2);
    // Each of the two restored accounts is announced, so observers see the list grow step by step
    // and must cope with a partial one.
    EXPECT_EQ(posted.count("ZRAccountsAccountsDidChangeNotification"), 2);
    // Stored order is the dictionary's (by UUID text); each restored account goes to the front.
    QStringList stored_order = stored.keys();
    // With keys k1 and k2 in this order, k1 is inserted at 0 and then pushed back by k2, so the
    // last key ends up at the front.
    EXPECT_EQ(ZRUuidText(*manager()->objectInAccountsAtIndex(0)->uuid()), stored_order.last());
    EXPECT_EQ(manager()->objectInAccountsAtIndex(0)->delegate(), manager());
    EXPECT_EQ(manager()->objectInAccountsAtIndex(0)->accessToken(), QStringLiteral("token-of-a-test"));
    const int writes = backend->writes();
    // Handing over the same host starts another fetch. Accounts that are already registered must
    // be skipped, or the list would double.
    manager()->setDelegateOfWebServiceRequirements(names);
    EXPECT_EQ(manager()->countOfAccounts(), 2) << "a second fetch adds nothing";
    EXPECT_EQ(backend->writes(), writes) << "restoring does not save";
    EXPECT_FALSE(logLines().join("").contains("token-of-a-test"));
}

TEST_F(ZRAccountPersistenceTest, WhereTheStoresAre)
{
    auto identity = std::make_shared<zrtest::HostIdentity>();
    identity->group = QStringLiteral("group.test");
    identity->prefix = QStringLiteral("P");
    manager()->setDelegateOfAppIdentification(identity);
    // The group name becomes the last part of the path, and the folder exists by the time the path
    // is returned.
    const std::optional<QString> folder = manager()->dataStore().publicDataStoreURL();
    ASSERT_TRUE(folder);
    EXPECT_TRUE(folder->endsWith("/group.test"));
    EXPECT_TRUE(QFileInfo(*folder).isDir());
    // Only a prefix: the default store.
    EXPECT_EQ(&manager()->dataStore().keychain(), &ZRKeychainStore::defaultKeychainStore());

    // A new manager is needed for the changed identity to lead to another keychain store. The
    // folder, by contrast, follows a change of the group without a reset, as the last step of this
    // test relies on.
    ZRAccountManager::resetSharedForTesting();
    identity->keychainGroup = QStringLiteral("G");
    identity->group.reset();
    manager()->setDelegateOfAppIdentification(identity);
    ZRKeychainStore& store = manager()->dataStore().keychain();
    EXPECT_EQ(store.identifier(), QStringLiteral("ZRAccountsKeychainStore"));
    // Prefix and group are joined by a dot: "P" and "G" give "P.G". As the step above shows, a
    // prefix alone is not enough to leave the default store.
    EXPECT_EQ(store.accessGroup(), QStringLiteral("P.G"));
    EXPECT_EQ(manager()->dataStore().publicDataStoreURL(), QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));

    // A group name that would lead out of its parent folder yields no path at all, so callers have
    // to handle an empty result.
    identity->group = QStringLiteral("../escape");
    EXPECT_FALSE(manager()->dataStore().publicDataStoreURL());
    EXPECT_EQ(ZRAccountConstants::Facebook::businessIntegrationsText().isEmpty(), false);
}

TEST_F(ZRAccountPersistenceTest, OldAccountsAreConvertedOnceAndSaved)
{
    auto compatibility = std::make_shared<zrtest::HostCompatibility>();
    ZRKeychainStore& store = ZRKeychainStore::defaultKeychainStore();
    // An old account is spread over separate entries: a token and a screen name, plus a user id
    // for Zarel Connect. An account is made only when its entries are complete, which the Twitch
    // token without a name puts to the test.
    store.setObject("maker-token", "old.zarelConnectKeychainTokenKey");
    store.setObject("maker", "old.zarelConnectKeychainScreenNameKey");
    store.setObject("42", "old.zarelConnectUserIDKey");
    store.setObject("tube-token", "old.youTubeKeychainTokenKey");
    store.setObject("tube", "old.youTubeKeychainScreenNameKey");
    store.setObject("twitch-token", "old.twitchKeychainTokenKey"); // no screen name: not converted
    store.synchronize();
    // Must come before connectHost(), because connecting starts the fetch, and the conversion
    // needs this delegate to find the old keys.
    manager()->setDelegateOfCompatibility(compatibility);
    connectHost({Provider::zarelConnect, Provider::youTube, Provider::twitch});

    ASSERT_EQ(manager()->countOfAccounts(), 2);
    EXPECT_EQ(manager()->objectInAccountsAtIndex(0)->serviceType(), Provider::youTube);
    // The identifier comes from the old user id entry. Converted accounts also go to the front, so
    // Zarel Connect, at index 1, was converted before YouTube.
    EXPECT_EQ(manager()->objectInAccountsAtIndex(1)->identifier(), QStringLiteral("42"));
    EXPECT_EQ(manager()->objectInAccountsAtIndex(0)->delegate(), manager());
    // Saved although no "accountsData" existed; the old entries stay.
    const QVariantMap contents = keychainContents(*backend);
    EXPECT_EQ(contents.value("accountsData").toMap().size(), 2);
    EXPECT_EQ(contents.value("old.youTubeKeychainTokenKey"), "tube-token");
    EXPECT_TRUE(QSettings().value("oldAccountsLoaded").toBool());

    // The setting alone ends the second call: it returns false before the keychain is touched,
    // which the unchanged number of reads shows.
    const int reads = backend->reads();
    EXPECT_FALSE(manager()->dataStore().convertOldUserAccountsData());
    EXPECT_EQ(backend->reads(), reads);

    // Run again over registered accounts: nothing added.
    QSettings().remove("oldAccountsLoaded");
    EXPECT_FALSE(manager()->dataStore().convertOldUserAccountsData());
    EXPECT_EQ(manager()->countOfAccounts(), 2);

    // A maker entry without its user id converts nothing.
    ZRAccountManager::resetSharedForTesting();
    QSettings().remove("oldAccountsLoaded");
    // What is left is incomplete for each provider: Zarel Connect lacks its id, YouTube its token
    // and Twitch its name. Removing "accountsData" as well keeps the accounts saved earlier from
    // being restored and hiding the result.
    store.removeObjectForKey("old.zarelConnectUserIDKey");
    store.removeObjectForKey("old.youTubeKeychainTokenKey");
    store.removeObjectForKey("accountsData");
    store.synchronize();
    manager()->setDelegateOfCompatibility(compatibility);
    connectHost({});
    EXPECT_EQ(manager()->countOfAccounts(), 0);
}

TEST_F(ZRAccountPersistenceTest, BadStoredDataIsReportedKeptAndRestoredLater)
{
    // Each UUID stands for one combination of the two stores: complete, an unknown provider name,
    // no provider name, a provider without credentials, a record of the wrong kind, and a provider
    // name without a record. One account can be restored, and the other five must not stop it.
    const QString good = ZRUuidText(QUuid::createUuid());
    const QString unknownName = ZRUuidText(QUuid::createUuid());
    const QString noPublic = ZRUuidText(QUuid::createUuid());
    const QString noCredentials = ZRUuidText(QUuid::createUuid());
    const QString notADictionary = ZRUuidText(QUuid::createUuid());
    const QString noRecord = ZRUuidText(QUuid::createUuid());
    ZRKeychainStore& store = ZRKeychainStore::defaultKeychainStore();
    store.setObject(QVariantMap{
                        {good, QVariantMap{{"USERNAME", "good"}, {"ACCESS_TOKEN", "secret-token-1"}}},
                        {unknownName, QVariantMap{{"USERNAME", "who"}, {"ACCESS_TOKEN", "secret-token-2"}}},
                        {noPublic, QVariantMap{{"USERNAME", "lonely"}}},
                        {noCredentials, QVariantMap{{"USERNAME", "later"}, {"ACCESS_TOKEN", "secret-token-3"}}},
                        {notADictionary, QStringLiteral("odd")},
                    },
        "accountsData");
    store.synchronize();
    QDir().mkpath(QFileInfo(publicFile()).path());
    {
        // The enclosing block closes the file, and so flushes it, before the manager reads it.
        QFile file(publicFile());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
                   "<key>" + good.toUtf8() + "</key><string>Twitch</string>"
                   "<key>" + unknownName.toUtf8() + "</key><string>Myspace</string>"
                   "<key>" + noCredentials.toUtf8() + "</key><string>YouTube</string>"
                   "<key>" + notADictionary.toUtf8() + "</key><string>Twitch</string>"
                   "<key>" + noRecord.toUtf8() + "</key><string>Twitch</string>"
                   "</dict></plist>");
    }
    connectHost({Provider::twitch});
    ASSERT_EQ(manager()->countOfAccounts(), 1);
    EXPECT_EQ(manager()->objectInAccountsAtIndex(0)->userName(), QStringLiteral("good"));
    const QString lines = logLines().join("");
    for (const char* expected : {"Account fetching failed", "no provider is named \"Myspace\"", "the host gave no credentials for YouTube",
             "the record is not a dictionary", "no keychain record", "no entry in \"accounts.plist\""})
        EXPECT_TRUE(lines.contains(QLatin1String(expected))) << expected;
    EXPECT_FALSE(lines.contains("secret-token")) << "no token in the log";

    // A save keeps what could not be restored; a record that no store names restores nothing in
    // any run and goes.
    manager()->saveAccounts();
    // Saving must not treat an account that could not be restored as one that was removed, since
    // the cause may pass. Records with a name in the public file are therefore carried over as
    // they are, even the text "odd" in place of a dictionary.
    QVariantMap records = keychainContents(*backend).value("accountsData").toMap();
    for (const QString& uuid : {good, unknownName, noCredentials, notADictionary})
        EXPECT_TRUE(records.contains(uuid)) << uuid.toStdString();
    EXPECT_FALSE(records.contains(noPublic));
    EXPECT_EQ(records.value(notADictionary), "odd");

    // The host hands over YouTube's credentials: that account restores.
    connectHost({Provider::youTube});
    EXPECT_EQ(manager()->countOfAccounts(), 2);
    EXPECT_EQ(manager()->objectInAccountsAtIndex(0)->userName(), QStringLiteral("later"));
}

TEST_F(ZRAccountPersistenceTest, UnreadableStoresAreSetAside)
{
    // In the first case the keychain half is damaged and the file is good; in the others it is the
    // reverse. Each needs the intact half, so that the failure can be put down to the damaged one.
    struct Case {
        const char* what;
        QVariant accountsData;
        QByteArray publicBytes;
        const char* message;
    };
    const QString uuid = ZRUuidText(QUuid::createUuid());
    const QVariantMap goodRecords{{uuid, QVariantMap{{"USERNAME", "anna"}}}};
    const QByteArray goodFile = "<plist version=\"1.0\"><dict><key>" + uuid.toUtf8() + "</key><string>Twitch</string></dict></plist>";
    const std::vector<Case> cases = {
        {"records not a dictionary", QVariantList{1, 2}, goodFile, "the keychain's \"accountsData\" was not a dictionary; it is kept as \"accountsData.damaged-"},
        {"file not XML", goodRecords, "\x89PNG binary", "\"accounts.plist\" no property list; it is kept as \"accounts.plist.damaged-"},
        {"file of numbers", goodRecords, "<plist version=\"1.0\"><dict><key>a</key><integer>1</integer></dict></plist>", "is not a string"},
        {"array root", goodRecords, "<plist version=\"1.0\"><array/></plist>", "the root is not a dictionary"},
        {"too large", goodRecords, QByteArray(2 * 1024 * 1024, ' '), "larger than"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // GoogleTest calls these once for a whole test, so the loop calls them itself to give each
        // case empty stores and an empty log.
        TearDown();
        SetUp();
        ZRKeychainStore& store = ZRKeychainStore::defaultKeychainStore();
        store.setObject(c.accountsData, "accountsData");
        store.synchronize();
        QDir().mkpath(QFileInfo(publicFile()).path());
        {
            QFile file(publicFile());
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(c.publicBytes);
        }
        connectHost({Provider::twitch});
        EXPECT_EQ(manager()->countOfAccounts(), 0);
        EXPECT_TRUE(logLines().join("").contains(c.message)) << logLines().join("").toStdString();
        // The save comes before the checks on the kept data, because this is the step that would
        // overwrite it.
        manager()->saveAccounts();
        const QVariantMap contents = keychainContents(*backend);
        // The kind of the value tells which store was damaged: anything but a map means the
        // keychain value, which is set aside under a new key. Otherwise the file is looked for
        // under its new name.
        if (c.accountsData.typeId() != QMetaType::QVariantMap) {
            const QStringList keys = contents.keys().filter("accountsData.damaged-");
            ASSERT_EQ(keys.size(), 1);
            EXPECT_EQ(contents.value(keys.front()), c.accountsData);
        } else {
            const QStringList aside = QDir(QFileInfo(publicFile()).path()).entryList({"accounts.plist.damaged-*"});
            ASSERT_EQ(aside.size(), 1);
            QFile kept(QFileInfo(publicFile()).path() + "/" + aside.front());
            ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
            EXPECT_EQ(kept.readAll(), c.publicBytes);
            // Here the names are unreadable rather than absent, so a record without a name must be
            // kept. In a readable file the same gap lets the record go, as the previous test
            // shows.
            EXPECT_TRUE(contents.value("accountsData").toMap().contains(uuid)) << "the record survives the save";
        }
    }
}

TEST_F(ZRAccountPersistenceTest, AKeychainThatCouldNotBeReadIsNotReplaced)
{
    using keychain::SecretStatus;
    // Each case takes three runs: one that stores two accounts, one in which the keychain fails,
    // and one that shows what survived.
    struct Case {
        const char* what;
        SecretStatus failure;      // of every read and write during the second run
        bool readableAtSave;       // the keychain answers again before the second run saves
        QStringList restoredAfter; // by the third run
    };
    const std::vector<Case> cases = {
        {"no secret service", SecretStatus::noService, false, {"alice", "bob"}},
        {"locked keyring", SecretStatus::locked, false, {"alice", "bob"}},
        {"unlock refused", SecretStatus::dismissed, false, {"alice", "bob"}},
        {"unreadable answer", SecretStatus::damagedData, false, {"alice", "bob"}},
        {"unlocked before the save", SecretStatus::locked, true, {"alice", "bob", "carol"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        connectHost({Provider::twitch});
        signIn("alice");
        signIn("bob");
        // New accounts go to the front and restored ones follow random UUIDs, so comparing with a
        // fixed list rests on userNames() giving the names in sorted order.
        ASSERT_EQ(userNames(), QStringList({"alice", "bob"}));
        // Both halves are remembered byte for byte, so that even a rewrite with the same meaning
        // would be noticed after the failed save.
        const std::optional<QByteArray> item = backend->bytes(ZRKeychainStore::defaultKeychainStore().item());
        QFile file(publicFile());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray names = file.readAll();
        file.close();

        // The second run cannot read the keychain: nothing is restored, the host is told why.
        nextRun();
        backend->failReads(c.failure);
        backend->failWrites(c.failure);
        connectHost({Provider::twitch});
        EXPECT_EQ(manager()->countOfAccounts(), 0);
        ASSERT_EQ(internalErrors.size(), 1);
        EXPECT_EQ(internalErrors[0].value(ZRError::descriptionKey), "The accounts could not be read.");
        EXPECT_TRUE(internalErrors[0].value(ZRError::failureReasonKey).toString().contains(keychain::describe(c.failure)))
            << internalErrors[0].value(ZRError::failureReasonKey).toString().toStdString();
        // Answering again before the save lets it read the stored records first and add to them.
        // That is why carol joins alice and bob in this case, although neither was ever in this
        // run's list.
        if (c.readableAtSave) {
            backend->failReads(SecretStatus::success);
            backend->failWrites(SecretStatus::success);
        }
        // The user signs in meanwhile.
        signIn("carol");
        EXPECT_EQ(userNames(), QStringList{"carol"});
        // While the keychain still fails, the save gives up as a whole. Writing the file alone
        // would leave carol's name without a record and drop the names of alice and bob, whose
        // records are still in the keychain. Carol then lives in memory only and is gone in the
        // third run.
        if (!c.readableAtSave) {
            ASSERT_EQ(internalErrors.size(), 2);
            EXPECT_EQ(internalErrors[1].value(ZRError::descriptionKey), "The accounts could not be stored.");
            EXPECT_EQ(backend->bytes(ZRKeychainStore::defaultKeychainStore().item()), item);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            EXPECT_EQ(file.readAll(), names) << "the names are not replaced either";
            file.close();
        }

        nextRun();
        backend->failReads(SecretStatus::success);
        backend->failWrites(SecretStatus::success);
        connectHost({Provider::twitch});
        EXPECT_EQ(userNames(), c.restoredAfter);
        EXPECT_TRUE(internalErrors.isEmpty());
    }
}

TEST_F(ZRAccountPersistenceTest, OldAccountsWaitForAKeychainThatCanBeRead)
{
    auto compatibility = std::make_shared<zrtest::HostCompatibility>();
    ZRKeychainStore& store = ZRKeychainStore::defaultKeychainStore();
    store.setObject("tube-token", "old.youTubeKeychainTokenKey");
    store.setObject("tube", "old.youTubeKeychainScreenNameKey");
    store.synchronize();
    nextRun();
    backend->failReads(keychain::SecretStatus::locked);
    manager()->setDelegateOfCompatibility(compatibility);
    connectHost({Provider::youTube});
    EXPECT_EQ(manager()->countOfAccounts(), 0);
    // Once set, this flag ends later conversions before the keychain is read, so setting it after
    // a failed read would lose the old accounts for good.
    EXPECT_FALSE(QSettings().value("oldAccountsLoaded").toBool()) << "the conversion is still to come";

    nextRun();
    backend->failReads(keychain::SecretStatus::success);
    manager()->setDelegateOfCompatibility(compatibility);
    connectHost({Provider::youTube});
    EXPECT_EQ(userNames(), QStringList{"tube"});
}

TEST_F(ZRAccountPersistenceTest, ASaveKeepsWhatAnotherProcessStoredAndDoesNotBringBackWhatItRemoved)
{
    connectHost({Provider::twitch});
    signIn("alice");
    // Another process of the host, started before alice was saved, replaces the whole stored layout
    // with bob alone (as an earlier version saved): alice is gone from the stores.
    const QString bob = ZRUuidText(QUuid::createUuid());
    const QVariantMap records{{bob, QVariantMap{{"USERNAME", "bob"}, {"ACCESS_TOKEN", "token-of-bob"}}}};
    // Written straight to the backend, past the store, so this process is not aware of the change
    // and still holds alice in its own copy.
    backend->put(ZRKeychainStore::defaultKeychainStore().item(), ZRKeychainArchive::encode({{"accountsData", records}}).bytes);
    {
        QFile file(publicFile());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("<plist version=\"1.0\"><dict><key>" + bob.toUtf8() + "</key><string>Twitch</string></dict></plist>");
    }
    // This process signs carol in: bob stays; alice, whom this process did not change since it
    // stored her, is not written back from its copy.
    signIn("carol");
    // The save has to read the stored records again and apply just this run's changes. Writing the
    // whole list would bring alice back and drop bob; the two records expected are bob and carol.
    const QVariantMap stored = keychainContents(*backend).value("accountsData").toMap();
    EXPECT_EQ(stored.size(), 2);
    EXPECT_TRUE(stored.contains(bob));
    // Removing alice removes nothing more.
    manager()->removeAccount(manager()->accountExistsFor(QStringLiteral("Twitch"), QStringLiteral("alice")));

    nextRun();
    connectHost({Provider::twitch});
    EXPECT_EQ(userNames(), QStringList({"bob", "carol"}));
}

TEST_F(ZRAccountPersistenceTest, ThePublicFolderIsClosedToOthersAndDamagedFilesKeptApart)
{
    const QString folder = QFileInfo(publicFile()).path();
    ASSERT_TRUE(QDir().mkpath(folder));
    // Full rights for the owner, reading and entering for group and others, as a folder made with
    // common defaults would have. Connecting the host has to tighten a folder that already exists,
    // not just one it creates.
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup
            | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther);
    connectHost({Provider::twitch});
    EXPECT_EQ(QFile::permissions(folder) & (QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther), 0);

    // Two damaged files in a row: each is kept.
    for (const QByteArray& damage : {QByteArray("first damage"), QByteArray("second damage")}) {
        QFile file(publicFile());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(damage);
        file.close();
        nextRun();
        connectHost({Provider::twitch});
    }
    QStringList kept;
    for (const QString& name : QDir(folder).entryList({"accounts.plist.damaged-*"})) {
        QFile file(folder + "/" + name);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        kept.append(QString::fromUtf8(file.readAll()));
    }
    // The folder lists the files by name, which need not follow the order of the damage, so the
    // contents are sorted before they are compared.
    kept.sort();
    EXPECT_EQ(kept, QStringList({"first damage", "second damage"}));
}


} // namespace
