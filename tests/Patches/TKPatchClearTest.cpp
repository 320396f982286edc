// The Clear patch: identity, settings, the frame's clear colour, where drawing starts, and a
// small composition file of drawing patches rendered as stored.

#include "TKPatchRenderTestSupport.h"

#include "Patches/Render/TKPatchBillboard.h"
#include "Patches/Render/TKPatchClear.h"
#include "TKNativeImporter.h"
#include "TKPortColor.h"
#include "TKPortImage.h"

using namespace tkpatchtest;

namespace {

using C = TKCompositionConstants;

const Pixel kTransparent{0, 0, 0, 0};

void setImage(const TKPatchPtr& patch, QColor color)
{
    ASSERT_TRUE(patch);
    auto port = std::dynamic_pointer_cast<TKPortImage>(patch->getPortForInputKey(TKPatchBillboard::ImageInputPortKey));
    ASSERT_TRUE(port);
    port->setValue(TKValue(TKMetalImage::fromImage(solidImage(4, 4, color))));
}

} // namespace

TEST(TKPatchClearTest, IdentityPortsAndSettings)
{
    EXPECT_EQ(TKPatchClear::patchTypeIdentifier(), "teskComposer.patch.clear");
    EXPECT_EQ(TKPatchClear::localizedName(), "Clear");
    EXPECT_TRUE(TKPatchClear::localizedDescription().endsWith("all render patches before this one won't be executed."));

    auto clear = makePatch<TKPatchClear>();
    EXPECT_EQ(clear->executionMode(), TKPlugInExecutionMode::kTKPlugInExecutionModeConsumer);
    QStringList keys;
    for (const TKPortPtr& port : clear->inputPorts())
        keys << port->key();
    EXPECT_EQ(keys, (QStringList{TKPatch::EnableInputPortKey, TKPatchClear::ColorInputPortKey}));
    EXPECT_TRUE(clear->outputPorts().empty());
    ASSERT_TRUE(clear->colorInputPort());
    EXPECT_EQ(clear->colorInputPort()->getColorValue(), TKColor::clear());
    EXPECT_EQ(clear->inputPortAttributes(TKPatchClear::ColorInputPortKey)->find(C::TKPortAttributeTypeKey)->string(),
              C::TKPortTypeColor);
    EXPECT_FALSE(clear->inputPortAttributes("Colour"));

    EXPECT_TRUE(clear->clearColorBuffer());
    EXPECT_TRUE(clear->clearDepthBuffer());
    int notifications = 0;
    const TKSignalConnection subscription = clear->changed().connect([&](TKPatchProperty property) {
        EXPECT_EQ(property, TKPatchProperty::other);
        ++notifications;
    });
    clear->setClearColorBuffer(false);
    clear->setClearDepthBuffer(false);
    clear->setClearDepthBuffer(false);
    EXPECT_FALSE(clear->clearColorBuffer());
    EXPECT_FALSE(clear->clearDepthBuffer());
    EXPECT_EQ(notifications, 3) << "every assignment notifies, also one that keeps the value";
}

TEST(TKPatchClearTest, SettingsFromAComposition)
{
    const QString missingDepth = "Can't find Ivar 'clearDepthBuffer' for Clear patch.";
    const QString missingColor = "Can't find Ivar 'clearColorBuffer' for Clear patch.";
    const struct {
        std::optional<TKValue> depth, color;
        bool expectedDepth, expectedColor;
        QStringList reported;
    } cases[] = {
        {TKValue(false), TKValue(true), false, true, {}},
        {TKValue(true), TKValue(false), true, false, {}},
        // Numbers holding 0 or 1 read as booleans.
        {TKValue(int64_t(0)), TKValue(1.0), false, true, {}},
        // Missing or not a boolean: reported, the setting keeps its default.
        {std::nullopt, std::nullopt, true, true, {missingDepth, missingColor}},
        {TKValue("false"), TKValue(int64_t(2)), true, true, {missingDepth, missingColor}},
        {TKValue(false), std::nullopt, false, true, {missingColor}},
    };
    for (const auto& c : cases) {
        auto clear = makePatch<TKPatchClear>();
        auto state = TKDictionary::make();
        if (c.depth)
            state->insert(TKPatchClear::ClearDepthBufferSettingsKey, *c.depth);
        if (c.color)
            state->insert(TKPatchClear::ClearColorBufferSettingsKey, *c.color);
        TKNativeImporter importer;
        clear->setUp(state, importer);
        SCOPED_TRACE(TKValue(state).debugDescription().toStdString());
        EXPECT_EQ(clear->clearDepthBuffer(), c.expectedDepth);
        EXPECT_EQ(clear->clearColorBuffer(), c.expectedColor);
        const TKImportErrors errors = importer.errors();
        if (c.reported.isEmpty()) {
            EXPECT_TRUE(errors.empty());
        } else {
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_EQ(errors.begin()->first, TKImportErrorType::missingIvar);
            EXPECT_EQ(errors.begin()->second, c.reported);
        }
    }
}

TEST_F(TKPatchRenderTest, ClearWithTheDefaultColourLeavesTransparentBlack)
{
    const QImage frame = renderOnce(makeComposition({makePatch<TKPatchClear>()}));
    ASSERT_FALSE(frame.isNull());
    EXPECT_TRUE(near(pixelAt(frame, 32, 32), kTransparent));
    EXPECT_TRUE(near(pixelAt(frame, 0, 63), kTransparent));
}

