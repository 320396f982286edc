/*
 * Keeps a port's value as a whole-number index held inside bounds that come either from a list of
 * choices or from stored limits. setValue and setIndexValue both end in storeIndexValue, which
 * clamps and announces a change only when the index moved. One value lock guards the index, the
 * bounds and the choices, and the private helpers expect their caller to hold it. Changing a bound
 * therefore stores it under the lock, releases the lock, and then sends the current value through
 * setValue again.
 */
#include "TKPortIndex.h"

#include "TKCompositionConstants.h"
#include "TKNumberText.h"

#include <algorithm>

QString TKPortIndex::portTypeIdentifier()
{
    return TKCompositionConstants::TKPortTypeIndex;
}

bool TKPortIndex::setValue(const TKValue& value)
{
    std::lock_guard lock(portValueAccessLock());
    std::optional<int64_t> candidate;
    if (value.isNumber()) {
        candidate = value.toInt64();
    } else if (value.isString()) {
        const QString& text = value.string();
        // A text equal to a choice gives the position of the first match, even when it looks like
        // a number: with the choices "2" and "0", the text "2" gives 0. Only a text that matches
        // no choice is read as a number.
        if (m_inputOptions) {
            const qsizetype position = m_inputOptions->indexOf(text);
            if (position >= 0)
                candidate = position;
        }
        if (!candidate)
            candidate = TKSaturatingInt64(TKLeadingFloat(text));
    }
    // A value of another kind leaves the index as it was and reports no change.
    if (!candidate)
        return false;
    return storeIndexValue(*candidate);
}

bool TKPortIndex::setIndexValue(int64_t value)
{
    std::lock_guard lock(portValueAccessLock());
    return storeIndexValue(value);
}

// With bounds 2 and 5, -3 becomes 0 and then 2, while 9 becomes 5. With three choices the bounds
// are 0 and 2, so 9 becomes 2.
bool TKPortIndex::storeIndexValue(int64_t value)
{
    int64_t v = std::max<int64_t>(value, 0);
    if (const auto lower = minLocked(); lower && v < *lower)
        v = *lower;
    if (const auto upper = maxLocked(); upper && *upper < v)
        v = *upper;
    if (m_index == v)
        return false;
    m_index = v;
    valueDidChange();
    return true;
}

TKValue TKPortIndex::getValue() const
{
    return TKValue(getIntValue());
}

int64_t TKPortIndex::getIntValue() const
{
    std::lock_guard lock(portValueAccessLock());
    return m_index;
}

std::optional<int64_t> TKPortIndex::minLocked() const
{
    if (m_inputOptions)
        return 0;
    return m_internalMin;
}

std::optional<int64_t> TKPortIndex::maxLocked() const
{
    // Choices hide the stored bounds without erasing them; they apply again once the choices are
    // removed.
    if (m_inputOptions)
        return static_cast<int64_t>(m_inputOptions->size()) - 1;
    return m_internalMax;
}

std::optional<int64_t> TKPortIndex::min() const
{
    std::lock_guard lock(portValueAccessLock());
    return minLocked();
}

std::optional<int64_t> TKPortIndex::max() const
{
    std::lock_guard lock(portValueAccessLock());
    return maxLocked();
}

void TKPortIndex::setMin(std::optional<int64_t> min)
{
    {
        std::lock_guard lock(portValueAccessLock());
        // None puts the minimum back to 0, whereas in setMax it removes the bound.
        if (!min) {
            m_internalMin = 0;
        } else {
            int64_t v = std::max<int64_t>(*min, 0);
            // A minimum above the upper bound is lowered to it: 8 against a maximum of 5 stores 5.
            if (const auto upper = maxLocked(); upper && *upper < v)
                v = *upper;
            m_internalMin = v;
        }
    }
    // Must stay outside the block above, because getValue and setValue each take the lock, which
    // is not recursive. An index of 3 moves to 5 here when the minimum becomes 5.
    setValue(getValue());
}

void TKPortIndex::setMax(std::optional<int64_t> max)
{
    {
        std::lock_guard lock(portValueAccessLock());
        if (!max) {
            m_internalMax.reset();
        } else {
            int64_t v = std::max<int64_t>(*max, 0);
            if (const auto lower = minLocked(); lower && *lower > v)
                v = *lower;
            m_internalMax = v;
        }
    }
    setValue(getValue());
}

std::optional<QStringList> TKPortIndex::inputOptions() const
{
    std::lock_guard lock(portValueAccessLock());
    return m_inputOptions;
}

void TKPortIndex::setInputOptions(std::optional<QStringList> options)
{
    std::lock_guard lock(portValueAccessLock());
    markNeedsDisplay();
    // The index may now lie beyond the new list; the next write of a value or a bound clamps it.
    m_inputOptions = std::move(options);
}

void TKPortIndex::setUp(const TKDictionaryPtr& attributes)
{
    if (!attributes)
        return;
    TKPort::setUp(attributes);
    if (const TKValue* v = attributes->find(TKCompositionConstants::TKPortAttributeMenuItemsKey); v && v->isArray()) {
        QStringList items;
        items.reserve(static_cast<qsizetype>(v->array()->size()));
        // A single item that is not text discards the whole list, and the port keeps the choices
        // it had.
        bool allTexts = true;
        for (const TKValue& item : *v->array()) {
            if (!item.isString()) {
                allTexts = false;
                break;
            }
            items << item.string();
        }
        if (allTexts)
            setInputOptions(items);
    }
    // The maximum goes first, so on a fresh port without choices a conflict lowers the minimum:
    // maximum 3 and minimum 7 end as 3 and 3.
    if (const TKValue* v = attributes->find(TKCompositionConstants::TKPortAttributeMaximumValueKey); v && v->isNumber())
        setMax(v->toInt64());
    if (const TKValue* v = attributes->find(TKCompositionConstants::TKPortAttributeMinimumValueKey); v && v->isNumber())
        setMin(v->toInt64());
}

TKDictionaryPtr TKPortIndex::getPortInformation() const
{
    TKDictionaryPtr information = TKPort::getPortInformation();
    std::optional<int64_t> lower;
    std::optional<int64_t> upper;
    std::optional<QStringList> options;
    {
        // One lock covers the three copies, so the bounds and choices reported belong together.
        // min() and max() would try to take the lock again.
        std::lock_guard lock(portValueAccessLock());
        lower = minLocked();
        upper = maxLocked();
        options = m_inputOptions;
    }
    information->insert(TKCompositionConstants::TKPortMinValue, lower.value_or(0));
    // An open upper end is shown by leaving the entry out.
    if (upper)
        information->insert(TKCompositionConstants::TKPortMaxValue, *upper);
    if (options) {
        auto list = std::make_shared<TKArray>();
        for (const QString& option : *options)
            list->push_back(option);
        information->insert(TKCompositionConstants::TKPortInputOptions, TKValue(list));
    }
    return information;
}
