/*
 * Pins the fixed tables of the accounts library: provider numbers and names, the stored property
 * keys with their order and bridge numbers, and the codes, domains and texts of the error
 * enumerations. The tests pass literals to conversion functions and compare what comes back, so
 * they set up no keychain, manager or account. The error tables run through one template,
 * expectCases, and the converter tests then use many of the same codes as plain numbers. A changed
 * number, key or text therefore has to be changed here too.
 */
#include "ZRAccountErrors.h"
#include "ZRAccountPropertyKeys.h"
#include "ZRWebServiceProvider.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Takes the numbers 0 to 11 through number, provider, name and title, then tries values just
// outside that range.
TEST(ZRAccountProviders, NumbersNamesAndTitles)
{
    // Number 0 is a valid provider whose name is empty, so an empty name does not mean that the
    // number was unknown.
    const std::vector<std::pair<qint64, QString>> names = {
        {0, ""}, {1, "Zarel Connect"}, {2, "YouTube"}, {3, "Twitch"}, {4, "Facebook"}, {5, "Twitter"},
        {6, "Instagram"}, {7, "Periscope"}, {8, "BoxCast"}, {9, "singular.live"}, {10, "Screen9"}, {11, "Zoom"},
    };
    for (const auto& [number, name] : names) {
        // The result is an optional. The assertion ends the test on an unknown number, before the
        // lines below dereference it.
        const auto provider = ZRWebServiceProviderFromRawValue(number);
        ASSERT_TRUE(provider) << number;
        EXPECT_EQ(ZRWebServiceProviderName(*provider), name) << number;
        // The title at the provider's position; 0 has the title "NotDefined".
        EXPECT_EQ(ZRWebServiceProviderTitleText(ZRWebServiceProviderTitleFor(*provider)), number == 0 ? QStringLiteral("NotDefined") : name);
    }
    // 12 is one past the last provider and -1 one below the first. Both give no provider instead
    // of the nearest one or provider 0.
    EXPECT_FALSE(ZRWebServiceProviderFromRawValue(12));
    EXPECT_FALSE(ZRWebServiceProviderFromRawValue(-1));
    // The casts make values that no provider has. The name then falls back to an empty string and
    // the title to NotDefined. QString() compares equal to "", so this check does not tell a null
    // name from an empty one.
    EXPECT_EQ(ZRWebServiceProviderName(static_cast<ZRWebServiceProvider>(12)), QString());
    EXPECT_EQ(ZRWebServiceProviderTitleFor(static_cast<ZRWebServiceProvider>(40)), ZRWebServiceProviderTitle::NotDefined);

    // Comparing an optional with a plain value holds only if it has a value and the two are equal,
    // so no separate check for a result is needed.
    EXPECT_EQ(ZRWebServiceProviderStateFromRawValue(0), ZRWebServiceProviderState::accountDidChange);
    EXPECT_EQ(ZRWebServiceProviderStateFromRawValue(1), ZRWebServiceProviderState::accountLoginDidFinish);
    EXPECT_FALSE(ZRWebServiceProviderStateFromRawValue(2));
}

