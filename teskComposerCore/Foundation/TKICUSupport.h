#pragma once

// Private to the text and locale facade: the only header that brings in ICU. Include it from the
// facade's .cpp files, never from a header.

#include <QString>
#include <QStringView>

#include <unicode/utypes.h>

#include <algorithm>
#include <climits>

namespace TKICU {

// ICU counts in int32_t: a longer text is seen up to this many UTF-16 units.
constexpr qsizetype kMaximumLength = INT32_MAX;

// The view's UTF-16 units as ICU's, without a copy (never null: ICU refuses a null buffer).
inline const UChar* chars(QStringView text)
{
    static constexpr UChar empty[1] = {0};
    return text.data() ? reinterpret_cast<const UChar*>(text.utf16()) : empty;
}

inline int32_t length(QStringView text)
{
    return static_cast<int32_t>(std::min(text.size(), kMaximumLength));
}

inline UChar* chars(QString& text)
{
    return reinterpret_cast<UChar*>(text.data());
}

// Runs an ICU "preflighting" call that writes into a QString: first into the capacity guessed,
// then again with the length ICU asked for. call(UChar* dest, int32_t capacity, UErrorCode&)
// answers the full length. Empty on failure.
template <typename Call>
QString intoString(int32_t guess, Call&& call)
{
    QString result(std::max(guess, 1), Qt::Uninitialized);
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = call(chars(result), static_cast<int32_t>(result.size()), status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        result.resize(length);
        status = U_ZERO_ERROR;
        length = call(chars(result), static_cast<int32_t>(result.size()), status);
    }
    if (U_FAILURE(status))
        return QString();
    result.resize(length);
    return result;
}

} // namespace TKICU
