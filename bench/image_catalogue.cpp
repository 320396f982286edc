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
#include "ImageFilters/reference/Stylize.h"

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
// and the expected pixel at (x, y) of the scene; numbers set beyond the defaults, and the row's
// label when it is not the name.
struct CatalogueBenchFilter {
    const char* name;
    std::vector<const char*> imageKeys;
    std::function<imfref::Pixel(const CatalogueScene&, int x, int y)> expected;
    std::vector<std::pair<const char*, double>> numbers = {};
    std::string label = {};
};

// A point-wise filter of the first input.
CatalogueBenchFilter pointFilter(const char* name, std::function<imfref::Pixel(const imfref::Pixel&)> reference)
{
    return {name, {"inputImage"}, [reference](const CatalogueScene& scene, int x, int y) {
                return reference(cataloguePixel(scene.firstPixels, x, y));
            }};
}

// The first input as a reference picture, made once.
const imfref::Picture& cataloguePicture(const CatalogueScene& scene)
{
    static const imfref::Picture picture = imfref::Picture::make(
        kCatalogueWidth, kCatalogueHeight, [&](int x, int y) { return cataloguePixel(scene.firstPixels, x, y); });
    return picture;
}

// The picture's pixels within margin of (x, y), cut to the picture: a reference over it matches
// one over the whole picture at (x, y) when it reads no further than the margin.
imfref::Picture catalogueAround(const imfref::Picture& S, int x, int y, int margin)
{
    const int x0 = std::max(x - margin, 0), y0 = std::max(y - margin, 0);
    const int x1 = std::min(x + margin + 1, S.width), y1 = std::min(y + margin + 1, S.height);
    return imfref::Picture::make(x1 - x0, y1 - y0, [&](int i, int j) { return S.at(i, j); }, x0, y0);
}

