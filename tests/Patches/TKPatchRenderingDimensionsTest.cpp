// Rendering Dimensions: the six outputs for destinations of several sizes, without a destination,
// and for the target of a real frame.

#include "TKPatchRenderTestSupport.h"

#include "Patches/Render/TKPatchRenderingDimensions.h"

using namespace tkpatchtest;

namespace {

using C = TKCompositionConstants;

// The outputs in port order. The tests use a key's position as an index, so the expected values of
// each case below must follow this same order.
const QStringList kKeys{"Width", "Height", "Pixels Width", "Pixels Height", "Aspect Ratio", "Resolution"};

// Reads the values in the order of kKeys, so that element k belongs to kKeys[k] and can be
// compared with the k-th expected number.
std::vector<double> outputs(const TKPatchRenderingDimensions& patch)
{
    std::vector<double> values;
    for (const QString& key : kKeys)
        values.push_back(patch.getValueForOutputKey(key).toDouble());
    return values;
}

// The context is stored even when the size is nullopt. That case is a context without a
// destination size, which differs from arguments that hold no context at all; the tests cover
// both.
TKFrameArguments argumentsWithSize(std::optional<QSizeF> size)
{
    auto arguments = TKDictionary::make();
    auto context = std::make_shared<TKRenderContext>();
    context->renderDestinationDimensions = size;
    TKRenderContext::storeInArguments(arguments, context);
    return arguments;
}

} // namespace

TEST(TKPatchRenderingDimensionsTest, IdentityAndPorts)
{
    EXPECT_EQ(TKPatchRenderingDimensions::patchTypeIdentifier(), "teskComposer.patch.renderingdimensions");
    EXPECT_EQ(TKPatchRenderingDimensions::localizedName(), "Rendering Dimensions");
    EXPECT_EQ(TKPatchRenderingDimensions::localizedDescription(), "");
    auto patch = makePatch<TKPatchRenderingDimensions>();
    EXPECT_EQ(patch->executionMode(), TKPlugInExecutionMode::kTKPlugInExecutionModeProvider);
    // The mode is fixed: setting another one is ignored, and the patch still answers provider
    // afterwards.
    patch->setExecutionMode(TKPlugInExecutionMode::kTKPlugInExecutionModeConsumer);
    EXPECT_EQ(patch->executionMode(), TKPlugInExecutionMode::kTKPlugInExecutionModeProvider);
    EXPECT_EQ(patch->sortedPropertyInputPortKeys(), QStringList());
    // A provider gets no Enable input, unlike the consumers, so generating the ports leaves the
    // input list empty.
    EXPECT_TRUE(patch->inputPorts().empty());
    EXPECT_EQ(patch->sortedPropertyOutputPortKeys(), kKeys);
    ASSERT_EQ(patch->outputPorts().size(), 6u);
    for (size_t k = 0; k < 6; ++k) {
        EXPECT_EQ(patch->outputPorts()[k]->key(), kKeys[qsizetype(k)]);
        const TKDictionaryPtr attributes = patch->outputPortAttributes(kKeys[qsizetype(k)]);
        ASSERT_TRUE(attributes);
        EXPECT_EQ(attributes->count(), 2);
        EXPECT_EQ(attributes->value(C::TKPortAttributeTypeKey).string(), C::TKPortTypeNumber);
    }
    // A key that is not one of the six gets no attributes rather than some default set.
    EXPECT_FALSE(patch->outputPortAttributes("Other"));
    EXPECT_TRUE(patch->widthOutputPort() && patch->heightOutputPort() && patch->pixelsWidthOutputPort() &&
                patch->pixelsHeightOutputPort() && patch->aspectRatioOutputPort() && patch->resolutionOutputPort());
}

TEST(TKPatchRenderingDimensionsTest, OutputsForDestinations)
{
    // The width is 2 units for every destination with an area, and the other values follow from
    // it. For 1920 x 1080 the resolution is 1920 / 2 = 960 pixels per unit, the height 1080 / 960
    // = 1.125 and the aspect ratio 1920 / 1080. With 640.75 x 480.5 the pixel outputs drop the
    // fraction (640, not the rounded 641), while height, aspect ratio and resolution are worked
    // out from the unrounded size.
    const struct {
        std::optional<QSizeF> size;
        std::vector<double> expected; // width, height, pixels width, pixels height, aspect ratio, resolution
    } cases[] = {
        {QSizeF(1920, 1080), {2, 1.125, 1920, 1080, 1.7777777777777777, 960}},
        {QSizeF(512, 512), {2, 2, 512, 512, 1, 256}},
        {QSizeF(600, 800), {2, 800.0 / 300.0, 600, 800, 0.75, 300}},
        {QSizeF(640.75, 480.5), {2, 480.5 / 320.375, 640, 480, 640.75 / 480.5, 320.375}},
        // No size, or a size without area: zeros.
        {std::nullopt, {0, 0, 0, 0, 0, 0}},
        {QSizeF(0, 480), {0, 0, 0, 0, 0, 0}},
        {QSizeF(640, 0), {0, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        // A new patch for each case, because the result of execute depends on the values the
        // outputs already hold.
        auto patch = makePatch<TKPatchRenderingDimensions>();
        const bool changed = patch->execute(0, 0, argumentsWithSize(c.size));
        const std::vector<double> values = outputs(*patch);
        for (size_t k = 0; k < values.size(); ++k)
            EXPECT_DOUBLE_EQ(values[k], c.expected[k]) << kKeys[qsizetype(k)].toStdString();
        // A fresh patch's outputs start at 0: only a size changes them.
        EXPECT_EQ(changed, c.expected[0] != 0);
        // The same size again changes nothing.
        EXPECT_FALSE(patch->execute(1, 0, argumentsWithSize(c.size)));
    }

    // Without a context (a graph evaluated outside a view): zeros.
    auto patch = makePatch<TKPatchRenderingDimensions>();
    // The first call gives the outputs values other than zero, so the second has something to
    // reset and must report a change when the context is gone.
    EXPECT_TRUE(patch->execute(0, 0, argumentsWithSize(QSizeF(64, 32))));
    EXPECT_TRUE(patch->execute(1, 0, TKDictionary::make()));
    EXPECT_EQ(outputs(*patch), std::vector<double>(6, 0.0));
}

// In a frame the outputs are the target's; a consumer pulling them sees them at once.
TEST_F(TKPatchRenderTest, RenderingDimensionsReportTheTargetSize)
{
    // The layer has to be made before the first frame. At 64 x 32 the resolution is 64 / 2 = 32
    // and the height 32 / 32 = 1.
    makeLayer(64, 32);
    auto dimensions = makePatch<TKPatchRenderingDimensions>();
    auto sink = TKPatchTestSink::make(kKeys);
    auto composition = makeComposition({dimensions, sink});
    for (const QString& key : kKeys)
        connect(composition->rootPatch(), dimensions, key, sink, key);
    renderOnce(composition);
    // One frame executes the sink once. The assertion also guards the access to records[0] below.
    ASSERT_EQ(sink->records.size(), 1u);
    const std::map<QString, double> expected{{"Width", 2},         {"Height", 1},        {"Pixels Width", 64},
                                             {"Pixels Height", 32}, {"Aspect Ratio", 2}, {"Resolution", 32}};
    EXPECT_EQ(sink->records[0], expected);
}
