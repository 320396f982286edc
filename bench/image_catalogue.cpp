// The filter catalogue on 1920 x 1080 inputs: each filter at its defaults (a second input where
// it takes two) rendered by an imf::Context into a texture, against the library's plain copy of
// the same input in the same run. Each iteration encodes one render into its own command
// buffer, submits it and waits; the wall clock times it. Before each timed loop the destination
// is cleared; after it, sample pixels are checked against the filter's reference
// (tests/ImageFilters/reference): a run that drew nothing or wrong pixels fails. The closing note
// gives every filter's time as a ratio to the copy (medians when repeated).
//
// Each category adds its filters to catalogueBenchFilters().
#include "ImageFilters/reference/ColorEffects.h"
#include "ImageFilters/reference/DistortionEffects.h"
#include "ImageFilters/reference/TileEffects.h"

#include "ImageFilters/Context.h"
#include "ImageFilters/Filter.h"

#include "GPU/CommandBuffer.h"
#include "GPU/CommandQueue.h"
#include "GPU/Device.h"
#include "GPU/Texture.h"
#include "GPU/TextureDescriptor.h"

#include <benchmark/benchmark.h>

#include <QImage>

#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int kCatalogueWidth = 1920, kCatalogueHeight = 1080;

// Premultiplied pixels with translucent and transparent areas; the second input differs.
QImage catalogueInput(bool second)
{
    QImage image(kCatalogueWidth, kCatalogueHeight, QImage::Format_RGBA8888_Premultiplied);
    for (int y = 0; y < image.height(); ++y) {
        uchar* row = image.scanLine(y);
        for (int x = 0; x < image.width(); ++x) {
            const int a = second ? 255 : ((x / 64 + y / 64) % 5 == 0 ? 0 : 95 + (x / 8 + y / 8) % 161);
            row[4 * x + 0] = uchar(((x * 7) % 256) * a / 255);
            row[4 * x + 1] = uchar(((y * 5 + (second ? 100 : 0)) % 256) * a / 255);
            row[4 * x + 2] = uchar(((x + y) % 256) * a / 255);
            row[4 * x + 3] = uchar(a);
        }
    }
    return image;
}

imfref::Pixel cataloguePixel(const QImage& image, int x, int y)
{
    const uchar* p = image.constScanLine(y) + 4 * x;
    return imfref::fromBytes(p[0], p[1], p[2], p[3]);
}

struct CatalogueScene {
    gpu::DevicePtr device;
    gpu::CommandQueuePtr queue;
    QImage firstPixels = catalogueInput(false), secondPixels = catalogueInput(true);
    gpu::TexturePtr first, second, destination;
    std::shared_ptr<imf::Context> context;

    bool setUp()
    {
        if (device)
            return true;
        device = gpu::Device::systemDefault();
        if (!device)
            return false;
        queue = device->newCommandQueue();
        gpu::TextureImageOptions options;
        options.pixelFormat = gpu::PixelFormat::RGBA8Unorm;
        auto a = device->newTexture(firstPixels, options);
        auto b = device->newTexture(secondPixels, options);
        auto descriptor = gpu::TextureDescriptor::texture2DDescriptor(gpu::PixelFormat::RGBA8Unorm, kCatalogueWidth,
                                                                      kCatalogueHeight, false);
        descriptor.usage = gpu::TextureUsageShaderRead | gpu::TextureUsageShaderWrite;
        auto d = device->newTexture(descriptor);
        if (!a || !b || !d)
            return false;
        first = a.value(), second = b.value(), destination = d.value();
        context = std::make_shared<imf::Context>(device);
        return true;
    }

    bool render(const imf::Image& image)
    {
        const gpu::CommandBufferPtr commandBuffer = queue->commandBuffer();
        const bool rendered = context->render(image, destination, commandBuffer,
                                              imf::Rect::make(0, 0, kCatalogueWidth, kCatalogueHeight));
        commandBuffer->commit();
        commandBuffer->waitUntilCompleted();
        return rendered && commandBuffer->status() == gpu::CommandBufferStatus::Completed;
    }
};

CatalogueScene& catalogueScene()
{
    static CatalogueScene scene;
    return scene;
}

// A filter of the bench: its name, the image keys it takes (the first input, then the second),
// and the expected pixel at (x, y) of the scene.
struct CatalogueBenchFilter {
    const char* name;
    std::vector<const char*> imageKeys;
    std::function<imfref::Pixel(const CatalogueScene&, int x, int y)> expected;
};

