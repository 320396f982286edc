// The Billboard: ports by size mode, settings, quad sizes, and where the quad lands in each size
// mode and blending mode.

#include "TKPatchRenderTestSupport.h"

#include "Patches/Render/TKPatchBillboard.h"
#include "Patches/Render/TKPatchClear.h"
#include "TKNativeImporter.h"
#include "TKPortColor.h"
#include "TKPortImage.h"
#include "TKPortIndex.h"

using namespace tkpatchtest;

namespace {

using C = TKCompositionConstants;
using SizeMode = TKBillboardSizeMode;

// The mode is set before the caller sets any values, because the size ports that exist depend on
// it. A null image leaves the image port as it was made, which is how a test gets a billboard that
// has nothing to draw.
std::shared_ptr<TKPatchBillboard> makeBillboard(SizeMode mode, const QImage& image)
{
    auto billboard = makePatch<TKPatchBillboard>();
    billboard->setSizeMode(mode);
    if (!image.isNull())
        billboard->imageInputPort()->setValue(TKValue(TKMetalImage::fromImage(image)));
    return billboard;
}

} // namespace

TEST(TKPatchBillboardTest, IdentityAndPortsBySizeMode)
{
    EXPECT_EQ(TKPatchBillboard::patchTypeIdentifier(), "teskComposer.patch.billboard");
    EXPECT_EQ(TKPatchBillboard::localizedName(), "Billboard");
    EXPECT_EQ(TKPatchBillboard::localizedDescription(), "");

    // These keys follow the size ports in each mode, so an expected list is "Enable", the mode's
    // own sizes, then this list: custom size gives Enable, Width, Height, Image and so on.
    const QStringList rest{"Image", "Mask", "X Position", "Y Position", "Rotation", "Color", "Blending", "Pixel Aligned"};
    const struct {
        SizeMode mode;
        QStringList first;
    } cases[] = {
        {SizeMode::realSize, {}},
        {SizeMode::customSize, {"Width", "Height"}},
        {SizeMode::autoWidth, {"Height"}},
        {SizeMode::autoHeight, {"Width"}},
    };
    auto billboard = makePatch<TKPatchBillboard>();
    // A new billboard is in auto-height mode.
    EXPECT_EQ(billboard->sizeMode(), SizeMode::autoHeight);
    EXPECT_EQ(inputKeys(*billboard), QStringList{"Enable"} + QStringList{"Width"} + rest);
    // One billboard passes through the modes in turn, so a switch must both take away and add size
    // ports, and must put a returning port back in its place: from custom size to auto width,
    // Width goes and Height stays; auto height then swaps Height for Width.
    for (const auto& c : cases) {
        billboard->setSizeMode(c.mode);
        EXPECT_EQ(billboard->sizeMode(), c.mode);
        EXPECT_EQ(inputKeys(*billboard), QStringList{"Enable"} + c.first + rest) << stringRepresentation(c.mode).toStdString();
        // The accessors give null for a size port that the mode lacks, so code that reads Width or
        // Height has to check them.
        EXPECT_EQ(bool(billboard->widthInputPort()), c.first.contains("Width"));
        EXPECT_EQ(bool(billboard->heightInputPort()), c.first.contains("Height"));
        EXPECT_TRUE(billboard->imageInputPort() && billboard->maskInputPort() && billboard->xPositionInputPort() &&
                    billboard->yPositionInputPort() && billboard->rotationInputPort() && billboard->colorInputPort() &&
                    billboard->blendingInputPort() && billboard->pixelAlignedInputPort());
        // Width and Height are described in every mode.
        EXPECT_TRUE(billboard->inputPortAttributes("Width"));
        EXPECT_TRUE(billboard->inputPortAttributes("Height"));
    }
    EXPECT_FALSE(billboard->sortedPropertyOutputPortKeys());
    EXPECT_FALSE(billboard->inputPortAttributes("Enable"));
    EXPECT_FALSE(billboard->inputPortAttributes("Other"));

    const TKDictionaryPtr blending = billboard->inputPortAttributes("Blending");
    EXPECT_EQ(blending->value(C::TKPortAttributeTypeKey).string(), C::TKPortTypeIndex);
    // The kind is compared besides the number, so a default stored as a real 1.0 would fail here.
    EXPECT_EQ(blending->value(C::TKPortAttributeDefaultValueKey).kind(), TKValue::Kind::Integer);
    EXPECT_EQ(blending->value(C::TKPortAttributeDefaultValueKey).toInt64(), 1);
    EXPECT_EQ(blending->value(C::TKPortAttributeMaximumValueKey).toInt64(), 2);
    QStringList menu;
    for (const TKValue& item : *blending->value(C::TKPortAttributeMenuItemsKey).array())
        menu << item.string();
    EXPECT_EQ(menu, (QStringList{"Replace", "Over", "Add"}));
    const TKDictionaryPtr aligned = billboard->inputPortAttributes("Pixel Aligned");
    EXPECT_EQ(aligned->value(C::TKPortAttributeMinimumValueKey).toDouble(), 0.0);
    EXPECT_EQ(aligned->value(C::TKPortAttributeMaximumValueKey).toDouble(), 1.0);
    EXPECT_EQ(billboard->inputPortAttributes("Color")->value(C::TKPortAttributeDefaultValueKey).string(),
              "r=1.0 g=1.0 b=1.0 a=1.0");
    EXPECT_EQ(billboard->inputPortAttributes("Image")->count(), 2);

    // Port values after generation.
    EXPECT_EQ(billboard->colorInputPort()->getColorValue(), TKColor::white());
    EXPECT_EQ(billboard->blendingInputPort()->getIntValue(), 1);
    // The port clamps to the menu's last index: 7 becomes 2, "Add".
    billboard->blendingInputPort()->setValue(TKValue(int64_t(7)));
    EXPECT_EQ(billboard->blendingInputPort()->getIntValue(), 2);

    EXPECT_EQ(stringRepresentation(SizeMode::realSize), "Real Size");
    EXPECT_EQ(stringRepresentation(SizeMode::customSize), "Custom");
    EXPECT_EQ(stringRepresentation(SizeMode::autoWidth), "Auto Width");
    EXPECT_EQ(stringRepresentation(SizeMode::autoHeight), "Auto Height");
    // Raw values map back to modes with a check: 2 is a mode, while 4 and -1 lie outside the range
    // and give an empty optional.
    EXPECT_EQ(TKBillboardSizeModeFromRawValue(2), SizeMode::autoWidth);
    EXPECT_FALSE(TKBillboardSizeModeFromRawValue(4));
    EXPECT_FALSE(TKBillboardSizeModeFromRawValue(-1));
}

