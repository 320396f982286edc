/*
 * Holds one login's data and passes its changes on: token validity goes out as a notification,
 * finished logins and changed data go to the delegate. The duplicate checks walk the accounts that
 * the shared manager lists for the same service type and compare user names exactly, including
 * case. The delegate is held weakly, so it is locked for each use and may be gone.
 */
#include "ZRAccount.h"

#include "ZRAccountConstants.h"
#include "ZRAccountErrors.h"
#include "ZRAccountLog.h"
#include "ZRAccountManager.h"
#include "ZRNotificationCenter.h"

QString ZRUuidText(const QUuid& uuid)
{
    return uuid.toString(QUuid::WithoutBraces).toUpper();
}

ZRAccount::ZRAccount(const std::optional<QUuid>& uuid)
    : m_uuid(uuid)
{
}

ZRAccount::~ZRAccount()
{
    // Released while the other members still exist; implicit destruction would drop the delegate
    // before the network service.
    m_networkService.reset();
    m_delegate.reset();
}

QString ZRAccount::description() const
{
    return QStringLiteral("%1(%2)").arg(className(), m_uuid ? ZRUuidText(*m_uuid) : QStringLiteral("no uuid"));
}

void ZRAccount::setAccessToken(const std::optional<QString>& token, const std::source_location& where)
{
    // The earlier token stays in place. The logged location is the caller's, because the default
    // argument is evaluated at the call.
    if (!token) {
        ZRAccountLog::log(QStringLiteral("CRASH: The access token has been set to nil"), true, where);
        return;
    }
    m_accessToken = token;
}

void ZRAccount::setRefreshToken(const std::optional<QString>& token, const std::source_location& where)
{
    if (!token) {
        ZRAccountLog::log(QStringLiteral("CRASH: The refresh token has been set to nil"), true, where);
        return;
    }
    m_refreshToken = token;
}

void ZRAccount::setIsTokenValid(bool valid)
{
    m_isTokenValid = valid;
    ZRNotificationCenter::defaultCenter().post(ZRNotificationName::accountsDidChange());
}

void ZRAccount::creationFinished(std::function<void()> completion)
{
    // A duplicate ends here with the error notification and the completion is not called. An
    // account already listed would match itself, so this has to run before registration.
    if (isDuplicate(true))
        return;
    const std::shared_ptr<ZRAccountDelegate> manager = delegate();
    if (!manager) {
        ZRAccountLog::log(QStringLiteral("The account delegate is nil for : ") + description());
        return;
    }
    // shared_from_this() needs an account owned by a shared_ptr and throws otherwise.
    manager->finalizedAccountCreationFor(shared_from_this(), std::move(completion));
}

void ZRAccount::dataUpdated()
{
    if (const std::shared_ptr<ZRAccountDelegate> manager = delegate())
        manager->accountsDataUpdated();
}

bool ZRAccount::isDuplicate(bool notifyUser)
{
    const std::vector<std::shared_ptr<ZRAccount>> listed = ZRAccountManager::shared()->accountsFor(serviceType());
    for (const std::shared_ptr<ZRAccount>& other : listed) {
        if (other->serviceType() != serviceType())
            continue;
        // If both names are missing, the log names the listed account.
        if (!other->userName() || !userName()) {
            // Without both names there is nothing to compare: this pair counts as unequal.
            const ZRAccount& lacking = other->userName() ? *this : *other;
            ZRAccountLog::log(QStringLiteral("CRASH: The account username is nil in duplicate check for : ") + lacking.description(), true);
            continue;
        }
        if (*other->userName() != *userName())
            continue;
        if (notifyUser) {
            // The error code is stored under a readable key: service Twitch and user anna give
            // "Twitch(anna) error."
            const QString key = serviceName().value_or(QString()) + QLatin1Char('(') + *userName() + QStringLiteral(") error.");
            ZRNotificationCenter::defaultCenter().post(ZRNotificationName::errorOccurred(), this,
                {{key, qint64(ZRAccountsInternalError::accountAlreadyExists)}});
        }
        return true;
    }
    return false;
}

std::shared_ptr<ZRAccount> ZRAccount::findDuplicate()
{
    if (!userName())
        return nullptr;
    // Returns the first match, which may be this account itself once it is listed.
    for (const std::shared_ptr<ZRAccount>& other : ZRAccountManager::shared()->accountsFor(serviceType())) {
        if (other->userName() && *other->userName() == *userName())
            return other;
    }
    return nullptr;
}

bool ZRAccount::isEqualByUsernameAnyTypeFrom(const ZRAccount& other) const
{
    if (!userName() || !other.userName())
        return false;
    if (serviceType() != other.serviceType())
        return false;
    return *userName() == *other.userName();
}
