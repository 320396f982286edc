/*
 * Supplies the texts the account code shares: provider names, keychain keys, notification names,
 * service addresses and the Facebook privacy hints. Keys and most notification names are settable
 * texts that start with a default and are guarded by a mutex each. Addresses are put together on
 * each call from a configured endpoint and a fixed path. The Facebook hints contain the
 * application name, which comes from a source the host can install, and two of them are built once
 * and then kept, so the source has to be installed before they are first read.
 */
#include "ZRAccountConstants.h"

#include "ZRAccountSettings.h"

namespace {

// A function-local static is made on first use, so the lock also works when called during the
// static initialisation of another source file.
std::mutex& nameSourceMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Read and write this only while holding nameSourceMutex().
std::function<std::optional<QString>()>& nameSource()
{
    static std::function<std::optional<QString>()> source;
    return source;
}

QString applicationName()
{
    // The source is copied under the lock and called after its release. A slow source therefore
    // blocks nobody, and one that calls setApplicationNameSource() does not deadlock.
    std::function<std::optional<QString>()> source;
    {
        const std::lock_guard lock(nameSourceMutex());
        source = nameSource();
    }
    // Both a missing source and a source that returns no value lead to the fallback below; an
    // empty name counts as a value and is used as it is.
    if (source) {
        if (const std::optional<QString> name = source())
            return *name;
    }
    return QStringLiteral("Host app");
}

// An endpoint followed by a path; empty without the endpoint.
QString address(const QString& endpointName, const QString& path)
{
    // The path is appended unchanged, so it must bring its own leading slash, and an endpoint that
    // ends in a slash yields two. Callers have to expect an empty result when the endpoint is not
    // configured.
    const QString base = ZRAccountSettings::endpoint(endpointName);
    return base.isEmpty() ? QString() : base + path;
}

QString quotedWord(const char* word)
{
    return QLatin1Char('"') + QLatin1String(word) + QLatin1Char('"');
}

} // namespace

// The default is read as UTF-8.
ZRSettableText::ZRSettableText(const char* defaultValue)
    : m_value(QString::fromUtf8(defaultValue))
{
}

// Returns a copy made under the lock, so a later set() does not alter a text the caller already
// holds.
QString ZRSettableText::value() const
{
    const std::lock_guard lock(m_mutex);
    return m_value;
}

void ZRSettableText::set(const QString& value)
{
    const std::lock_guard lock(m_mutex);
    m_value = value;
}

// Takes effect for names read afterwards; Facebook texts that were already built keep the earlier
// name. An empty function brings back the fallback name.
void ZRAccountConstants::setApplicationNameSource(std::function<std::optional<QString>()> source)
{
    const std::lock_guard lock(nameSourceMutex());
    nameSource() = std::move(source);
}

// Defines an accessor whose static text is created with its default on the first call. It returns
// a reference to that one object, so a set() through it reaches every later reader in the process.
#define ZR_SETTABLE(Group, member, defaultValue)                                                             \
    ZRSettableText& ZRAccountConstants::Group::member()                                                     \
    {                                                                                                        \
        static ZRSettableText text(defaultValue);                                                            \
        return text;                                                                                         \
    }

// Defines the four members that every provider group has. Each expansion is a complete function
// definition, which is why the uses need no semicolon.
#define ZR_PROVIDER_GROUP(Group, name, tokenKey, screenNameKey, notification)                               \
    QString ZRAccountConstants::Group::serviceProviderName() { return QStringLiteral(name); }                \
    ZR_SETTABLE(Group, keychainTokenKey, tokenKey)                                                           \
    ZR_SETTABLE(Group, keychainScreenNameKey, screenNameKey)                                                 \
    ZR_SETTABLE(Group, accountDidChangeNotificationString, notification)

