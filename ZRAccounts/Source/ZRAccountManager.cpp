/*
 * Keeps the list of accounts in memory and in step with what is stored. Setting the web service
 * delegate registers the host's classes with the factory and then runs fetchAccounts, which joins
 * stored service names and records by UUID text and puts the restored accounts into the list. In
 * the other direction, removals, finished sign-ins and data changes end in saveAccounts, for which
 * storedForm packs the current list. Storage trouble found on either path goes through
 * reportStorageProblems to the log and to the host as a notification.
 */
#include "ZRAccountManager.h"

#include "ZRAccountConstants.h"
#include "ZRAccountFactory.h"
#include "ZRAccountLog.h"
#include "ZRDataStore.h"
#include "ZRStoredAccounts.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace {

// Kept for the whole process: a host's exit destroys the statics the manager uses (the
// notification centre, the log, the secret store) in an order of their own.
std::shared_ptr<ZRAccountManager>& sharedManager()
{
    static auto* manager = new std::shared_ptr<ZRAccountManager>;
    return *manager;
}

// A call on the application's thread, later; at once when there is no application.
void onMainQueue(std::function<void()> work)
{
    if (QCoreApplication* application = QCoreApplication::instance())
        QMetaObject::invokeMethod(application, std::move(work), Qt::QueuedConnection);
    else
        work();
}

// A missing key and a value that is not a string both give none, so two infos that lack the same
// key compare equal in isErrorAllowed.
std::optional<QString> textUnder(const QVariantMap& info, const QString& key)
{
    const QVariant value = info.value(key);
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

} // namespace

ZRWebServiceProvider ZRWebServiceProviderNamed(const QString& displayName)
{
    // Tries the raw values 1 to 11 and compares names exactly, case included. A provider numbered
    // outside that range is not found, and fetchAccounts would then not restore its accounts.
    for (qint64 value = 1; value <= 11; ++value) {
        const auto provider = static_cast<ZRWebServiceProvider>(value);
        if (ZRWebServiceProviderName(provider) == displayName)
            return provider;
    }
    return ZRWebServiceProvider::notDefined;
}

std::shared_ptr<ZRAccountManager> ZRAccountManager::shared()
{
    if (!sharedManager()) {
        // The manager has to be owned by a shared_ptr, because fetchAccounts calls
        // shared_from_this and finalizedAccountCreationFor needs weak_from_this to lock.
        sharedManager() = std::make_shared<ZRAccountManager>();
        // The Facebook texts name the host through its identification.
        ZRAccountConstants::setApplicationNameSource([]() -> std::optional<QString> {
            // Looks the manager up at each call instead of capturing it, so the source follows a
            // reset, and reads sharedManager() rather than shared() so that asking for the name
            // does not create a manager.
            const std::shared_ptr<ZRAccountManager>& manager = sharedManager();
            if (const auto host = manager ? manager->delegateOfAppIdentification() : nullptr)
                return host->appName();
            return std::nullopt;
        });
    }
    return sharedManager();
}

void ZRAccountManager::resetSharedForTesting()
{
    sharedManager().reset();
    ZRAccountFactory::resetSharedForTesting();
}

// m_storedAccounts keeps working on *m_dataStore, so the data store must stay declared before it
// in the class: it is then built first and destroyed last.
ZRAccountManager::ZRAccountManager()
    : m_dataStore(std::make_unique<ZRDataStore>())
    , m_storedAccounts(std::make_unique<ZRStoredAccounts>(*m_dataStore, [this] { return storedForm(); }))
{
    m_tokenCheckObserver = ZRNotificationCenter::defaultCenter().addObserver(ZRNotificationName::tokenDidExpireCheck(),
        [this](const ZRNotification&) { checkTokenExpiration(); });
    // A failed save reaches the host as a notification; one that succeeded with remarks is only
    // logged.
    m_storedAccounts->setReporter([this](bool stored, const QStringList& problems) {
        if (!stored)
            reportStorageProblems(QStringLiteral("The accounts could not be stored."), problems);
        else if (!problems.isEmpty())
            ZRAccountLog::log(QStringLiteral("The accounts were stored: ") + problems.join(QStringLiteral("; ")));
    });
    m_dataStore->lock().setBusyHandler([this](const QString& reason) {
        reportStorageProblems(QStringLiteral("The accounts are not stored yet."), {reason});
    });
    // What is not stored yet is stored when the host quits, waiting a few seconds at most.
    m_dataStore->lock().setQuitWork(this, [this] { saveAccounts(); });
}

