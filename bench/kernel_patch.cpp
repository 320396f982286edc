// A user image kernel through the Core Image Filter patch against the Color Invert patch, each on
// the same 1920 x 1080 image (one compute pass each), played offscreen as a view plays them
// (frames waited for), the input replaced by an equal image every frame so that the patch runs in
// each. The kernel is the identity, so after the timed frames the patch's output
// must hold the input's colour, and the invert's output its inverse: a patch that did not run
// fails the benchmark.
#include "TKBenchPlayer.h"

#include "Patches/Image/TKPatchColorInvert.h"
#include "Patches/Render/TKPatchBillboard.h"
#include "Patches/Script/TKCompileQueue.h"
#include "Patches/Script/TKPatchCIFilter.h"
#include "TKComposerCore.h"
#include "TKComposition.h"
#include "TKConnection.h"
#include "TKMetalImage.h"
#include "TKPatchRoot.h"
#include "TKPortImage.h"

#include "GPU/Device.h"
#include "ImageFilters/KernelLanguage.h"

#include <QImage>

#include <chrono>
#include <cmath>

namespace {

constexpr int kKernelBenchWidth = 1920, kKernelBenchHeight = 1080;
const QColor kKernelBenchColour(60, 120, 180);

TKMetalImagePtr kernelBenchInput()
{
    const gpu::DevicePtr device = gpu::Device::systemDefault();
    if (!device)
        return nullptr;
    QImage picture(kKernelBenchWidth, kKernelBenchHeight, QImage::Format_RGBA8888);
    picture.fill(kKernelBenchColour);
    auto texture = device->newTexture(picture, gpu::TextureImageOptions{});
    return texture ? TKMetalImage::fromTexture(texture.value()) : nullptr;
}

// The filter patch feeding a billboard (which pulls it every frame), its image input set.
std::shared_ptr<TKComposition> kernelBenchComposition(const TKPatchPtr& filter, const QString& inputKey,
                                                      const QString& outputKey, const TKMetalImagePtr& input)
{
    TKComposerCore::shared();
    auto composition = TKComposition::make();
    const TKPatchPtr root = composition->rootPatch();
    filter->generatePorts();
    auto billboard = std::make_shared<TKPatchBillboard>();
    billboard->generatePorts();
    root->addSubnode(filter);
    root->addSubnode(billboard);
    root->connect(filter->outputPortsByKey().at(outputKey), billboard->inputPortsByKey().at(TKPatchBillboard::ImageInputPortKey));
    filter->setValueForInputKey(TKValue(input), inputKey);
    return composition;
}

bool kernelBenchColourIs(const TKMetalImagePtr& image, const QColor& colour)
{
    const gpu::TexturePtr texture = image ? image->metalTexture() : nullptr;
    if (!texture || texture->width() != uint32_t(kKernelBenchWidth) || texture->height() != uint32_t(kKernelBenchHeight))
        return false;
    auto picture = texture->toImage();
    if (!picture)
        return false;
    for (const QPoint p : {QPoint(0, 0), QPoint(kKernelBenchWidth / 2, kKernelBenchHeight / 2),
                           QPoint(kKernelBenchWidth - 1, kKernelBenchHeight - 1)}) {
        const QColor c = picture.value().pixelColor(p);
        if (std::abs(c.red() - colour.red()) > 1 || std::abs(c.green() - colour.green()) > 1
            || std::abs(c.blue() - colour.blue()) > 1 || c.alpha() != 255)
            return false;
    }
    return true;
}

void playKernelBench(benchmark::State& state, const TKPatchPtr& filter, const QString& inputKey,
                     const QString& outputKey, const QColor& expected)
{
    const TKMetalImagePtr input = kernelBenchInput();
    if (!input) {
        state.SkipWithError("no GPU");
        return;
    }
    tkbench::Player player;
    // A kernel compiles on the compile queue: the frames start once it has.
    const std::shared_ptr<TKComposition> composition = kernelBenchComposition(filter, inputKey, outputKey, input);
    if (!TKCompileQueue::waitUntilIdle(std::chrono::minutes(10)) || !player.setUp(composition) || !player.frame(0)) {
        state.SkipWithError("the first frame failed");
        return;
    }
    const TKMetalImagePtr firstOutput = filter->getValueForOutputKey(outputKey).image();
    // A new image object around the same texture each frame: the patch executes every frame.
    const TKMetalImagePtr other = TKMetalImage::fromTexture(input->metalTexture());
    double time = 0;
    int64_t frames = 0;
    for (auto _ : state) {
        time += 1.0 / 60.0;
        filter->setValueForInputKey(TKValue(++frames % 2 ? other : input), inputKey);
        if (!player.frame(time)) {
            state.SkipWithError("frame failed");
            return;
        }
    }
    const TKMetalImagePtr lastOutput = filter->getValueForOutputKey(outputKey).image();
    if (!player.drain() || lastOutput == firstOutput || !kernelBenchColourIs(lastOutput, expected)) {
        state.SkipWithError("the patch did not render its image");
        return;
    }
    state.counters["pixels"] = benchmark::Counter(double(kKernelBenchWidth) * kKernelBenchHeight,
                                                  benchmark::Counter::kIsIterationInvariantRate);
}

void KernelPatchIdentity(benchmark::State& state)
{
    auto patch = std::make_shared<TKPatchCIFilter>();
    patch->setKernelString(
        QStringLiteral("kernel vec4 identity(sampler image) { return sample(image, samplerCoord(image)); }"));
    playKernelBench(state, patch, QStringLiteral("image"), TKPatchCIFilter::ImageOutputPortKey, kKernelBenchColour);
}

void ColorInvertPatch(benchmark::State& state)
{
    playKernelBench(state, std::make_shared<TKPatchColorInvert>(), TKPatchColorInvert::ImageInputPortKey,
                    TKPatchColorInvert::ImageOutputPortKey,
                    QColor(255 - kKernelBenchColour.red(), 255 - kKernelBenchColour.green(), 255 - kKernelBenchColour.blue()));
}

// A chain of kernel patches of distinct texts (each the identity, told apart by a comment), fed an
// image that changes every frame as from an animated generator, the last one drawn by a
// billboard. Each text compiles once, before the timed frames; a frame that compiled a kernel, or
// a last image that is not the input's colour, fails the benchmark. More patches than the kernel
// language keeps of recent texts (64) cost each frame only their share.
void KernelPatchChain(benchmark::State& state)
{
    constexpr int kSide = 64;
    const gpu::DevicePtr device = gpu::Device::systemDefault();
    if (!device) {
        state.SkipWithError("no GPU");
        return;
    }
    const auto solid = [&](const QColor& colour) -> TKMetalImagePtr {
        QImage picture(kSide, kSide, QImage::Format_RGBA8888);
        picture.fill(colour);
        auto texture = device->newTexture(picture, gpu::TextureImageOptions{});
        return texture ? TKMetalImage::fromTexture(texture.value()) : nullptr;
    };
    const TKMetalImagePtr frames[] = {solid(kKernelBenchColour), solid(QColor(200, 40, 90))};
    if (!frames[0] || !frames[1]) {
        state.SkipWithError("no input image");
        return;
    }
    TKComposerCore::shared();
    auto composition = TKComposition::make();
    const TKPatchPtr root = composition->rootPatch();
    std::vector<std::shared_ptr<TKPatchCIFilter>> chain;
    for (int64_t i = 0; i < state.range(0); ++i) {
        auto patch = std::make_shared<TKPatchCIFilter>();
        patch->generatePorts();
        patch->setKernelString(QStringLiteral("// link %1 of the chain\n"
                                              "kernel vec4 link(sampler image) { return sample(image, samplerCoord(image)); }")
                                   .arg(i));
        root->addSubnode(patch);
        if (!chain.empty())
            root->connect(chain.back()->outputPortsByKey().at(TKPatchCIFilter::ImageOutputPortKey),
                          patch->inputPortsByKey().at(QStringLiteral("image")));
        chain.push_back(patch);
    }
    auto billboard = std::make_shared<TKPatchBillboard>();
    billboard->generatePorts();
    root->addSubnode(billboard);
    root->connect(chain.back()->outputPortsByKey().at(TKPatchCIFilter::ImageOutputPortKey),
                  billboard->inputPortsByKey().at(TKPatchBillboard::ImageInputPortKey));
    if (!TKCompileQueue::waitUntilIdle(std::chrono::minutes(10))) {
        state.SkipWithError("the kernels did not compile");
        return;
    }

    tkbench::Player player;
    chain.front()->setValueForInputKey(TKValue(frames[0]), QStringLiteral("image"));
    if (!player.setUp(composition) || !player.frame(0)) {
        state.SkipWithError("the first frame failed");
        return;
    }
    const size_t compiles = imf::Kernel::compileCount();
    double time = 0;
    int64_t played = 0;
    const auto started = std::chrono::steady_clock::now();
    for (auto _ : state) {
        time += 1.0 / 60.0;
        chain.front()->setValueForInputKey(TKValue(frames[++played % 2]), QStringLiteral("image"));
        if (!player.frame(time)) {
            state.SkipWithError("frame failed");
            return;
        }
    }
    const double elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    if (imf::Kernel::compileCount() != compiles) {
        state.SkipWithError("a frame compiled a kernel");
        return;
    }
    // The frames alternated the images: after one of the first image the chain's end holds its
    // colour.
    if (played % 2) {
        chain.front()->setValueForInputKey(TKValue(frames[0]), QStringLiteral("image"));
        if (!player.frame(time + 1.0 / 60.0)) {
            state.SkipWithError("frame failed");
            return;
        }
    }
    if (!player.drain()) {
        state.SkipWithError("frame failed");
        return;
    }
    const TKMetalImagePtr output = chain.back()->getValueForOutputKey(TKPatchCIFilter::ImageOutputPortKey).image();
    const gpu::TexturePtr texture = output ? output->metalTexture() : nullptr;
    auto picture = texture ? texture->toImage() : gpu::Result<QImage>::failure("no texture");
    const QColor centre = picture ? picture.value().pixelColor(kSide / 2, kSide / 2) : QColor();
    if (!picture || std::abs(centre.red() - kKernelBenchColour.red()) > 1 ||
        std::abs(centre.green() - kKernelBenchColour.green()) > 1 || std::abs(centre.blue() - kKernelBenchColour.blue()) > 1) {
        state.SkipWithError("the chain did not render its image");
        return;
    }
    state.counters["patches"] = double(chain.size());
    state.counters["ms_per_patch"] = elapsed / double(state.iterations()) / double(chain.size());
}

} // namespace

BENCHMARK(KernelPatchIdentity)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK(ColorInvertPatch)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK(KernelPatchChain)->Arg(64)->Arg(70)->Arg(300)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

BENCHMARK_MAIN();