// The arguments are group, provider name, token key, screen name key and change notification. The
// texts follow no strict pattern and cannot be derived from the group name: Facebook, Twitter and
// Zoom use "AccessToken" where the others use "AccountToken", the Zarel Connect keys lack the ZR
// prefix, and the YouTube notification is spelled "Youtube".
ZR_PROVIDER_GROUP(ZarelConnect, "Zarel Connect", "ZarelConnectAccountToken", "ZarelConnectScreenName", "ZRAccountsZarelAccountDidChangeNotification")
ZR_PROVIDER_GROUP(YouTube, "YouTube", "ZRYouTubeAccountToken", "ZRYouTubeScreenName", "ZRAccountsYoutubeAccountDidChangeNotification")
ZR_PROVIDER_GROUP(Twitch, "Twitch", "ZRTwitchAccountToken", "ZRTwitchScreenName", "ZRAccountsTwitchAccountDidChangeNotification")
ZR_PROVIDER_GROUP(Facebook, "Facebook", "ZRFacebookAccessToken", "ZRFacebookScreenName", "ZRAccountsFacebookAccountDidChangeNotification")
ZR_PROVIDER_GROUP(Twitter, "Twitter", "ZRTwitterAccessToken", "ZRTwitterScreenName", "ZRAccountsTwitterAccountDidChangeNotification")
ZR_PROVIDER_GROUP(Instagram, "Instagram", "ZRInstagramAccountToken", "ZRInstagramScreenName", "ZRAccountsInstagramAccountDidChangeNotification")
ZR_PROVIDER_GROUP(Periscope, "Periscope", "ZRPeriscopeAccountToken", "ZRPeriscopeScreenName", "ZRAccountsPeriscopeAccountDidChangeNotification")
ZR_PROVIDER_GROUP(BoxCast, "BoxCast", "ZRBoxCastAccountToken", "ZRBoxCastScreenName", "ZRAccountsBoxCastAccountDidChangeNotification")
ZR_PROVIDER_GROUP(SingularLive, "singular.live", "ZRSingularLiveAccountToken", "ZRSingularLiveScreenName", "ZRAccountsSingularLiveAccountDidChangeNotification")
ZR_PROVIDER_GROUP(Screen9, "Screen9", "ZRScreen9AccountToken", "ZRScreen9ScreenName", "ZRAccountsScreen9AccountDidChangeNotification")
ZR_PROVIDER_GROUP(Zoom, "Zoom", "ZRZoomAccessToken", "ZRZoomScreenName", "ZRAccountsZoomAccountDidChangeNotification")

ZR_SETTABLE(ZarelConnect, userID, "ZarelConnectAccountUserID")
ZR_SETTABLE(Twitch, accountLoginDidFinishNotificationString, "accountLoginDidFinishNotificationName")
ZR_SETTABLE(Twitter, accountLoginDidFinishNotificationString, "accountLoginDidFinishNotificationName")
ZR_SETTABLE(Facebook, identifierString, "ZRFacebookIdentifier")
ZR_SETTABLE(Zoom, identifierString, "ZRZoomIdentifier")

#undef ZR_PROVIDER_GROUP
#undef ZR_SETTABLE

namespace Endpoint = ZRAccountSettings::Endpoint;

// The markers %1 (client id) and %2 (redirect address) are left for the caller to fill with
// QString::arg(), which does not percent-encode, so the values must be encoded beforehand. Without
// an endpoint the text is empty and has no markers.
QString ZRAccountConstants::ZarelConnect::loginUrlFormat()
{
    return address(Endpoint::zarelConnect, QStringLiteral("/oauth/authorize/?client_id=%1&redirect_uri=%2&response_type=code"));
}

QString ZRAccountConstants::ZarelConnect::tokenUrl()
{
    return address(Endpoint::zarelConnect, QStringLiteral("/oauth/token"));
}

QString ZRAccountConstants::ZarelConnect::validateTokenUrl()
{
    return address(Endpoint::zarelConnect, QStringLiteral("/oauth/validateToken/"));
}

// CHANNEL-ID stays in the result literally; the caller has to replace it with the channel's id.
QString ZRAccountConstants::YouTube::newDashboardURL()
{
    return address(Endpoint::youTubeStudio, QStringLiteral("/channel/CHANNEL-ID/livestreaming/manage"));
}

QString ZRAccountConstants::Twitch::baseUrl()
{
    return address(Endpoint::twitch, QStringLiteral("/"));
}

