// An image filter chain at 1920 x 1080, frames per second of whole frames, in the same run: a
// source goes through a Gaussian blur (radius 4, the image's size kept), colour controls
// (saturation 1.2, brightness 0.05, contrast 1.1) and the result over the source:
//  - PatchChain:   Gausian Blur, Color Controls and an Image Filter patch with
//                  CISourceOverCompositing, drawn by a Billboard into a 1920 x 1080 target;
//  - FilterPatches: three Image Filter patches (CIGaussianBlur, CIColorControls,
//                  CISourceOverCompositing) and the Billboard;
//  - LibraryChain: the filter library alone, the three filters chained lazily and rendered once a
//                  frame into a texture (no quad);
//  - HandWritten:  the hand-written Vulkan program (TKBenchHandImageChain.h) doing the passes of
//                  PatchChain and its quad.
// A test provider alternates two equal source images, so every patch executes every frame. Each
// form runs with every frame waited for and with up to three frames in flight. Before timing, the
// first frame of each form is read back and compared with the hand-written program's within
// 2/255; a mismatch ends the run with the differing pixel. The blur patch keeps the image's size
// by clamping at the edges, the library's blur counts the area beyond the image as transparent:
// each form is compared with the hand-written program run under its edge mode.
//
// Counters: fps; bandwidth, the bytes the form's passes read and write once per frame times fps,
// over the rate of a memcpy of as many bytes measured in the same run; passes per frame (all, and
// those of the filter library, which the run checks).
#include "TKBenchHandImageChain.h"
#include "TKBenchPlayer.h"

#include "Patches/Image/TKPatchColorControls.h"
#include "Patches/Image/TKPatchCoreImageFilter.h"
#include "Patches/Image/TKPatchGausianBlur.h"
#include "Patches/Render/TKPatchBillboard.h"
#include "TKComposerCore.h"
#include "TKComposition.h"
#include "TKMetalImage.h"
#include "TKPatchRoot.h"
#include "TKPortAttributes.h"
#include "TKRenderContext.h"

#include "ImageFilters/Context.h"
#include "ImageFilters/Filter.h"

#include "GPU/CommandBuffer.h"
#include "GPU/CommandQueue.h"
#include "GPU/Texture.h"
#include "GPU/TextureDescriptor.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>

namespace {

using namespace tkbench;
using C = TKCompositionConstants;

constexpr uint32_t kChainWidth = 1920, kChainHeight = 1080;
const ImageChainSettings kChain;
// Largest difference of a component, out of 255, that the first frames may show.
constexpr int kTolerance = 2;

// Premultiplied pixels with detail for the blur to spread, at one alpha below 1 so that the
// source-over and the billboard's blending both count. (Where the blur makes alphas between
// 8-bit steps, the library's extra rounding through half floats, amplified by the controls, can
// exceed the comparison's tolerance.)
QImage chainSource()
{
    QImage image(int(kChainWidth), int(kChainHeight), QImage::Format_RGBA8888_Premultiplied);
    for (int y = 0; y < image.height(); ++y) {
        uchar* row = image.scanLine(y);
        for (int x = 0; x < image.width(); ++x) {
            constexpr int a = 160;
            const int r = ((x / 3 + y / 5) % 2) ? 240 : 20;
            const int g = (x * 7 + y * 3) % 256;
            const int b = (y * 11) % 256;
            row[4 * x + 0] = uchar(r * a / 255);
            row[4 * x + 1] = uchar(g * a / 255);
            row[4 * x + 2] = uchar(b * a / 255);
            row[4 * x + 3] = uchar(a);
        }
    }
    return image;
}

const QImage& chainSourcePicture()
{
    static const QImage picture = chainSource();
    return picture;
}

// Two textures of the same source: alternated, each frame's input differs from the last.
std::array<gpu::TexturePtr, 2> chainSourceTextures(const gpu::DevicePtr& device)
{
    gpu::TextureImageOptions options;
    options.pixelFormat = gpu::PixelFormat::RGBA8Unorm;
    std::array<gpu::TexturePtr, 2> textures;
    for (gpu::TexturePtr& texture : textures) {
        auto made = device->newTexture(chainSourcePicture(), options);
        if (!made)
            return {};
        texture = made.value();
    }
    return textures;
}

// ---- the forms' work

// A pass reads and writes these bytes per pixel of the 1920 x 1080 image.
struct PassTraffic {
    const char* what;
    int readBytes, writtenBytes;
};

struct FormTraffic {
    std::vector<PassTraffic> passes;
    uint64_t libraryPasses = 0; // of them, passes the filter library plans (as it counts them)