TEST(ZRAccountPropertyKeys, StoredKeysOrderAndBridge)
{
    // Lists compare element by element, so this fixes the order of the keys as well as their
    // spelling.
    QStringList order;
    for (const ZRAccountPrivatePropertyKey key : ZRAccountPrivatePropertyKeyAllKeys())
        order.append(ZRAccountPrivatePropertyKeyText(key));
    EXPECT_EQ(order, QStringList({"USERNAME", "PASSWORD", "ACCESS_TOKEN", "REFRESH_TOKEN", "IDENTIFIER", "EMAIL",
                         "USER_IMAGE_URL", "OA_TOKEN", "TWITTER_ID", "TWITTER_USERNAME", "DISPLAY_USERNAME", "BOXCAST_RTMP",
                         "FB_LIVE_VIDEO_IDENTIFIER", "PhFB_TOKEN", "SCREEN9_ACCOUNT_ID", "SCREEN9_ACCOUNT_NAME",
                         "SCREEN9_USER_ID", "OTHER"}));

    EXPECT_EQ(ZRAccountPrivatePropertyKeyFromRawValue("USERNAME"), ZRAccountPrivatePropertyKey::userName);
    EXPECT_EQ(ZRAccountPrivatePropertyKeyFromRawValue("PhFB_TOKEN"), ZRAccountPrivatePropertyKey::phFacebookToken);
    // The lookup is case-sensitive: "USERNAME" finds a key and "username" finds none.
    EXPECT_FALSE(ZRAccountPrivatePropertyKeyFromRawValue("username"));

    // Every key converts to its number; anything else, "OTHER" and a wrong case included, to 7.
    const std::vector<std::pair<QString, qint64>> bridge = {
        {"USERNAME", 0}, {"PASSWORD", 1}, {"ACCESS_TOKEN", 2}, {"REFRESH_TOKEN", 3}, {"IDENTIFIER", 4},
        {"OA_TOKEN", 5}, {"PhFB_TOKEN", 6}, {"OTHER", 7}, {"FB_LIVE_VIDEO_IDENTIFIER", 8}, {"DISPLAY_USERNAME", 9},
        {"TWITTER_ID", 10}, {"TWITTER_USERNAME", 11}, {"BOXCAST_RTMP", 12}, {"SCREEN9_ACCOUNT_ID", 13},
        {"SCREEN9_USER_ID", 14}, {"EMAIL", 15}, {"SCREEN9_ACCOUNT_NAME", 16}, {"USER_IMAGE_URL", 17},
        {"email", 7}, {"", 7},
    };
    // convertedFrom has a fallback where ZRAccountPrivatePropertyKeyFromRawValue returns nothing,
    // so 7 alone does not tell the key "OTHER" from an unknown text. The numbers do not follow the
    // order of the key list either: "EMAIL" is sixth there but converts to 15.
    for (const auto& [key, number] : bridge)
        EXPECT_EQ(qint64(ZRAccountPublicPropertyBridgeClass::convertedFrom(key)), number) << key.toStdString();
    // The 18 keys take the numbers 0 to 17, so 18 is the first number to be refused.
    EXPECT_TRUE(ZRAccountPublicPropertyBridgeFromRawValue(17));
    EXPECT_FALSE(ZRAccountPublicPropertyBridgeFromRawValue(18));
}

// Every case of every enumeration: code, domain, text, and the error a host sees.
template <typename E>
void expectCases(const char* name, const std::vector<std::pair<qint64, const char*>>& cases)
{
    // The name comes in as text instead of being derived from E, so the domain is checked against
    // a fixed spelling.
    const QString domain = QStringLiteral("ZRAccountsCore.") + QLatin1String(name);
    EXPECT_EQ(ZRErrors::domain<E>(), domain);
    for (const auto& [code, text] : cases) {
        const std::optional<E> value = ZRErrors::fromCode<E>(code);
        // A failed assertion returns from this helper only: the remaining cases of this
        // enumeration are skipped, and the calling test goes on with the next one. The assertion
        // macros also require the helper to return void.
        ASSERT_TRUE(value) << name << " " << code;
        const ZRError error = ZRErrors::toError(*value);
        EXPECT_EQ(error.domain, domain);
        EXPECT_EQ(error.code, code);
        // A null text in the table marks a case without a description of its own.
        if (text) {
            EXPECT_EQ(ZRErrors::errorDescription(*value), QString::fromUtf8(text)) << code;
            EXPECT_EQ(error.localizedDescription(), QString::fromUtf8(text));
        } else {
            // Without a description the error builds a general sentence from its domain and code.
            // For 399 it ends in "(ZRAccountsCore.ZRAccountsTwitterNetworkRequestError error
            // 399.)". The apostrophe is the typographic U+2019, not the ASCII one.
            EXPECT_FALSE(ZRErrors::errorDescription(*value));
            EXPECT_EQ(error.localizedDescription(),
                QStringLiteral("The operation couldn\u2019t be completed. (%1 error %2.)").arg(domain).arg(code));
        }
        // Holds for both branches: the text appears only as the description, never as a failure
        // reason.
        EXPECT_TRUE(error.failureReason().isEmpty());
    }
}

