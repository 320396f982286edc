// Reading key-framed curves and evaluating them.
//
// Read: one curve of n key frames in the persisted form (anchor and both controls each) is read
// into a store, in ascending, descending and shuffled anchor order; "AndSettle" also runs the
// refresh tasks that reading queues (every point's time and value asks for one) until the
// correction passes come to rest. Goal: n log n growth, so 100,000 key frames read in about ten
// times the time of 10,000 (one-by-one sorted insertion would grow as n squared).
//
// Evaluate: the value of a curve of n key frames at a time in its middle segment, as the patch
// computes it each frame: a linear scan for the segment, then the bisection.

#include "Patches/Timeline/KeyFrame.h"
#include "Patches/Timeline/TKPatchTimeline.h"
#include "Patches/Timeline/Timeline.h"
#include "Patches/Timeline/Timelines.h"
#include "TKMainQueue.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <numeric>
#include <random>

namespace {

enum Order { ascending, descending, shuffled };

TKValue point(double time, double value)
{
    return TKValue(TKDictionary::make({{Timelines::keyFramesVectorTime, time}, {Timelines::keyFramesVectorValue, value}}));
}

TKArray curveDictionaries(int64_t count, Order order)
{
    std::vector<int64_t> indices(static_cast<size_t>(count));
    std::iota(indices.begin(), indices.end(), 0);
    if (order == descending)
        std::reverse(indices.begin(), indices.end());
    else if (order == shuffled)
        std::shuffle(indices.begin(), indices.end(), std::mt19937(7));
    auto keyFrames = std::make_shared<TKArray>();
    keyFrames->reserve(indices.size());
    for (const int64_t i : indices) {
        keyFrames->push_back(TKDictionary::make({{Timelines::keyFramesAnchorKey, point(double(i), double(i % 7))},
                                                 {Timelines::keyFramesLeftControlKey, point(-0.25, 0.5)},
                                                 {Timelines::keyFramesRightControlKey, point(0.25, -0.5)}}));
    }
    return {TKValue(TKDictionary::make({{Timelines::keyFramesKey, TKValue(keyFrames)}}))};
}

void readCurve(benchmark::State& state, Order order, bool settle)
{
    const TKArray curves = curveDictionaries(state.range(0), order);
    for (auto _ : state) {
        const TimelinesPtr store = Timelines::make();
        store->setToTimelines(curves);
        if (settle)
            TKMainQueue::runPending();
        benchmark::DoNotOptimize(store->timelineAt(0)->keyFramesArray().size());
        state.PauseTiming();
        TKMainQueue::runPending();
        state.ResumeTiming();
    }
    state.SetComplexityN(state.range(0));
}

void BM_ReadAscending(benchmark::State& state) { readCurve(state, ascending, false); }
void BM_ReadDescending(benchmark::State& state) { readCurve(state, descending, false); }
void BM_ReadShuffled(benchmark::State& state) { readCurve(state, shuffled, false); }
void BM_ReadShuffledAndSettle(benchmark::State& state) { readCurve(state, shuffled, true); }

void BM_Evaluate(benchmark::State& state)
{
    const TimelinesPtr store = Timelines::make();
    store->setToTimelines(curveDictionaries(state.range(0), ascending));
    TKMainQueue::runPending();
    const std::vector<KeyFramePtr>& keyFrames = store->timelineAt(0)->keyFramesArray();
    const double t = double(state.range(0)) / 2.0 + 0.3;
    for (auto _ : state)
        benchmark::DoNotOptimize(TKPatchTimeline::valueOfKeyFrames(keyFrames, t));
    state.SetComplexityN(state.range(0));
}

} // namespace

BENCHMARK(BM_ReadAscending)->RangeMultiplier(10)->Range(1000, 100000)->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK(BM_ReadDescending)->RangeMultiplier(10)->Range(1000, 100000)->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK(BM_ReadShuffled)->RangeMultiplier(10)->Range(1000, 100000)->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK(BM_ReadShuffledAndSettle)->RangeMultiplier(10)->Range(1000, 100000)->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK(BM_Evaluate)->RangeMultiplier(10)->Range(10, 10000)->Complexity();

BENCHMARK_MAIN();
