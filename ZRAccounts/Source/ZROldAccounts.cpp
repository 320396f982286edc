/*
 * Turns loose keychain entries of several providers into accounts of the shared manager, in one
 * run guarded by a stored setting. convert() walks a table that pairs each host-supplied key name
 * with an account property, gathers a record per provider and has the factory build the account,
 * which add() then registers. The keychain must be readable before the setting is written, because
 * once it is set later calls return at the top.
 */
#include "ZROldAccounts.h"

#include "ZRAccountFactory.h"
#include "ZRAccountLog.h"
#include "ZRAccountManager.h"
#include "ZRAccountPropertyKeys.h"
#include "ZRAccountSettings.h"
#include "ZRKeychainStore.h"

namespace {

// Pairs the method that yields the old key name with the property under which its value goes into
// the new record.
struct OldEntry {
    QString (ZRAccountConstantsCompatibility::*name)() const;
    ZRAccountPrivatePropertyKey key;
};

struct OldProvider {
    ZRWebServiceProvider provider;
    std::vector<OldEntry> entries;
};

using Compat = ZRAccountConstantsCompatibility;
using Key = ZRAccountPrivatePropertyKey;

// In the order they are converted.
const std::vector<OldProvider>& oldProviders()
{
    // The property differs by provider: most tokens become accessToken, but Facebook's goes to
    // phFacebookToken and Twitter's to oaToken. Every entry listed here is required for its
    // provider to be converted.
    static const std::vector<OldProvider> providers = {
        {ZRWebServiceProvider::zarelConnect,
            {{&Compat::zarelConnectKeychainTokenKey, Key::accessToken}, {&Compat::zarelConnectKeychainScreenNameKey, Key::userName},
                {&Compat::zarelConnectUserIDKey, Key::identifier}}},
        {ZRWebServiceProvider::youTube, {{&Compat::youTubeKeychainTokenKey, Key::accessToken}, {&Compat::youTubeKeychainScreenNameKey, Key::userName}}},
        {ZRWebServiceProvider::facebook,
            {{&Compat::facebookKeychainTokenKey, Key::phFacebookToken}, {&Compat::facebookKeychainScreenNameKey, Key::userName},
                {&Compat::facebookIdentifierString, Key::identifier}}},
        {ZRWebServiceProvider::twitter, {{&Compat::twitterKeychainTokenKey, Key::oaToken}, {&Compat::twitterKeychainScreenNameKey, Key::userName}}},
        {ZRWebServiceProvider::twitch, {{&Compat::twitchKeychainTokenKey, Key::accessToken}, {&Compat::twitchKeychainScreenNameKey, Key::userName}}},
        {ZRWebServiceProvider::instagram,
            {{&Compat::instagramKeychainTokenKey, Key::accessToken}, {&Compat::instagramKeychainScreenNameKey, Key::userName}}},
    };
    return providers;
}

} // namespace

namespace ZROldAccounts {

bool convert(ZRKeychainStore& keychain, const std::shared_ptr<ZRAccountConstantsCompatibility>& names)
{
    if (ZRAccountSettings::value(ZRAccountSettings::oldAccountsLoadedKey).toBool())
        return false;
    // Called for the read itself; the result is dropped, and readError() then tells whether it
    // worked.
    keychain.dictionary();
    if (keychain.readError())
        return false;
    // Written before the conversion and before the check of the names, so a host that gives no
    // names also counts as done and is not tried again.
    ZRAccountSettings::setValue(ZRAccountSettings::oldAccountsLoadedKey, true);
    if (!names)
        return false;
    const std::shared_ptr<ZRAccountManager> manager = ZRAccountManager::shared();
    const qsizetype before = manager->countOfAccounts();
    for (const OldProvider& old : oldProviders()) {
        QVariantMap record;
        // Stops at the first missing value. A provider with a token but no screen name is
        // therefore skipped, and its partly filled record is discarded with this pass of the loop.
        const bool complete = std::all_of(old.entries.begin(), old.entries.end(), [&](const OldEntry& entry) {
            const QVariant value = keychain.objectForKey(((*names).*entry.name)());
            record.insert(ZRAccountPrivatePropertyKeyText(entry.key), value);
            return value.isValid();
        });
        if (!complete)
            continue;
        const ZRAccountClass* type = ZRAccountFactory::shared().accountTypeFor(old.provider);
        if (!type)
            continue;
        if (const std::shared_ptr<ZRAccount> account = ZRAccountFactory::shared().createAccountFor(QUuid::createUuid(), record, type))
            add(account);
    }
    // Compares counts instead of tracking successes, since add() silently leaves out duplicates.
    return manager->countOfAccounts() != before;
}

void add(const std::shared_ptr<ZRAccount>& account)
{
    // Checked before the insertion, so that the account is not compared with itself in the
    // manager. A duplicate returns here and gets no delegate.
    if (account->isDuplicate(false))
        return;
    const std::shared_ptr<ZRAccountManager> manager = ZRAccountManager::shared();
    manager->insertObject(account, 0);
    ZRAccountLog::log(QStringLiteral("Converted old ") + account->serviceName().value_or(QStringLiteral("nil"))
        + QStringLiteral(" account to : ") + account->description());
    account->setDelegate(manager);
}

} // namespace ZROldAccounts
