/*
 * Translates account property keys between three forms: the enum, the stored string and the public
 * number. One table holds all three for each key, and both the text lookup and the number lookup
 * index it by the enum's value. Reading a string scans the same table, so the directions cannot
 * disagree.
 */
#include "ZRAccountPropertyKeys.h"

#include <array>

namespace {

using Key = ZRAccountPrivatePropertyKey;
using Bridge = ZRAccountPublicPropertyBridge;

// A row's position must equal its key's enum value, since the lookups index by it. A key added to
// the enum needs its row at the same place.
struct KeyRow {
    Key key;
    const char* text;
    Bridge bridge;
};

// In declaration order of the keys.
constexpr std::array<KeyRow, 18> keyRows = {{
    {Key::userName, "USERNAME", Bridge::userName},
    {Key::periscopeDisplayedUsername, "DISPLAY_USERNAME", Bridge::periscopeDisplayedUsername},
    {Key::userImageURL, "USER_IMAGE_URL", Bridge::userImageURL},
    {Key::email, "EMAIL", Bridge::email},
    {Key::password, "PASSWORD", Bridge::password},
    {Key::accessToken, "ACCESS_TOKEN", Bridge::accessToken},
    {Key::refreshToken, "REFRESH_TOKEN", Bridge::refreshToken},
    {Key::identifier, "IDENTIFIER", Bridge::identifier},
    {Key::oaToken, "OA_TOKEN", Bridge::oaToken},
    {Key::twitterId, "TWITTER_ID", Bridge::twitterId},
    {Key::twitterUsername, "TWITTER_USERNAME", Bridge::twitterUsername},
    {Key::phFacebookToken, "PhFB_TOKEN", Bridge::phFacebookToken},
    {Key::facebookLiveVideoIdentifier, "FB_LIVE_VIDEO_IDENTIFIER", Bridge::facebookLiveVideoIdentifier},
    {Key::boxCastRTMP, "BOXCAST_RTMP", Bridge::boxCastRTMP},
    {Key::screen9AccountId, "SCREEN9_ACCOUNT_ID", Bridge::screen9AccountId},
    {Key::screen9AccountName, "SCREEN9_ACCOUNT_NAME", Bridge::screen9AccountName},
    {Key::screen9UserId, "SCREEN9_USER_ID", Bridge::screen9UserId},
    {Key::other, "OTHER", Bridge::other},
}};

// A separate order from the table's, for walking only; indexing it by key would give wrong
// entries.
constexpr std::array<Key, 18> allKeys = {
    Key::userName, Key::password, Key::accessToken, Key::refreshToken, Key::identifier, Key::email,
    Key::userImageURL, Key::oaToken, Key::twitterId, Key::twitterUsername, Key::periscopeDisplayedUsername,
    Key::boxCastRTMP, Key::facebookLiveVideoIdentifier, Key::phFacebookToken, Key::screen9AccountId,
    Key::screen9AccountName, Key::screen9UserId, Key::other,
};

} // namespace

QString ZRAccountPrivatePropertyKeyText(ZRAccountPrivatePropertyKey key)
{
    return QString::fromLatin1(keyRows[size_t(key)].text);
}

std::optional<ZRAccountPrivatePropertyKey> ZRAccountPrivatePropertyKeyFromRawValue(const QString& text)
{
    for (const KeyRow& row : keyRows) {
        if (text == QLatin1String(row.text))
            return row.key;
    }
    return std::nullopt;
}

std::span<const ZRAccountPrivatePropertyKey> ZRAccountPrivatePropertyKeyAllKeys()
{
    return allKeys;
}

std::optional<ZRAccountPublicPropertyBridge> ZRAccountPublicPropertyBridgeFromRawValue(qint64 value)
{
    // The public numbers run from 0 to 17 without gaps, so the range check alone keeps out values
    // that name no key. A new number must raise the bound.
    if (value < 0 || value > 17)
        return std::nullopt;
    return static_cast<ZRAccountPublicPropertyBridge>(value);
}

ZRAccountPublicPropertyBridge ZRAccountPublicPropertyBridgeClass::convertedFrom(const QString& key)
{
    const std::optional<Key> known = ZRAccountPrivatePropertyKeyFromRawValue(key);
    // "PASSWORD" finds the key with value 4, whose row gives public number 1; "password" matches
    // nothing and gives other, 7.
    return known ? keyRows[size_t(*known)].bridge : Bridge::other;
}