TEST(TKPatchBillboardTest, SizeModeSetting)
{
    const QString missing = "Can't find Ivar 'sizeMode' for Billboard patch.";
    const struct {
        std::optional<TKValue> stored;
        SizeMode expected;
        bool reported;
    } cases[] = {
        {TKValue("real"), SizeMode::realSize, false},
        {TKValue("custom"), SizeMode::customSize, false},
        {TKValue("autoWidth"), SizeMode::autoWidth, false},
        {TKValue("autoHeight"), SizeMode::autoHeight, false},
        // An unknown text gives auto height without a report.
        {TKValue("Real"), SizeMode::autoHeight, false},
        // Missing or not a text: reported, the mode stays.
        {std::nullopt, SizeMode::customSize, true},
        {TKValue(int64_t(0)), SizeMode::customSize, true},
    };
    for (const auto& c : cases) {
        auto billboard = makePatch<TKPatchBillboard>();
        // Custom size differs from the auto height of a new billboard, so the cases in which the
        // mode must stay can be told from a fall back to the default.
        billboard->setSizeMode(SizeMode::customSize);
        auto state = TKDictionary::make();
        // An empty optional leaves the key out altogether, which is another case than a key that
        // holds a number.
        if (c.stored)
            state->insert("sizeMode", *c.stored);
        TKNativeImporter importer;
        billboard->setUp(state, importer);
        EXPECT_EQ(billboard->sizeMode(), c.expected) << (c.stored ? c.stored->debugDescription().toStdString() : "none");
        const TKImportErrors errors = importer.errors();
        if (c.reported) {
            // The size is asserted first because begin() is dereferenced next.
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_EQ(errors.begin()->first, TKImportErrorType::missingIvar);
            EXPECT_EQ(errors.begin()->second, QStringList{missing});
        } else {
            EXPECT_TRUE(errors.empty());
        }
        // The ports follow the mode.
        EXPECT_EQ(bool(billboard->heightInputPort()), c.expected == SizeMode::customSize || c.expected == SizeMode::autoWidth);
        // The written texts are the ones the set-up reads, so a saved mode comes back as itself.
        EXPECT_EQ(settingsValue(c.expected), c.expected == SizeMode::realSize     ? "real"
                                             : c.expected == SizeMode::customSize ? "custom"
                                             : c.expected == SizeMode::autoWidth  ? "autoWidth"
                                                                              : "autoHeight");
    }
}

