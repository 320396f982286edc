/*
 * Holds the table of codes, texts and provider numbers behind each error enumeration, and the
 * lookups over them. The cases() specializations hand the tables to the templates in the header,
 * which search them through findCase to validate a code, find its text or map it to a provider
 * number. ZRAccountErrorEnumConverter works on bare numbers instead: it picks a table by the
 * hundred a code falls in, or compares the number with fixed lists of expired-token codes.
 */
#include "ZRAccountErrors.h"

#include <array>

namespace {

constexpr const char tokenExpiredText[] = "Access token has expired, been revoked, or is otherwise invalid.";

// The first column must repeat the enumerator values in the header, because fromCode accepts only
// codes that have a row here. Keep the array size equal to the number of rows: a larger size would
// compile and add zero-filled rows, and code 0 would then be found.
constexpr std::array<ZRErrorCase, 7> internalCases = {{
    {20, "ZRFacebookNetworkService: No facebook or phFacebook is provided.", 20},
    {70, "There has been an unknown account provider error. If the problem persists, please contact Zarel Software Support.", 70},
    {80, "ZRBoxCastNetworkService: No boxcast account provided.", 80},
    {90, "There has been an account provider authorization error. If the problem persists, please contact Zarel Software Support.", 90},
    {91, "The account service provider has not provided a token. Please try again later. If the problem persists, please contact Zarel Software Support.", 91},
    {98, "The account already exists.", 98},
    {99, "There has been an unknown accounts internal error. If the problem persists, please contact Zarel Software Support.", 99},
}};

constexpr std::array<ZRErrorCase, 2> zarelConnectCases = {{
    {198, "Ony one account of type: ZarelConnect is allowed. To add and use a new zarel connect account delete the already active one.", 198},
    {199, "There has been an Unknown zarel connect network error.", 199},
}};

constexpr std::array<ZRErrorCase, 2> youtubeCases = {{
    {201, tokenExpiredText, 201},
    {299, "There has been an Unknown Youtube network error.", 299},
}};

// A null text makes errorDescription return nullopt, and toError then leaves the description out
// of userInfo.
constexpr std::array<ZRErrorCase, 1> twitterCases = {{{399, nullptr, 399}}};

constexpr std::array<ZRErrorCase, 2> twitchCases = {{
    {401, tokenExpiredText, 401},
    {499, "There has been an Unknown Twitch network error.", 499},
}};

// The third column differs from the first where Facebook has its own number: 501 is looked up by
// 501 but reported as 190. Rows 510 and 511 report their own code.
constexpr std::array<ZRErrorCase, 5> facebookCases = {{
    {500, "Login status or access token have expired, been revoked, or are otherwise invalid.", 102},
    {501, tokenExpiredText, 190},
    {510, "Access token unavailable or otherwise invalid.", 510},
    {511, "Access token value unavailable or otherwise invalid.", 511},
    {599, "There has been an Unknown facebook network error.", 999},
}};

constexpr std::array<ZRErrorCase, 1> instagramCases = {{{699, nullptr, 699}}};

constexpr std::array<ZRErrorCase, 4> periscopeCases = {{
    {703, "The access token provided is expired, revoked or malformed.", 703},
    {704, "The access token provided is invalid for other reasons.", 704},
    {798, "Ony one account of type: Periscope is allowed. In order to use a different Periscope account please delete the active account and create a new.", 798},
    {799, "There has been an Unknown periscope network error.", 799},
}};

constexpr std::array<ZRErrorCase, 3> boxCastCases = {{
    {802, "Enable the static RTMP add-on in your BoxCast account.", 802},
    {803, "The access token provided is expired, revoked, malformed or invalid for other reasons.", 803},
    {899, "There has been an Unknown boxcast network error.", 899},
}};

// 999 is also the provider number in Facebook's row for 599, so a bare 999 does not tell which of
// the two errors is meant.
constexpr std::array<ZRErrorCase, 1> singularLiveCases = {{{999, nullptr, 999}}};

constexpr std::array<ZRErrorCase, 2> screen9Cases = {{
    {1001, "The access token provided is expired.", 1001},
    {1099, "There has been an Unknown screen9 network error.", 1099},
}};

} // namespace

// Defines cases() for one enumeration. No "template <>" is needed, since the header has already
// specialized the whole struct. The returned span refers to a table with static storage, so row
// pointers found through it stay valid. A new enumeration needs its table and a line below as well
// as its header entry.
#define ZR_ERROR_CASES(E, table)                                                                             \
    std::span<const ZRErrorCase> ZRErrorEnum<E>::cases() { return table; }

