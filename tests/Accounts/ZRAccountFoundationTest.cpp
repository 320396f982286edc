#include "ZRAccountResources.h"
#include "ZRNotificationCenter.h"
#include "ZRWebServiceClientCredentials.h"
#include "ZRAccountsTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(ZRWebServiceClientCredentials, ScrambledTextsRoundTrip)
{
    for (const QString& text : {QStringLiteral("a&b=c"), QStringLiteral("+%#"), QStringLiteral("Zürich \u6771\u4EAC \U0001F600"), QString()}) {
        const QString scrambled = ZRWebServiceClientCredentials::scramble(text);
        if (!text.isEmpty()) {
            EXPECT_FALSE(scrambled.contains(text)) << scrambled.toStdString();
        }
        EXPECT_EQ(ZRWebServiceClientCredentials::unscramble(scrambled), text);
    }
    for (const QString& bad : {QStringLiteral("plain-client-id"), QStringLiteral("zr1.***"), QStringLiteral("zr1./w")})
        EXPECT_FALSE(ZRWebServiceClientCredentials::unscramble(bad)) << bad.toStdString();
}

TEST(ZRWebServiceClientCredentials, HoldTheRegistration)
{
    const ZRWebServiceClientCredentials credentials(ZRWebServiceClientCredentials::scramble("made-up-id"),
        ZRWebServiceClientCredentials::scramble("made-up-secret"), "app://login", QStringLiteral("state"),
        ZRWebServiceProvider::zarelConnect, "ZRZarelConnectAccount", nullptr);
    EXPECT_EQ(credentials.clientID(), QStringLiteral("made-up-id"));
    EXPECT_EQ(credentials.clientSecret(), QStringLiteral("made-up-secret"));
    EXPECT_EQ(credentials.redirectURI(), QStringLiteral("app://login"));
    EXPECT_EQ(credentials.redirectURIState(), QStringLiteral("state"));
    EXPECT_EQ(credentials.serviceProvider(), ZRWebServiceProvider::zarelConnect);

    // A plain id where a scrambled one belongs gives no credentials at all.
    const ZRWebServiceClientCredentials plain("made-up-id", ZRWebServiceClientCredentials::scramble("made-up-secret"),
        "app://login", std::nullopt, ZRWebServiceProvider::zarelConnect, "ZRZarelConnectAccount", nullptr);
    EXPECT_FALSE(plain.clientID());
    EXPECT_FALSE(plain.clientSecret());
}

TEST(ZRAccountResources, AppIdentityAndIcon)
{
    ZRAccountResources resources;
    EXPECT_FALSE(resources.appId());
    EXPECT_FALSE(resources.appVersion());
    resources.setAppId(QStringLiteral("org.example.host"));
    resources.setAppVersion(QStringLiteral("1M2M3"));
    EXPECT_EQ(resources.appId(), QStringLiteral("org.example.host"));
    EXPECT_EQ(resources.appVersion(), QStringLiteral("123"));
    resources.setAppVersion(QStringLiteral("4m5"));
    EXPECT_EQ(resources.appVersion(), QStringLiteral("4m5"));

    const std::optional<QByteArray> icon = resources.accountsIcon();
    ASSERT_TRUE(icon);
    EXPECT_TRUE(icon->startsWith("\x89PNG"));
}

TEST(ZRNotificationCenter, DeliversByNameAndSenderUntilTheTokenGoes)
{
    ZRNotificationCenter center;
    std::vector<QString> heard;
    int sender = 0;
    int other = 0;
    auto any = center.addObserver("Changed", [&](const ZRNotification& n) { heard.push_back("any:" + n.userInfo.value("k").toString()); });
    auto own = center.addObserver("Changed", &sender, [&](const ZRNotification&) { heard.push_back("own"); });
    center.post("Changed", &sender, {{"k", "1"}});
    center.post("Changed", &other, {{"k", "2"}});
    center.post("Other", &sender);
    EXPECT_EQ(heard, (std::vector<QString>{"any:1", "own", "any:2"}));

    heard.clear();
    own.reset();
    center.post("Changed", &sender, {{"k", "3"}});
    EXPECT_EQ(heard, (std::vector<QString>{"any:3"}));

    // An observer that removes a later one during a post: the later one is not called.
    heard.clear();
    ZRNotificationCenter::Token later;
    auto remover = center.addObserver("Step", [&](const ZRNotification&) { later.reset(); heard.push_back("remover"); });
    later = center.addObserver("Step", [&](const ZRNotification&) { heard.push_back("later"); });
    center.post("Step");
    EXPECT_EQ(heard, (std::vector<QString>{"remover"}));
}

} // namespace
