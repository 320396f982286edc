/*
 * Computes grid tick positions and the step between them. Both tick rules end in strideThrough()
 * and differ in the bounds they pass to it.
 */
#include "TimelineTicks.h"

#include <cmath>

namespace {

std::vector<double> strideThrough(double from, double through, double step)
{
    std::vector<double> ticks;
    if (!std::isfinite(from) || !std::isfinite(through) || !std::isfinite(step) || !(step > 0.0) || through < from)
        return ticks;
    // Counted as a double and compared with the limit before any cast, since a tiny step could
    // give a number no int holds. From 0 through 1 by 0.25 it is 4 + 1 = 5.
    const double count = std::floor((through - from) / step) + 1.0;
    if (count > TimelineTicks::kMaximumTickCount)
        return ticks;
    ticks.reserve(size_t(count) + 1);
    // The quotient may have rounded to just below a whole number, so one index more is tried; the
    // test against through drops it if it lies too far.
    for (int i = 0; i <= int(count) && i < TimelineTicks::kMaximumTickCount; ++i) {
        const double tick = from + double(i) * step;
        if (!(tick <= through))
            break;
        ticks.push_back(tick);
    }
    return ticks;
}

} // namespace

std::vector<double> TimelineTicks::plainTicks(double lower, double upper, double step)
{
    return strideThrough(lower, upper, step);
}

std::vector<double> TimelineTicks::alignedTicks(double lower, double upper, double step)
{
    if (!std::isfinite(step) || !(step > 0.0))
        return {};
    // For 0.7 to 2.3 by 0.5 the bounds become 0.5 and 2.0, giving 0.5, 1.0, 1.5 and 2.0.
    return strideThrough(std::floor(lower / step) * step, std::floor(upper / step) * step, step);
}

std::vector<double> TimelineTicks::shifted(std::vector<double> ticks, double shift)
{
    for (double& tick : ticks)
        tick -= shift;
    return ticks;
}

double TimelineTicks::seriesStepAtLeast(double minimum)
{
    if (!std::isfinite(minimum) || !(minimum > 0.0))
        return 0.0;
    const double wanted = minimum * (1.0 - 1e-6);
    double decade = std::pow(10.0, std::floor(std::log10(wanted)));
    // The second round serves minimums above five times the decade: 3 is met by 5 in the first
    // round, while 7 passes 1, 2 and 5 and is met by 10.
    for (int round = 0; round < 2; ++round, decade *= 10.0) {
        for (const double multiple : {1.0, 2.0, 5.0}) {
            if (multiple * decade >= wanted)
                return multiple * decade;
        }
    }
    return 10.0 * decade;
}
