#include "ZRDataStore.h"

#include "ZRAccountFactory.h"
#include "ZRAccountLog.h"
#include "ZRAccountManager.h"
#include "ZRAccountPropertyKeys.h"
#include "ZRAccountSettings.h"
#include "ZRSetAside.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace {

// Reads a property list of one dictionary of strings, and nothing else.
std::optional<QVariantMap> readStringDictionary(const QByteArray& bytes, QString* reason)
{
    QXmlStreamReader xml(bytes);
    QVariantMap dictionary;
    enum class State { start, plist, dict, key, afterKey, value, afterDict, end } state = State::start;
    QString key;
    auto fail = [&](const QString& why) {
        *reason = why;
        return std::nullopt;
    };
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::StartDocument || token == QXmlStreamReader::DTD || token == QXmlStreamReader::Comment
            || token == QXmlStreamReader::EndDocument || token == QXmlStreamReader::ProcessingInstruction)
            continue;
        if (token == QXmlStreamReader::Characters && xml.isWhitespace() && state != State::key && state != State::value)
            continue;
        if (token == QXmlStreamReader::EntityReference)
            return fail(QStringLiteral("an entity reference"));
        const QStringView name = xml.name();
        switch (state) {
        case State::start:
            if (token != QXmlStreamReader::StartElement || name != QLatin1String("plist"))
                return fail(QStringLiteral("no property list"));
            state = State::plist;
            break;
        case State::plist:
            if (token != QXmlStreamReader::StartElement || name != QLatin1String("dict"))
                return fail(QStringLiteral("the root is not a dictionary"));
            state = State::dict;
            break;
        case State::dict:
            if (token == QXmlStreamReader::EndElement) {
                state = State::afterDict;
            } else if (token == QXmlStreamReader::StartElement && name == QLatin1String("key")) {
                key = xml.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
                state = State::afterKey;
            } else {
                return fail(QStringLiteral("a dictionary entry without its key"));
            }
            break;
        case State::afterKey:
            if (token != QXmlStreamReader::StartElement || name != QLatin1String("string"))
                return fail(QStringLiteral("the value of \"%1\" is not a string").arg(key));
            dictionary.insert(key, xml.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement));
            state = State::dict;
            break;
        case State::afterDict:
            if (token != QXmlStreamReader::EndElement)
                return fail(QStringLiteral("more than one value"));
            state = State::end;
            break;
        default:
            return fail(QStringLiteral("content after the property list"));
        }
    }
    if (xml.hasError())
        return fail(QStringLiteral("unreadable XML at line %1: %2").arg(xml.lineNumber()).arg(xml.errorString()));
    if (state != State::end)
        return fail(QStringLiteral("an incomplete property list"));
    return dictionary;
}

