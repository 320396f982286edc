#include "ZRAccountConstants.h"
#include "ZRAccountSettings.h"
#include "ZRAccountsTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Constants = ZRAccountConstants;
using Provider = ZRWebServiceProvider;
using State = ZRWebServiceProviderState;

TEST(ZRAccountConstants, ProviderGroupsKeepTheirIrregularNames)
{
    struct Row {
        QString name, token, screenName, notification;
    };
    const std::vector<std::pair<Row, Row>> rows = {
        {{Constants::ZarelConnect::serviceProviderName(), Constants::ZarelConnect::keychainTokenKey().value(),
             Constants::ZarelConnect::keychainScreenNameKey().value(), Constants::ZarelConnect::accountDidChangeNotificationString().value()},
            {"Zarel Connect", "ZarelConnectAccountToken", "ZarelConnectScreenName", "ZRAccountsZarelAccountDidChangeNotification"}},
        {{Constants::YouTube::serviceProviderName(), Constants::YouTube::keychainTokenKey().value(),
             Constants::YouTube::keychainScreenNameKey().value(), Constants::YouTube::accountDidChangeNotificationString().value()},
            {"YouTube", "ZRYouTubeAccountToken", "ZRYouTubeScreenName", "ZRAccountsYoutubeAccountDidChangeNotification"}},
        {{Constants::Facebook::serviceProviderName(), Constants::Facebook::keychainTokenKey().value(),
             Constants::Facebook::keychainScreenNameKey().value(), Constants::Facebook::accountDidChangeNotificationString().value()},
            {"Facebook", "ZRFacebookAccessToken", "ZRFacebookScreenName", "ZRAccountsFacebookAccountDidChangeNotification"}},
        {{Constants::Zoom::serviceProviderName(), Constants::Zoom::keychainTokenKey().value(),
             Constants::Zoom::keychainScreenNameKey().value(), Constants::Zoom::accountDidChangeNotificationString().value()},
            {"Zoom", "ZRZoomAccessToken", "ZRZoomScreenName", "ZRAccountsZoomAccountDidChangeNotification"}},
        {{Constants::SingularLive::serviceProviderName(), Constants::SingularLive::keychainTokenKey().value(),
             Constants::SingularLive::keychainScreenNameKey().value(), Constants::SingularLive::accountDidChangeNotificationString().value()},
            {"singular.live", "ZRSingularLiveAccountToken", "ZRSingularLiveScreenName", "ZRAccountsSingularLiveAccountDidChangeNotification"}},
    };
    for (const auto& [actual, expected] : rows) {
        EXPECT_EQ(actual.name, expected.name);
        EXPECT_EQ(actual.token, expected.token);
        EXPECT_EQ(actual.screenName, expected.screenName);
        EXPECT_EQ(actual.notification, expected.notification);
    }
    EXPECT_EQ(Constants::SingularLive::channelsListPath(), QStringLiteral("/channels"));
    EXPECT_TRUE(Constants::SingularLive::baseUrl().isEmpty());
    EXPECT_EQ(Constants::Twitch::accountLoginDidFinishNotificationString().value(),
        Constants::Twitter::accountLoginDidFinishNotificationString().value());
}

