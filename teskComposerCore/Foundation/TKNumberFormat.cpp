/*
 * Formats doubles with an ICU formatter for one locale, by a decimal pattern or spelled out in
 * words. Nothing is opened until setPattern or setSpellOut asks for it, and a repeated request
 * keeps the formatter already there. The object owns the ICU handle and closes it before opening
 * another and when it ends.
 */
#include "TKNumberFormat.h"

#include "TKICUSupport.h"
#include "TKLocaleSettings.h"

#include <unicode/unum.h>

namespace {

UNumberFormat* icuNumberFormat(void* format)
{
    return static_cast<UNumberFormat*>(format);
}

} // namespace

// The locale is taken once, here: a TKLocaleSettings::Scope begun later does not change this
// formatter.
TKNumberFormat::TKNumberFormat() : TKNumberFormat(TKLocaleSettings::currentLocale())
{
}

TKNumberFormat::TKNumberFormat(const QString& locale) : m_locale(locale)
{
}

TKNumberFormat::~TKNumberFormat()
{
    close();
}

void TKNumberFormat::close()
{
    if (m_format)
        unum_close(icuNumberFormat(m_format));
    m_format = nullptr;
}

void TKNumberFormat::setPattern(const QString& pattern)
{
    if (m_configured && !m_spellOut && pattern == m_pattern)
        return;
    open(false, pattern);
}

void TKNumberFormat::setSpellOut()
{
    if (m_configured && m_spellOut)
        return;
    open(true, QString());
}

void TKNumberFormat::open(bool spellOut, const QString& pattern)
{
    close();
    // Set before ICU is tried, so a pattern it refuses is not tried again at each call; m_format
    // then stays null and format() gives nullopt.
    m_configured = true;
    m_spellOut = spellOut;
    m_pattern = pattern;
    const QByteArray locale = m_locale.toLatin1();
    UParseError parseError;
    UErrorCode status = U_ZERO_ERROR;
    UNumberFormat* format = spellOut ? unum_open(UNUM_SPELLOUT, nullptr, 0, locale.constData(), &parseError, &status)
                                     : unum_open(UNUM_PATTERN_DECIMAL, TKICU::chars(pattern), TKICU::length(pattern),
                                                 locale.constData(), &parseError, &status);
    if (U_FAILURE(status)) {
        if (format)
            unum_close(format);
        return;
    }
    m_format = format;
}

std::optional<QString> TKNumberFormat::format(double number) const
{
    if (!m_format)
        return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    // The status is copied out of the callback, since an empty text alone would not show that ICU
    // failed.
    QString text = TKICU::intoString(32, [this, number, &status](UChar* destination, int32_t capacity, UErrorCode& callStatus) {
        const int32_t length = unum_formatDouble(icuNumberFormat(m_format), number, destination, capacity, nullptr, &callStatus);
        status = callStatus;
        return length;
    });
    if (U_FAILURE(status))
        return std::nullopt;
    return text;
}