QByteArray writeStringDictionary(const QVariantMap& dictionary)
{
    QByteArray bytes;
    QXmlStreamWriter xml(&bytes);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    xml.writeDTD(QStringLiteral("<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">"));
    xml.writeStartElement(QStringLiteral("plist"));
    xml.writeAttribute(QStringLiteral("version"), QStringLiteral("1.0"));
    xml.writeStartElement(QStringLiteral("dict"));
    for (auto it = dictionary.constBegin(); it != dictionary.constEnd(); ++it) {
        xml.writeTextElement(QStringLiteral("key"), it.key());
        xml.writeTextElement(QStringLiteral("string"), it.value().toString());
    }
    xml.writeEndElement();
    xml.writeEndElement();
    xml.writeEndDocument();
    return bytes;
}

bool isStringDictionary(const QVariant& value)
{
    if (value.typeId() != QMetaType::QVariantMap)
        return false;
    const QVariantMap map = value.toMap();
    return std::all_of(map.begin(), map.end(), [](const QVariant& item) { return item.typeId() == QMetaType::QString; });
}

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

ZRDataStore::ZRDataStore() = default;
ZRDataStore::~ZRDataStore() = default;

ZRKeychainStore& ZRDataStore::keychain()
{
    if (!m_keychain) {
        std::optional<QString> group;
        if (const auto host = ZRAccountManager::shared()->delegateOfAppIdentification()) {
            const std::optional<QString> prefix = host->appIDPrefix();
            const std::optional<QString> identifier = host->keychainGroupIdentifier();
            if (prefix && identifier)
                group = *prefix + QLatin1Char('.') + *identifier;
        }
        if (group) {
            m_ownKeychain = ZRKeychainStore::keychainStoreWithIdentifier(QStringLiteral("ZRAccountsKeychainStore"));
            m_ownKeychain->setAccessGroup(group);
            m_ownKeychain->synchronizeWhenApplicationQuits();
            m_keychain = m_ownKeychain.get();
        } else {
            m_keychain = &ZRKeychainStore::defaultKeychainStore();
        }
    }
    return *m_keychain;
}

std::optional<QString> ZRDataStore::publicDataStoreURL() const
{
    QString folder;
    std::optional<QString> group;
    if (const auto host = ZRAccountManager::shared()->delegateOfAppIdentification())
        group = host->groupIdentifier();
    if (group) {
        const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
        // A group name is one folder name, nothing that climbs out of the data folder.
        if (base.isEmpty() || group->isEmpty() || group->contains(QLatin1Char('/')) || *group == QLatin1String(".")
            || *group == QLatin1String(".."))
            return std::nullopt;
        folder = base + QLatin1Char('/') + *group;
    } else {
        folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        if (folder.isEmpty())
            return std::nullopt;
    }
    const QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    if (!QFileInfo(folder).isDir()) {
        if (!QDir().mkpath(folder))
            return std::nullopt;
        QFile::setPermissions(folder, ownerOnly);
    } else if (QFile::permissions(folder) & ~(ownerOnly | QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser)) {
        // The records' names are the user's own business.
        QFile::setPermissions(folder, ownerOnly);
    }
    return folder;
}

void ZRDataStore::saveObject(const std::optional<QVariant>& object, const std::optional<QString>& key, bool isSensitiveData)
{
    if (!object || !key) {
        ZRAccountLog::log(QStringLiteral("Account saving failed") + QStringLiteral("nil"));
        return;
    }
    if (isSensitiveData) {
        keychain().setObject(*object, *key);
        keychain().synchronize();
        return;
    }
    saveObjectOnPublicDataStore(*object, *key);
}

bool ZRDataStore::saveObjectOnPublicDataStore(const QVariant& value, const QString& key)
{
    const std::optional<QString> folder = publicDataStoreURL();
    if (!folder)
        return false;
    bool saved = false;
    if (isStringDictionary(value)) {
        QSaveFile file(*folder + QLatin1Char('/') + key);
        if (file.open(QIODevice::WriteOnly)) {
            file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            file.write(writeStringDictionary(value.toMap()));
            saved = file.commit();
        }
    }
    ZRAccountLog::log(saved ? QStringLiteral("Account saving success") : QStringLiteral("Account saving failed"));
    return saved;
}

ZRDataStore::PublicFile ZRDataStore::loadPublicFile(const QString& key, bool logged)
{
    using State = PublicFile::State;
    const std::optional<QString> folder = publicDataStoreURL();
    if (!folder) {
        if (logged)
            ZRAccountLog::log(QStringLiteral("Account loading failed"), true);
        return {State::noFolder, {}, QStringLiteral("there is no folder for \"%1\"").arg(key)};
    }
    const QString path = *folder + QLatin1Char('/') + key;
    if (logged)
        ZRAccountLog::log(QStringLiteral("Account loading success") + QStringLiteral(" storage url = ") + QUrl::fromLocalFile(path).toString());
    QFile file(path);
    if (!file.exists())
        return {State::missing, {}, {}};
    if (file.size() > kMaximumPublicFileSize)
        return {State::damaged, {}, QStringLiteral("\"%1\" is larger than %2 bytes").arg(key).arg(kMaximumPublicFileSize)};
    if (!file.open(QIODevice::ReadOnly))
        return {State::unreadable, {}, QStringLiteral("\"%1\" could not be read: %2").arg(key, file.errorString())};
    const QByteArray bytes = file.read(kMaximumPublicFileSize + 1);
    if (file.error() != QFileDevice::NoError)
        return {State::unreadable, {}, QStringLiteral("\"%1\" could not be read: %2").arg(key, file.errorString())};
    QString reason;
    if (std::optional<QVariantMap> dictionary = readStringDictionary(bytes, &reason))
        return {State::read, std::move(*dictionary), {}};
    return {State::damaged, {}, QStringLiteral("\"%1\" %2").arg(key, reason)};
}

std::optional<QVariant> ZRDataStore::loadObjectFromPublicDataStoreFor(const QString& key)
{
    PublicFile file = loadPublicFile(key);
    if (file.state != PublicFile::State::read)
        return std::nullopt;
    return QVariant(std::move(file.dictionary));
}

std::optional<QString> ZRDataStore::setAsidePublicFile(const QString& key)
{
    const std::optional<QString> folder = publicDataStoreURL();
    if (!folder)
        return std::nullopt;
    const QString path = *folder + QLatin1Char('/') + key;
    const std::optional<QString> aside = ZRSetAside::nameFor(key, [&](const QString& candidate) {
        return QFileInfo::exists(*folder + QLatin1Char('/') + candidate);
    });
    if (!aside || !QFile::rename(path, *folder + QLatin1Char('/') + *aside))
        return std::nullopt;
    return aside;
}

bool ZRDataStore::convertOldUserAccountsData()
{
    if (ZRAccountSettings::value(ZRAccountSettings::oldAccountsLoadedKey).toBool())
        return false;
    ZRAccountSettings::setValue(ZRAccountSettings::oldAccountsLoadedKey, true);
    const std::shared_ptr<ZRAccountManager> manager = ZRAccountManager::shared();
    const qsizetype before = manager->countOfAccounts();
    for (const OldProvider& old : oldProviders()) {
        const std::shared_ptr<Compat> names = oldAccounts.lock();
        if (!names)
            break;
        QVariantMap record;
        bool complete = true;
        for (const OldEntry& entry : old.entries) {
            const QVariant value = keychain().objectForKey(((*names).*entry.name)());
            if (!value.isValid()) {
                complete = false;
                break;
            }
            record.insert(ZRAccountPrivatePropertyKeyText(entry.key), value);
        }
        if (!complete)
            continue;
        const QUuid uuid = QUuid::createUuid();
        const auto host = manager->delegateOfWebServiceRequirements();
        if (!host)
            continue;
        const std::vector<ZRWebServiceClientCredentials> credentials = host->webServiceClientCredentials();
        const auto entry = std::find_if(credentials.begin(), credentials.end(),
            [&](const ZRWebServiceClientCredentials& candidate) { return candidate.serviceProvider() == old.provider; });
        if (entry == credentials.end())
            continue;
        const ZRAccountClass* type = ZRAccountFactory::shared().accountType(entry->serviceProviderClassTypeIdentifier());
        if (!type)
            continue;
        if (const std::shared_ptr<ZRAccount> account = ZRAccountFactory::shared().createAccountFor(uuid, record, type))
            add(account);
    }
    return manager->countOfAccounts() != before;
}

void ZRDataStore::add(const std::shared_ptr<ZRAccount>& account)
{
    if (account->isDuplicate(false))
        return;
    const std::shared_ptr<ZRAccountManager> manager = ZRAccountManager::shared();
    manager->insertObject(account, 0);
    ZRAccountLog::log(QStringLiteral("Converted old ") + account->serviceName().value_or(QStringLiteral("nil"))
        + QStringLiteral(" account to : ") + account->description());
    account->setDelegate(manager);
}
