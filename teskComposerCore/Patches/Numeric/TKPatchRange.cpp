#include "TKPatchRange.h"

#include "TKPortAttributes.h"
#include "TKPortNumber.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

using C = TKCompositionConstants;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

const TKPortAttributeTables& rangeInputTables()
{
    static const TKPortAttributeTables tables{
        TKPortAttributes(TKPatchRange::ValueInputPortKey, C::TKPortTypeNumber).defaultValue(0),
        TKPortAttributes(TKPatchRange::RangeMinInputPortKey, C::TKPortTypeNumber).defaultValue(0),
        TKPortAttributes(TKPatchRange::RangeMaxInputPortKey, C::TKPortTypeNumber).defaultValue(1),
    };
    return tables;
}

const TKPortAttributeTables& rangeOutputTables()
{
    static const TKPortAttributeTables tables{
        TKPortAttributes(TKPatchRange::ClippedValueOutputPortKey, C::TKPortTypeNumber).defaultValue(0),
        TKPortAttributes(TKPatchRange::RolledOverValueOutputPortKey, C::TKPortTypeNumber).defaultValue(0),
    };
    return tables;
}

} // namespace

std::optional<QStringList> TKPatchRange::sortedPropertyInputPortKeys() const
{
    return rangeInputTables().keys();
}

std::optional<QStringList> TKPatchRange::sortedPropertyOutputPortKeys() const
{
    return rangeOutputTables().keys();
}

TKDictionaryPtr TKPatchRange::inputPortAttributes(const QString& key) const
{
    return rangeInputTables().find(key);
}

TKDictionaryPtr TKPatchRange::outputPortAttributes(const QString& key) const
{
    return rangeOutputTables().find(key);
}

void TKPatchRange::addInputPort(const TKPortPtr& port)
{
    TKPatch::addInputPort(port);
    bindPort(port, ValueInputPortKey, m_valueInputPort);
    bindPort(port, RangeMinInputPortKey, m_rangeMinInputPort);
    bindPort(port, RangeMaxInputPortKey, m_rangeMaxInputPort);
}

void TKPatchRange::addOutputPort(const TKPortPtr& port)
{
    TKPatch::addOutputPort(port);
    bindPort(port, ClippedValueOutputPortKey, m_clippedValueOutputPort);
    bindPort(port, RolledOverValueOutputPortKey, m_rolledOverValueOutputPort);
}

double TKPatchRange::clipped(double value, double min, double max)
{
    if (value < min)
        return min;
    if (value > max)
        return max;
    return value;
}

double TKPatchRange::rolledOver(double value, double lo, double hi)
{
    const bool below = value < lo;
    if (!below && !(value > hi))
        return value; // inside, or NaN
    if (std::isinf(value))
        return kNaN;
    const double width = hi - lo;

    const double distance = below ? lo - value : value - hi;
    if (distance <= kSteppedWidths * width) {
        // Rounding can make a step stall or jump over the interval far from zero: the steps are
        // bounded, and the computed roll-over below takes over when they do not land.
        double r = value;
        for (int step = 0; step <= kSteppedWidths + 1; ++step) {
            r = below ? r + width : r - width;
            if (lo <= r && r <= hi)
                return r;
        }
    }

    // The offset from lo in whole widths and a remainder in [0, width). fmod is exact; where the
    // offset itself overflows, it is taken from the two remainders.
    double offset = value - lo;
    if (std::isinf(offset))
        offset = std::fmod(value, width) - std::fmod(lo, width);
    double remainder = std::fmod(offset, width);
    if (remainder < 0)
        remainder += width;
    if (std::isnan(remainder))
        return kNaN;
    if (remainder == 0)
        return below ? lo : hi; // whole widths away: as stepping, from below on lo, from above on hi
    return std::min(lo + remainder, hi);
}

bool TKPatchRange::execute(double, int64_t, const TKFrameArguments&)
{
    const TKPortNumber* value = m_valueInputPort.get();
    const TKPortNumber* rangeMin = m_rangeMinInputPort.get();
    const TKPortNumber* rangeMax = m_rangeMaxInputPort.get();
    TKPortNumber* clippedValue = m_clippedValueOutputPort.get();
    TKPortNumber* result = m_rolledOverValueOutputPort.get();
    if (!value || !rangeMin || !rangeMax || !clippedValue || !result)
        return false;
    const double v = value->getDoubleValue();
    const double min = rangeMin->getDoubleValue();
    const double max = rangeMax->getDoubleValue();
    clippedValue->setDoubleValue(clipped(v, min, max));
    // Equal bounds leave no interval; NaN bounds cannot be ordered into one.
    if (min == max || std::isnan(min) || std::isnan(max)) {
        result->setDoubleValue(kNaN);
        return false;
    }
    result->setDoubleValue(rolledOver(v, std::min(min, max), std::max(min, max)));
    return true;
}
