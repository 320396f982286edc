// The Image Filter playing while its panel changes the filter every round: the first pick ends
// the record it kept for a filter the library lacks. Run under ThreadSanitizer too.

#include "TKInspectorTestSupport.h"

#include "Inspectors/TKPatchCoreImageFilterInspectorView.h"
#include "Patches/Image/TKPatchCoreImageFilter.h"
#include "Patches/Image/TKPatchImageWithString.h"
#include "Patches/Render/TKPatchBillboard.h"
#include "TKComposition.h"
#include "TKCompositionImporterProtocol.h"
#include "TKLog.h"
#include "TKNativeImporter.h"
#include "TKPortString.h"
#include "TKView.h"

#include "GPU/Device.h"

#include <gtest/gtest.h>

using namespace tkinspectortest;

namespace {

// The panel is made of widgets, so the application object must exist before a test runs.
class TKPatchCoreImageFilterThreadingTest : public ::testing::Test {
protected:
    void SetUp() override { ensureApplication(); }
};

} // namespace

// This thread changes the filter and the text while the view plays the composition. The chain is
// text image, filter, billboard, so each frame that is drawn depends on the patch being changed.
TEST_F(TKPatchCoreImageFilterThreadingTest, FilterChangesThroughThePanelWhileFramesRender)
{
    // Rendering needs a GPU device. Without one the test is skipped, with the device's error as
    // the reason.
    if (!gpu::Device::systemDefault())
        GTEST_SKIP() << gpu::Device::lastError();

    const auto text = std::make_shared<TKPatchImageWithString>();
    const auto filter = std::make_shared<TKPatchCoreImageFilter>();
    const auto billboard = std::make_shared<TKPatchBillboard>();
    {
        // Read naming a filter the library lacks: unknown image ports that the connections attach to.
        TKPrintCapture printed;
        // Builds a port state that holds nothing but an ID, which is enough for the filter to get
        // a port under that key.
        const auto state = [](const QString& id) { return TKValue(TKDictionary::make({{"TKPortAttributeID", id}})); };
        filter->setUp(TKDictionary::make({{"CoreImageFilterIdentifier", "CINoSuchFilter"},
                                          {"inputPortStates", TKDictionary::make({{"inputImage", state("IN")}})},
                                          {"outputPortStates", TKDictionary::make({{"outputImage", state("OUT")}})}}),
                      TKNativeImporter::shared());
    }
    // The starting point of the test: the record of the unknown filter is still kept. A pick of a
    // known filter has to end it, which is checked after the loop.
    ASSERT_TRUE(filter->keptRecordState());
    const auto composition = compositionOf({text, filter, billboard});
    ASSERT_TRUE(composition);
    const TKPatchPtr root = composition->rootPatch();
    // These image ports come from the stored states. The filters picked later use the same two
    // keys, which is what lets the connections stay.
    ASSERT_TRUE(root->connect(outputPortOf(*text, TKPatchImageWithString::ImageOutputPortKey), filter->getPortForInputKey("inputImage")));
    ASSERT_TRUE(root->connect(outputPortOf(*filter, "outputImage"), billboard->getPortForInputKey(TKPatchBillboard::ImageInputPortKey)));
    text->setFontName(QStringLiteral("Nimbus Sans"));
    const auto panel = inspectorFor<TKPatchCoreImageFilterInspectorView>(filter);
    ASSERT_TRUE(panel);
    const auto menu = TKPatchCoreImageFilterInspectorView::menuFor(TKPatchCoreImageFilter::coreImageFilterList());
    // The four filters differ in their inputs: the compositing filter takes a second image, the
    // blur a radius, and the invert filter nothing but the image. Each change of filter therefore
    // also changes the ports.
    const QStringList names{"CIColorInvert", "CIColorControls", "CISourceOverCompositing", "CIGaussianBlur"};
    // Checked before playing starts, because a lookup of a missing name would give 0 in the loop
    // and pick another filter without notice.
    for (const QString& name : names)
        ASSERT_TRUE(menu.indexOfName.contains(name)) << name.toStdString();

    TKView view;
    const auto counter = std::make_shared<FrameCounter>();
    ASSERT_TRUE(startPlaying(view, composition, counter));

    // Frames drawn before the first change don't count towards the 20 that the loop waits for.
    const int start = counter->frames.load();
    QString last;
    // Runs at least 40 rounds, ten for each filter, and goes on until 20 more frames were drawn.
    // The first bound ensures enough changes, the second that rendering took place meanwhile.
    for (int round = 0; round < 40 || counter->frames.load() < start + 20; ++round) {
        last = names[round % names.size()];
        Q_EMIT panel->filterPicker()->valuePicked(menu.indexOfName.value(last));
        // The text repeats after 7 rounds and the filter after 4, so a pair of both returns only
        // after 28 rounds. The filter gets a changed input image along with its changed ports.
        text->stringInputPort()->setValue(TKValue(QStringLiteral("Frame %1").arg(round % 7)));
        QCoreApplication::processEvents();
        // Bounds the loop: if no more frames came, the wait for 20 of them would never end.
        ASSERT_LT(round, 100000) << "the composition stopped rendering";
    }
    // Playing ends before the checks, so they don't read the patches while frames are drawn.
    view.shutDown();
    EXPECT_FALSE(filter->keptRecordState());
    // Every filter picked has an image in and out: both connections survived every change.
    EXPECT_EQ(root->connections().size(), 2u);
    EXPECT_EQ(filter->coreImageFilterIdentifier(), last);
}
