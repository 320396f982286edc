#pragma once

#include "ZRAccount.h"
#include "ZRWebServiceClientCredentials.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

// Registers the host's account classes and makes accounts of them.
class ZRAccountFactory {
public:
    static ZRAccountFactory& shared();
    // Tests start from an empty factory.
    static void resetSharedForTesting();

    // Class type identifier to class, in the order identifiers were first registered.
    const std::vector<std::pair<QString, const ZRAccountClass*>>& availableAccountTypes() const { return m_availableAccountTypes; }
    const ZRAccountClass* accountType(const QString& identifier) const;
    // The registered class of the provider's first entry in the host's credentials; none, with the
    // reason in `why`, when the host gives no entry for the provider or its class is not registered.
    const ZRAccountClass* accountTypeFor(ZRWebServiceProvider provider, QString* why = nullptr) const;
    // One sample account of each registered class, made on first read and kept.
    const std::vector<std::shared_ptr<ZRAccount>>& availableAccounts();

    // Registers the class of every entry under its identifier; a later entry wins.
    void initializeAvailableAccountTypesFrom(const std::vector<ZRWebServiceClientCredentials>& credentials);

    // An account of the class of the provider's first credentials entry; none when there is no
    // entry or its class is not registered.
    std::shared_ptr<ZRAccount> createAccountFor(const std::optional<QUuid>& uuid,
        const std::optional<QVariantMap>& configuration, ZRWebServiceProvider provider);
    // An account of the class, its delegate the manager; one that stores its properties and is
    // given a dictionary comes back restored from it, without delegate.
    std::shared_ptr<ZRAccount> createAccountFor(const std::optional<QUuid>& uuid,
        const std::optional<QVariantMap>& configuration, const ZRAccountClass* accountType);

private:
    std::vector<std::pair<QString, const ZRAccountClass*>> m_availableAccountTypes;
    std::optional<std::vector<std::shared_ptr<ZRAccount>>> m_availableAccounts;
};
