// The account manager's lookups over its list.

#include "ZRAccountLog.h"
#include "ZRAccountManager.h"

namespace {

// Lower case, then each run between spaces, tabs and line ends with an upper-case first letter.
QString capitalizedWords(const QString& text)
{
    // Lower-casing everything first means capitals inside a word are lost: "YouTube" becomes
    // "Youtube".
    QString result = text.toLower();
    bool wordStart = true;
    for (QChar& c : result) {
        // Only these four characters separate words: "singular live" becomes "Singular Live", but
        // "singular.live" becomes "Singular.live".
        if (c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r')) {
            wordStart = true;
        } else if (wordStart) {
            c = c.toUpper();
            wordStart = false;
        }
    }
    return result;
}

} // namespace

std::optional<ZRWebServiceClientCredentials> ZRAccountManager::credentialsFor(const ZRAccount& account,
    const std::source_location& where) const
{
    if (const auto host = delegateOfWebServiceRequirements()) {
        for (const ZRWebServiceClientCredentials& entry : host->webServiceClientCredentials()) {
            // The first entry for the account's provider wins, so the host's order matters when it
            // lists a provider twice.
            if (entry.serviceProvider() == account.serviceType())
                return entry;
        }
    }
    // Reached both without a host and when no entry matches. The log line carries the location
    // passed in, not this one.
    ZRAccountLog::log(QStringLiteral("No account credentials were provided"), true, where);
    return std::nullopt;
}

// Keeps the order of the account list; the result shares ownership, so its accounts outlive their
// removal from the list.
std::vector<std::shared_ptr<ZRAccount>> ZRAccountManager::accountsFor(ZRWebServiceProvider provider) const
{
    std::vector<std::shared_ptr<ZRAccount>> found;
    for (const auto& account : m_accounts) {
        if (account->serviceType() == provider)
            found.push_back(account);
    }
    return found;
}

std::shared_ptr<ZRAccount> ZRAccountManager::accountFor(const QUuid& uuid) const
{
    for (const auto& account : m_accounts) {
        // Accounts without a UUID are passed over and cannot be found this way.
        if (account->uuid() && *account->uuid() == uuid)
            return account;
    }
    return nullptr;
}

bool ZRAccountManager::activeAccountsFor(ZRWebServiceProvider provider) const
{
    return !accountsFor(provider).empty();
}

bool ZRAccountManager::accountExists(const std::shared_ptr<ZRAccount>& account) const
{
    // Compares by UUID, not by object: a second object with the UUID of a listed account counts as
    // existing, and an account without a UUID never does.
    return account && account->uuid() && accountFor(*account->uuid());
}

bool ZRAccountManager::accountExistsFor(const std::optional<QUuid>& uuid) const
{
    return uuid && accountFor(*uuid);
}

// Each missing argument gets its own log message, while a search that finds nothing returns null
// silently.
std::shared_ptr<ZRAccount> ZRAccountManager::accountExistsFor(const std::optional<QString>& typeName,
    const std::optional<QString>& userName, const std::source_location& where) const
{
    if (!typeName) {
        ZRAccountLog::log(QStringLiteral("The account deosn't exist: No account type"), true, where);
        return nullptr;
    }
    if (!userName) {
        ZRAccountLog::log(QStringLiteral("The account deosn't exist: No username"), true, where);
        return nullptr;
    }
    for (const auto& account : accountsFor(ZRWebServiceProviderNamed(*typeName))) {
        // The user name must match exactly, including case; the first match in list order is
        // returned.
        if (account->userName() && *account->userName() == *userName)
            return account;
    }
    return nullptr;
}

bool ZRAccountManager::accountExistsForProviderName(const QString& providerName) const
{
    return !accountsForName(providerName).empty();
}

std::vector<std::shared_ptr<ZRAccount>> ZRAccountManager::accountsForName(const QString& providerName) const
{
    // The name is brought into capitalised form before the lookup, so "twitch" and "TWITCH" ask
    // for the same provider. The overload with a user name passes its service name on unchanged.
    return accountsFor(ZRWebServiceProviderNamed(capitalizedWords(providerName)));
}

std::vector<std::shared_ptr<ZRAccount>> ZRAccountManager::accountsForName(const QString& userName, const QString& serviceName) const
{
    const QString wanted = capitalizedWords(userName);
    std::vector<std::shared_ptr<ZRAccount>> found;
    for (const auto& account : accountsFor(ZRWebServiceProviderNamed(serviceName))) {
        if (account->userName() && *account->userName() == wanted)
            found.push_back(account);
    }
    return found;
}

void ZRAccountManager::openOnlineHelpFor(ZRWebServiceProvider provider) const
{
    // Without a help delegate the request is dropped silently.
    if (const auto help = delegateOfOnlineHelp())
        help->provideOnlineHelpFor(provider);
}
