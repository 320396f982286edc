#include "TimelineTicks.h"

#include <cmath>

namespace {

std::vector<float> strideThrough(float from, float through, float step)
{
    std::vector<float> ticks;
    if (!std::isfinite(from) || !std::isfinite(through) || !std::isfinite(step) || !(step > 0.0f))
        return ticks;
    for (int i = 0; i < TimelineTicks::kMaximumTickCount; ++i) {
        const float tick = from + float(i) * step;
        if (!(tick <= through))
            break;
        ticks.push_back(tick);
    }
    return ticks;
}

} // namespace

std::vector<float> TimelineTicks::plainTicks(float lower, float upper, float step)
{
    return strideThrough(lower, upper, step);
}

std::vector<float> TimelineTicks::alignedTicks(float lower, float upper, float step)
{
    if (!std::isfinite(step) || !(step > 0.0f))
        return {};
    return strideThrough(std::floor(lower / step) * step, std::floor(upper / step) * step, step);
}

std::vector<float> TimelineTicks::shifted(std::vector<float> ticks, float shift)
{
    for (float& tick : ticks)
        tick -= shift;
    return ticks;
}
