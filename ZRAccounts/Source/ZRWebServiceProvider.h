#pragma once

#include <QString>

#include <optional>

// The web services the library knows. Values are stored by hosts: never renumber.
enum class ZRWebServiceProvider : qint64 {
    notDefined = 0,
    zarelConnect = 1, // the maker's account service
    youTube = 2,
    twitch = 3,
    facebook = 4,
    twitter = 5,
    instagram = 6,
    periscope = 7,
    boxCast = 8,
    singularLive = 9,
    screen9 = 10,
    zoom = 11,
};

// A provider from its number; none outside 0...11.
std::optional<ZRWebServiceProvider> ZRWebServiceProviderFromRawValue(qint64 value);
// The display name an accounts file records per account: "" for no provider, "YouTube", ...
QString ZRWebServiceProviderName(ZRWebServiceProvider provider);

// Titles of the providers in requests and reports.
enum class ZRWebServiceProviderTitle {
    NotDefined,
    ZarelConnect,
    Youtube,
    Twitch,
    Facebook,
    Twitter,
    Instagram,
    Periscope,
    BoxCast,
    SingularLive,
    Screen9,
    Zoom,
};

QString ZRWebServiceProviderTitleText(ZRWebServiceProviderTitle title);
// The title at the provider's position; NotDefined for 0 and any other value.
ZRWebServiceProviderTitle ZRWebServiceProviderTitleFor(ZRWebServiceProvider provider);

// The event a provider's notification name is asked for.
enum class ZRWebServiceProviderState : qint64 {
    accountDidChange = 0,
    accountLoginDidFinish = 1,
};

std::optional<ZRWebServiceProviderState> ZRWebServiceProviderStateFromRawValue(qint64 value);