TEST(ZRAccountErrors, EveryCaseHasItsCodeDomainAndText)
{
    // Shared by 201, 401 and 501, so the text alone does not say which provider failed.
    const char* expired = "Access token has expired, been revoked, or is otherwise invalid.";
    // Codes are grouped by hundreds: internal errors stay below 100, and the provider enumerations
    // take a block each, from 198 and 199 up to 1001 and 1099. The last code of an enumeration
    // ends in 99.
    expectCases<ZRAccountsInternalError>("ZRAccountsInternalError", {
        {20, "ZRFacebookNetworkService: No facebook or phFacebook is provided."},
        {70, "There has been an unknown account provider error. If the problem persists, please contact Zarel Software Support."},
        {80, "ZRBoxCastNetworkService: No boxcast account provided."},
        {90, "There has been an account provider authorization error. If the problem persists, please contact Zarel Software Support."},
        {91, "The account service provider has not provided a token. Please try again later. If the problem persists, please contact Zarel Software Support."},
        {98, "The account already exists."},
        {99, "There has been an unknown accounts internal error. If the problem persists, please contact Zarel Software Support."},
    });
    expectCases<ZRAccountsZarelConnectNetworkRequestError>("ZRAccountsZarelConnectNetworkRequestError", {
        {198, "Ony one account of type: ZarelConnect is allowed. To add and use a new zarel connect account delete the already active one."},
        {199, "There has been an Unknown zarel connect network error."},
    });
    expectCases<ZRAccountsYoutubeNetworkRequestError>("ZRAccountsYoutubeNetworkRequestError",
        {{201, expired}, {299, "There has been an Unknown Youtube network error."}});
    expectCases<ZRAccountsTwitterNetworkRequestError>("ZRAccountsTwitterNetworkRequestError", {{399, nullptr}});
    expectCases<ZRAccountsTwitchNetworkRequestError>("ZRAccountsTwitchNetworkRequestError",
        {{401, expired}, {499, "There has been an Unknown Twitch network error."}});
    expectCases<ZRAccountsFacebookNetworkRequestError>("ZRAccountsFacebookNetworkRequestError", {
        {500, "Login status or access token have expired, been revoked, or are otherwise invalid."},
        {501, expired},
        {510, "Access token unavailable or otherwise invalid."},
        {511, "Access token value unavailable or otherwise invalid."},
        {599, "There has been an Unknown facebook network error."},
    });
    expectCases<ZRAccountsInstagramNetworkRequestError>("ZRAccountsInstagramNetworkRequestError", {{699, nullptr}});
    expectCases<ZRAccountsPeriscopeNetworkRequestError>("ZRAccountsPeriscopeNetworkRequestError", {
        {703, "The access token provided is expired, revoked or malformed."},
        {704, "The access token provided is invalid for other reasons."},
        {798, "Ony one account of type: Periscope is allowed. In order to use a different Periscope account please delete the active account and create a new."},
        {799, "There has been an Unknown periscope network error."},
    });
    expectCases<ZRAccountsBoxCastNetworkRequestError>("ZRAccountsBoxCastNetworkRequestError", {
        {802, "Enable the static RTMP add-on in your BoxCast account."},
        {803, "The access token provided is expired, revoked, malformed or invalid for other reasons."},
        {899, "There has been an Unknown boxcast network error."},
    });
    expectCases<ZRAccountsSingularLiveNetworkRequestError>("ZRAccountsSingularLiveNetworkRequestError", {{999, nullptr}});
    expectCases<ZRAccountsScreen9NetworkRequestError>("ZRAccountsScreen9NetworkRequestError",
        {{1001, "The access token provided is expired."}, {1099, "There has been an Unknown screen9 network error."}});

    // These numbers lie inside a block but have no case, so being in the right hundred is not
    // enough for fromCode.
    EXPECT_FALSE(ZRErrors::fromCode<ZRAccountsInternalError>(21));
    EXPECT_FALSE(ZRErrors::fromCode<ZRAccountsFacebookNetworkRequestError>(505));
    EXPECT_FALSE(ZRErrors::fromCode<ZRAccountsScreen9NetworkRequestError>(1002));
}

TEST(ZRAccountErrors, ProviderNumbersDifferOnlyForFacebook)
{
    using Facebook = ZRAccountsFacebookNetworkRequestError;
    // errorCode translates three Facebook cases: 500 becomes 102, 501 becomes 190 and 599 becomes
    // 999. 510 and 511 stay as they are.
    EXPECT_EQ(ZRErrors::errorCode(Facebook::loginStatusOrTokenInvalid), 102);
    EXPECT_EQ(ZRErrors::errorCode(Facebook::tokenExpiredOrRevoked), 190);
    EXPECT_EQ(ZRErrors::errorCode(Facebook::tokenUnavailable), 510);
    EXPECT_EQ(ZRErrors::errorCode(Facebook::tokenValueUnavailable), 511);
    // 999 is also the code of the singular.live case, so a number from errorCode does not identify
    // the enumeration without its domain.
    EXPECT_EQ(ZRErrors::errorCode(Facebook::unknownNetworkError), 999);
    EXPECT_EQ(ZRErrors::errorCode(ZRAccountsBoxCastNetworkRequestError::tokenInvalid), 803);
    EXPECT_EQ(ZRErrors::errorCode(ZRAccountsYoutubeNetworkRequestError::tokenExpiredOrRevoked), 201);

    // The error keeps the code; only errorCode carries the provider's number.
    const ZRError error = ZRErrors::toError(Facebook::loginStatusOrTokenInvalid);
    EXPECT_EQ(error.code, 500);
    EXPECT_EQ(error.domain, QStringLiteral("ZRAccountsCore.ZRAccountsFacebookNetworkRequestError"));
}

