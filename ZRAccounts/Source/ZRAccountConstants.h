#pragma once

#include "ZRWebServiceProvider.h"

#include <QString>

#include <functional>
#include <mutex>
#include <optional>

// A name with a default that a host may replace for the rest of the process; readers take the
// value current when they read.
class ZRSettableText {
public:
    explicit ZRSettableText(const char* defaultValue);
    QString value() const;
    void set(const QString& value);

private:
    mutable std::mutex m_mutex;
    QString m_value;
};

// The library's names: per provider the display name, keychain keys, notification names and service
// addresses; the general notification names; the rule that picks a provider's notification name.
// Service addresses are the host's endpoint settings (ZRAccountSettings) followed by the paths
// below; an address without its setting is empty.
class ZRAccountConstants {
public:
    static QString accountsChangeNotificationString() { return QStringLiteral("ZRAccountsAccountsDidChangeNotification"); }

    static QString accountErrorNotificationName() { return QStringLiteral("ZRAccountError"); }
    static QString accountTokenExpirationCheckNotificationName() { return QStringLiteral("ZRAccountTokenExpirationCheckNotification"); }
    static QString handleURLEventNotificationName() { return QStringLiteral("ZRAccountURLEvent"); }
    // The current notification name of a provider's event; empty when the provider has none.
    static QString notificationNameForAccountType(ZRWebServiceProvider provider, ZRWebServiceProviderState state);

    // Where the Facebook texts take the host application's name from (the app identification of
    // the account manager); none, or no name, reads "Host app".
    static void setApplicationNameSource(std::function<std::optional<QString>()> source);

#define ZR_PROVIDER_GROUP_MEMBERS                                                                            \
    static QString serviceProviderName();                                                                   \
    static ZRSettableText& keychainTokenKey();                                                              \
    static ZRSettableText& keychainScreenNameKey();                                                         \
    static ZRSettableText& accountDidChangeNotificationString();

    struct ZarelConnect {
        ZR_PROVIDER_GROUP_MEMBERS
        static ZRSettableText& userID();
        // "%1" takes the client identifier, "%2" the redirect URI (both percent-encoded).
        static QString loginUrlFormat();
        static QString tokenUrl();
        static QString validateTokenUrl();
    };
    struct YouTube {
        ZR_PROVIDER_GROUP_MEMBERS
        // "CHANNEL-ID" stands for a channel's identifier.
        static QString newDashboardURL();
    };
    struct Twitch {
        ZR_PROVIDER_GROUP_MEMBERS
        static QString baseUrl();      // ends in "/"
        static QString oAuthBaseUrl(); // no trailing "/"
        static ZRSettableText& accountLoginDidFinishNotificationString();
    };
    struct Facebook {
        ZR_PROVIDER_GROUP_MEMBERS
        static ZRSettableText& identifierString();
        static QString baseUrl(); // ends in "/"
        static QString privacyAlertMessageText();
        // Built once, on first read, with the host application's name.
        static QString privacyAlertInformativeText();
        static QString businessIntegrationsText();
        static QString businessIntegrationsLink();
        static QString howToChangeSettingsInBusinessIntegrationsLink();
    };
    struct Twitter {
        ZR_PROVIDER_GROUP_MEMBERS
        static ZRSettableText& accountLoginDidFinishNotificationString();
    };
    struct Instagram {
        ZR_PROVIDER_GROUP_MEMBERS
    };
    struct Periscope {
        ZR_PROVIDER_GROUP_MEMBERS
        static QString baseUrl(); // with the version path, no trailing "/"
        static QString createBroadcastPath() { return QStringLiteral("/broadcast/create"); }
        static QString publishBroadcastPath() { return QStringLiteral("/broadcast/publish"); }
        static QString stopBroadcastPath() { return QStringLiteral("/broadcast/stop"); }
        static QString regionPath() { return QStringLiteral("/region"); }
        static QString broadcastListPath() { return QStringLiteral("/me/broadcasts"); }
    };
    struct BoxCast {
        ZR_PROVIDER_GROUP_MEMBERS
        static QString baseUrl(); // ends in "/"
        static QString accountPath() { return QStringLiteral("account"); }
        static QString broadcastsListPath() { return QStringLiteral("account/broadcasts"); }
        static QString channelsListPath() { return QStringLiteral("account/channels"); }
        static QString staticRtmpFeatureInfoUrl();
    };
    struct SingularLive {
        ZR_PROVIDER_GROUP_MEMBERS
        static QString baseUrl() { return {}; }
        static QString accountPath() { return {}; }
        static QString broadcastsListPath() { return {}; }
        static QString channelsListPath() { return accountPath() + QStringLiteral("/channels"); }
        static QString staticRtmpFeatureInfoUrl() { return {}; }
    };
    struct Screen9 {
        ZR_PROVIDER_GROUP_MEMBERS
        static QString baseUrl(); // ends in "/"
        static QString liveChannelListPath() { return QStringLiteral("/live/channels/"); }
        static QString dashboardUrl();
    };
    struct Zoom {
        ZR_PROVIDER_GROUP_MEMBERS
        static ZRSettableText& identifierString();
        static QString baseUrl();    // ends in "/"
        static QString apiBaseUrl(); // ends in "/"
    };
#undef ZR_PROVIDER_GROUP_MEMBERS

    // Names without members, kept for hosts that refer to them.
    struct Error {};
    struct Message {};

    struct Resources {
        static QString accountPreferencesImageName() { return QStringLiteral("accountPreferencesIcon"); }
        static QString accountPreferencesCautionImageName() { return QStringLiteral("accountPreferencesIconCaution"); }
    };
};

// The notification names the library posts and hosts observe; each is read when used, so a name a
// host replaced counts at once.
namespace ZRNotificationName {
QString errorOccurred();
QString accountsDidChange();
QString zarelConnectAccountDidChange();
QString youtubeAccountDidChange();
QString twitterAccountDidChange();
QString twitterAccountDidFinish();
QString twitchAccountDidChange();
QString facebookAccountDidChange();
QString instagramAccountDidChange();
QString periscopeAccountDidChange();
QString boxCastAccountDidChange();
QString singularLiveAccountDidChange();
QString screen9AccountDidChange();
QString zoomAccountDidChange();
QString urlEventOccurred();
QString internalErrorOccurred();
QString tokenDidExpireCheck();
} // namespace ZRNotificationName
