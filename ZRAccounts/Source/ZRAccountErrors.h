#pragma once

#include "ZRError.h"

#include <QString>

#include <optional>
#include <span>

// The library's error codes, one enumeration per provider, grouped by hundreds: the library's own
// below 100, the maker's service 1xx, YouTube 2xx, ... Screen9 10xx; xx99 is a provider's
// catch-all network error.

enum class ZRAccountsInternalError : qint64 {
    noFacebookAccountProvided = 20,
    unknownProviderError = 70,
    noBoxCastAccountProvided = 80,
    providerAuthorizationError = 90,
    providerTokenMissing = 91,
    accountAlreadyExists = 98,
    unknownInternalError = 99,
};

enum class ZRAccountsZarelConnectNetworkRequestError : qint64 {
    onlyOneAccountAllowed = 198,
    unknownNetworkError = 199,
};

enum class ZRAccountsYoutubeNetworkRequestError : qint64 {
    tokenExpiredOrRevoked = 201,
    unknownNetworkError = 299,
};

enum class ZRAccountsTwitterNetworkRequestError : qint64 {
    unknownNetworkError = 399,
};

enum class ZRAccountsTwitchNetworkRequestError : qint64 {
    tokenExpiredOrRevoked = 401,
    unknownNetworkError = 499,
};

enum class ZRAccountsFacebookNetworkRequestError : qint64 {
    loginStatusOrTokenInvalid = 500,
    tokenExpiredOrRevoked = 501,
    tokenUnavailable = 510,
    tokenValueUnavailable = 511,
    unknownNetworkError = 599,
};

enum class ZRAccountsInstagramNetworkRequestError : qint64 {
    unknownNetworkError = 699,
};

enum class ZRAccountsPeriscopeNetworkRequestError : qint64 {
    tokenExpiredRevokedOrMalformed = 703,
    tokenInvalidForOtherReasons = 704,
    onlyOneAccountAllowed = 798,
    unknownNetworkError = 799,
};

enum class ZRAccountsBoxCastNetworkRequestError : qint64 {
    staticRTMPAddOnMissing = 802,
    tokenInvalid = 803,
    unknownNetworkError = 899,
};

enum class ZRAccountsSingularLiveNetworkRequestError : qint64 {
    unknownNetworkError = 999,
};

enum class ZRAccountsScreen9NetworkRequestError : qint64 {
    tokenExpired = 1001,
    unknownNetworkError = 1099,
};

// One case of an error enumeration: its code, its description (null where the enumeration has
// none) and the provider's own error number.
struct ZRErrorCase {
    qint64 code;
    const char* description;
    qint64 providerCode;
};

// What is known of each enumeration: its name, whether it offers a provider error number, and its
// cases.
template <typename E>
struct ZRErrorEnum;

#define ZR_ERROR_ENUM(E, offersErrorCode)                                                                    \
    template <>                                                                                              \
    struct ZRErrorEnum<E> {                                                                                  \
        static constexpr const char* name = #E;                                                              \
        static constexpr bool hasErrorCode = offersErrorCode;                                                \
        static std::span<const ZRErrorCase> cases();                                                         \
    };

ZR_ERROR_ENUM(ZRAccountsInternalError, false)
ZR_ERROR_ENUM(ZRAccountsZarelConnectNetworkRequestError, false)
ZR_ERROR_ENUM(ZRAccountsYoutubeNetworkRequestError, true)
ZR_ERROR_ENUM(ZRAccountsTwitterNetworkRequestError, false)
ZR_ERROR_ENUM(ZRAccountsTwitchNetworkRequestError, true)
ZR_ERROR_ENUM(ZRAccountsFacebookNetworkRequestError, true)
ZR_ERROR_ENUM(ZRAccountsInstagramNetworkRequestError, false)
ZR_ERROR_ENUM(ZRAccountsPeriscopeNetworkRequestError, true)
ZR_ERROR_ENUM(ZRAccountsBoxCastNetworkRequestError, true)
ZR_ERROR_ENUM(ZRAccountsSingularLiveNetworkRequestError, false)
ZR_ERROR_ENUM(ZRAccountsScreen9NetworkRequestError, true)

#undef ZR_ERROR_ENUM

namespace ZRErrors {

const ZRErrorCase* findCase(std::span<const ZRErrorCase> cases, qint64 code);

// The value of a code; none for a number that is no code of the enumeration.
template <typename E>
std::optional<E> fromCode(qint64 code)
{
    if (!findCase(ZRErrorEnum<E>::cases(), code))
        return std::nullopt;
    return static_cast<E>(code);
}

// "ZRAccountsCore." and the enumeration's name.
template <typename E>
QString domain()
{
    return QStringLiteral("ZRAccountsCore.") + QLatin1String(ZRErrorEnum<E>::name);
}

// The description text; none for the enumerations without texts (Twitter, Instagram, Singular Live).
template <typename E>
std::optional<QString> errorDescription(E value)
{
    const ZRErrorCase* found = findCase(ZRErrorEnum<E>::cases(), qint64(value));
    if (!found || !found->description)
        return std::nullopt;
    return QString::fromUtf8(found->description);
}

// The provider's error number (Facebook maps 500, 501 and 599 to 102, 190 and 999).
template <typename E>
    requires ZRErrorEnum<E>::hasErrorCode
qint64 errorCode(E value)
{
    const ZRErrorCase* found = findCase(ZRErrorEnum<E>::cases(), qint64(value));
    return found ? found->providerCode : qint64(value);
}

// The error a host shows: domain, the code (never the provider's number) and the description.
template <typename E>
ZRError toError(E value)
{
    ZRError error{domain<E>(), qint64(value), {}};
    if (const std::optional<QString> text = errorDescription(value))
        error.userInfo.insert(ZRError::descriptionKey, *text);
    return error;
}

} // namespace ZRErrors

// Bare provider codes for hosts that handle plain dictionaries, and the codes that mean an
// expired token.
class ZRAccountErrorEnumConverter {
public:
    static QString errorCodeKey() { return QStringLiteral("errorCodeKey"); }
    static QString localizedDescriptionKey() { return QStringLiteral("localizedDescriptionKey"); }

    // {errorCodeKey: the provider's number, localizedDescriptionKey: the text} for the codes of
    // Facebook, BoxCast, Periscope, Twitch and Screen9; none for every other code.
    static std::optional<QVariantMap> errorCodeToErrorDictionary(qint64 code);

    static bool checkTokenHasExpiredFor(qint64 errorCode);
    static bool checkFacebookTokenHasExpiredForErrorCode(qint64 errorCode);
    static bool checkTwitchTokenHasExpiredForErrorCode(qint64 errorCode);
    static bool checkPeriscopeTokenHasExpiredForErrorCode(qint64 errorCode);
    static bool checkBoxCastTokenHasExpiredForErrorCode(qint64 errorCode);
    static bool checkScreen9TokenHasExpiredForErrorCode(qint64 errorCode);
    // True for the code of BoxCast's missing static RTMP add-on.
    static bool checkBoxCastUserHasRTMPFeatureEnabledForErrorCode(qint64 errorCode);
};