// Defined here, where ZRDataStore is a complete type; the header only declares it, and unique_ptr
// needs the full type to destroy it.
ZRAccountManager::~ZRAccountManager() = default;

ZRDataStore& ZRAccountManager::dataStore()
{
    return *m_dataStore;
}

void ZRAccountManager::setDelegateOfWebServiceRequirements(const std::weak_ptr<ZRAccountWebServiceCredentialsProviderProtocol>& delegate)
{
    m_delegateOfWebServiceRequirements = delegate;
    // The classes must be registered before fetchAccounts, which asks the factory for the class of
    // each stored provider and leaves an account unrestored when there is none. With a delegate
    // already gone, the fetch still runs on the classes registered so far.
    if (const auto host = delegate.lock())
        ZRAccountFactory::shared().initializeAvailableAccountTypesFrom(host->webServiceClientCredentials());
    fetchAccounts();
}

// The data store holds this weak pointer, not the manager, so both read the same one.
std::shared_ptr<ZRAccountConstantsCompatibility> ZRAccountManager::delegateOfCompatibility() const
{
    return m_dataStore->oldAccounts.lock();
}

void ZRAccountManager::setDelegateOfCompatibility(const std::weak_ptr<ZRAccountConstantsCompatibility>& delegate)
{
    m_dataStore->oldAccounts = delegate;
}

std::shared_ptr<ZRAccount> ZRAccountManager::objectInAccountsAtIndex(qsizetype index) const
{
    if (index < 0 || index >= countOfAccounts()) {
        ZRAccountLog::log(QStringLiteral("CRASH: No account at index %1 of %2").arg(index).arg(countOfAccounts()), true);
        return nullptr;
    }
    return m_accounts[size_t(index)];
}

void ZRAccountManager::insertObject(const std::shared_ptr<ZRAccount>& account, qsizetype index)
{
    // An index equal to the count appends: with 3 accounts, 0 to 3 are accepted. Saving is left to
    // the caller, which lets fetchAccounts insert many accounts without a save for each.
    if (!account || index < 0 || index > countOfAccounts()) {
        ZRAccountLog::log(QStringLiteral("CRASH: No place %1 in a list of %2 accounts").arg(index).arg(countOfAccounts()), true);
        return;
    }
    m_accounts.insert(m_accounts.begin() + index, account);
    ZRNotificationCenter::defaultCenter().post(ZRNotificationName::accountsDidChange());
}

void ZRAccountManager::removeObjectFromAccountsAtIndex(qsizetype index)
{
    // This copy keeps the account alive after the list lets go of it below; an index out of range
    // was already logged by the lookup and ends the removal here.
    const std::shared_ptr<ZRAccount> account = objectInAccountsAtIndex(index);
    if (!account)
        return;
    std::optional<QString> name;
    if (auto* deletion = dynamic_cast<ZRAccountDeletionProtocol*>(account.get())) {
        // The hook and the name are taken while the account is still in the list; the
        // notifications follow once it is out, so observers see the shortened list.
        deletion->prepareForDeletion();
        name = deletion->deletionNotificationName();
    }
    m_accounts.erase(m_accounts.begin() + index);
    // The store is told of the removal under the UUID text, the key of the stored record, before
    // the save at the end. An account without UUID is skipped by storedForm, so there is nothing
    // to forget.
    if (account->uuid())
        m_storedAccounts->forget(ZRUuidText(*account->uuid()));
    if (name)
        ZRNotificationCenter::defaultCenter().post(*name);
    ZRNotificationCenter::defaultCenter().post(ZRNotificationName::accountsDidChange());
    saveAccounts();
}

void ZRAccountManager::removeAccount(const std::shared_ptr<ZRAccount>& account)
{
    // Compares object identity, not UUID: another object for the same user is not found, and an
    // account outside the list is ignored.
    const auto found = std::find(m_accounts.begin(), m_accounts.end(), account);
    if (found != m_accounts.end())
        removeObjectFromAccountsAtIndex(found - m_accounts.begin());
}

std::vector<const ZRAccountClass*> ZRAccountManager::availableAccountTypes() const
{
    std::vector<const ZRAccountClass*> types;
    for (const auto& entry : ZRAccountFactory::shared().availableAccountTypes())
        types.push_back(entry.second);
    return types;
}

