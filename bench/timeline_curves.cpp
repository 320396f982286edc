// Reading key-framed curves and evaluating them.
//
// Read: one curve of n key frames in the persisted form (anchor and both controls each) is read
// into a store, in ascending, descending and shuffled anchor order; "AndSettle" also runs the
// refresh tasks that reading queues (every point's time and value asks for one) until the
// correction passes come to rest. Goal: n log n growth, so 100,000 key frames read in about ten
// times the time of 10,000 (one-by-one sorted insertion would grow as n squared).
//
// Evaluate: the value of a curve of n key frames at a time in its middle segment, as the patch
// computes it each frame: a binary search for the segment, then the bisection. Goal: 1,000,000
// key frames within 2 times 10 (the program prints the ratio of the medians). Checks that each
// evaluation found the middle segment's value.
//
// OpenFile: a composition file (an XML property list, as saved) whose root holds a Timeline patch
// with one curve of n key frames, read from its bytes, its correction passes run. 1,000,000 is the
// most key frames a Timeline patch reads (Timelines::kMaximumKeyFramesRead): the program prints the
// file's size, and in a child process the heap the read composition keeps and the peak growth of
// the resident size while reading. Checks that every key frame was read.
//
// Run with 7 interleaved repetitions unless the arguments choose.

#include "Patches/Timeline/KeyFrame.h"
#include "Patches/Timeline/TimeValue.h"
#include "Patches/Timeline/TKPatchTimeline.h"
#include "Patches/Timeline/Timeline.h"
#include "Patches/Timeline/Timelines.h"
#include "TKBenchMedians.h"
#include "TKBenchMemory.h"
#include "TKComposerCore.h"
#include "TKComposition.h"
#include "TKCompositionConstants.h"
#include "TKMainQueue.h"
#include "TKNativeImporter.h"
#include "TKPropertyList.h"
#include "TKRecordWriter.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <numeric>
#include <random>
#include <string>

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

void benchEvaluate(benchmark::State& state, int64_t count)
{
    const TimelinesPtr store = Timelines::make();
    store->setToTimelines(curveDictionaries(count, ascending));
    TKMainQueue::runPending();
    const std::vector<KeyFramePtr>& keyFrames = store->timelineAt(0)->keyFramesArray();
    const size_t middle = size_t(count) / 2;
    const double t = double(middle) + 0.3;
    // The middle segment alone gives the value the whole curve must give at t.
    const double expected = TKPatchTimeline::valueOfKeyFrames({keyFrames[middle], keyFrames[middle + 1]}, t);
    double value = 0.0;
    bool found = true;
    for (auto _ : state) {
        value = TKPatchTimeline::valueOfKeyFrames(keyFrames, t);
        benchmark::DoNotOptimize(value);
        found = found && value == expected;
    }
    if (keyFrames.size() != size_t(count) || !found || !std::isfinite(expected))
        state.SkipWithError("an evaluation did not find the middle segment");
}

// The bytes of a composition file whose root holds a Timeline patch with one curve of n key frames
// (distinct ones, as a saved curve holds).
QByteArray timelineFile(int64_t count)
{
    static std::map<int64_t, QByteArray> files;
    QByteArray& bytes = files[count];
    if (!bytes.isEmpty())
        return bytes;
    TKComposerCore::shared();
    const auto composition = TKComposition::make();
    composition->rootPatch()->addSubnode(std::make_shared<TKPatchTimeline>());
    const TKDictionaryPtr root = TKRecordWriter().dictionaryRepresentation(*composition->rootPatch());
    // The patch's stored curves, in the root's record.
    const TKArrayPtr curves = std::make_shared<TKArray>(curveDictionaries(count, ascending));
    const TKDictionaryPtr rootState = root->value(TKCompositionConstants::TKCompositionPatchStateKey).dictionary();
    const TKArrayPtr nodes = rootState ? rootState->value(TKCompositionConstants::TKCompositionPatchNodesKey).array() : nullptr;
    const TKDictionaryPtr state = nodes && nodes->size() == 1 ? nodes->front().dictionary()->value(TKCompositionConstants::TKCompositionPatchStateKey).dictionary() : nullptr;
    if (!state)
        return bytes;
    state->insert(Timelines::patchAttributesTimelinesKey, TKValue(TKDictionary::make({{Timelines::timelinesKey, TKValue(curves)}})));
    const auto top = TKDictionary::make({{TKCompositionConstants::TKCompositionFileFrameworkVersion, "1.0"},
                                         {TKCompositionConstants::TKCompositionRootPatchKey, root}});
    bytes = TKPropertyList::writeXML(TKValue(top)).value_or(QByteArray());
    return bytes;
}