// With an empty path the result is the endpoint itself, without the trailing slash that baseUrl()
// adds.
QString ZRAccountConstants::Twitch::oAuthBaseUrl()
{
    return address(Endpoint::twitchIdentity, QString());
}

QString ZRAccountConstants::Facebook::baseUrl()
{
    return address(Endpoint::facebook, QStringLiteral("/"));
}

QString ZRAccountConstants::Facebook::privacyAlertMessageText()
{
    return QStringLiteral("Make Sure You Reach Everybody.");
}

QString ZRAccountConstants::Facebook::privacyAlertInformativeText()
{
    // call_once lets concurrent first callers wait until the text is complete. The application
    // name is fixed at that moment, and the name source must not call this method, since call_once
    // would then wait for itself.
    static std::once_flag once;
    static QString text;
    std::call_once(once, [] {
        text = QStringLiteral("The privacy settings assigned to ") + applicationName()
            + QStringLiteral(" in the following dialog may limit who you can reach with your live stream.") + QStringLiteral("\n\n")
            + QStringLiteral("We recommend changing needed Facebook privacy settings to ") + quotedWord("Public")
            + QStringLiteral(" so that your streams can reach everybody. You can still set the privacy of a specific broadcast in ")
            + applicationName() + QStringLiteral(" to ") + quotedWord("Friends") + QStringLiteral(" or ") + quotedWord("Private")
            + QStringLiteral(" when setting up the stream.") + QStringLiteral("\n")
            + QStringLiteral("If you've previously signed into Facebook, you can change the ")
            + quotedWord("Business integrations visibility and post audience") + QStringLiteral(" on Facebook under:");
    });
    return text;
}

QString ZRAccountConstants::Facebook::businessIntegrationsText()
{
    static std::once_flag once;
    static QString text;
    std::call_once(once, [] {
        // With the fallback name this reads "Settings" -> "Business Integrations" -> "Host app".
        // The name is quoted by hand because quotedWord() takes a plain C string. It completes the
        // informative text, which ends in "under:".
        text = quotedWord("Settings") + QStringLiteral(" -> ") + quotedWord("Business Integrations") + QStringLiteral(" -> ")
            + QLatin1Char('"') + applicationName() + QStringLiteral("\".");
    });
    return text;
}

QString ZRAccountConstants::Facebook::businessIntegrationsLink()
{
    return address(Endpoint::facebook, QStringLiteral("/settings?tab=business_tools"));
}

QString ZRAccountConstants::Facebook::howToChangeSettingsInBusinessIntegrationsLink()
{
    return address(Endpoint::facebook, QStringLiteral("/help/405094243235242"));
}

// Unlike the other baseUrl() results this one has no trailing slash, so a path joined to it must
// start with one.
QString ZRAccountConstants::Periscope::baseUrl()
{
    return address(Endpoint::periscope, QStringLiteral("/v1"));
}

QString ZRAccountConstants::BoxCast::baseUrl()
{
    return address(Endpoint::boxCast, QStringLiteral("/"));
}

// Uses the web endpoint, which is configured separately from the one behind baseUrl(); either can
// be empty while the other is set.
QString ZRAccountConstants::BoxCast::staticRtmpFeatureInfoUrl()
{
    return address(Endpoint::boxCastWeb, QStringLiteral("/pricing"));
}

QString ZRAccountConstants::Screen9::baseUrl()
{
    return address(Endpoint::screen9, QStringLiteral("/"));
}

QString ZRAccountConstants::Screen9::dashboardUrl()
{
    return address(Endpoint::screen9Console, QStringLiteral("/dashboard"));
}

QString ZRAccountConstants::Zoom::baseUrl()
{
    return address(Endpoint::zoom, QStringLiteral("/"));
}

// The API has an endpoint of its own, so this can differ from baseUrl() in more than the path.
QString ZRAccountConstants::Zoom::apiBaseUrl()
{
    return address(Endpoint::zoomAPI, QStringLiteral("/"));
}

