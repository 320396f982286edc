// Image Histogram: the counts of small images of known pixels, both normalisations, the hand-over
// of results through frames whose completion the test decides, and the stored setting.
#include "TKPatchRenderTestSupport.h"
#include "TKValuePatchTestSupport.h"

#include "Patches/Image/TKPatchImageHistogram.h"
#include "TKPortBoolean.h"
#include "TKPortImage.h"
#include "TKPortStructure.h"
#include "TKStructure.h"

#include "GPU/Buffer.h"
#include "GPU/CommandBuffer.h"
#include "GPU/CommandQueue.h"
#include "GPU/ImageHistogram.h"
#include "GPU/Texture.h"

#include <algorithm>
#include <cmath>

using namespace tkpatchtest;

namespace {

using Normalization = TKPatchImageHistogram::TKNormalizationType;

// One frame outside a renderer whose command buffer the test commits when it chooses.
struct HistogramFrame {
    // The arguments handed to execute; the constructor stores the context in them, which is how
    // the patch gets at the device and the command buffer.
    TKFrameArguments arguments = TKDictionary::make();
    TKRenderContextPtr context = std::make_shared<TKRenderContext>();

    // Each frame takes a command buffer of its own from the shared queue. The order of use is
    // execute with the arguments, then encode, then complete; a test that leaves out complete
    // keeps the frame's result pending.
    HistogramFrame(const gpu::DevicePtr& device, const gpu::CommandQueuePtr& queue)
    {
        context->device = device;
        context->commandQueue = queue;
        context->commandBuffer = queue->commandBuffer();
        TKRenderContext::storeInArguments(arguments, context);
    }
    // Runs the queued closures (the Metal thread's part).
    void encode() { context->performRendering(arguments); }
    // Commits and waits for the completion.
    void complete()
    {
        // The commit has to come first, since the wait ends only when a committed buffer has
        // finished.
        context->commandBuffer->commit();
        context->commandBuffer->waitUntilCompleted();
    }
};

// An image around an RGBA8 texture of the bitmap.
TKMetalImagePtr histogramImageOf(const gpu::DevicePtr& device, const QImage& bitmap)
{
    gpu::TextureImageOptions options;
    options.pixelFormat = gpu::PixelFormat::RGBA8Unorm;
    auto texture = device->newTexture(bitmap, options);
    // EXPECT and not ASSERT, because ASSERT returns without a value and can't be used in a
    // function that returns one. A failure is recorded and the caller gets a null image.
    EXPECT_TRUE(texture) << texture.error();
    return texture ? TKMetalImage::fromTexture(texture.value()) : nullptr;
}

// The published bins of a channel (empty without a value).
std::vector<double> binsOf(const TKPortStructure* port)
{
    // Also empty for a null port or a value that is not an array structure, so a test that expects
    // bins fails on the size in expectBins.
    std::vector<double> bins;
    const TKValue value = port ? port->getValue() : TKValue();
    const TKStructurePtr structure = value.structure();
    if (!structure || !structure->isArray())
        return bins;
    for (int64_t i = 0; i < structure->count(); ++i)
        bins.push_back(structure->memberByIndex(i).toDouble());
    return bins;
}

// 256 bins, zero but for the ones given.
std::vector<double> binsWith(std::initializer_list<std::pair<int, double>> set)
{
    std::vector<double> bins(256, 0.0);
    for (const auto& [bin, value] : set)
        bins[size_t(bin)] = value;
    return bins;
}

// The ASSERT on the size leaves only this helper, not the calling test, but it keeps the loop from
// reading past the end of the shorter vector. The tolerance of 1e-6 leaves room for rounding in
// normalised bins.
void expectBins(const std::vector<double>& actual, const std::vector<double>& expected, const char* channel)
{
    ASSERT_EQ(actual.size(), expected.size()) << channel;
    for (size_t i = 0; i < actual.size(); ++i)
        EXPECT_NEAR(actual[i], expected[i], 1e-6) << channel << " bin " << i;
}

bool doneSignal(const TKPatchImageHistogram& patch)
{
    return patch.doneSignalOutputPort()->getBoolValue();
}

class TKPatchImageHistogramTest : public TKPatchRenderTest {
protected:
    void SetUp() override
    {
        // The base has to run first, as it provides the device. The check after it leaves the
        // queue null when there is none.
        TKPatchRenderTest::SetUp();
        if (device)
            queue = device->newCommandQueue();
    }
    // Executes once with a frame that completes at once.
    void executeAndComplete(TKPatchImageHistogram& patch)
    {
        // An execution publishes what an earlier frame has completed and queues the counting for
        // its own. One call therefore shows nothing of its own image; tests call this twice to see
        // a result.
        HistogramFrame frame(device, queue);
        patch.execute(0, 0, frame.arguments);
        frame.encode();
        frame.complete();
    }
    gpu::CommandQueuePtr queue;
};

} // namespace

