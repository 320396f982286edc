#pragma once

#include "ZRWebServiceProvider.h"

#include <QString>

#include <optional>

// The account class a registration names; defined with the accounts.
struct ZRAccountClass;

// The OAuth client registration of one provider, as a host hands it to the library. The host
// holds the client id and secret scrambled (scramble()): that keeps them out of plain sight in a
// binary or a settings file, and protects nothing against someone who has both.
class ZRWebServiceClientCredentials {
public:
    // A scrambled id or secret that does not unscramble leaves both none: no request that needs
    // them is made.
    ZRWebServiceClientCredentials(const QString& obfuscatedClientId, const QString& obfuscatedClientSecret,
        const QString& redirectURI, const std::optional<QString>& redirectURIState, ZRWebServiceProvider serviceProvider,
        const QString& serviceProviderClassTypeIdentifier, const ZRAccountClass* serviceProviderClassType);

    const std::optional<QString>& clientID() const { return m_clientID; }
    const std::optional<QString>& clientSecret() const { return m_clientSecret; }
    const QString& redirectURI() const { return m_redirectURI; }
    const std::optional<QString>& redirectURIState() const { return m_redirectURIState; }

    ZRWebServiceProvider serviceProvider() const { return m_serviceProvider; }
    void setServiceProvider(ZRWebServiceProvider provider) { m_serviceProvider = provider; }
    const QString& serviceProviderClassTypeIdentifier() const { return m_serviceProviderClassTypeIdentifier; }
    void setServiceProviderClassTypeIdentifier(const QString& identifier) { m_serviceProviderClassTypeIdentifier = identifier; }
    const ZRAccountClass* serviceProviderClassType() const { return m_serviceProviderClassType; }
    void setServiceProviderClassType(const ZRAccountClass* type) { m_serviceProviderClassType = type; }

    // The scrambled form of a text, and back; none for a text that is no scrambled form.
    static QString scramble(const QString& plain);
    static std::optional<QString> unscramble(const QString& scrambled);

private:
    std::optional<QString> m_clientID;
    std::optional<QString> m_clientSecret;
    QString m_redirectURI;
    std::optional<QString> m_redirectURIState;
    ZRWebServiceProvider m_serviceProvider;
    QString m_serviceProviderClassTypeIdentifier;
    const ZRAccountClass* m_serviceProviderClassType;
};
