#pragma once

#include "ZRAccountPropertyKeys.h"

#include <QVariant>
#include <QVariantMap>

class ZRAccount;

// Turns an account's stored properties into a dictionary keyed by property-key strings, and back.
class ZRAccountDataStorageProvisioningService {
public:
    // The account owns the service.
    explicit ZRAccountDataStorageProvisioningService(ZRAccount* account);

    // Every present property of the keys the base account stores, as strings.
    QVariantMap packedAccountProperties() const;
    // Sets the properties under the known keys; other entries are ignored. No notification.
    void restoreAccountProperties(const QVariantMap& properties);

    // Invalid when the property is absent or the key is not the base account's.
    QVariant accountProperty(ZRAccountPrivatePropertyKey key) const;
    void setAccountProperty(const QVariant& value, ZRAccountPrivatePropertyKey key);

private:
    ZRAccount* m_account;
};
