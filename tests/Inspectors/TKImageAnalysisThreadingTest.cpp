// The Accumulator, the Image Histogram and the Image Dimensions playing while their ports and the
// histogram's normalisation (through its panel) change every frame. Run under ThreadSanitizer too.

#include "TKInspectorTestSupport.h"

#include "Inspectors/TKPatchImageHistogramInspectorView.h"
#include "Patches/Image/TKPatchImageAccumulator.h"
#include "Patches/Image/TKPatchImageDimensions.h"
#include "Patches/Image/TKPatchImageHistogram.h"
#include "Patches/Image/TKPatchImageWithString.h"
#include "Patches/Render/TKPatchBillboard.h"
#include "TKComposition.h"
#include "TKPortBoolean.h"
#include "TKPortIndex.h"
#include "TKPortNumber.h"
#include "TKPortString.h"
#include "TKView.h"

#include "GPU/Device.h"

#include <QAbstractButton>

#include <gtest/gtest.h>

using namespace tkinspectortest;

namespace {

class TKImageAnalysisThreadingTest : public ::testing::Test {
protected:
    void SetUp() override { ensureApplication(); }
};

} // namespace

// The chain is text to accumulator, then accumulator to histogram, dimensions and billboard, so
// one image feeds three readers while the test's thread keeps changing the inputs.
TEST_F(TKImageAnalysisThreadingTest, PortsAndNormalizationChangeWhileFramesRender)
{
    // GTEST_SKIP returns from the test, so without a GPU device nothing below runs and the
    // device's last error is given as the reason.
    if (!gpu::Device::systemDefault())
        GTEST_SKIP() << gpu::Device::lastError();

    using Normalization = TKPatchImageHistogram::TKNormalizationType;
    const auto text = std::make_shared<TKPatchImageWithString>();
    const auto accumulator = std::make_shared<TKPatchImageAccumulator>();
    const auto histogram = std::make_shared<TKPatchImageHistogram>();
    const auto dimensions = std::make_shared<TKPatchImageDimensions>();
    // The billboard draws the accumulator and pulls the measures through its position.
    const auto billboard = std::make_shared<TKPatchBillboard>();
    // compositionOf generates the ports of each patch before adding it to the root, so the links
    // and the port values below have to come after it.
    const auto composition = compositionOf({text, accumulator, histogram, dimensions, billboard});
    ASSERT_TRUE(composition);
    // The result is handed back rather than asserted here, so a failing ASSERT_TRUE below points
    // at its own link and ends the test.
    const auto link = [&](const TKPatchPtr& from, const QString& output, const TKPatchPtr& to, const QString& input) {
        return composition->rootPatch()->connect(outputPortOf(*from, output), to->getPortForInputKey(input));
    };
    ASSERT_TRUE(link(text, TKPatchImageWithString::ImageOutputPortKey, accumulator, TKPatchImageAccumulator::ImageInputPortKey));
    ASSERT_TRUE(link(accumulator, TKPatchImageAccumulator::ImageOutputPortKey, histogram, TKPatchImageHistogram::ImageInputPortKey));
    ASSERT_TRUE(link(accumulator, TKPatchImageAccumulator::ImageOutputPortKey, dimensions, TKPatchImageDimensions::ImageInputPortKey));
    ASSERT_TRUE(link(accumulator, TKPatchImageAccumulator::ImageOutputPortKey, billboard, TKPatchBillboard::ImageInputPortKey));
    ASSERT_TRUE(link(dimensions, TKPatchImageDimensions::PixelsWidthOutputPortKey, billboard, TKPatchBillboard::XPositionInputPortKey));
    ASSERT_TRUE(link(histogram, TKPatchImageHistogram::MaxValueOutputPortKey, billboard, TKPatchBillboard::YPositionInputPortKey));
    text->setFontName(QStringLiteral("Nimbus Sans"));
    accumulator->replaceContentInputPort()->setValue(TKValue(true));
    const auto panel = inspectorFor<TKPatchImageHistogramInspectorView>(histogram);
    ASSERT_TRUE(panel);

    TKView view;
    const auto counter = std::make_shared<FrameCounter>();
    ASSERT_TRUE(startPlaying(view, composition, counter));

    // startPlaying has already waited for two frames, so the 20 frames of the loop are counted
    // from here and not from zero.
    const int start = counter->frames.load();
    // Whether the accumulator drew and the dimensions measured it are read as the frames go: a
    // frame without a drawable (no destination size) while the size ports are 0 leaves it without
    // a texture and the dimensions at 0, as it should.
    bool drew = false;
    bool measured = false;
    // Four conditions must all be met before the loop ends: 60 rounds, 20 more frames, a texture
    // seen and a width above 0 seen. A count of rounds alone would not show that frames were
    // rendered between the edits.
    for (int round = 0; round < 60 || counter->frames.load() < start + 20 || !drew || !measured; ++round) {
        // The flag latches: a later round with size 0 cannot clear it, and the short circuit stops
        // reading the texture once one was seen.
        drew = drew || accumulator->accumulatorTexture();
        measured = measured || dimensions->pixelsWidthOutputPort()->getDoubleValue() > 0.0;
        const Normalization type = round % 2 ? Normalization::none : Normalization::normalized;
        panel->normalizationTypeSegment(type)->click();
        text->stringInputPort()->setValue(TKValue(QStringLiteral("Frame %1").arg(round % 7)));
        // Both sizes are 0 on every third round and otherwise 32 to 35 by 24: round 3 gives 0 by
        // 0, round 4 gives 32 by 24, round 7 gives 35 by 24.
        accumulator->pixelsWidthInputPort()->setValue(TKValue(int64_t(round % 3 == 0 ? 0 : 32 + round % 4)));
        accumulator->pixelsHeightInputPort()->setValue(TKValue(int64_t(round % 3 == 0 ? 0 : 24)));
        accumulator->areaOriginXInputPort()->setValue(TKValue(double(round % 5)));
        accumulator->areaSizeXInputPort()->setValue(TKValue(double(8 + round % 9)));
        // Over 18 rounds each width from 8 to 16 meets both signs of the height: width 8 comes
        // with 6 in round 0 and with -6 in round 9.
        accumulator->areaSizeYInputPort()->setValue(TKValue(double(round % 2 ? -6 : 6)));
        // True in rounds 0, 11, 22 and so on. The values set in a round repeat with periods 2, 5,
        // 7, 9, 11 and 12, so a whole combination returns only after 13860 rounds.
        accumulator->resetInputPort()->setValue(TKValue(round % 11 == 0));
        QCoreApplication::processEvents();
        ASSERT_LT(round, 100000) << "the composition stopped rendering";
    }
    view.shutDown();
    EXPECT_TRUE(drew) << "the accumulator drew";
    EXPECT_TRUE(measured) << "the dimensions measured the accumulator's image";
    // The loop can end on an odd or an even round, so the panel is compared with the patch and not
    // with a fixed type.
    EXPECT_EQ(panel->normalizationTypeBinding(), histogram->normalizationType());
}