// Quads left, middle and right with two Clears between them: only what follows the last Clear
// that ran is drawn, on that Clear's colour. A disabled last Clear ran not, so drawing starts at
// the one before it.
TEST_F(TKPatchRenderTest, DrawingStartsAtTheLastClearThatRan)
{
    const struct {
        const char* name;
        bool secondEnabled;
        Pixel background, left, middle, right;
    } cases[] = {
        {"both run", true, kBlue, kBlue, kBlue, kWhite},
        {"second disabled", false, kGreen, kGreen, kRed, kWhite},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto left = TKPatchTestQuad::make(TKColor(1, 1, 1, 1), 0.125f, -0.5f, 0);
        auto first = makeClear(TKColor(0, 1, 0, 1));
        auto middle = TKPatchTestQuad::make(TKColor(1, 0, 0, 1), 0.125f, 0, 0);
        auto second = makeClear(TKColor(0, 0, 1, 1));
        auto right = TKPatchTestQuad::make(TKColor(1, 1, 1, 1), 0.125f, 0.5f, 0);
        second->setValueForInputKey(c.secondEnabled, TKPatch::EnableInputPortKey);
        const QImage frame = renderOnce(makeComposition({left, first, middle, second, right}));
        ASSERT_FALSE(frame.isNull());
        EXPECT_TRUE(near(pixelAt(frame, 2, 2), c.background));
        EXPECT_TRUE(near(pixelAt(frame, 16, 32), c.left));
        EXPECT_TRUE(near(pixelAt(frame, 32, 32), c.middle));
        EXPECT_TRUE(near(pixelAt(frame, 48, 32), c.right));
        EXPECT_EQ(left->executions(), 0);
    }
}

// Without a Clear the renderer's opaque black stays.
TEST_F(TKPatchRenderTest, FrameWithoutClearIsOpaqueBlack)
{
    const QImage frame = renderOnce(makeComposition({TKPatchTestQuad::make(TKColor(1, 0, 0, 1))}));
    ASSERT_FALSE(frame.isNull());
    EXPECT_TRUE(near(pixelAt(frame, 2, 2), kBlack));
    EXPECT_TRUE(near(pixelAt(frame, 32, 32), kRed));
}

// A file with a Clear, Rendering Dimensions driving a billboard's width, and a billboard inside a
// 3D transformation inside a macro: read, given images, rendered where its stored values say.
TEST_F(TKPatchRenderTest, StoredDrawingPatchesRenderAsSaved)
{
    TKComposerCore::shared();
    TKNativeImporter importer;
    auto composition = TKComposition::makeWithFile(TK_FIXTURES_DIR "/patches/render-patches.xml", &importer);
    ASSERT_TRUE(composition);
    EXPECT_TRUE(importer.errors().empty());
    const TKPatchPtr root = composition->rootPatch();
    ASSERT_TRUE(root);

    auto clear = std::dynamic_pointer_cast<TKPatchClear>(root->subnodeForId("clear"));
    ASSERT_TRUE(clear);
    EXPECT_FALSE(clear->clearColorBuffer());
    EXPECT_TRUE(clear->clearDepthBuffer());
    auto sized = std::dynamic_pointer_cast<TKPatchBillboard>(root->subnodeForId("sized"));
    ASSERT_TRUE(sized);
    EXPECT_EQ(sized->sizeMode(), TKBillboardSizeMode::autoHeight);
    const TKPatchPtr macro = root->subnodeForId("macro");
    ASSERT_TRUE(macro);
    const TKPatchPtr transformation = macro->subnodeForId("transformation");
    ASSERT_TRUE(transformation);
    auto inner = std::dynamic_pointer_cast<TKPatchBillboard>(transformation->subnodeForId("billboard"));
    ASSERT_TRUE(inner);
    EXPECT_EQ(inner->sizeMode(), TKBillboardSizeMode::customSize);
    setImage(sized, Qt::green);
    setImage(inner, Qt::red);

    const QImage frame = renderOnce(composition);
    ASSERT_FALSE(frame.isNull());
    // The clear colour around the drawing.
    EXPECT_TRUE(near(pixelAt(frame, 62, 62), kBlue));
    // Width 1 from the target's aspect ratio, square image: x -0.5...0.5, y 0...1 (rows 0-31).
    EXPECT_TRUE(near(pixelAt(frame, 32, 16), kGreen));
    EXPECT_TRUE(near(pixelAt(frame, 12, 16), kBlue));
    EXPECT_TRUE(near(pixelAt(frame, 32, 36), kBlue));
    // 0.5 x 0.25 at x -0.5 through the macro, not moved by the transformation around it (a
    // billboard never is): columns 8-23, rows 28-35.
    EXPECT_TRUE(near(pixelAt(frame, 16, 32), kRed));
    EXPECT_TRUE(near(pixelAt(frame, 12, 24), kBlue));
    EXPECT_TRUE(near(pixelAt(frame, 16, 40), kBlue));
    EXPECT_TRUE(near(pixelAt(frame, 28, 40), kBlue));
}
