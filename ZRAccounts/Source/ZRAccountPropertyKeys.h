#pragma once

#include <QString>

#include <optional>
#include <span>

// The keys under which an account's properties are stored.
enum class ZRAccountPrivatePropertyKey {
    userName,
    periscopeDisplayedUsername,
    userImageURL,
    email,
    password,
    accessToken,
    refreshToken,
    identifier,
    oaToken,
    twitterId,
    twitterUsername,
    phFacebookToken,
    facebookLiveVideoIdentifier,
    boxCastRTMP,
    screen9AccountId,
    screen9AccountName,
    screen9UserId,
    other,
};

// The stored key ("USERNAME", "PhFB_TOKEN", ...).
QString ZRAccountPrivatePropertyKeyText(ZRAccountPrivatePropertyKey key);
// The key of a stored string, compared exactly; none for any other string.
std::optional<ZRAccountPrivatePropertyKey> ZRAccountPrivatePropertyKeyFromRawValue(const QString& text);
// All eighteen keys in the order the provisioning walks them.
std::span<const ZRAccountPrivatePropertyKey> ZRAccountPrivatePropertyKeyAllKeys();

// The keys by number, for hosts that do not see the strings.
enum class ZRAccountPublicPropertyBridge : qint64 {
    userName = 0,
    password = 1,
    accessToken = 2,
    refreshToken = 3,
    identifier = 4,
    oaToken = 5,
    phFacebookToken = 6,
    other = 7,
    facebookLiveVideoIdentifier = 8,
    periscopeDisplayedUsername = 9,
    twitterId = 10,
    twitterUsername = 11,
    boxCastRTMP = 12,
    screen9AccountId = 13,
    screen9UserId = 14,
    email = 15,
    screen9AccountName = 16,
    userImageURL = 17,
};

std::optional<ZRAccountPublicPropertyBridge> ZRAccountPublicPropertyBridgeFromRawValue(qint64 value);

class ZRAccountPublicPropertyBridgeClass {
public:
    // The number of a stored key, compared exactly; `other` for anything that is no key.
    static ZRAccountPublicPropertyBridge convertedFrom(const QString& key);
};
