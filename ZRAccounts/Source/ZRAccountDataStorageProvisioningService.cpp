/*
 * Moves an account's strings between the private fields of ZRAccount and a QVariantMap. Packing
 * and restoring both walk the list of property keys and pass each key through accountProperty or
 * setAccountProperty, whose switches tie a key to its field. With a null account, reads give an
 * invalid variant and writes do nothing.
 */
#include "ZRAccountDataStorageProvisioningService.h"

#include "ZRAccount.h"

namespace {

// Accepts only a variant that already holds a QString. Nothing is converted, so QVariant(42) gives
// nullopt and not "42".
std::optional<QString> stringOf(const QVariant& value)
{
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

} // namespace

ZRAccountDataStorageProvisioningService::ZRAccountDataStorageProvisioningService(ZRAccount* account)
    : m_account(account)
{
}

QVariantMap ZRAccountDataStorageProvisioningService::packedAccountProperties() const
{
    QVariantMap packed;
    for (const ZRAccountPrivatePropertyKey key : ZRAccountPrivatePropertyKeyAllKeys()) {
        const QVariant value = accountProperty(key);
        // A property that is present but empty is still a valid variant and gets packed; only an
        // absent one is left out.
        if (value.isValid())
            packed.insert(ZRAccountPrivatePropertyKeyText(key), value);
    }
    return packed;
}

void ZRAccountDataStorageProvisioningService::restoreAccountProperties(const QVariantMap& properties)
{
    for (const ZRAccountPrivatePropertyKey key : ZRAccountPrivatePropertyKeyAllKeys()) {
        const auto found = properties.constFind(ZRAccountPrivatePropertyKeyText(key));
        // A key missing from the map leaves its property as it was, while a key with a non-string
        // value passes nullopt on to the property.
        if (found != properties.constEnd())
            setAccountProperty(found.value(), key);
    }
}

QVariant ZRAccountDataStorageProvisioningService::accountProperty(ZRAccountPrivatePropertyKey key) const
{
    if (!m_account)
        return {};
    std::optional<QString> value;
    using Key = ZRAccountPrivatePropertyKey;
    switch (key) {
    case Key::userName: value = m_account->m_userName; break;
    case Key::userImageURL: value = m_account->m_userImageURL; break;
    case Key::email: value = m_account->m_email; break;
    case Key::password: value = m_account->m_password; break;
    case Key::accessToken: value = m_account->m_accessToken; break;
    case Key::refreshToken: value = m_account->m_refreshToken; break;
    case Key::identifier: value = m_account->m_identifier; break;
    default: break;
    }
    return value ? QVariant(*value) : QVariant();
}

void ZRAccountDataStorageProvisioningService::setAccountProperty(const QVariant& value, ZRAccountPrivatePropertyKey key)
{
    if (!m_account)
        return;
    using Key = ZRAccountPrivatePropertyKey;
    switch (key) {
    case Key::userName: m_account->m_userName = stringOf(value); break;
    case Key::userImageURL: m_account->m_userImageURL = stringOf(value); break;
    case Key::email: m_account->m_email = stringOf(value); break;
    case Key::password: m_account->m_password = stringOf(value); break;
    case Key::identifier: m_account->m_identifier = stringOf(value); break;
    // Tokens go through the account's setters, unlike the fields above, which are assigned
    // directly.
    case Key::accessToken: m_account->setAccessToken(stringOf(value)); break;
    case Key::refreshToken: m_account->setRefreshToken(stringOf(value)); break;
    default: break;
    }
}