// Maps a provider and a state to the name to post or observe. The state counts only as "account
// did change" or anything else. An empty result means that the provider has no notification for
// that state, so callers should test for it.
QString ZRAccountConstants::notificationNameForAccountType(ZRWebServiceProvider provider, ZRWebServiceProviderState state)
{
    const bool change = state == ZRWebServiceProviderState::accountDidChange;
    switch (provider) {
    // For example, Zarel Connect with a state other than accountDidChange gives an empty text.
    case ZRWebServiceProvider::zarelConnect:
        return change ? ZarelConnect::accountDidChangeNotificationString().value() : QString();
    case ZRWebServiceProvider::youTube:
        return change ? YouTube::accountDidChangeNotificationString().value() : QString();
    case ZRWebServiceProvider::twitch:
        // Twitch and Twitter have a second name for a finished login. Both start with the same
        // default text, so an observer of that name hears of either provider unless one text is
        // changed.
        return change ? Twitch::accountDidChangeNotificationString().value() : Twitch::accountLoginDidFinishNotificationString().value();
    case ZRWebServiceProvider::facebook:
        // The state is ignored here: Facebook gives its change notification for each of them.
        return Facebook::accountDidChangeNotificationString().value();
    case ZRWebServiceProvider::twitter:
        return change ? Twitter::accountDidChangeNotificationString().value() : Twitter::accountLoginDidFinishNotificationString().value();
    case ZRWebServiceProvider::instagram:
        return change ? Instagram::accountDidChangeNotificationString().value() : QString();
    case ZRWebServiceProvider::periscope:
        return change ? Periscope::accountDidChangeNotificationString().value() : QString();
    case ZRWebServiceProvider::boxCast:
        return change ? BoxCast::accountDidChangeNotificationString().value() : QString();
    // Providers without a case get the general accounts notification whatever the state. The
    // SingularLive, Screen9 and Zoom names are not reached from here but through the functions
    // below.
    default:
        return accountsChangeNotificationString();
    }
}

namespace ZRNotificationName {
QString errorOccurred() { return QStringLiteral("ZRAccountError"); }
QString accountsDidChange() { return ZRAccountConstants::accountsChangeNotificationString(); }
// The provider names are read from the settable texts at each call. An observer registered before
// a set() keeps listening to the old name and misses posts under the new one, so texts should be
// changed before anyone registers.
QString zarelConnectAccountDidChange() { return ZRAccountConstants::ZarelConnect::accountDidChangeNotificationString().value(); }
QString youtubeAccountDidChange() { return ZRAccountConstants::YouTube::accountDidChangeNotificationString().value(); }
QString twitterAccountDidChange() { return ZRAccountConstants::Twitter::accountDidChangeNotificationString().value(); }
QString twitterAccountDidFinish() { return ZRAccountConstants::Twitter::accountLoginDidFinishNotificationString().value(); }
QString twitchAccountDidChange() { return ZRAccountConstants::Twitch::accountDidChangeNotificationString().value(); }
QString facebookAccountDidChange() { return ZRAccountConstants::Facebook::accountDidChangeNotificationString().value(); }
QString instagramAccountDidChange() { return ZRAccountConstants::Instagram::accountDidChangeNotificationString().value(); }
QString periscopeAccountDidChange() { return ZRAccountConstants::Periscope::accountDidChangeNotificationString().value(); }
QString boxCastAccountDidChange() { return ZRAccountConstants::BoxCast::accountDidChangeNotificationString().value(); }
QString singularLiveAccountDidChange() { return ZRAccountConstants::SingularLive::accountDidChangeNotificationString().value(); }
QString screen9AccountDidChange() { return ZRAccountConstants::Screen9::accountDidChangeNotificationString().value(); }
QString zoomAccountDidChange() { return ZRAccountConstants::Zoom::accountDidChangeNotificationString().value(); }
// This name and the two after it are fixed literals that no setting changes.
QString urlEventOccurred() { return QStringLiteral("ZRAccountURLEvent"); }
QString internalErrorOccurred() { return QStringLiteral("ZRAccountErrorInternal"); }
QString tokenDidExpireCheck() { return QStringLiteral("ZRAccountTokenExpirationCheckNotification"); }
} // namespace ZRNotificationName
