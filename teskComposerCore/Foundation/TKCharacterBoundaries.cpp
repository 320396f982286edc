/*
 * Steps through a text by character boundaries, forwards or backwards, with an ICU break iterator
 * borrowed from a shared pool. The constructor takes an iterator and sets it on the text, the
 * destructor gives it back, and in between each move keeps the walker's position and the
 * iterator's together. Offsets count UTF-16 units, and -1 reports that there is no further
 * boundary.
 */
#include "TKCharacterBoundaries.h"

#include "TKICUSupport.h"
#include "TKLog.h"

#include <unicode/ubrk.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace {

// Character break iterators not in use. Opening one builds its rule tables, which costs more than
// walking a short text, so a few are kept for the next walker. The pool lives as long as the
// process (threads may still walk while it exits).
class IteratorPool {
public:
    UBreakIterator* take()
    {
        {
            std::lock_guard lock(m_mutex);
            if (!m_free.empty()) {
                UBreakIterator* iterator = m_free.back();
                m_free.pop_back();
                return iterator;
            }
        }
        // Opened outside the lock, so that the slow construction doesn't hold up other threads.
        UErrorCode status = U_ZERO_ERROR;
        UBreakIterator* iterator = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status);
        if (U_FAILURE(status)) {
            TKLogError(QStringLiteral("Can't open a character break iterator: %1").arg(QString::fromLatin1(u_errorName(status))));
            return nullptr;
        }
        return iterator;
    }

    void give(UBreakIterator* iterator)
    {
        {
            std::lock_guard lock(m_mutex);
            // At most kKept idle iterators stay; a surplus one is closed below, after the lock is
            // released.
            if (m_free.size() < kKept) {
                m_free.push_back(iterator);
                return;
            }
        }
        ubrk_close(iterator);
    }

private:
    static constexpr size_t kKept = 16;
    std::mutex m_mutex;
    std::vector<UBreakIterator*> m_free;
};

IteratorPool& pool()
{
    static IteratorPool* const instance = new IteratorPool;
    return *instance;
}

} // namespace

TKCharacterBoundaries::TKCharacterBoundaries(QStringView text)
    : m_text(text)
    , m_iterator(pool().take())
    , m_end(TKICU::length(text))
{
    if (!m_iterator)
        return;
    UErrorCode status = U_ZERO_ERROR;
    // ICU refers to the text without copying it, so the characters must stay alive and unchanged
    // while the walker is in use.
    ubrk_setText(m_iterator, TKICU::chars(text), TKICU::length(text), &status);
    if (U_FAILURE(status)) {
        // Closed instead of going back to the pool; the null pointer then selects the unit-by-unit
        // fallback and makes the destructor skip give().
        ubrk_close(m_iterator);
        m_iterator = nullptr;
    }
}

TKCharacterBoundaries::~TKCharacterBoundaries()
{
    if (m_iterator)
        pool().give(m_iterator);
}

void TKCharacterBoundaries::toStart()
{
    m_position = 0;
    if (m_iterator)
        ubrk_first(m_iterator);
}

void TKCharacterBoundaries::toEnd()
{
    m_position = m_end;
    if (m_iterator)
        ubrk_last(m_iterator);
}

qsizetype TKCharacterBoundaries::following(qsizetype offset)
{
    if (offset >= m_end)
        return -1;
    // A negative offset counts as 0, and the boundary found lies strictly after the offset:
    // following(-5) gives the end of the first character.
    offset = std::max<qsizetype>(offset, 0);
    const int32_t found = m_iterator ? ubrk_following(m_iterator, static_cast<int32_t>(offset)) : static_cast<int32_t>(offset + 1);
    if (found == UBRK_DONE)
        return -1;
    m_position = found;
    return m_position;
}

qsizetype TKCharacterBoundaries::next()
{
    if (m_position >= m_end)
        return -1;
    // The iterator stands where the walker does. Without one (ICU failed to open it) every UTF-16
    // unit is a character.
    const int32_t found = m_iterator ? ubrk_next(m_iterator) : static_cast<int32_t>(m_position + 1);
    if (found == UBRK_DONE)
        return -1;
    m_position = found;
    return m_position;
}

qsizetype TKCharacterBoundaries::previous()
{
    if (m_position <= 0)
        return -1;
    const int32_t found = m_iterator ? ubrk_previous(m_iterator) : static_cast<int32_t>(m_position - 1);
    if (found == UBRK_DONE)
        return -1;
    m_position = found;
    return m_position;
}

int64_t TKCharacterBoundaries::advance(int64_t count)
{
    // Returns the steps really made: with 3 characters left, advance(5) gives 3. A count of zero
    // or less moves nothing.
    int64_t stepped = 0;
    while (stepped < count && next() >= 0)
        ++stepped;
    return stepped;
}

int64_t TKCharacterBoundaries::retreat(int64_t count)
{
    // Mirrors advance(): stops at the start of the text, so 2 characters in, retreat(5) gives 2.
    int64_t stepped = 0;
    while (stepped < count && previous() >= 0)
        ++stepped;
    return stepped;
}
