#pragma once

#include <QString>
#include <QVariant>

// What the library reads of its host's settings (the host's QSettings). The host's settings are
// outside input: addresses are checked before they count.
namespace ZRAccountSettings {

// Keys of the host's settings.
inline const QString oldAccountsLoadedKey = QStringLiteral("oldAccountsLoaded");
inline const QString debugKey = QStringLiteral("Debug");
inline const QString zarelConnectLoginURLKey = QStringLiteral("ZarelConnectLoginURL");

// The group that holds every service address, empty by default.
inline const QString endpointsGroup = QStringLiteral("ZRAccounts/Endpoints");

// Names of the addresses in the endpoints group.
namespace Endpoint {
inline const QString zarelConnect = QStringLiteral("ZarelConnect");       // the maker's account server
inline const QString zarelConnectWeb = QStringLiteral("ZarelConnectWeb"); // the maker's web site
inline const QString youTubeStudio = QStringLiteral("YouTubeStudio");
inline const QString twitch = QStringLiteral("Twitch");
inline const QString twitchIdentity = QStringLiteral("TwitchIdentity");
inline const QString facebook = QStringLiteral("Facebook");
inline const QString periscope = QStringLiteral("Periscope");
inline const QString boxCast = QStringLiteral("BoxCast");
inline const QString boxCastWeb = QStringLiteral("BoxCastWeb");
inline const QString screen9 = QStringLiteral("Screen9");
inline const QString screen9Console = QStringLiteral("Screen9Console");
inline const QString zoom = QStringLiteral("Zoom");
inline const QString zoomAPI = QStringLiteral("ZoomAPI");
} // namespace Endpoint

QVariant value(const QString& key, const QVariant& defaultValue = {});
void setValue(const QString& key, const QVariant& value);

// The base address under `name` in the endpoints group, without a trailing "/": it counts only
// with https, or http on a loopback host. Anything else is empty, with one log line naming the
// key (never the value).
QString endpoint(const QString& name);

// Whether a text is an address the library may send requests to.
bool isAllowedBaseURL(const QString& text);

} // namespace ZRAccountSettings
