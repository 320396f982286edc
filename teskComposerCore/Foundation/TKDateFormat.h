#pragma once

#include "TKTimeZone.h"

#include <QString>

#include <cstdint>
#include <optional>

// Writes dates as text in a locale and a time zone, on ICU: with the locale's date and time
// styles, or with a pattern in ICU's date syntax ("d.MMMM yyyy 'at' HH:mm:ss").
//
// A date is a number of seconds since the reference date, 1 January 2001 00:00:00 UTC.
// One object is used by one thread at a time.
class TKDateFormat {
public:
    // The length of the date part or of the time part; None leaves the part out.
    enum class Style { None, Short, Medium, Long, Full };

    // The reference date in seconds after 1 January 1970 00:00:00 UTC.
    static constexpr double kReferenceDateUnixSeconds = 978307200.0;
    // The first and last dates ICU's calendar accepts, in seconds since the reference date
    // (about 5.8 million years either side).
    static constexpr double kEarliestDate = -184303902528000.0 - kReferenceDateUnixSeconds;
    static constexpr double kLatestDate = 183882168921600.0 - kReferenceDateUnixSeconds;

    // A time as whole seconds since the reference date: truncated toward zero, within
    // kEarliestDate ... kLatestDate (beyond them, and infinities, the nearest end), NaN as 0.
    static int64_t wholeSeconds(double seconds);

    // In TKLocaleSettings' current locale, read now.
    TKDateFormat();
    // In the locale of an ICU identifier ("de_DE").
    explicit TKDateFormat(const QString& locale);
    ~TKDateFormat();
    TKDateFormat(const TKDateFormat&) = delete;
    TKDateFormat& operator=(const TKDateFormat&) = delete;

    const QString& locale() const { return m_locale; }

    // Dates by the two styles of the locale in the zone; with both styles None, by the pattern
    // alone (an empty pattern writes the empty text). Nothing is written until this is called.
    void configure(Style dateStyle, Style timeStyle, const QString& pattern, const TKTimeZone& zone);

    // The pattern in use: the one the styles give in the locale, or the one set. Empty when
    // nothing is configured.
    QString pattern() const;
    bool isUsable() const { return m_format != nullptr; }

    // The text of the date (seconds since the reference date, clamped to the accepted range);
    // none when the format is unusable or ICU fails.
    std::optional<QString> format(double secondsSinceReferenceDate) const;

private:
    void close();

    QString m_locale;
    void* m_format = nullptr; // an ICU UDateFormat
};
