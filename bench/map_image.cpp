// Map Image at 8192 x 8192 (256 MiB a map) with its latitude changed every 100 ms for three
// seconds, executed at 60 frames a second as a view would: the peak growth of the resident size,
// measured in a child process, and the time from the last change to its map. Then the time one
// map of that size takes from an input change to its publication. Each checks that the map of the
// last latitude was published, 8192 pixels wide.

#include "TKBenchMemory.h"

#include "Patches/Image/TKPatchMapImage.h"
#include "TKComposerCore.h"
#include "TKMetalImage.h"
#include "TKPatchManager.h"
#include "TKPortImage.h"

#include <QGuiApplication>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

namespace {

using MapPatch = TKPatchMapImage;

std::shared_ptr<MapPatch> makeMapPatch(int64_t side)
{
    TKComposerCore::shared();
    auto patch = std::dynamic_pointer_cast<MapPatch>(TKPatchManager::shared().nodeClass(MapPatch::patchTypeIdentifier())->create());
    patch->generatePorts();
    patch->setValueForInputKey(TKValue(side), MapPatch::ImageWidthInputPortKey);
    patch->setValueForInputKey(TKValue(side), MapPatch::ImageHeightInputPortKey);
    return patch;
}

struct MapRun {
    bool published = false;   // the last latitude's map, of the size asked for
    double lastMapSeconds = 0; // from the last change to its map
};

// Changes the latitude `changes` times, `interval` apart, executing every 16 ms; then executes
// until the last latitude's map is published (at most 60 s).
MapRun changeLatitude(MapPatch& patch, int changes, std::chrono::milliseconds interval, int64_t side, double from = 40.0)
{
    using Clock = std::chrono::steady_clock;
    double time = 0;
    const auto frame = [&] { patch.execute(time += 1.0 / 60.0, 0, nullptr); };
    double latitude = 0;
    Clock::time_point lastChange;
    for (int change = 0; change < changes; ++change) {
        latitude = from + change * 0.01;
        patch.setValueForInputKey(TKValue(latitude), MapPatch::CenterLatitudeInputPortKey);
        lastChange = Clock::now();
        frame();
        while (Clock::now() < lastChange + interval) {
            std::this_thread::sleep_for(std::chrono::milliseconds(16));
            frame();
        }
    }
    MapRun run;
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < deadline) {
        frame();
        const TKMetalImagePtr image = patch.getValueForOutputKey(MapPatch::ImageOutputPortKey).image();
        const double top = patch.getValueForOutputKey(MapPatch::LatitudeTopOutputPortKey).toDouble();
        if (image && std::abs(top - (latitude + 0.15)) < 1e-9) {
            run.published = image->width() == side && image->height() == side;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    run.lastMapSeconds = std::chrono::duration<double>(Clock::now() - lastChange).count();
    return run;
}

void printPeakMemory()
{
    tkbench::measureInChild(
        [] {
            auto patch = makeMapPatch(8192);
            return changeLatitude(*patch, 30, std::chrono::milliseconds(100), 8192);
        },
        [](const MapRun& run, const tkbench::MemoryUse& use) {
            std::printf("Map Image 8192 x 8192, latitude changed every 100 ms for 3 s: %s, peak growth %.1f MiB, "
                        "last map %.2f s after its change\n",
                        run.published ? "last map published" : "LAST MAP MISSING", use.peakGrowthMiB, run.lastMapSeconds);
        });
}

void BM_MapImage8192(benchmark::State& state)
{
    auto patch = makeMapPatch(8192);
    bool published = true;
    double from = 40.0;
    for (auto _ : state) {
        from = from == 40.0 ? 41.0 : 40.0; // a new latitude every time
        const MapRun run = changeLatitude(*patch, 1, std::chrono::milliseconds(0), 8192, from);
        published = published && run.published;
    }
    if (!published)
        state.SkipWithError("a map was not published");
}
BENCHMARK(BM_MapImage8192)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication application(argc, argv);
    printPeakMemory();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