// A point-wise filter of the first input.
CatalogueBenchFilter pointFilter(const char* name, std::function<imfref::Pixel(const imfref::Pixel&)> reference)
{
    return {name, {"inputImage"}, [reference](const CatalogueScene& scene, int x, int y) {
                return reference(cataloguePixel(scene.firstPixels, x, y));
            }};
}

// A filter of the first input that reads it at a computed place (none: transparent).
CatalogueBenchFilter placeFilter(const char* name, std::function<std::optional<imfref::Place>(const imfref::Place&)> place)
{
    return {name, {"inputImage"}, [place](const CatalogueScene& scene, int x, int y) {
                const auto texel = [&](double i, double j) {
                    return i >= 0 && j >= 0 && i < kCatalogueWidth && j < kCatalogueHeight
                               ? cataloguePixel(scene.firstPixels, int(i), int(j))
                               : imfref::Pixel{0, 0, 0, 0};
                };
                return imfref::bilinearAt(texel, place({x + 0.5, y + 0.5}));
            }};
}

std::vector<CatalogueBenchFilter> catalogueBenchFilters()
{
    std::vector<CatalogueBenchFilter> filters;
    // Colour effects.
    filters.push_back(pointFilter("CIColorMonochrome",
                                  [](const imfref::Pixel& S) { return imfref::colorMonochrome(S, {0.6, 0.45, 0.3}, 1); }));
    filters.push_back(pointFilter("CIColorPosterize", [](const imfref::Pixel& S) { return imfref::colorPosterize(S, 6); }));
    filters.push_back(pointFilter("CIFalseColor", [](const imfref::Pixel& S) {
        return imfref::falseColor(S, {0.3, 0, 0}, {1, 0.9, 0.8});
    }));
    filters.push_back(pointFilter("CISepiaTone", [](const imfref::Pixel& S) { return imfref::sepiaTone(S, 1); }));
    filters.push_back(pointFilter("CIMaskToAlpha", imfref::maskToAlpha));
    filters.push_back(pointFilter("CIMaximumComponent", imfref::maximumComponent));
    filters.push_back(pointFilter("CIMinimumComponent", imfref::minimumComponent));
    filters.push_back({"CIColorMap", {"inputImage", "inputGradientImage"}, [](const CatalogueScene& scene, int x, int y) {
                           std::vector<imfref::Pixel> row;
                           for (int i = 0; i < kCatalogueWidth; ++i)
                               row.push_back(cataloguePixel(scene.secondPixels, i, 0));
                           return imfref::colorMap(cataloguePixel(scene.firstPixels, x, y), row);
                       }});
    // Distortions, geometry adjustments and tiles, each at its defaults.
    const imfref::Place c{150, 150};
    const auto same = [](const imfref::Place& p) { return std::optional(p); };
    filters.push_back(placeFilter("CIBumpDistortion", [c](auto& p) { return imfref::bumpPlace(p, c, 300, 0.5); }));
    filters.push_back(placeFilter("CICircleSplashDistortion", [c](auto& p) { return imfref::circleSplashPlace(p, c, 150); }));
    filters.push_back(placeFilter("CIHoleDistortion", [c](auto& p) { return imfref::holePlace(p, c, 150); }));
    filters.push_back(placeFilter("CIPinchDistortion", [c](auto& p) { return imfref::pinchPlace(p, c, 300, 0.5); }));
    filters.push_back(
        placeFilter("CITorusLensDistortion", [c](auto& p) { return imfref::torusLensPlace(p, c, 160, 80, 1.7); }));
    filters.push_back(placeFilter("CITwirlDistortion", [c](auto& p) { return imfref::twirlPlace(p, c, 300, 3.14159, 1); }));
    filters.push_back(
        placeFilter("CIVortexDistortion", [c](auto& p) { return imfref::twirlPlace(p, c, 300, 56.5487, 2); }));
    filters.push_back(placeFilter("CIAffineTransform", same));
    filters.push_back(placeFilter("CIStraightenFilter", same));
    const imfref::Perspective H = imfref::Perspective::through(0, 0, kCatalogueWidth, kCatalogueHeight, {118, 484},
                                                               {646, 507}, {548, 140}, {155, 153});
    filters.push_back(placeFilter("CIPerspectiveTransform", [H](auto& p) -> std::optional<imfref::Place> {
        if (!(p[0] >= 118 && p[0] < 646 && p[1] >= 140 && p[1] < 507))
            return std::nullopt;
        return H.inverse(p);
    }));
    filters.push_back(placeFilter("CIAffineClamp", [](auto& p) {
        return std::optional(imfref::affineClampPlace(p, {}, kCatalogueWidth, kCatalogueHeight));
    }));
    filters.push_back(placeFilter("CIAffineTile", same));
    filters.push_back(placeFilter("CIKaleidoscope", [c](auto& p) { return std::optional(imfref::kaleidoscopePlace(p, c, 0, 6)); }));
    filters.push_back(placeFilter("CIOpTile", [c](auto& p) { return std::optional(imfref::opTilePlace(p, c, 2.8, 0, 65)); }));
    filters.push_back(
        placeFilter("CITriangleTile", [c](auto& p) { return std::optional(imfref::triangleTilePlace(p, c, 0, 100)); }));
    return filters;
}