    uint64_t bytesPerFrame() const
    {
        const uint64_t perPixel = std::accumulate(passes.begin(), passes.end(), uint64_t(0),
                                                  [](uint64_t sum, const PassTraffic& p) {
                                                      return sum + uint64_t(p.readBytes + p.writtenBytes);
                                                  });
        return perPixel * kChainWidth * kChainHeight;
    }
};

// RGBA8 images take 4 bytes a pixel, the blur's RGBA16Float intermediates 8, the BGRA8 target 4.
const FormTraffic& patchChainTraffic()
{
    static const FormTraffic traffic{{{"blur rows", 4, 8},
                                      {"blur columns", 8, 4},
                                      {"colour controls", 4, 4},
                                      {"source over", 8, 4},
                                      {"quad", 4, 4}},
                                     1};
    return traffic;
}

// The library's blur writes an intermediate that one more pass copies into the patch's texture.
const FormTraffic& filterPatchesTraffic()
{
    static const FormTraffic traffic{{{"blur rows", 4, 8},
                                      {"blur columns", 8, 8},
                                      {"blur into the patch's texture", 8, 4},
                                      {"colour controls", 4, 4},
                                      {"source over", 8, 4},
                                      {"quad", 4, 4}},
                                     4};
    return traffic;
}

// The colour controls and the source-over fold into one pass that reads the blur's intermediate.
const FormTraffic& libraryChainTraffic()
{
    static const FormTraffic traffic{{{"blur rows", 4, 8}, {"blur columns", 8, 8}, {"controls and over", 12, 4}}, 2};
    return traffic;
}

// Bytes a second of a memcpy of the given size in this process: the median of five copies.
double memcpyRate(uint64_t bytes)
{
    static std::map<uint64_t, double> rates;
    double& rate = rates[bytes];
    if (rate == 0) {
        std::vector<char> from(bytes, 1), to(bytes, 0);
        std::memcpy(to.data(), from.data(), bytes);
        std::vector<double> seconds;
        for (int i = 0; i < 5; ++i) {
            const auto start = std::chrono::steady_clock::now();
            std::memcpy(to.data(), from.data(), bytes);
            benchmark::DoNotOptimize(to.data());
            benchmark::ClobberMemory();
            seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
        std::sort(seconds.begin(), seconds.end());
        rate = double(bytes) / seconds[2];
    }
    return rate;
}

// fps, the bandwidth fraction and the passes of a form's timed frames.
void reportForm(benchmark::State& state, const FormTraffic& traffic)
{
    const double bytes = double(traffic.bytesPerFrame());
    const double rate = memcpyRate(traffic.bytesPerFrame());
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["bandwidth"] =
        benchmark::Counter(bytes * double(state.iterations()) / rate, benchmark::Counter::kIsRate);
    state.counters["memcpy_GBps"] = rate / 1e9;
    state.counters["MB_per_frame"] = bytes / 1e6;
    state.counters["passes"] = double(traffic.passes.size());
}

// ---- the first frames against the hand-written program's

HandImageChain* handChain()
{
    static HandImageChain* chain = [] {
        auto* made = new HandImageChain(kChainWidth, kChainHeight, kChain); // lives for the process
        if (!made->setUp(chainSourcePicture())) {
            std::fprintf(stderr, "hand-written program: set-up failed\n");
            return static_cast<HandImageChain*>(nullptr);
        }
        return made;
    }();
    return chain;
}

// The hand-written program's composite (RGBA8) and target (BGRA8) under an edge mode.
struct HandPictures {
    QImage composite, target;
};

const HandPictures* handPictures(HandEdgeMode edgeMode)
{
    static std::map<HandEdgeMode, HandPictures> made;
    const auto found = made.find(edgeMode);
    if (found != made.end())
        return &found->second;
    HandImageChain* chain = handChain();
    if (!chain || !chain->frame(edgeMode))
        return nullptr;
    HandPictures pictures{chain->compositePixels(), chain->targetPixels()};
    if (pictures.composite.isNull() || pictures.target.isNull())
        return nullptr;
    return &made.emplace(edgeMode, std::move(pictures)).first->second;
}

// Compares two pictures of the same byte layout (4 bytes a pixel); a component differing by more
// than the tolerance ends the run with the pixel, so that a broken chain is never timed.
void requireSamePixels(const char* form, const QImage& made, const QImage& expected)
{
    const char* const prefix = "the first frame differs from the hand-written program's";
    if (made.isNull() || made.size() != expected.size() || made.depth() != 32 || expected.depth() != 32) {
        std::fprintf(stderr, "%s: %s: no picture of %d x %d pixels\n", form, prefix, expected.width(),
                     expected.height());
        std::exit(EXIT_FAILURE);
    }
    for (int y = 0; y < made.height(); ++y) {
        const uchar* m = made.constScanLine(y);
        const uchar* e = expected.constScanLine(y);
        for (int x = 0; x < made.width(); ++x, m += 4, e += 4)
            for (int c = 0; c < 4; ++c)
                if (std::abs(int(m[c]) - int(e[c])) > kTolerance) {
                    std::fprintf(stderr, "%s: %s at pixel (%d, %d): bytes %d %d %d %d, expected %d %d %d %d\n", form,
                                 prefix, x, y, m[0], m[1], m[2], m[3], e[0], e[1], e[2], e[3]);
                    std::exit(EXIT_FAILURE);
                }
    }
}

QImage picture(const gpu::TexturePtr& texture)
{
    if (!texture)
        return {};
    auto read = texture->toImage();
    return read ? read.value() : QImage();
}

// ---- the compositions

// A provider whose Image output alternates between two images of the same pixels, one a frame.
// It also keeps the filter library's context that the renderer hands the frames.
class BenchImageAlternator : public TKPatch {
    TK_PATCH_CLASS(BenchImageAlternator)
public:
    static QString patchTypeIdentifier() { return QStringLiteral("bench.patch.imagealternator"); }
    static TKPlugInExecutionMode defaultExecutionMode() { return TKPlugInExecutionMode::kTKPlugInExecutionModeProvider; }
    TKPlugInExecutionMode executionMode() const override { return defaultExecutionMode(); }
    void setExecutionMode(TKPlugInExecutionMode) override {}

    std::optional<QStringList> sortedPropertyOutputPortKeys() const override { return QStringList{"Image"}; }
    TKDictionaryPtr outputPortAttributes(const QString& key) const override
    {
        return key == "Image" ? TKDictionaryPtr(TKPortAttributes(key, C::TKPortTypeImage)) : nullptr;
    }
    bool execute(double time, int64_t, const TKFrameArguments& arguments) override
    {
        if (!images[0] || !images[1])
            return false;
        if (time != m_time) {
            m_time = time;
            m_next ^= 1;
        }
        if (const TKRenderContextPtr context = TKRenderContext::fromArguments(arguments)) {
            const std::weak_ptr<BenchImageAlternator> weak =
                std::static_pointer_cast<BenchImageAlternator>(shared_from_this());
            context->addComputing([weak](const TKFrameArguments& frame) {
                const TKValue* entry = frame ? frame->find(TKRenderCIContextKey) : nullptr;
                if (const auto patch = weak.lock(); patch && entry) {
                    std::lock_guard lock(patch->m_mutex);
                    patch->m_filterContext = entry->object<imf::Context>();
                }
            });
        }
        return setValueForOutputKey(TKValue(images[m_next]), "Image");
    }

    // Passes the renderer's filter context encoded so far (0 before its first frame).
    uint64_t libraryPasses()
    {
        std::lock_guard lock(m_mutex);
        return m_filterContext ? m_filterContext->counters().passes : 0;
    }

    TKMetalImagePtr images[2];

private:
    double m_time = -1;
    int m_next = 0;
    std::mutex m_mutex;
    std::shared_ptr<imf::Context> m_filterContext;
};

struct ChainComposition {
    std::shared_ptr<TKComposition> composition;
    std::shared_ptr<BenchImageAlternator> source;
};

void connectPorts(const std::shared_ptr<TKComposition>& composition, const TKPatchPtr& from, const QString& output,
                  const TKPatchPtr& to, const QString& input)
{
    composition->rootPatch()->connect(from->outputPortsByKey().at(output), to->inputPortsByKey().at(input));
}

std::shared_ptr<TKPatchCoreImageFilter> imageFilter(const QString& name)
{
    auto filter = std::make_shared<TKPatchCoreImageFilter>();
    filter->setCoreImageFilterIdentifier(name);
    return filter;
}

// The alternator, the chain the maker adds (its first patch reads the source, its last gives the
// result; the source-over's background is the source) and the billboard covering the target.
template <typename MakeChain>
ChainComposition chainComposition(MakeChain makeChain)
{
    TKComposerCore::shared();
    ChainComposition made;
    made.composition = TKComposition::make();
    made.source = std::make_shared<BenchImageAlternator>();
    made.source->generatePorts();
    const std::array<gpu::TexturePtr, 2> textures = chainSourceTextures(gpu::Device::systemDefault());
    if (!textures[0])
        return {};
    for (int i = 0; i < 2; ++i)
        made.source->images[i] = TKMetalImage::fromTexture(textures[size_t(i)]);
    made.composition->rootPatch()->addSubnode(made.source);
    const auto [first, firstInput, over] = makeChain(made.composition);
    connectPorts(made.composition, made.source, "Image", first, firstInput);
    connectPorts(made.composition, made.source, "Image", over, QStringLiteral("inputBackgroundImage"));
    auto billboard = std::make_shared<TKPatchBillboard>();
    billboard->generatePorts();
    billboard->setValueForInputKey(2.0, TKPatchBillboard::WidthInputPortKey); // the target's whole width
    made.composition->rootPatch()->addSubnode(billboard);
    connectPorts(made.composition, over, TKPatchCoreImageFilter::ImageOutputPortKey, billboard,
                 TKPatchBillboard::ImageInputPortKey);
    return made;
}

// Gausian Blur, Color Controls, Image Filter (source over).
ChainComposition patchChain()
{
    return chainComposition([](const std::shared_ptr<TKComposition>& composition) {
        auto blur = std::make_shared<TKPatchGausianBlur>();
        blur->generatePorts();
        blur->setValueForInputKey(double(kChain.radius), TKPatchGausianBlur::RadiusInputPortKey);
        blur->setValueForInputKey(true, TKPatchGausianBlur::KeepImageSizeInputPortKey);
        auto controls = std::make_shared<TKPatchColorControls>();
        controls->generatePorts();
        controls->setValueForInputKey(double(kChain.saturation), TKPatchColorControls::SaturationInputPortKey);
        controls->setValueForInputKey(double(kChain.brightness), TKPatchColorControls::BrightnessInputPortKey);
        controls->setValueForInputKey(double(kChain.contrast), TKPatchColorControls::ContrastInputPortKey);
        auto over = imageFilter(QStringLiteral("CISourceOverCompositing"));
        for (const TKPatchPtr& patch : {TKPatchPtr(blur), TKPatchPtr(controls), TKPatchPtr(over)})
            composition->rootPatch()->addSubnode(patch);
        connectPorts(composition, blur, TKPatchGausianBlur::ImageOutputPortKey, controls,
                     TKPatchColorControls::ImageInputPortKey);
        connectPorts(composition, controls, TKPatchColorControls::ImageOutputPortKey, over,
                     TKPatchCoreImageFilter::ImageInputPortKey);
        return std::tuple{TKPatchPtr(blur), TKPatchGausianBlur::ImageInputPortKey, TKPatchPtr(over)};
    });
}

// Three Image Filter patches.
ChainComposition filterPatches()
{
    return chainComposition([](const std::shared_ptr<TKComposition>& composition) {
        auto blur = imageFilter(QStringLiteral("CIGaussianBlur"));
        blur->setValueForInputKey(double(kChain.radius), QStringLiteral("inputRadius"));
        auto controls = imageFilter(QStringLiteral("CIColorControls"));
        controls->setValueForInputKey(double(kChain.saturation), QStringLiteral("inputSaturation"));
        controls->setValueForInputKey(double(kChain.brightness), QStringLiteral("inputBrightness"));
        controls->setValueForInputKey(double(kChain.contrast), QStringLiteral("inputContrast"));
        auto over = imageFilter(QStringLiteral("CISourceOverCompositing"));
        for (const TKPatchPtr& patch : {TKPatchPtr(blur), TKPatchPtr(controls), TKPatchPtr(over)})
            composition->rootPatch()->addSubnode(patch);
        connectPorts(composition, blur, TKPatchCoreImageFilter::ImageOutputPortKey, controls,
                     TKPatchCoreImageFilter::ImageInputPortKey);
        connectPorts(composition, controls, TKPatchCoreImageFilter::ImageOutputPortKey, over,
                     TKPatchCoreImageFilter::ImageInputPortKey);
        return std::tuple{TKPatchPtr(blur), TKPatchCoreImageFilter::ImageInputPortKey, TKPatchPtr(over)};
    });
}

// Plays a composition, its first frame compared with the hand-written program's target.
void playChain(benchmark::State& state, ChainComposition (*make)(), const char* form, HandEdgeMode edgeMode,
               const FormTraffic& traffic)
{
    // Made once per form: the benchmark function runs several times.
    static std::map<ChainComposition (*)(), ChainComposition> made;
    ChainComposition& chain = made[make];
    if (!chain.composition)
        chain = make();
    const HandPictures* expected = handPictures(edgeMode);
    if (!chain.composition || !expected) {
        state.SkipWithError("no GPU, or the hand-written program failed");
        return;
    }
    PlayOptions options;
    options.width = kChainWidth;
    options.height = kChainHeight;
    options.waited = state.range(0) == 0;
    uint64_t passesBefore = 0;
    options.checkFirstFrame = [&](benchmark::State&, const gpu::TexturePtr& target) {
        requireSamePixels(form, picture(target), expected->target);
        passesBefore = chain.source->libraryPasses();
        return true;
    };
    playFrames(state, chain.composition, options);
    if (state.error_occurred())
        return;
    // The library's passes of the timed frames.
    const double libraryPasses =
        double(chain.source->libraryPasses() - passesBefore) / double(std::max<int64_t>(state.iterations(), 1));
    if (std::abs(libraryPasses - double(traffic.libraryPasses)) > 0.01) {
        const std::string message = "the filter library ran " + std::to_string(libraryPasses) +
                                    " passes a frame, not " + std::to_string(traffic.libraryPasses);
        state.SkipWithError(message.c_str());
        return;
    }
    reportForm(state, traffic);
    state.counters["library_passes"] = libraryPasses;
}

void BM_PatchChain(benchmark::State& state)
{
    playChain(state, &patchChain, "PatchChain", HandEdgeMode::clamp, patchChainTraffic());
}

void BM_FilterPatches(benchmark::State& state)
{
    playChain(state, &filterPatches, "FilterPatches", HandEdgeMode::zero, filterPatchesTraffic());
}

// ---- the library alone

struct LibraryChain {
    gpu::DevicePtr device;
    gpu::CommandQueuePtr queue;
    std::array<gpu::TexturePtr, 2> sources;
    gpu::TexturePtr destination;
    std::shared_ptr<imf::Context> context;
    std::deque<gpu::CommandBufferPtr> inFlight;
    int next = 0;

    bool setUp()
    {
        device = gpu::Device::systemDefault();
        if (!device)
            return false;
        queue = device->newCommandQueue();
        sources = chainSourceTextures(device);
        auto descriptor =
            gpu::TextureDescriptor::texture2DDescriptor(gpu::PixelFormat::RGBA8Unorm, kChainWidth, kChainHeight, false);
        descriptor.usage = gpu::TextureUsageShaderRead | gpu::TextureUsageShaderWrite;
        auto made = device->newTexture(descriptor);
        if (!sources[0] || !made)
            return false;
        destination = made.value();
        context = std::make_shared<imf::Context>(device);
        return true;
    }

    // One frame's filters, made anew as patches would, rendered once; waited for, or else
    // committed once fewer than three frames are in flight (drain() ends a run).
    bool frame(bool waited)
    {
        if (!waitUntilInFlightBelow(waited ? 1 : 3))
            return false;
        const imf::Image source = imf::Image::fromTexture(sources[size_t(next)]);
        next ^= 1;
        auto blur = imf::Filter::make(QStringLiteral("CIGaussianBlur"));
        auto controls = imf::Filter::make(QStringLiteral("CIColorControls"));
        auto over = imf::Filter::make(QStringLiteral("CISourceOverCompositing"));
        if (!blur || !controls || !over)
            return false;
        blur->setValue(QStringLiteral("inputImage"), source);
        blur->setValue(QStringLiteral("inputRadius"), double(kChain.radius));
        const std::optional<imf::Image> blurred = blur->outputImage();
        if (!blurred)
            return false;
        controls->setValue(QStringLiteral("inputImage"), *blurred);
        controls->setValue(QStringLiteral("inputSaturation"), double(kChain.saturation));
        controls->setValue(QStringLiteral("inputBrightness"), double(kChain.brightness));
        controls->setValue(QStringLiteral("inputContrast"), double(kChain.contrast));
        const std::optional<imf::Image> adjusted = controls->outputImage();
        if (!adjusted)
            return false;
        over->setValue(QStringLiteral("inputImage"), *adjusted);
        over->setValue(QStringLiteral("inputBackgroundImage"), source);
        const std::optional<imf::Image> result = over->outputImage();
        if (!result)
            return false;
        const gpu::CommandBufferPtr commandBuffer = queue->commandBuffer();
        std::string error;
        if (!context->render(*result, destination, commandBuffer, imf::Rect::make(0, 0, kChainWidth, kChainHeight),
                             &error)) {
            std::fprintf(stderr, "LibraryChain: %s\n", error.c_str());
            return false;
        }
        commandBuffer->commit();
        inFlight.push_back(commandBuffer);
        return !waited || waitUntilInFlightBelow(1);
    }

    bool drain() { return waitUntilInFlightBelow(1); }

private:
    bool waitUntilInFlightBelow(size_t limit)
    {
        while (inFlight.size() >= limit) {
            const gpu::CommandBufferPtr oldest = inFlight.front();
            inFlight.pop_front();
            oldest->waitUntilCompleted();
            if (oldest->status() != gpu::CommandBufferStatus::Completed)
                return false;
        }
        return true;
    }
};

void BM_LibraryChain(benchmark::State& state)
{
    static LibraryChain* chain = [] {
        auto* made = new LibraryChain; // lives for the process, like the device
        return made->setUp() ? made : nullptr;
    }();
    const HandPictures* expected = handPictures(HandEdgeMode::zero);
    if (!chain || !expected) {
        state.SkipWithError("no GPU, or the hand-written program failed");
        return;
    }
    if (!chain->frame(true)) {
        state.SkipWithError("frame failed");
        return;
    }
    requireSamePixels("LibraryChain", picture(chain->destination), expected->composite);
    const uint64_t passes = chain->context->counters().lastRenderPasses;
    if (passes != libraryChainTraffic().libraryPasses) {
        const std::string message = "the filter library rendered the chain in " + std::to_string(passes) +
                                    " passes, not " + std::to_string(libraryChainTraffic().libraryPasses);
        state.SkipWithError(message.c_str());
        return;
    }
    const bool waited = state.range(0) == 0;
    for (auto _ : state)
        if (!chain->frame(waited)) {
            state.SkipWithError("frame failed");
            return;
        }
    if (!chain->drain()) {
        state.SkipWithError("frame failed");
        return;
    }
    reportForm(state, libraryChainTraffic());
    state.counters["library_passes"] = double(chain->context->counters().lastRenderPasses);
}

// ---- the reference

void BM_HandWritten(benchmark::State& state)
{
    HandImageChain* chain = handChain();
    const HandPictures* pictures = handPictures(HandEdgeMode::clamp);
    if (!chain || !pictures) {
        state.SkipWithError("hand-written program unavailable");
        return;
    }
    const bool waited = state.range(0) == 0;
    for (auto _ : state)
        if (!(waited ? chain->frame(HandEdgeMode::clamp) : chain->framePipelined(HandEdgeMode::clamp))) {
            state.SkipWithError("frame failed");
            return;
        }
    if (!chain->drain()) {
        state.SkipWithError("frame failed");
        return;
    }
    reportForm(state, patchChainTraffic());
}

} // namespace

// Argument: 0 for frames waited for one by one, 1 for up to three frames in flight.
#define CHAIN_RUNS(name)                                                                                               \
    BENCHMARK(name)->ArgName("in_flight")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()
CHAIN_RUNS(BM_PatchChain);
CHAIN_RUNS(BM_FilterPatches);
CHAIN_RUNS(BM_LibraryChain);
CHAIN_RUNS(BM_HandWritten);

BENCHMARK_MAIN();