// The composition read from the bytes with its passes run, or none unless its curve holds every
// key frame.
TKCompositionPtr openTimelineFile(const QByteArray& bytes, int64_t count)
{
    TKNativeImporter importer;
    TKCompositionPtr composition = importer.convertData(bytes);
    TKMainQueue::runPending();
    const auto& nodes = composition ? composition->rootPatch()->subnodes() : std::vector<TKPatchPtr>();
    const auto patch = nodes.size() == 1 ? std::dynamic_pointer_cast<TKPatchTimeline>(nodes.front()) : nullptr;
    const TimelinePtr curve = patch ? patch->timelinesTestStore()->timelineAt(0) : nullptr;
    return curve && int64_t(curve->keyFramesArray().size()) == count ? composition : nullptr;
}

void BM_OpenFile(benchmark::State& state)
{
    const QByteArray bytes = timelineFile(state.range(0));
    bool read = !bytes.isEmpty();
    for (auto _ : state) {
        TKCompositionPtr composition = openTimelineFile(bytes, state.range(0));
        read = read && composition;
        state.PauseTiming();
        composition.reset();
        TKMainQueue::runPending();
        state.ResumeTiming();
    }
    if (!read)
        state.SkipWithError("the composition was not read whole");
    state.counters["MiB"] = double(bytes.size()) / 1048576.0;
}

void reportOpenMemory(int64_t count)
{
    const QByteArray bytes = timelineFile(count);
    tkbench::measureInChild([&] { return openTimelineFile(bytes, count); },
                            [&](const TKCompositionPtr& composition, const tkbench::MemoryUse& use) {
                                std::printf("memory: %lld key frames, a file of %.1f MiB, %s; the read composition keeps %.1f MiB of "
                                            "heap; the resident size grew by at most %.1f MiB while reading\n",
                                            (long long)count, double(bytes.size()) / 1048576.0, composition ? "read whole" : "NOT READ",
                                            use.keptMiB, use.peakGrowthMiB);
                            });
}

} // namespace

BENCHMARK(BM_ReadAscending)->RangeMultiplier(10)->Range(1000, 100000)->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK(BM_ReadDescending)->RangeMultiplier(10)->Range(1000, 100000)->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK(BM_ReadShuffled)->RangeMultiplier(10)->Range(1000, 100000)->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK(BM_ReadShuffledAndSettle)->RangeMultiplier(10)->Range(1000, 100000)->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK(BM_OpenFile)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv)
{
    for (int64_t count = 10; count <= 1000000; count *= 10)
        benchmark::RegisterBenchmark(("BM_Evaluate/" + std::to_string(count)).c_str(), benchEvaluate, count);
    if (!tkbench::initializeInterleaved(argc, argv))
        return 1;
    for (const int64_t count : {100000, 1000000})
        reportOpenMemory(count);
    tkbench::MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (const auto a = reporter.times.find("BM_Evaluate/10"), b = reporter.times.find("BM_Evaluate/1000000");
        a != reporter.times.end() && b != reporter.times.end() && a->second > 0.0) {
        const double ratio = b->second / a->second;
        std::printf("\nEvaluate     1,000,000 key frames take %.2f times 10 (goal: at most 2): %s\n", ratio, ratio <= 2.0 ? "met" : "NOT MET");
    }
    benchmark::Shutdown();
    return 0;
}