TEST(TKPatchImageHistogramClassTest, IdentityPortsAndTypes)
{
    using C = TKCompositionConstants;
    EXPECT_EQ(TKPatchImageHistogram::patchTypeIdentifier(), "teskComposer.patch.imagehistogram");
    EXPECT_EQ(TKPatchImageHistogram::localizedName(), "Image Histogram");
    auto patch = makePatch<TKPatchImageHistogram>();
    EXPECT_EQ(patch->executionMode(), TKPlugInExecutionMode::kTKPlugInExecutionModeProvider);
    // The setter has no effect on this patch: it stays a provider, as the next check shows.
    patch->setExecutionMode(kConsumer);
    EXPECT_EQ(patch->executionMode(), TKPlugInExecutionMode::kTKPlugInExecutionModeProvider);
    EXPECT_EQ(patch->sortedPropertyInputPortKeys(), QStringList{"Image"});
    const QStringList outputs{"Red", "Green", "Blue", "Alpha", "Max Value", "Done Signal"};
    EXPECT_EQ(patch->sortedPropertyOutputPortKeys(), outputs);
    // Parallel to the output keys above: the loop pairs them by index, so the two lists must keep
    // the same order.
    const QString types[] = {C::TKPortTypeStructure, C::TKPortTypeStructure, C::TKPortTypeStructure,
                             C::TKPortTypeStructure, C::TKPortTypeNumber, C::TKPortTypeBoolean};
    for (qsizetype k = 0; k < outputs.size(); ++k) {
        const TKDictionaryPtr attributes = patch->outputPortAttributes(outputs[k]);
        ASSERT_TRUE(attributes);
        EXPECT_EQ(attributes->count(), 2);
        EXPECT_EQ(attributes->value(C::TKPortAttributeTypeKey).string(), types[k]);
    }
    EXPECT_FALSE(patch->outputPortAttributes("Image"));
    EXPECT_TRUE(patch->imageInputPort() && patch->redHistogramOutputPort() && patch->greenHistogramOutputPort() &&
                patch->blueHistogramOutputPort() && patch->alphaHistogramOutputPort() && patch->maxValueOutputPort() &&
                patch->doneSignalOutputPort());
    EXPECT_EQ(patch->normalizationType(), Normalization::normalized);
    EXPECT_EQ(TKPatchImageHistogram::rawValue(Normalization::none), "None");
    EXPECT_EQ(TKPatchImageHistogram::normalizationTypeFromRawValue("Normalized"), Normalization::normalized);
    // Raw values are matched with their case: "normalized" is not "Normalized".
    EXPECT_EQ(TKPatchImageHistogram::normalizationTypeFromRawValue("normalized"), std::nullopt);
}