std::vector<std::shared_ptr<ZRAccount>> ZRAccountManager::availableAccounts() const
{
    // These are the factory's sample accounts, not the user's, which are in m_accounts.
    return ZRAccountFactory::shared().availableAccounts();
}

std::vector<ZRStoredAccounts::Account> ZRAccountManager::storedForm() const
{
    std::vector<ZRStoredAccounts::Account> stored;
    for (const std::shared_ptr<ZRAccount>& account : m_accounts) {
        auto* packaging = dynamic_cast<ZRDataPersistancePackagingProtocol*>(account.get());
        const std::optional<QString> serviceName = account->serviceName();
        // An account that lacks a UUID, a service name or packing support stays usable in the list
        // but is passed over silently here, so it is gone after a restart.
        if (!account->uuid() || !packaging || !serviceName)
            continue;
        stored.push_back({ZRUuidText(*account->uuid()), packaging->packPersistedData(), *serviceName});
    }
    return stored;
}

void ZRAccountManager::saveAccounts()
{
    m_storedAccounts->save();
}

void ZRAccountManager::reportStorageProblems(const QString& what, const QStringList& problems)
{
    const QString reasons = problems.join(QStringLiteral("; "));
    ZRAccountLog::log(what + QLatin1Char(' ') + reasons);
    // Uses the description and failure reason keys that isErrorAllowed compares, with several
    // problems joined into one reason, as in "a; b".
    ZRNotificationCenter::defaultCenter().post(ZRNotificationName::internalErrorOccurred(), this,
        {{ZRError::descriptionKey, what}, {ZRError::failureReasonKey, reasons}});
}

void ZRAccountManager::fetchAccounts()
{
    // This is a snapshot taken before the conversion below; the loops further down walk it and not
    // anything stored later.
    const ZRStoredAccounts::Contents stored = m_storedAccounts->read();
    if (!stored.problems.isEmpty())
        reportStorageProblems(QStringLiteral("The accounts could not be read."), stored.problems);
    const bool converted = m_dataStore->convertOldUserAccountsData();
    if (stored.records.isEmpty())
        ZRAccountLog::log(QStringLiteral("Failed to fetch private account data"));
    if (stored.names.isEmpty())
        ZRAccountLog::log(QStringLiteral("Failed to fetch public account data"));

    // What is not restored stays stored: no save writes it.
    bool repair = m_storedAccounts->needsRepair();
    const auto notRestored = [](const QString& uuid, const QString& reason) {
        ZRAccountLog::log(QStringLiteral("The stored account %1 is kept but not restored: %2").arg(uuid, reason));
    };
    // Each restored account goes in at index 0, so the list ends up in reverse order of this loop:
    // names visited as a, b, c stand as c, b, a, ahead of what was there.
    for (auto it = stored.names.constBegin(); it != stored.names.constEnd(); ++it) {
        const QString uuidText = it.key();
        const QString serviceName = it.value().toString();
        const ZRWebServiceProvider provider = ZRWebServiceProviderNamed(serviceName);
        const auto record = stored.records.constFind(uuidText);
        const bool hasRecord = record != stored.records.constEnd();
        if (provider == ZRWebServiceProvider::notDefined || !hasRecord) {
            ZRAccountLog::log(QStringLiteral("Account fetching failed"), true);
            // When the records as a whole could not be read, a missing one says nothing about this
            // account, so no reason is logged for it.
            if (stored.recordsRead)
                notRestored(uuidText, hasRecord ? QStringLiteral("no provider is named \"%1\"").arg(serviceName) : QStringLiteral("no keychain record"));
            continue;
        }
        const QUuid uuid = QUuid::fromString(uuidText);
        // QUuid::fromString gives a null UUID for malformed text, which tells a bad key apart from
        // a bad record.
        if (uuid.isNull() || record->typeId() != QMetaType::QVariantMap) {
            notRestored(uuidText, uuid.isNull() ? QStringLiteral("the key is no UUID") : QStringLiteral("the record is not a dictionary"));
            continue;
        }
        QString why;
        const ZRAccountClass* type = ZRAccountFactory::shared().accountTypeFor(provider, &why);
        if (!type) {
            notRestored(uuidText, why);
            continue;
        }
        // An account already in the list is kept as it is, so setting the delegate again does not
        // double the accounts or overwrite their current state.
        if (accountFor(uuid))
            continue;
        const std::shared_ptr<ZRAccount> account = ZRAccountFactory::shared().createAccountFor(uuid, record->toMap(), type);
        if (!account || account->isDuplicate(false))
            continue;
        insertObject(account, 0);
        // The factory returns a restored account without delegate; from here on its
        // accountsDataUpdated calls reach this manager.
        account->setDelegate(shared_from_this());
        auto* packaging = dynamic_cast<ZRDataPersistancePackagingProtocol*>(account.get());
        if (packaging && account->serviceName())
            repair = m_storedAccounts->restored({uuidText, packaging->packPersistedData(), *account->serviceName()}) || repair;
        ZRAccountLog::log(QStringLiteral("\n*Account [") + account->description() + QStringLiteral("] fetching finished!*"));
    }
    // Looks from the other side for records that no name points to. It only logs them; nothing is
    // restored without a service name.
    for (auto it = stored.records.constBegin(); it != stored.records.constEnd(); ++it) {
        if (stored.nameless.contains(it.key()))
            ZRAccountLog::log(QStringLiteral("The stored account %1 has no entry in \"%2\" nor beside the records; the next save removes it")
                                  .arg(it.key(), ZRStoredAccounts::namesKey));
        else if (!stored.names.contains(it.key()))
            notRestored(it.key(), QStringLiteral("no entry in \"%1\" nor beside the records").arg(ZRStoredAccounts::namesKey));
    }
    // Converted accounts are stored at once, and so is what was found damaged.
    if (converted || repair)
        saveAccounts();
}