// A filter of the first input that reads a neighbourhood, with its reference at a pixel.
CatalogueBenchFilter neighbourhoodFilter(const char* name,
                                         std::function<imfref::Pixel(const imfref::Picture&, int x, int y)> reference,
                                         std::vector<std::pair<const char*, double>> numbers = {}, std::string label = {})
{
    return {name,
            {"inputImage"},
            [reference](const CatalogueScene& scene, int x, int y) { return reference(cataloguePicture(scene), x, y); },
            std::move(numbers),
            std::move(label)};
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
    // Blurs, sharpening and stylize.
    for (const double r : {8.0, 64.0}) {
        const std::string radius = "/" + std::to_string(int(r));
        filters.push_back(neighbourhoodFilter(
            "CIBoxBlur", [r](auto& S, int x, int y) { return imfref::boxBlur(S, x, y, r); }, {{"inputRadius", r}},
            "CIBoxBlur" + radius));
        filters.push_back(neighbourhoodFilter(
            "CIDiscBlur", [r](auto& S, int x, int y) { return imfref::discBlur(S, x, y, r); }, {{"inputRadius", r}},
            "CIDiscBlur" + radius));
        filters.push_back(neighbourhoodFilter(
            "CIMotionBlur", [r](auto& S, int x, int y) { return imfref::motionBlur(S, x, y, r, 0); },
            {{"inputRadius", r}}, "CIMotionBlur" + radius));
    }
    filters.push_back(neighbourhoodFilter("CIBoxBlur", [](auto& S, int x, int y) { return imfref::boxBlur(S, x, y, 10); }));
    filters.push_back(neighbourhoodFilter("CIDiscBlur", [](auto& S, int x, int y) { return imfref::discBlur(S, x, y, 8); }));
    filters.push_back(
        neighbourhoodFilter("CIMotionBlur", [](auto& S, int x, int y) { return imfref::motionBlur(S, x, y, 20, 0); }));
    filters.push_back(neighbourhoodFilter(
        "CIZoomBlur", [](auto& S, int x, int y) { return imfref::zoomBlur(S, x, y, 150, 150, 20); }));
    filters.push_back(neighbourhoodFilter("CIMedianFilter", imfref::medianFilter));
    filters.push_back(neighbourhoodFilter("CINoiseReduction", [](auto& S, int x, int y) {
        return imfref::noiseReduction(catalogueAround(S, x, y, 2), 0.02, 0.4).at(x, y);
    }));
    filters.push_back(neighbourhoodFilter("CIUnsharpMask", [](auto& S, int x, int y) {
        return imfref::unsharpMask(catalogueAround(S, x, y, 8), 2.5, 0.5).at(x, y);
    }));
    filters.push_back(neighbourhoodFilter("CISharpenLuminance", [](auto& S, int x, int y) {
        return imfref::sharpenLuminance(catalogueAround(S, x, y, 6), 0.4, 1.69).at(x, y);
    }));
    filters.push_back(neighbourhoodFilter("CIBloom", [](auto& S, int x, int y) {
        static const std::vector<double> weights = imfref::gaussianWeights(10);
        const imfref::Pixel a = S.at(x, y), b = imfref::scaled(imfref::clampedGaussianAt(S, weights, x, y), 0.5);
        return imfref::Pixel{a[0] + b[0] - a[0] * b[0], a[1] + b[1] - a[1] * b[1], a[2] + b[2] - a[2] * b[2],
                             a[3] + b[3] - a[3] * b[3]};
    }));
    filters.push_back(neighbourhoodFilter("CIGloom", [](auto& S, int x, int y) {
        static const std::vector<double> weights = imfref::gaussianWeights(10);
        const imfref::Pixel s = S.at(x, y);
        const imfref::RGB g = imfref::straight(imfref::clampedGaussianAt(S, weights, x, y));
        return imfref::Pixel{s[0] + (s[0] * g[0] - s[0]) * 0.5, s[1] + (s[1] * g[1] - s[1]) * 0.5,
                             s[2] + (s[2] * g[2] - s[2]) * 0.5, s[3]};
    }));
    filters.push_back(neighbourhoodFilter(
        "CIPixellate", [](auto& S, int x, int y) { return imfref::pixellate(S, x, y, 150, 150, 8); }));
    filters.push_back(neighbourhoodFilter(
        "CICrystallize", [](auto& S, int x, int y) { return imfref::crystallize(S, x, y, 20, 150, 150); }));
    filters.push_back(neighbourhoodFilter("CIEdges", [](auto& S, int x, int y) { return imfref::edges(S, x, y, 1); }));
    filters.push_back(neighbourhoodFilter("CIEdgeWork", [](auto& S, int x, int y) {
        const imfref::Picture around = catalogueAround(S, x, y, 9);
        return imfref::edgeWork(around, imfref::clampedGaussian(imfref::lumaPicture(around), 3), x, y);
    }));
    filters.push_back(neighbourhoodFilter("CIHighlightShadowAdjust", [](auto& S, int x, int y) {
        return imfref::highlightShadowAdjust(S, imfref::lumaPicture(catalogueAround(S, x, y, 0)), x, y, 0, 1);
    }));
    filters.push_back(neighbourhoodFilter("CIComicEffect", imfref::comicEffect));
    filters.push_back(neighbourhoodFilter("CILineOverlay", [](auto& S, int x, int y) {
        return imfref::lineOverlay(catalogueAround(S, x, y, 4), 0.07, 0.71, 1, 0.1, 50).at(x, y);
    }));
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
        const std::string label = filter.label.empty() ? std::string(filter.name) : filter.label;
        benchmark::RegisterBenchmark(label.c_str(), [filter](benchmark::State& state) {
            catalogueRun(
                state,
                [&filter](CatalogueScene& scene) -> std::optional<imf::Image> {
                    const auto made = imf::Filter::make(QString::fromLatin1(filter.name));
                    if (!made)
                        return std::nullopt;
                    for (size_t i = 0; i < filter.imageKeys.size(); ++i)
                        made->setValue(QString::fromLatin1(filter.imageKeys[i]),
                                       imf::Image::fromTexture(i == 0 ? scene.first : scene.second));
                    for (const auto& [key, number] : filter.numbers)
                        made->setValue(QString::fromLatin1(key), number);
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
            const std::string label = filter.label.empty() ? std::string(filter.name) : filter.label;
            const auto found = reporter.times.find(label);
            if (found != reporter.times.end())
                std::printf("  %-28s %.2f\n", label.c_str(), found->second / copy->second);
            else
                std::printf("  %-28s not run\n", label.c_str());
        }
    }
    benchmark::Shutdown();
    return 0;
}