TEST(TKPatchImageHistogramClassTest, StoredSettingIsReadAndWritten)
{
    const QString message = "Can't find ivar 'normalizationType' for Image Histogram patch.";
    // Just the two exact texts are accepted. An unknown text, a value of another type and a
    // missing key all fall back to normalized and are reported with the same message.
    const struct {
        const char* name;
        TKDictionaryPtr attributes;
        Normalization expected;
        bool reported;
    } cases[] = {
        {"None", TKDictionary::make({{"normalizationType", "None"}}), Normalization::none, false},
        {"Normalized", TKDictionary::make({{"normalizationType", "Normalized"}}), Normalization::normalized, false},
        {"another text", TKDictionary::make({{"normalizationType", "Linear"}}), Normalization::normalized, true},
        {"not a text", TKDictionary::make({{"normalizationType", 1.0}}), Normalization::normalized, true},
        {"missing", TKDictionary::make(), Normalization::normalized, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto patch = makePatch<TKPatchImageHistogram>();
        tkvaluetest::RecordingImporter importer;
        patch->setUp(c.attributes, importer);
        EXPECT_EQ(patch->normalizationType(), c.expected);
        if (c.reported) {
            // ASSERT, because the next lines index the first report.
            ASSERT_EQ(importer.reports.size(), 1u);
            EXPECT_EQ(importer.reports[0].type, TKImportErrorType::missingIvar);
            EXPECT_EQ(importer.reports[0].message, message);
        } else {
            EXPECT_TRUE(importer.reports.empty());
        }
        // What is written is the setting in effect and not the text that was read: "Linear" comes
        // back as "Normalized".
        EXPECT_EQ(patch->stateDictionary()->value("normalizationType").toString(),
                  TKPatchImageHistogram::rawValue(c.expected));
    }
}

TEST_F(TKPatchImageHistogramTest, PureRedCountsInBothNormalizations)
{
    const auto patch = makePatch<TKPatchImageHistogram>();
    // Four equal pixels put a count of 4 into one bin of each channel: 255 for red and alpha, 0
    // for green and blue.
    patch->imageInputPort()->setValue(TKValue(histogramImageOf(device, solidImage(2, 2, QColor(255, 0, 0)))));
    executeAndComplete(*patch);
    EXPECT_TRUE(binsOf(patch->redHistogramOutputPort().get()).empty()) << "the first execution publishes nothing";

    // The count of 4 is published as 4 / 4 = 1.0 when normalised and as 4.0 when not.
    const struct {
        Normalization type;
        double top;
    } cases[] = {{Normalization::normalized, 1.0}, {Normalization::none, 4.0}};
    for (const auto& c : cases) {
        // The result published next was counted under the previous setting, yet it must show the
        // new one. Normalisation therefore belongs to publishing, and the counts have to be kept
        // raw until then.
        patch->setNormalizationType(c.type);
        executeAndComplete(*patch);
        ASSERT_TRUE(doneSignal(*patch));
        expectBins(binsOf(patch->redHistogramOutputPort().get()), binsWith({{255, c.top}}), "red");
        expectBins(binsOf(patch->greenHistogramOutputPort().get()), binsWith({{0, c.top}}), "green");
        expectBins(binsOf(patch->blueHistogramOutputPort().get()), binsWith({{0, c.top}}), "blue");
        expectBins(binsOf(patch->alphaHistogramOutputPort().get()), binsWith({{255, c.top}}), "alpha");
        // The same 4 in both rounds: the normalisation applies to the bins and not to this output.
        EXPECT_DOUBLE_EQ(patch->maxValueOutputPort()->getDoubleValue(), 4.0) << "the raw largest count";
    }
}

TEST_F(TKPatchImageHistogramTest, EveryByteValueLandsInItsBin)
{
    // 256 x 1: pixel k holds k in red, 255 - k in green, k / 2 in blue, opaque.
    QImage bitmap(256, 1, QImage::Format_RGBA8888);
    // The integer division k / 2 gives each value from 0 to 127 twice, as 6 and 7 both give 3.
    // Blue thus has 2 in its lower 128 bins and nothing above, while red and green have 1 in every
    // bin.
    for (int k = 0; k < 256; ++k)
        bitmap.setPixelColor(k, 0, QColor(k, 255 - k, k / 2, 255));
    const auto patch = makePatch<TKPatchImageHistogram>();
    patch->setNormalizationType(Normalization::none);
    patch->imageInputPort()->setValue(TKValue(histogramImageOf(device, bitmap)));
    executeAndComplete(*patch);
    // The second round publishes the counts of the first.
    executeAndComplete(*patch);
    std::vector<double> ones(256, 1.0), halves(256, 0.0);
    for (int k = 0; k < 128; ++k)
        halves[size_t(k)] = 2.0;
    expectBins(binsOf(patch->redHistogramOutputPort().get()), ones, "red");
    expectBins(binsOf(patch->greenHistogramOutputPort().get()), ones, "green");
    expectBins(binsOf(patch->blueHistogramOutputPort().get()), halves, "blue");
    expectBins(binsOf(patch->alphaHistogramOutputPort().get()), binsWith({{255, 256}}), "alpha");
    // Alpha counts towards the maximum: its bin 255 holds all 256 pixels, while no colour bin
    // exceeds 2.
    EXPECT_DOUBLE_EQ(patch->maxValueOutputPort()->getDoubleValue(), 256.0);
}

TEST_F(TKPatchImageHistogramTest, ResultsArePublishedOnlyAfterTheirCompletion)
{
    const auto patch = makePatch<TKPatchImageHistogram>();
    patch->setNormalizationType(Normalization::none);
    // Borrowed from the patch, which owns the port and outlives this pointer.
    const TKPortStructure* red = patch->redHistogramOutputPort().get();
    // No image ever: the outputs never change.
    for (int i = 0; i < 2; ++i) {
        HistogramFrame frame(device, queue);
        // True is answered even with no image and nothing published, so here the return value does
        // not tell whether an output changed.
        EXPECT_TRUE(patch->execute(0, i, frame.arguments));
        frame.encode();
        frame.complete();
    }
    EXPECT_TRUE(binsOf(red).empty());
    EXPECT_FALSE(doneSignal(*patch));

    patch->imageInputPort()->setValue(TKValue(histogramImageOf(device, solidImage(2, 2, QColor(255, 0, 0)))));
    // This frame and the four after it live to the end of the test, so that their command buffers
    // can be completed later and in a chosen order.
    HistogramFrame first(device, queue);
    patch->execute(0, 2, first.arguments);
    first.encode();
    // Encoded but not completed: nothing to publish yet.
    HistogramFrame second(device, queue);
    // The first frame's commands are recorded but not committed, so its counts don't exist yet;
    // publishing here would show an unfinished buffer.
    patch->execute(0, 3, second.arguments);
    second.encode();
    EXPECT_TRUE(binsOf(red).empty());
    EXPECT_FALSE(doneSignal(*patch));

    first.complete();
    HistogramFrame third(device, queue);
    // The first result is picked up by this execution, as completion alone doesn't touch the
    // ports. The second frame is still pending and must not hold it back.
    patch->execute(0, 4, third.arguments);
    third.encode();
    EXPECT_TRUE(doneSignal(*patch)) << "the pulse";
    expectBins(binsOf(red), binsWith({{255, 4}}), "red");

    // Nothing newer completed: the signal falls, then nothing happens.
    HistogramFrame fourth(device, queue);
    // The second and third frames are encoded but not committed, so there is no newer result and
    // the pulse ends after one execution.
    patch->execute(0, 5, fourth.arguments);
    fourth.encode();
    EXPECT_FALSE(doneSignal(*patch));
    // Held so that the structure itself can be compared after the next execution: the same object
    // shows that the port was left alone, which equal bins would not.
    const TKValue published = red->getValue();
    HistogramFrame fifth(device, queue);
    patch->execute(0, 6, fifth.arguments);
    fifth.encode();
    EXPECT_FALSE(doneSignal(*patch));
    EXPECT_EQ(red->getValue().structure(), published.structure()) << "not republished";

    // The image goes: the last result is published again at every execution, the signal up.
    second.complete(), third.complete(), fourth.complete(), fifth.complete();
    patch->imageInputPort()->setValue(TKValue());
    // Changed along with the image to show that republishing works from the kept raw counts: bin
    // 255 goes from 4 to 4 / 4 = 1 with nothing new to count, and the maximum stays 4.
    patch->setNormalizationType(Normalization::normalized);
    // Three rounds, because a single one could not tell a lasting signal from the one-execution
    // pulse seen above.
    for (int i = 0; i < 3; ++i) {
        HistogramFrame frame(device, queue);
        patch->execute(0, 7 + i, frame.arguments);
        frame.encode();
        frame.complete();
        EXPECT_TRUE(doneSignal(*patch)) << i;
        expectBins(binsOf(red), binsWith({{255, 1}}), "red");
        EXPECT_DOUBLE_EQ(patch->maxValueOutputPort()->getDoubleValue(), 4.0);
    }
}

TEST_F(TKPatchImageHistogramTest, KernelRejectsWhatDoesNotFit)
{
    const TKMetalImagePtr image = histogramImageOf(device, solidImage(2, 2, QColor(0, 0, 255)));
    // Storage buffers are bound at offsets of the device's alignment.
    const size_t aligned = std::max<size_t>(4, device->properties().limits.minStorageBufferOffsetAlignment);
    // Room for 256 four-byte counts, which is a single channel of the four.
    auto small = device->newBuffer(1024);
    // Exactly one aligned step longer than a histogram: at offset aligned it ends on the last
    // byte, at 2 * aligned it runs over by one step. Offset 2 would fit, so that case is refused
    // for its alignment alone.
    auto large = device->newBuffer(gpu::ImageHistogram::kHistogramLength + aligned);
    ASSERT_TRUE(small && large);
    const gpu::ImageHistogram histogram(device);
    const struct {
        const char* name;
        gpu::BufferPtr buffer;
        size_t offset;
        bool encodes;
    } cases[] = {
        {"too small", small.value(), 0, false},
        {"beyond its end", large.value(), 2 * aligned, false},
        {"unaligned", large.value(), 2, false},
        {"fits at an offset", large.value(), aligned, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A command buffer for each case, so that a refused encode can't affect the one that has
        // to succeed.
        const gpu::CommandBufferPtr commandBuffer = queue->commandBuffer();
        std::string error;
        EXPECT_EQ(histogram.encode(commandBuffer, image->metalTexture(), c.buffer, c.offset, &error), c.encodes) << error;
        // The error text is set exactly when the encode is refused.
        EXPECT_EQ(error.empty(), c.encodes);
        commandBuffer->commit();
        commandBuffer->waitUntilCompleted();
        if (c.encodes) {
            // The offset is in bytes, so it is added to a char pointer before the cast; added to
            // the uint32_t pointer it would move four times as far. The counts may be read here
            // because the command buffer has completed.
            const auto* counts = reinterpret_cast<const uint32_t*>(static_cast<const char*>(c.buffer->contents()) + c.offset);
            EXPECT_EQ(counts[0], 4u) << "red 0";
            // Channels follow one another with 256 counts each, so blue begins at 512, after red
            // and green. The image is pure blue: its 4 pixels are in red's bin 0 and blue's bin
            // 255.
            EXPECT_EQ(counts[512 + 255], 4u) << "blue 255";
        }
    }
}