ZR_ERROR_CASES(ZRAccountsInternalError, internalCases)
ZR_ERROR_CASES(ZRAccountsZarelConnectNetworkRequestError, zarelConnectCases)
ZR_ERROR_CASES(ZRAccountsYoutubeNetworkRequestError, youtubeCases)
ZR_ERROR_CASES(ZRAccountsTwitterNetworkRequestError, twitterCases)
ZR_ERROR_CASES(ZRAccountsTwitchNetworkRequestError, twitchCases)
ZR_ERROR_CASES(ZRAccountsFacebookNetworkRequestError, facebookCases)
ZR_ERROR_CASES(ZRAccountsInstagramNetworkRequestError, instagramCases)
ZR_ERROR_CASES(ZRAccountsPeriscopeNetworkRequestError, periscopeCases)
ZR_ERROR_CASES(ZRAccountsBoxCastNetworkRequestError, boxCastCases)
ZR_ERROR_CASES(ZRAccountsSingularLiveNetworkRequestError, singularLiveCases)
ZR_ERROR_CASES(ZRAccountsScreen9NetworkRequestError, screen9Cases)

#undef ZR_ERROR_CASES

const ZRErrorCase* ZRErrors::findCase(std::span<const ZRErrorCase> cases, qint64 code)
{
    // Rows may stand in any order; the first match wins. An empty span simply finds nothing.
    for (const ZRErrorCase& errorCase : cases) {
        if (errorCase.code == code)
            return &errorCase;
    }
    return nullptr;
}

// Chooses a table by range, then looks for the exact code in it. For 501 that is facebookCases,
// giving 190 and the expired-token text.
std::optional<QVariantMap> ZRAccountErrorEnumConverter::errorCodeToErrorDictionary(qint64 code)
{
    // Stays empty for codes outside the ranges below, such as 201, so the lookup fails and the
    // result is nullopt.
    std::span<const ZRErrorCase> cases;
    // The range only selects the table: 550 gets facebookCases but has no row there, so it still
    // yields nullopt.
    if (code >= 500 && code <= 599)
        cases = facebookCases;
    else if (code >= 800 && code <= 899)
        cases = boxCastCases;
    else if (code >= 700 && code <= 799)
        cases = periscopeCases;
    else if (code >= 400 && code <= 499)
        cases = twitchCases;
    else if (code >= 1000 && code <= 1099)
        cases = screen9Cases;
    const ZRErrorCase* found = ZRErrors::findCase(cases, code);
    if (!found)
        return std::nullopt;
    // The five tables used here have a text in each row, so the description is not null at this
    // point.
    return QVariantMap{
        {errorCodeKey(), QVariant::fromValue(found->providerCode)},
        {localizedDescriptionKey(), QString::fromUtf8(found->description)},
    };
}

// The number arrives without its provider, so it is tested against all five lists. When the
// provider is known, its own check gives the narrower answer.
bool ZRAccountErrorEnumConverter::checkTokenHasExpiredFor(qint64 errorCode)
{
    return checkFacebookTokenHasExpiredForErrorCode(errorCode) || checkTwitchTokenHasExpiredForErrorCode(errorCode)
        || checkPeriscopeTokenHasExpiredForErrorCode(errorCode) || checkBoxCastTokenHasExpiredForErrorCode(errorCode)
        || checkScreen9TokenHasExpiredForErrorCode(errorCode);
}

bool ZRAccountErrorEnumConverter::checkFacebookTokenHasExpiredForErrorCode(qint64 errorCode)
{
    // Takes both forms of a Facebook error: the library's codes 500 to 511 and provider numbers
    // such as 102 and 190, which the table pairs with 500 and 501.
    return (errorCode >= 500 && errorCode <= 511) || errorCode == 190 || errorCode == 102 || errorCode == 2500;
}

bool ZRAccountErrorEnumConverter::checkTwitchTokenHasExpiredForErrorCode(qint64 errorCode)
{
    // 400 has no row in twitchCases, so it counts as expired here although
    // errorCodeToErrorDictionary returns nothing for it.
    return errorCode == 400 || errorCode == 401;
}

bool ZRAccountErrorEnumConverter::checkPeriscopeTokenHasExpiredForErrorCode(qint64 errorCode)
{
    return errorCode == 703 || errorCode == 704;
}

bool ZRAccountErrorEnumConverter::checkBoxCastTokenHasExpiredForErrorCode(qint64 errorCode)
{
    return errorCode == 803;
}

bool ZRAccountErrorEnumConverter::checkScreen9TokenHasExpiredForErrorCode(qint64 errorCode)
{
    return errorCode == 1001 || errorCode == 1002;
}

bool ZRAccountErrorEnumConverter::checkBoxCastUserHasRTMPFeatureEnabledForErrorCode(qint64 errorCode)
{
    // Kept apart from the expiry checks: BoxCast's expiry check matches only 803, so a missing
    // add-on is not taken for a bad token.
    return errorCode == 802;
}
