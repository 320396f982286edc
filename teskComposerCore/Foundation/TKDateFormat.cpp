/*
 * Wraps one ICU date formatter. configure() opens it for the locale, a zone and either two styles
 * or a pattern, and pattern() and format() then work through that handle. The handle is stored
 * untyped and cast back here, which keeps ICU's types out of the header. While no configure() has
 * succeeded the handle is null, and both calls answer without touching ICU.
 */
#include "TKDateFormat.h"

#include "TKICUSupport.h"
#include "TKLocaleSettings.h"

#include <unicode/udat.h>

#include <algorithm>
#include <cmath>

namespace {

UDateFormat* icuDateFormat(void* format)
{
    return static_cast<UDateFormat*>(format);
}

UDateFormatStyle icuStyle(TKDateFormat::Style style)
{
    switch (style) {
    case TKDateFormat::Style::Short: return UDAT_SHORT;
    case TKDateFormat::Style::Medium: return UDAT_MEDIUM;
    case TKDateFormat::Style::Long: return UDAT_LONG;
    case TKDateFormat::Style::Full: return UDAT_FULL;
    case TKDateFormat::Style::None: break;
    }
    return UDAT_NONE;
}

double clampedSeconds(double seconds)
{
    // NaN is caught first because std::clamp only compares, and every comparison with NaN is
    // false, so it would pass through.
    if (std::isnan(seconds))
        return 0.0;
    return std::clamp(seconds, TKDateFormat::kEarliestDate, TKDateFormat::kLatestDate);
}

} // namespace

int64_t TKDateFormat::wholeSeconds(double seconds)
{
    // Within the accepted range the truncation always fits 64 bits.
    return static_cast<int64_t>(clampedSeconds(seconds));
}

TKDateFormat::TKDateFormat() : TKDateFormat(TKLocaleSettings::currentLocale())
{
}

TKDateFormat::TKDateFormat(const QString& locale) : m_locale(locale)
{
}

TKDateFormat::~TKDateFormat()
{
    close();
}

void TKDateFormat::close()
{
    if (m_format)
        udat_close(icuDateFormat(m_format));
    m_format = nullptr;
}

void TKDateFormat::configure(Style dateStyle, Style timeStyle, const QString& pattern, const TKTimeZone& zone)
{
    // The old formatter goes first, so a failed call leaves the object unusable rather than in its
    // former configuration.
    close();
    const bool custom = dateStyle == Style::None && timeStyle == Style::None;
    const QByteArray locale = m_locale.toLatin1();
    const QString& zoneIdentifier = zone.identifier();
    UErrorCode status = U_ZERO_ERROR;
    // ICU takes the time style before the date style. UDAT_PATTERN in both places makes it use the
    // pattern text; when just one style is None, UDAT_NONE leaves out that part.
    UDateFormat* format =
        custom ? udat_open(UDAT_PATTERN, UDAT_PATTERN, locale.constData(), TKICU::chars(zoneIdentifier),
                           TKICU::length(zoneIdentifier), TKICU::chars(pattern), TKICU::length(pattern), &status)
               : udat_open(icuStyle(timeStyle), icuStyle(dateStyle), locale.constData(), TKICU::chars(zoneIdentifier),
                           TKICU::length(zoneIdentifier), nullptr, 0, &status);
    if (U_FAILURE(status)) {
        if (format)
            udat_close(format);
        return;
    }
    m_format = format;
}

QString TKDateFormat::pattern() const
{
    if (!m_format)
        return QString();
    return TKICU::intoString(32, [this](UChar* destination, int32_t capacity, UErrorCode& status) {
        return udat_toPattern(icuDateFormat(m_format), false, destination, capacity, &status);
    });
}

std::optional<QString> TKDateFormat::format(double secondsSinceReferenceDate) const
{
    if (!m_format)
        return std::nullopt;
    // UDate counts milliseconds from 1970, so the offset is added before scaling: 0 becomes
    // 978307200000.
    const UDate date = (kReferenceDateUnixSeconds + clampedSeconds(secondsSinceReferenceDate)) * 1000.0;
    UErrorCode status = U_ZERO_ERROR;
    // An empty string from intoString() can mean a failure or an empty pattern, so the status is
    // carried out to tell them apart. When the text overflows the 32 units, the second call
    // overwrites the overflow status of the first.
    QString text = TKICU::intoString(32, [this, date, &status](UChar* destination, int32_t capacity, UErrorCode& callStatus) {
        const int32_t length = udat_format(icuDateFormat(m_format), date, destination, capacity, nullptr, &callStatus);
        status = callStatus;
        return length;
    });
    if (U_FAILURE(status))
        return std::nullopt;
    return text;
}
