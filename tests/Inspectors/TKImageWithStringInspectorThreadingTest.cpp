// The Image With String panel switches the size units while the composition draws the text on its
// composition thread. Run under ThreadSanitizer too.

#include "TKInspectorTestSupport.h"

#include "Inspectors/TKImageWithStringInspectorView.h"
#include "Patches/Image/TKPatchImageWithString.h"
#include "Patches/Render/TKPatchBillboard.h"
#include "TKComposition.h"
#include "TKPortString.h"
#include "TKView.h"

#include "GPU/Device.h"

#include <gtest/gtest.h>

using namespace tkinspectortest;

namespace {

class TKImageWithStringInspectorThreadingTest : public ::testing::Test {
protected:
    void SetUp() override { ensureApplication(); }
};

} // namespace

TEST_F(TKImageWithStringInspectorThreadingTest, ModeSwitchesWhileFramesRender)
{
    if (!gpu::Device::systemDefault())
        GTEST_SKIP() << gpu::Device::lastError();

    const auto text = std::make_shared<TKPatchImageWithString>();
    const auto billboard = std::make_shared<TKPatchBillboard>();
    const auto composition = compositionOf({text, billboard});
    ASSERT_TRUE(composition);
    // Ports exist only after compositionOf, so the link comes after it. It feeds the text's image
    // to the billboard, and the hash check at the end relies on the text patch having run.
    ASSERT_TRUE(composition->rootPatch()->connect(outputPortOf(*text, TKPatchImageWithString::ImageOutputPortKey),
                                                  billboard->getPortForInputKey(TKPatchBillboard::ImageInputPortKey)));
    text->setFontName(QStringLiteral("Nimbus Sans"));
    const auto panel = inspectorFor<TKImageWithStringInspectorView>(text);
    ASSERT_TRUE(panel);

    TKView view;
    const auto counter = std::make_shared<FrameCounter>();
    ASSERT_TRUE(startPlaying(view, composition, counter));

    const int start = counter->frames.load();
    // Runs for at least 60 rounds and until 20 more frames were rendered, whichever takes longer.
    for (int round = 0; round < 60 || counter->frames.load() < start + 20; ++round) {
        // Emitting the signal reaches the panel's handler without opening the popup. Index 0 and 1
        // alternate, and with the five texts below they give ten combinations.
        Q_EMIT panel->fontDimensionsPicker()->activated(round % 2);
        text->stringInputPort()->setValue(TKValue(QStringLiteral("Frame text %1").arg(round % 5)));
        QCoreApplication::processEvents();
        // Ends the test if frames stop coming; the loop's own condition would then never be met.
        ASSERT_LT(round, 100000) << "the composition stopped rendering";
    }
    view.shutDown();
    // The last round may have set either mode, so patch and picker are compared with each other.
    // An empty picker value becomes -1, which matches neither 0 nor 1 and fails.
    EXPECT_EQ(text->fontDimenionsMode() == TKImageWithStringFontSizeMode::fixed ? 1 : 0,
              panel->fontDimensionsPicker()->value().value_or(-1));
    EXPECT_FALSE(text->imageHash().isEmpty()) << "the text patch executed";
}
