// A user image kernel through the Core Image Filter patch against the Color Invert patch, each on
// the same 1920 x 1080 image (one compute pass each), played offscreen as a view plays them
// (frames waited for). The kernel is the identity, so after the timed frames the patch's output
// must hold the input's colour, and the invert's output its inverse: a patch that did not run
// fails the benchmark.
#include "TKBenchPlayer.h"

#include "Patches/Image/TKPatchColorInvert.h"
#include "Patches/Render/TKPatchBillboard.h"
#include "Patches/Script/TKPatchCIFilter.h"
#include "TKComposerCore.h"
#include "TKComposition.h"
#include "TKConnection.h"
#include "TKMetalImage.h"
#include "TKPatchRoot.h"
#include "TKPortImage.h"

#include "GPU/Device.h"

#include <QImage>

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
    if (!player.setUp(kernelBenchComposition(filter, inputKey, outputKey, input)) || !player.frame(0)) {
        state.SkipWithError("the first frame failed");
        return;
    }
    double time = 0;
    for (auto _ : state) {
        time += 1.0 / 60.0;
        if (!player.frame(time)) {
            state.SkipWithError("frame failed");
            return;
        }
    }
    if (!player.drain() || !kernelBenchColourIs(filter->getValueForOutputKey(outputKey).image(), expected)) {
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

} // namespace

BENCHMARK(KernelPatchIdentity)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK(ColorInvertPatch)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();

BENCHMARK_MAIN();