TEST(ZRAccountConstants, NotificationNameRule)
{
    struct Case {
        Provider provider;
        State state;
        QString name;
    };
    const std::vector<Case> cases = {
        {Provider::zarelConnect, State::accountDidChange, "ZRAccountsZarelAccountDidChangeNotification"},
        {Provider::zarelConnect, State::accountLoginDidFinish, ""},
        {Provider::youTube, State::accountLoginDidFinish, ""},
        {Provider::twitch, State::accountLoginDidFinish, "accountLoginDidFinishNotificationName"},
        {Provider::facebook, State::accountLoginDidFinish, "ZRAccountsFacebookAccountDidChangeNotification"},
        {Provider::twitter, State::accountDidChange, "ZRAccountsTwitterAccountDidChangeNotification"},
        {Provider::boxCast, State::accountLoginDidFinish, ""},
        {Provider::zoom, State::accountDidChange, "ZRAccountsAccountsDidChangeNotification"},
        {Provider::screen9, State::accountLoginDidFinish, "ZRAccountsAccountsDidChangeNotification"},
        {Provider::singularLive, State::accountDidChange, "ZRAccountsAccountsDidChangeNotification"},
        {Provider::notDefined, State::accountDidChange, "ZRAccountsAccountsDidChangeNotification"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Constants::notificationNameForAccountType(c.provider, c.state), c.name) << int(c.provider) << " " << int(c.state);
}

TEST(ZRAccountConstants, AReplacedNameCountsAtOnce)
{
    auto& name = Constants::YouTube::accountDidChangeNotificationString();
    const QString original = name.value();
    name.set(QStringLiteral("HostYouTubeChanged"));
    EXPECT_EQ(Constants::notificationNameForAccountType(Provider::youTube, State::accountDidChange), QStringLiteral("HostYouTubeChanged"));
    EXPECT_EQ(ZRNotificationName::youtubeAccountDidChange(), QStringLiteral("HostYouTubeChanged"));
    name.set(original);
    EXPECT_EQ(ZRNotificationName::youtubeAccountDidChange(), original);
    EXPECT_EQ(ZRNotificationName::errorOccurred(), QStringLiteral("ZRAccountError"));
    EXPECT_EQ(ZRNotificationName::tokenDidExpireCheck(), QStringLiteral("ZRAccountTokenExpirationCheckNotification"));
}

TEST(ZRAccountConstants, FacebookTextsNameTheHostOnceBuilt)
{
    const QString informative = Constants::Facebook::privacyAlertInformativeText();
    EXPECT_EQ(informative.count(QStringLiteral("Host app")), 2);
    EXPECT_TRUE(informative.startsWith(QStringLiteral("The privacy settings assigned to Host app in the following dialog")));
    EXPECT_TRUE(informative.contains(QStringLiteral("live stream.\n\nWe recommend changing needed Facebook privacy settings to \"Public\" so")));
    EXPECT_TRUE(informative.contains(QStringLiteral("in Host app to \"Friends\" or \"Private\" when setting up the stream.\nIf you've")));
    EXPECT_TRUE(informative.endsWith(QStringLiteral("the \"Business integrations visibility and post audience\" on Facebook under:")));

    ZRAccountConstants::setApplicationNameSource([] { return std::optional<QString>(QStringLiteral("Studio")); });
    EXPECT_EQ(Constants::Facebook::privacyAlertInformativeText(), informative);
    // The other text is built on its first read, with the name known then.
    EXPECT_EQ(Constants::Facebook::businessIntegrationsText(), QStringLiteral("\"Settings\" -> \"Business Integrations\" -> \"Studio\"."));
    ZRAccountConstants::setApplicationNameSource(nullptr);
}

class ZRAccountEndpoints : public testing::Test {
protected:
    void SetUp() override
    {
        zrtest::ensureApplication();
        QSettings().remove(ZRAccountSettings::endpointsGroup);
    }
    void TearDown() override { QSettings().remove(ZRAccountSettings::endpointsGroup); }

    static void setEndpoint(const QString& name, const QString& value)
    {
        ZRAccountSettings::setValue(ZRAccountSettings::endpointsGroup + QLatin1Char('/') + name, value);
    }
};

TEST_F(ZRAccountEndpoints, NothingIsConfiguredByDefault)
{
    EXPECT_TRUE(Constants::ZarelConnect::loginUrlFormat().isEmpty());
    EXPECT_TRUE(Constants::ZarelConnect::tokenUrl().isEmpty());
    EXPECT_TRUE(Constants::Twitch::baseUrl().isEmpty());
    EXPECT_TRUE(Constants::Periscope::baseUrl().isEmpty());
    EXPECT_TRUE(Constants::Facebook::businessIntegrationsLink().isEmpty());
}

TEST_F(ZRAccountEndpoints, OnlyHttpsOrLoopbackHttpCounts)
{
    struct Case {
        QString value;
        bool taken;
    };
    const std::vector<Case> cases = {
        {"https://accounts.example.com", true},
        {"https://accounts.example.com/", true},
        {"http://127.0.0.1:8080", true},
        {"http://localhost", true},
        {"http://[::1]:9000", true},
        {"http://accounts.example.com", false},
        {"http://127.0.0.1.example.com", false},
        {"ftp://accounts.example.com", false},
        {"file:///etc/passwd", false},
        {"https://user:secret@accounts.example.com", false},
        {"accounts.example.com", false},
        {"https://", false},
        {"not a url at all", false},
    };
    for (const Case& c : cases) {
        setEndpoint(ZRAccountSettings::Endpoint::zarelConnect, c.value);
        const QString token = Constants::ZarelConnect::tokenUrl();
        if (c.taken)
            EXPECT_TRUE(token.endsWith(QStringLiteral("/oauth/token")) && !token.contains(QStringLiteral("//oauth"))) << c.value.toStdString() << " -> " << token.toStdString();
        else
            EXPECT_TRUE(token.isEmpty()) << c.value.toStdString();
    }
}

TEST_F(ZRAccountEndpoints, PathsFollowTheConfiguredBase)
{
    setEndpoint(ZRAccountSettings::Endpoint::zarelConnect, "https://accounts.example.com/");
    setEndpoint(ZRAccountSettings::Endpoint::periscope, "https://api.periscope.example");
    setEndpoint(ZRAccountSettings::Endpoint::twitch, "https://api.twitch.example/helix");
    setEndpoint(ZRAccountSettings::Endpoint::facebook, "https://facebook.example");
    EXPECT_EQ(Constants::ZarelConnect::loginUrlFormat().arg("id", "uri"),
        QStringLiteral("https://accounts.example.com/oauth/authorize/?client_id=id&redirect_uri=uri&response_type=code"));
    EXPECT_EQ(Constants::ZarelConnect::validateTokenUrl(), QStringLiteral("https://accounts.example.com/oauth/validateToken/"));
    EXPECT_EQ(Constants::Periscope::baseUrl(), QStringLiteral("https://api.periscope.example/v1"));
    EXPECT_EQ(Constants::Twitch::baseUrl(), QStringLiteral("https://api.twitch.example/helix/"));
    EXPECT_EQ(Constants::Facebook::businessIntegrationsLink(), QStringLiteral("https://facebook.example/settings?tab=business_tools"));
}

TEST_F(ZRAccountEndpoints, ARefusedSettingIsLoggedOnceByKeyNeverByValue)
{
    setEndpoint(ZRAccountSettings::Endpoint::boxCast, "http://boxcast.example/?token=hidden");
    const std::string first = zrtest::captureStandardOutput([] { EXPECT_TRUE(Constants::BoxCast::baseUrl().isEmpty()); });
    EXPECT_NE(first.find("ZRAccounts/Endpoints/BoxCast"), std::string::npos) << first;
    EXPECT_EQ(first.find("hidden"), std::string::npos);
    EXPECT_EQ(first.find("boxcast.example"), std::string::npos);
    const std::string second = zrtest::captureStandardOutput([] { EXPECT_TRUE(Constants::BoxCast::baseUrl().isEmpty()); });
    EXPECT_TRUE(second.empty()) << second;
    zrtest::drainPostedCalls();
}

} // namespace