TEST(ZRAccountErrorEnumConverter, DictionariesByBlockOfHundreds)
{
    using Converter = ZRAccountErrorEnumConverter;
    EXPECT_EQ(Converter::errorCodeKey(), QStringLiteral("errorCodeKey"));
    EXPECT_EQ(Converter::localizedDescriptionKey(), QStringLiteral("localizedDescriptionKey"));

    // The code handed in, then the number expected under errorCodeKey. They differ only for 500,
    // 501 and 599, the same three that errorCode translates.
    const std::vector<std::pair<qint64, qint64>> converted = {
        {500, 102}, {501, 190}, {510, 510}, {511, 511}, {599, 999}, {401, 401}, {499, 499},
        {703, 703}, {704, 704}, {798, 798}, {799, 799}, {802, 802}, {803, 803}, {899, 899}, {1001, 1001}, {1099, 1099},
    };
    for (const auto& [code, number] : converted) {
        const std::optional<QVariantMap> dictionary = Converter::errorCodeToErrorDictionary(code);
        ASSERT_TRUE(dictionary) << code;
        EXPECT_EQ(dictionary->size(), 2);
        // toLongLong gives 0 for a missing or non-numeric value, and no expected number is 0, so a
        // missing entry fails here too.
        EXPECT_EQ(dictionary->value(Converter::errorCodeKey()).toLongLong(), number) << code;
        EXPECT_FALSE(dictionary->value(Converter::localizedDescriptionKey()).toString().isEmpty());
    }
    EXPECT_EQ(Converter::errorCodeToErrorDictionary(500)->value(Converter::localizedDescriptionKey()).toString(),
        QStringLiteral("Login status or access token have expired, been revoked, or are otherwise invalid."));
    // 505, 400 and 1002 lie in blocks that have dictionaries but are not cases. 201, 98, 999, 399,
    // 699 and 199 are cases of enumerations the converter gives no dictionary for. 0, -1 and 2500
    // are no case at all.
    for (const qint64 code : {505, 201, 98, 999, 399, 699, 199, 400, 1002, 0, -1, 2500})
        EXPECT_FALSE(Converter::errorCodeToErrorDictionary(code)) << code;
}

TEST(ZRAccountErrorEnumConverter, ExpiredTokenAndRTMPChecks)
{
    using Converter = ZRAccountErrorEnumConverter;
    // A code need not be a case to count: 505, 400 and 1002 have no dictionary and still pass. 102
    // and 190 are what errorCode makes of 500 and 501, so both forms of those errors are
    // recognised.
    for (const qint64 code : {500, 505, 511, 190, 102, 2500, 400, 401, 703, 704, 803, 1001, 1002})
        EXPECT_TRUE(Converter::checkTokenHasExpiredFor(code)) << code;
    // 402 and 512 lie just past accepted codes, while 499, 802 and 1099 share a block with
    // accepted codes but have other meanings.
    for (const qint64 code : {201, 402, 802, 1099, 512, 499, 98, 199})
        EXPECT_FALSE(Converter::checkTokenHasExpiredFor(code)) << code;
    // The single checks look at their own provider only: 401 passes the general check above but
    // not the Facebook one.
    EXPECT_TRUE(Converter::checkFacebookTokenHasExpiredForErrorCode(505));
    EXPECT_FALSE(Converter::checkFacebookTokenHasExpiredForErrorCode(401));
    EXPECT_TRUE(Converter::checkTwitchTokenHasExpiredForErrorCode(400));
    EXPECT_TRUE(Converter::checkScreen9TokenHasExpiredForErrorCode(1002));
    // True comes back for 802, whose text asks the user to enable the RTMP add-on. True therefore
    // reports that the feature is missing, not that it is there.
    EXPECT_TRUE(Converter::checkBoxCastUserHasRTMPFeatureEnabledForErrorCode(802));
    EXPECT_FALSE(Converter::checkBoxCastUserHasRTMPFeatureEnabledForErrorCode(803));
}

} // namespace
