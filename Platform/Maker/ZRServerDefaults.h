#pragma once

#include <QUrl>

#include <functional>
#include <optional>

// Local stand-in for the maker's server-defaults loader. The remote file is never fetched: the
// values come from the local fallback file alone, an XML property list whose top-level
// dictionary's text, number and boolean entries are copied into the user's settings.
class ZRServerDefaults {
public:
    ZRServerDefaults() = delete;

    // The completion handler, when given, receives whether values were loaded; it runs before
    // load() returns.
    static void load(const QUrl& remoteUrl, const std::optional<QUrl>& localFallbackUrl, bool copyToUserDefaults,
                     const std::function<void(bool loaded)>& completionHandler = {});
};