TEST(TKPatchBillboardTest, QuadSizes)
{
    // A target is 2 units wide whatever its pixels, so real size is pixels * 2 / targetWidth: 960
    // * 2 / 1920 = 1 and 540 * 2 / 1920 = 0.5625. The auto modes keep the image's aspect: width 1
    // with a 200 x 100 image gives height 1 * 100 / 200 = 0.5, and height 1 with a 100 x 200 image
    // gives width 0.5.
    const struct {
        SizeMode mode;
        double width, height;
        int64_t imageWidth, imageHeight;
        double targetWidth;
        std::optional<TKFloat2> expected;
    } cases[] = {
        {SizeMode::autoHeight, 1.0, 0, 200, 100, 640, TKFloat2{1.0f, 0.5f}},
        {SizeMode::realSize, 0, 0, 960, 540, 1920, TKFloat2{1.0f, 0.5625f}},
        {SizeMode::autoWidth, 0, 1.0, 100, 200, 640, TKFloat2{0.5f, 1.0f}},
        {SizeMode::customSize, 0.5, 2.0, 100, 100, 640, TKFloat2{0.5f, 2.0f}},
        // An image of height 0 has the aspect ratio 1.
        {SizeMode::autoHeight, 0.75, 0, 100, 0, 640, TKFloat2{0.75f, 0.75f}},
        // A target without width: nothing to draw (real size would give infinite vertices).
        {SizeMode::realSize, 0, 0, 960, 540, 0, std::nullopt},
        {SizeMode::customSize, 0.5, 2.0, 100, 100, 0, std::nullopt},
        // An image of width 0 would give an infinite height.
        {SizeMode::autoHeight, 1.0, 0, 0, 100, 640, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto size = TKPatchBillboard::quadSize(c.mode, c.width, c.height, c.imageWidth, c.imageHeight, c.targetWidth);
        ASSERT_EQ(size.has_value(), c.expected.has_value()) << stringRepresentation(c.mode).toStdString();
        if (size) {
            EXPECT_FLOAT_EQ(size->x, c.expected->x);
            EXPECT_FLOAT_EQ(size->y, c.expected->y);
        }
    }
}

TEST(TKPatchBillboardTest, ExecuteWithoutContextDoesNothing)
{
    // The image is set, so the missing context is what keeps the billboard from drawing; execute
    // still reports success, with an empty table and with no table.
    auto billboard = makeBillboard(SizeMode::autoHeight, solidImage(4, 4, Qt::red));
    EXPECT_TRUE(billboard->execute(0, 0, TKDictionary::make()));
    EXPECT_TRUE(billboard->execute(0, 0, nullptr));
}

// The 64 x 64 target spans x from -1 to 1 (32 pixels per unit) and y from -1 to 1.
TEST_F(TKPatchRenderTest, BillboardSizeModesLandOnTheirPixels)
{
    // With 32 pixels per unit and the quad centred on (32, 32): custom 0.5 x 1.0 is 16 x 32
    // pixels, auto width 0.5 high is 16 pixels high and, at the aspect 2, 32 wide, and auto height
    // 0.75 wide is 24 x 12 pixels. The image is not square, so swapped sides would show.
    const QImage image = solidImage(16, 8, Qt::red);
    const struct {
        SizeMode mode;
        double width, height;
        Box box;
    } cases[] = {
        // 16 x 8 pixels at the image's own size.
        {SizeMode::realSize, 0, 0, {24, 28, 40, 36}},
        {SizeMode::customSize, 0.5, 1.0, {24, 16, 40, 48}},
        {SizeMode::autoWidth, 0, 0.5, {16, 24, 48, 40}},
        {SizeMode::autoHeight, 0.75, 0, {20, 26, 44, 38}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(stringRepresentation(c.mode).toStdString());
        auto billboard = makeBillboard(c.mode, image);
        billboard->setValueForInputKey(c.width, TKPatchBillboard::WidthInputPortKey);
        billboard->setValueForInputKey(c.height, TKPatchBillboard::HeightInputPortKey);
        const QImage frame = renderOnce(makeComposition({billboard}));
        expectBox(frame, c.box, kRed, kBlack);
    }
}

TEST_F(TKPatchRenderTest, BillboardPositionRotationAndImageOrientation)
{
    // Moved right by half a unit and down by a quarter: 16 x 16 pixels centred on (48, 40).
    auto moved = makeBillboard(SizeMode::autoHeight, solidImage(8, 8, Qt::red));
    // The width of 0.5 is 16 pixels and the square image makes the height the same. The centre
    // moves to x = 32 + 0.5 * 32 = 48 and y = 32 + 0.25 * 32 = 40, as rows count downwards while
    // the patch's y grows upwards.
    moved->setValueForInputKey(0.5, TKPatchBillboard::WidthInputPortKey);
    moved->setValueForInputKey(0.5, TKPatchBillboard::XPositionInputPortKey);
    moved->setValueForInputKey(-0.25, TKPatchBillboard::YPositionInputPortKey);
    expectBox(renderOnce(makeComposition({moved})), {40, 32, 56, 48}, kRed, kBlack);

    // A tall quad turned by 90 degrees lies wide.
    auto turned = makeBillboard(SizeMode::customSize, solidImage(8, 8, Qt::red));
    turned->setValueForInputKey(0.5, TKPatchBillboard::WidthInputPortKey);
    turned->setValueForInputKey(1.0, TKPatchBillboard::HeightInputPortKey);
    // The angle is in degrees. 16 x 32 pixels become 32 x 16, hence columns 16 to 48 and rows 24
    // to 40.
    turned->setValueForInputKey(90.0, TKPatchBillboard::RotationInputPortKey);
    expectBox(renderOnce(makeComposition({turned})), {16, 24, 48, 40}, kRed, kBlack);

    // The image's top row at the quad's top; the tint multiplies the image.
    auto upright = makeBillboard(SizeMode::customSize, splitImage(8, 8, Qt::red, Qt::white));
    upright->setValueForInputKey(1.0, TKPatchBillboard::WidthInputPortKey);
    upright->setValueForInputKey(1.0, TKPatchBillboard::HeightInputPortKey);
    // The quad covers rows 16 to 48, so row 20 reads the image's red half and row 44 its white
    // one. Times yellow, red stays red and white turns yellow; a flipped image would swap the two.
    upright->setValueForInputKey(TKColor(1, 1, 0, 1), TKPatchBillboard::ColorInputPortKey);
    const QImage frame = renderOnce(makeComposition({upright}));
    EXPECT_TRUE(near(pixelAt(frame, 32, 20), kRed));
    EXPECT_TRUE(near(pixelAt(frame, 32, 44), Pixel{255, 255, 0, 255}));
}

// A half-transparent red quad over blue: replaced (by its premultiplied colour), composited over,
// or added (half its red).
TEST_F(TKPatchRenderTest, BillboardBlendingModes)
{
    // The tint halves the opaque red to the premultiplied (128, 0, 0, 128). Replace stores that;
    // over adds blue * (1 - 0.5), so 128 blue and full alpha; add keeps blue at 255 and caps the
    // alpha, 128 + 255, at 255.
    const struct {
        int64_t blending;
        Pixel expected;
    } cases[] = {
        {0, {128, 0, 0, 128}},
        {1, {128, 0, 128, 255}},
        {2, {128, 0, 255, 255}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.blending);
        auto billboard = makeBillboard(SizeMode::autoHeight, solidImage(8, 8, Qt::red));
        billboard->setValueForInputKey(TKColor(1, 1, 1, 0.5), TKPatchBillboard::ColorInputPortKey);
        billboard->setValueForInputKey(c.blending, TKPatchBillboard::BlendingInputPortKey);
        // The order of the list is the drawing order: the clear must come before the billboard for
        // blue to be there to blend with.
        const QImage frame = renderOnce(makeComposition({makeClear(TKColor(0, 0, 1, 1)), billboard}));
        EXPECT_TRUE(near(pixelAt(frame, 32, 32), c.expected));
        EXPECT_TRUE(near(pixelAt(frame, 4, 4), Pixel{0, 0, 255, 255}));
    }
}

// The billboard's pipeline is made once per blending option, and the frame's pipeline is set back
// for what is drawn after it.
TEST_F(TKPatchRenderTest, BillboardPipelineIsKeptAndTheFramePipelineRestored)
{
    // 2 x 2 units cover the whole 64 x 64 target, so (4, 4) shows the billboard alone, while the
    // quad, drawn second, covers the middle.
    auto billboard = makeBillboard(SizeMode::customSize, solidImage(8, 8, Qt::red));
    billboard->setValueForInputKey(2.0, TKPatchBillboard::WidthInputPortKey);
    billboard->setValueForInputKey(2.0, TKPatchBillboard::HeightInputPortKey);
    auto quad = TKPatchTestQuad::make(TKColor(0, 1, 0, 1));
    auto renderer = TKRenderer::make(makeComposition({billboard, quad}));

    QImage frame = renderFrame(renderer, 0.0);
    // The untouched Blending input gives state 1, its default, and the first frame makes one
    // pipeline.
    EXPECT_EQ(billboard->pipeline().buildCount(), 1u);
    EXPECT_EQ(billboard->pipeline().blendingState(), 1);

    billboard->setValueForInputKey(int64_t(2), TKPatchBillboard::BlendingInputPortKey);
    frame = renderFrame(renderer, 1.0);
    EXPECT_EQ(billboard->pipeline().buildCount(), 2u);
    EXPECT_EQ(billboard->pipeline().blendingState(), 2);
    // The quad drawn after the adding billboard replaces what is below it.
    EXPECT_TRUE(near(pixelAt(frame, 32, 32), Pixel{0, 255, 0, 255}));
    EXPECT_TRUE(near(pixelAt(frame, 4, 4), kRed));

    // The blending is unchanged since the last frame, so the count has to stay at 2.
    frame = renderFrame(renderer, 2.0);
    EXPECT_EQ(billboard->pipeline().buildCount(), 2u);
    EXPECT_TRUE(near(pixelAt(frame, 32, 32), Pixel{0, 255, 0, 255}));
}

TEST_F(TKPatchRenderTest, BillboardWithoutImageOrTargetWidthDrawsNothing)
{
    // No image: nothing queued, so no pipeline either.
    auto empty = makeBillboard(SizeMode::autoHeight, QImage());
    QImage frame = renderOnce(makeComposition({empty}));
    EXPECT_TRUE(near(pixelAt(frame, 32, 32), kBlack));
    EXPECT_EQ(empty->pipeline().buildCount(), 0u);

    // A target reported without width: nothing drawn in real-size mode (nor in the others).
    for (const SizeMode mode : {SizeMode::realSize, SizeMode::autoHeight}) {
        SCOPED_TRACE(stringRepresentation(mode).toStdString());
        auto billboard = makeBillboard(mode, solidImage(16, 16, Qt::red));
        // The editor stands before the billboard in the composition, so it changes the context in
        // time. The texture itself stays 64 pixels wide; just the reported size loses its width,
        // which is what the quad's size is computed from.
        auto editor = TKPatchTestContextEditor::make([](TKRenderContext& context) {
            context.renderDestinationDimensions = QSizeF(0, 64);
        });
        frame = renderOnce(makeComposition({editor, billboard}));
        EXPECT_TRUE(near(pixelAt(frame, 32, 32), kBlack));
    }
}
