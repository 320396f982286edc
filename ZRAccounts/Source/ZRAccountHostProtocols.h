#pragma once

#include "ZRWebServiceClientCredentials.h"
#include "ZRWebServiceProvider.h"

#include <QString>

#include <optional>
#include <vector>

// What a host implements to serve the library. The manager holds each weakly.

// The host's OAuth client registrations.
class ZRAccountWebServiceCredentialsProviderProtocol {
public:
    virtual ~ZRAccountWebServiceCredentialsProviderProtocol() = default;
    virtual std::vector<ZRWebServiceClientCredentials> webServiceClientCredentials() const = 0;
    virtual void setWebServiceClientCredentials(const std::vector<ZRWebServiceClientCredentials>& credentials) = 0;
};

// Who the host is. The optional members answer none unless the host gives them.
class ZRAccountAppIdentifyingProtocol {
public:
    virtual ~ZRAccountAppIdentifyingProtocol() = default;
    virtual QString appName() const = 0;
    virtual QString bundleIdentifier() const = 0;
    virtual std::optional<QString> groupIdentifier() const { return std::nullopt; }
    virtual std::optional<QString> keychainGroupIdentifier() const { return std::nullopt; }
    virtual std::optional<QString> appIDPrefix() const { return std::nullopt; }
};

// The keys under which earlier versions of the host kept each provider's login.
class ZRAccountConstantsCompatibility {
public:
    virtual ~ZRAccountConstantsCompatibility() = default;
    virtual QString zarelConnectKeychainScreenNameKey() const = 0;
    virtual QString zarelConnectKeychainTokenKey() const = 0;
    virtual QString zarelConnectUserIDKey() const = 0;
    virtual QString youTubeKeychainTokenKey() const = 0;
    virtual QString youTubeKeychainScreenNameKey() const = 0;
    virtual QString twitterKeychainTokenKey() const = 0;
    virtual QString twitterKeychainScreenNameKey() const = 0;
    virtual QString twitchKeychainTokenKey() const = 0;
    virtual QString twitchKeychainScreenNameKey() const = 0;
    virtual QString facebookKeychainTokenKey() const = 0;
    virtual QString facebookKeychainScreenNameKey() const = 0;
    virtual QString facebookIdentifierString() const = 0;
    virtual QString instagramKeychainTokenKey() const = 0;
    virtual QString instagramKeychainScreenNameKey() const = 0;
};

// Opens the host's help for a provider.
class ZRAccountOnlineHelpProvider {
public:
    virtual ~ZRAccountOnlineHelpProvider() = default;
    virtual void provideOnlineHelpFor(ZRWebServiceProvider provider) = 0;
};