bool catalogueCleared(CatalogueScene& scene)
{
    return scene.render(imf::Image::empty());
}

// Sample pixels of the destination against the expected ones, within 2/255.
bool catalogueDrew(CatalogueScene& scene, const std::function<imfref::Pixel(const CatalogueScene&, int, int)>& expected)
{
    const auto picture = scene.destination->toImage();
    if (!picture)
        return false;
    const QImage result = picture.value().convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    for (const auto& [x, y] : {std::pair{0, 0}, {17, 911}, {1919, 1079}, {960, 540}, {1203, 64}, {70, 3}, {130, 2}}) {
        const imfref::Pixel e = expected(scene, x, y);
        const uchar* stored = result.constScanLine(y) + 4 * x;
        for (size_t k = 0; k < 4; ++k)
            if (std::abs(stored[k] - std::clamp(e[k], 0.0, 1.0) * 255.0) > 2.0)
                return false;
    }
    return true;
}

void catalogueRun(benchmark::State& state, const std::function<std::optional<imf::Image>(CatalogueScene&)>& image,
                  const std::function<imfref::Pixel(const CatalogueScene&, int, int)>& expected)
{
    CatalogueScene& scene = catalogueScene();
    if (!scene.setUp() || !catalogueCleared(scene)) {
        state.SkipWithError("no device or textures");
        return;
    }
    for (auto _ : state) {
        // The filter is made anew each frame, as the Image Filter patch does.
        const std::optional<imf::Image> made = image(scene);
        if (!made || !scene.render(*made)) {
            state.SkipWithError("the render failed");
            return;
        }
    }
    if (!catalogueDrew(scene, expected)) {
        state.SkipWithError("wrong or no pixels drawn");
        return;
    }
    state.counters["passes"] = double(scene.context->counters().lastRenderPasses);
    state.counters["pixels"] = benchmark::Counter(double(kCatalogueWidth) * kCatalogueHeight,
                                                  benchmark::Counter::kIsIterationInvariantRate);
}

// Remembers each benchmark's time (the median of repetitions, when repeated) for the closing note.
class CatalogueReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> times;

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.error_occurred)
                continue;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
            if (median || single)
                times[run.run_name.function_name] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::RegisterBenchmark("Copy", [](benchmark::State& state) {
        catalogueRun(state, [](CatalogueScene& scene) { return std::optional(imf::Image::fromTexture(scene.first)); },
                     [](const CatalogueScene& scene, int x, int y) { return cataloguePixel(scene.firstPixels, x, y); });
    })->Unit(benchmark::kMillisecond)->MinTime(0.5)->UseRealTime();
    const std::vector<CatalogueBenchFilter> filters = catalogueBenchFilters();
    for (const CatalogueBenchFilter& filter : filters) {
        benchmark::RegisterBenchmark(filter.name, [filter](benchmark::State& state) {
            catalogueRun(
                state,
                [&filter](CatalogueScene& scene) -> std::optional<imf::Image> {
                    const auto made = imf::Filter::make(QString::fromLatin1(filter.name));
                    if (!made)
                        return std::nullopt;
                    for (size_t i = 0; i < filter.imageKeys.size(); ++i)
                        made->setValue(QString::fromLatin1(filter.imageKeys[i]),
                                       imf::Image::fromTexture(i == 0 ? scene.first : scene.second));
                    return made->outputImage();
                },
                filter.expected);
        })->Unit(benchmark::kMillisecond)->MinTime(0.5)->UseRealTime();
    }

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    CatalogueReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto copy = reporter.times.find("Copy");
    if (copy != reporter.times.end() && copy->second > 0) {
        std::printf("\nTime as a ratio to the plain copy (%.3f ms):\n", copy->second);
        for (const CatalogueBenchFilter& filter : filters) {
            const auto found = reporter.times.find(filter.name);
            if (found != reporter.times.end())
                std::printf("  %-28s %.2f\n", filter.name, found->second / copy->second);
            else
                std::printf("  %-28s not run\n", filter.name);
        }
    }
    benchmark::Shutdown();
    return 0;
}
