// The Image With String patch on a 200-character string in a 1920-pixel-wide destination (the
// text 48 pixels high, wrapped in the full width, centred), against Qt drawing the same text:
//
//   Patch/Layout     execute() with the cache off: layout, drawing and the texture upload
//   Patch/CacheHit   execute() finding the image of the same inputs in the shared cache
//   Reference/QPainter  QPainter::drawText of the same text with the same font, word wrapped and
//                    centred, into a cleared QImage of the patch's image size
//
// Goals: Layout at most 1.5 times Reference; CacheHit at most 1/50 of Layout.
//
// Run with --benchmark_repetitions=7 --benchmark_enable_random_interleaving=true and compare the
// medians. Needs a Vulkan device (Mesa's software driver serves) and fonts-urw-base35.

#include "Patches/Image/TKPatchImageWithString.h"
#include "Patches/Image/TKTextImageLayout.h"
#include "TKComposerCore.h"
#include "TKImageCache.h"
#include "TKPortImage.h"
#include "TKPortNumber.h"
#include "TKPortString.h"
#include "TKRenderContext.h"

#include "GPU/Device.h"

#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

namespace {

using Patch = TKPatchImageWithString;

constexpr double kDestinationWidth = 1920;
constexpr double kGlyphPixels = 48;
const QString kBenchFont = QStringLiteral("Nimbus Sans");

const QString& benchText()
{
    static const QString text = [] {
        const QString words = QStringLiteral("Pack my box with five dozen liquor jugs while the quick brown fox jumps "
                                             "over the lazy dog and sphinx of black quartz judges my vow. ");
        QString t;
        while (t.size() < 200)
            t += words;
        return t.left(200);
    }();
    return text;
}

struct TextPatchBench {
    std::shared_ptr<Patch> patch;
    TKFrameArguments arguments;
};

TextPatchBench makeTextPatch()
{
    TKComposerCore::shared();
    TextPatchBench bench;
    bench.patch = std::make_shared<Patch>();
    bench.patch->generatePorts();
    bench.patch->stringInputPort()->setValue(TKValue(benchText()));
    bench.patch->setFontName(kBenchFont);
    const double scale = 2.0 / kDestinationWidth;
    bench.patch->fontSizeInputPort()->setDoubleValue(kGlyphPixels * scale);
    bench.patch->imageWidthInputPort()->setDoubleValue(kDestinationWidth * scale);
    auto context = std::make_shared<TKRenderContext>();
    context->device = gpu::Device::systemDefault();
    context->renderDestinationDimensions = QSizeF(kDestinationWidth, 1080);
    bench.arguments = TKDictionary::make();
    TKRenderContext::storeInArguments(bench.arguments, context);
    return bench;
}

// The pixels of the image the patch output, or an error for the state.
bool checkImage(benchmark::State& state, const Patch& patch)
{
    const TKMetalImagePtr image = patch.imageOutputPort()->getImageValue();
    if (!image || !image->metalTexture()) {
        state.SkipWithError("no image drawn");
        return false;
    }
    state.counters["pixels"] = double(image->width() * image->height());
    return true;
}

void PatchLayout(benchmark::State& state)
{
    TextPatchBench bench = makeTextPatch();
    if (!gpu::Device::systemDefault()) {
        state.SkipWithError("no GPU device");
        return;
    }
    // Off (all memory in use): every execution lays out and draws.
    TKImageCache::shared().skimCacheWithMemoryUsage(TKDeviceMemoryUsage{UINT64_MAX, 1});
    for (auto _ : state) {
        bench.arguments->remove(TKMetalImagesCaptureArrayKey);
        benchmark::DoNotOptimize(bench.patch->execute(0, 0, bench.arguments));
    }
    checkImage(state, *bench.patch);
}

void PatchCacheHit(benchmark::State& state)
{
    TextPatchBench bench = makeTextPatch();
    if (!gpu::Device::systemDefault()) {
        state.SkipWithError("no GPU device");
        return;
    }
    TKImageCache::shared().skimCacheWithMemoryUsage(TKDeviceMemoryUsage{0, uint64_t(1) << 32});
    bench.patch->execute(0, 0, bench.arguments);
    const TKMetalImagePtr first = bench.patch->imageOutputPort()->getImageValue();
    for (auto _ : state)
        benchmark::DoNotOptimize(bench.patch->execute(0, 0, bench.arguments));
    if (checkImage(state, *bench.patch) && bench.patch->imageOutputPort()->getImageValue() != first)
        state.SkipWithError("the image was not the cached one");
}

void ReferenceQPainter(benchmark::State& state)
{
    TextPatchBench bench = makeTextPatch();
    TKImageCache::shared().skimCacheWithMemoryUsage(TKDeviceMemoryUsage{UINT64_MAX, 1});
    bench.patch->execute(0, 0, bench.arguments);
    const TKMetalImagePtr made = bench.patch->imageOutputPort()->getImageValue();
    const QSize size = made ? QSize(int(made->width()), int(made->height())) : QSize(1920, 200);
    const QFont font = TKTextImageLayout::font(kBenchFont, kGlyphPixels);
    QImage image(size, QImage::Format_RGBA8888_Premultiplied);
    int64_t inked = 0;
    for (auto _ : state) {
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(QRectF(QPointF(0, 0), QSizeF(size)), Qt::TextWordWrap | Qt::AlignHCenter | Qt::AlignTop,
                         benchText());
        painter.end();
        benchmark::DoNotOptimize(image.constBits());
    }
    for (int x = 0; x < image.width(); ++x)
        inked += qAlpha(image.pixel(x, image.height() / 4)) > 0;
    if (inked == 0)
        state.SkipWithError("no text drawn");
    state.counters["pixels"] = double(size.width()) * size.height();
}

} // namespace

BENCHMARK(PatchLayout)->Name("Patch/Layout")->Unit(benchmark::kMicrosecond);
BENCHMARK(PatchCacheHit)->Name("Patch/CacheHit")->Unit(benchmark::kMicrosecond);
BENCHMARK(ReferenceQPainter)->Name("Reference/QPainter")->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