void ZRAccountManager::finalizedAccountCreationFor(const std::shared_ptr<ZRAccount>& account, std::function<void()> completion)
{
    ZRAccountLog::log(QStringLiteral("\n*Account [") + account->description() + QStringLiteral("] creation finished!*"));
    std::weak_ptr<ZRAccountManager> weakManager = weak_from_this();
    // The weak pointer keeps a waiting call from prolonging the manager's life; if the manager is
    // gone, the account is not inserted but the completion still runs. A duplicate returns before
    // the insertion, the save and the completion. Without an application all of this happens
    // before finalizedAccountCreationFor returns.
    onMainQueue([weakManager, account, completion = std::move(completion)] {
        if (const auto manager = weakManager.lock()) {
            // Checked again where it is inserted: another sign-in of the same user may have
            // landed since the account's own check.
            if (account->isDuplicate(true))
                return;
            manager->insertObject(account, 0);
            manager->saveAccounts();
        }
        if (completion)
            completion();
    });
}

void ZRAccountManager::accountsDataUpdated()
{
    ZRAccountLog::log(QStringLiteral("\n*Accounts data has been changed. Saving needed...*"));
    saveAccounts();
}

bool ZRAccountManager::areAllAccountsValid() const
{
    // An empty list counts as valid.
    return std::all_of(m_accounts.begin(), m_accounts.end(), [](const auto& account) { return account->isValid(); });
}

bool ZRAccountManager::isErrorAllowed(const std::optional<QVariantMap>& newUserInfo)
{
    if (!m_lastErrorInfo) {
        m_lastErrorInfo = newUserInfo; // an absent one leaves the next call the first again
        return true;
    }
    if (!newUserInfo)
        return false;
    // One matching text is enough to refuse. After D1, R1, S1 was shown, D2, R1, S2 is refused for
    // the same R1. Two infos that both lack a recovery suggestion match on that key as well.
    for (const QString& key : {ZRError::descriptionKey, ZRError::failureReasonKey, ZRError::recoverySuggestionKey}) {
        if (textUnder(*m_lastErrorInfo, key) == textUnder(*newUserInfo, key))
            return false;
    }
    // Reached only for an allowed error; a refused one leaves the remembered info alone, so later
    // errors are still compared with the last one allowed.
    m_lastErrorInfo = newUserInfo;
    return true;
}

void ZRAccountManager::checkTokenExpiration()
{
    // Walks a copy, because a check that adds or removes accounts would invalidate the iterators
    // of m_accounts; the copy also keeps each account alive until its turn.
    const std::vector<std::shared_ptr<ZRAccount>> accounts = m_accounts;
    for (const auto& account : accounts)
        account->checkTokenExpiration();
}
