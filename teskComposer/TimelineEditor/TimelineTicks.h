#pragma once

#include <vector>

// The grid ticks of one axis of the curve editor, in double precision as the store's ranges are.
//
// The plain rule strides from the lower bound through the upper one; the aligned rule strides
// from floor(lower / step) * step through floor(upper / step) * step, so that every tick is a
// multiple of the step (the first may lie below the lower bound). Ticks are lower + i * step,
// never summed up step by step.
//
// A bound or step that is not finite, a step that is not positive and a reversed range give no
// ticks, and so does a step too small for the range (more than kMaximumTickCount ticks): the
// editor's grid step keeps its labels apart, which keeps a list far shorter.
class TimelineTicks {
public:
    TimelineTicks() = delete;

    static constexpr int kMaximumTickCount = 1000;

    static std::vector<double> plainTicks(double lower, double upper, double step);
    static std::vector<double> alignedTicks(double lower, double upper, double step);
    // Each tick minus the shift.
    static std::vector<double> shifted(std::vector<double> ticks, double shift);

    // The smallest step of the series 1, 2, 5 x 10^n that is at least `minimum` (a part in a
    // million less counts: 0.1 in single precision is 0.1); 0 for a minimum that is not finite
    // and positive.
    static double seriesStepAtLeast(double minimum);
};
