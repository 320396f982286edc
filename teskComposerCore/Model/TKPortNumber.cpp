/*
 * Keeps a port's value as a double that readers load without a lock, while writers take the value
 * lock. The setters and the direct copy path lock and then call storeDoubleValue, which clamps,
 * compares, stores and announces the change. The bounds are plain optionals, so they are read and
 * written only under that lock. After a bound changes, the current value is sent through setValue
 * again.
 */
#include "TKPortNumber.h"

#include "TKCompositionConstants.h"
#include "TKNumberText.h"

#include <cmath>
#include <limits>

QString TKPortNumber::portTypeIdentifier()
{
    return TKCompositionConstants::TKPortTypeNumber;
}

bool TKPortNumber::setValue(const TKValue& value)
{
    std::lock_guard lock(portValueAccessLock());
    // Stays none for a value of another kind; storeDoubleValue then refuses it and the old number
    // remains.
    std::optional<double> number;
    if (value.isNumber())
        number = value.toDouble();
    else if (value.isColor())
        number = value.color().brightness();
    else if (value.isString())
        number = TKLeadingDouble(value.string());
    return storeDoubleValue(number);
}

bool TKPortNumber::setDoubleValue(std::optional<double> value)
{
    std::lock_guard lock(portValueAccessLock());
    return storeDoubleValue(value);
}

bool TKPortNumber::storeDoubleValue(std::optional<double> value)
{
    if (!value)
        return false;
    double v = *value;
    // With bounds 0 and 1, 1.7 becomes 1 and minus infinity becomes 0.
    if (m_internalMin && v < *m_internalMin)
        v = *m_internalMin;
    if (m_internalMax && *m_internalMax < v)
        v = *m_internalMax;
    // NaN passes the bounds; NaN again is no change.
    const double current = m_number.load(std::memory_order_relaxed);
    // The test uses the clamped number: under a maximum of 5, writing 9 to a port that holds 5 is
    // no change.
    if (current == v || (std::isnan(current) && std::isnan(v)))
        return false;
    // The release pairs with the acquire load in getDoubleValue. The relaxed load above is enough
    // because stores happen under the lock held here.
    m_number.store(v, std::memory_order_release);
    valueDidChange();
    return true;
}

TKValue TKPortNumber::getValue() const
{
    return TKValue(getDoubleValue());
}

// The short path needs exactly this class on both sides, since a derived port may override how it
// reads or stores. The same test makes the static_cast valid.
bool TKPortNumber::copyValueFrom(const TKPort& source)
{
    // Between two number ports the value would pass through unchanged as a double.
    if (&source.portClass() != &staticPortClass() || &portClass() != &staticPortClass())
        return TKPort::copyValueFrom(source);
    // Read before this port's lock is taken, so even copying a port onto itself cannot block.
    const double number = static_cast<const TKPortNumber&>(source).getDoubleValue();
    std::lock_guard lock(portValueAccessLock());
    return storeDoubleValue(number);
}

int64_t TKPortNumber::getIntValue() const
{
    const double number = getDoubleValue();
    if (std::isinf(number))
        return std::numeric_limits<int64_t>::max();
    return TKSaturatingInt64(number);
}

std::optional<double> TKPortNumber::min() const
{
    std::lock_guard lock(portValueAccessLock());
    return m_internalMin;
}

std::optional<double> TKPortNumber::max() const
{
    std::lock_guard lock(portValueAccessLock());
    return m_internalMax;
}

void TKPortNumber::setMin(std::optional<double> min)
{
    {
        std::lock_guard lock(portValueAccessLock());
        // A minimum of 12 against a maximum of 10 is stored as 10; none removes the bound.
        if (min && m_internalMax && *m_internalMax < *min)
            min = m_internalMax;
        m_internalMin = min;
    }
    setValue(getValue());
}

void TKPortNumber::setMax(std::optional<double> max)
{
    {
        std::lock_guard lock(portValueAccessLock());
        if (max && m_internalMin && *m_internalMin > *max)
            max = m_internalMin;
        m_internalMax = max;
    }
    // Runs after the lock is released, because setValue takes it again. A value of 8 drops to 6
    // here when the maximum becomes 6.
    setValue(getValue());
}

void TKPortNumber::setUp(const TKDictionaryPtr& attributes)
{
    if (!attributes)
        return;
    TKPort::setUp(attributes);
    // The minimum goes first, so on a port without bounds a conflict raises the maximum: minimum 5
    // and maximum 3 end as 5 and 5.
    if (const TKValue* v = attributes->find(TKCompositionConstants::TKPortAttributeMinimumValueKey); v && v->isDouble())
        setMin(v->toDouble());
    if (const TKValue* v = attributes->find(TKCompositionConstants::TKPortAttributeMaximumValueKey); v && v->isDouble())
        setMax(v->toDouble());
}

TKDictionaryPtr TKPortNumber::getPortInformation() const
{
    TKDictionaryPtr information = TKPort::getPortInformation();
    if (const auto bound = min())
        information->insert(TKCompositionConstants::TKPortMinValue, *bound);
    if (const auto bound = max())
        information->insert(TKCompositionConstants::TKPortMaxValue, *bound);
    return information;
}
