/*
 * Converts between stored provider numbers, providers, their display names and their titles. One
 * name table, indexed by provider number, serves both as the source of names and as the upper
 * limit of the range checks, so its order must follow both enumerations.
 */
#include "ZRWebServiceProvider.h"

#include <array>

namespace {

// Display names by provider number; Singular Live goes by its web domain.
constexpr std::array<const char*, 12> providerNames = {
    "", "Zarel Connect", "YouTube", "Twitch", "Facebook", "Twitter", "Instagram", "Periscope", "BoxCast",
    "singular.live", "Screen9", "Zoom",
};

} // namespace

std::optional<ZRWebServiceProvider> ZRWebServiceProviderFromRawValue(qint64 value)
{
    if (value < 0 || value >= qint64(providerNames.size()))
        return std::nullopt;
    return static_cast<ZRWebServiceProvider>(value);
}

QString ZRWebServiceProviderName(ZRWebServiceProvider provider)
{
    const auto value = static_cast<qint64>(provider);
    if (value < 0 || value >= qint64(providerNames.size()))
        return {};
    return QString::fromLatin1(providerNames[size_t(value)]);
}

QString ZRWebServiceProviderTitleText(ZRWebServiceProviderTitle title)
{
    // Title 0 shares its table slot with "no provider", whose entry is empty; this branch gives
    // reports a readable word instead.
    if (title == ZRWebServiceProviderTitle::NotDefined)
        return QStringLiteral("NotDefined");
    return QString::fromLatin1(providerNames[size_t(title)]);
}

ZRWebServiceProviderTitle ZRWebServiceProviderTitleFor(ZRWebServiceProvider provider)
{
    const auto value = static_cast<qint64>(provider);
    // The check starts at 1, so 0 and unknown numbers share one result: 9 gives SingularLive, 12
    // gives NotDefined.
    if (value < 1 || value >= qint64(providerNames.size()))
        return ZRWebServiceProviderTitle::NotDefined;
    return static_cast<ZRWebServiceProviderTitle>(value);
}

std::optional<ZRWebServiceProviderState> ZRWebServiceProviderStateFromRawValue(qint64 value)
{
    if (value != 0 && value != 1)
        return std::nullopt;
    return static_cast<ZRWebServiceProviderState>(value);
}
