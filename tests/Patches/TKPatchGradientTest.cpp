// The Gradient: ports by colour count, key numbers, settings (with counts outside what it can
// draw), band geometry by direction, and its pixels.

#include "TKPatchRenderTestSupport.h"

#include "Patches/Geometry/TKPatchGradient.h"
#include "Patches/Geometry/TKPatchSprite.h"
#include "Patches/Render/TKPatchClear.h"
#include "TKConnection.h"
#include "TKNativeImporter.h"
#include "TKPatchManager.h"
#include "TKPortColor.h"
#include "TKPortIndex.h"

#include "GPU/Function.h"
#include "GPU/RenderPipelineState.h"

using namespace tkpatchtest;

namespace {

using C = TKCompositionConstants;

std::shared_ptr<TKPatchGradient> makeGradient(int64_t count, std::vector<TKColor> colors = {})
{
    auto gradient = makePatch<TKPatchGradient>();
    gradient->setColorCount(count);
    for (size_t i = 0; i < colors.size(); ++i)
        gradient->setValueForInputKey(colors[i], TKPatchGradient::portKeyForColor(int64_t(i)));
    return gradient;
}

// Component by component with the tolerance of 8-bit rounding and interpolation.
::testing::AssertionResult close(const Pixel& actual, const Pixel& expected)
{
    return near(actual, expected, 4);
}

} // namespace

TEST(TKPatchGradientTest, IdentityPortsAndTables)
{
    EXPECT_EQ(TKPatchGradient::patchTypeIdentifier(), "teskComposer.patch.gradient");
    EXPECT_EQ(TKPatchGradient::localizedName(), "Gradient");
    const QStringList paragraphs = TKPatchGradient::localizedDescription().split("\n\n");
    ASSERT_EQ(paragraphs.size(), 2);
    EXPECT_TRUE(paragraphs[0].endsWith("This patch also clears the depth buffer."));
    EXPECT_EQ(paragraphs[1], "Assuming the \"Blending\" input is set to \"None\", you can use Gradient instead of Clear to "
                             "clear the rendering destination.");

    TKComposerCore::shared();
    const TKPatchClass* record = TKPatchManager::shared().nodeClass("teskComposer.patch.gradient");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->defaultExecutionMode, TKPlugInExecutionMode::kTKPlugInExecutionModeConsumer);
    auto created = std::dynamic_pointer_cast<TKPatchGradient>(record->create());
    ASSERT_TRUE(created);
    EXPECT_EQ(created->colorCount(), 3);
    EXPECT_FALSE(created->directionInputPort());
    EXPECT_FALSE(created->pipeline().pipelineState());
    EXPECT_FALSE(created->pipeline().blendingState());

    const struct {
        int64_t count;
        QStringList keys;
    } cases[] = {
        {2, {"Direction", "Blending", "Color 1", "Color 2"}},
        {3, {"Direction", "Blending", "Color 1", "Color 2", "Position 2", "Color 3"}},
        {4, {"Direction", "Blending", "Color 1", "Color 2", "Position 2", "Color 3", "Position 3", "Color 4"}},
    };
    for (const auto& c : cases) {
        auto gradient = makeGradient(c.count);
        EXPECT_EQ(gradient->sortedPropertyInputPortKeys(), c.keys);
        EXPECT_EQ(inputKeys(*gradient), QStringList{"Enable"} + c.keys);
        EXPECT_FALSE(gradient->sortedPropertyOutputPortKeys());
        EXPECT_TRUE(gradient->directionInputPort() && gradient->blendingInputPort());
    }

    auto gradient = makePatch<TKPatchGradient>();
    const TKDictionaryPtr direction = gradient->inputPortAttributes("Direction");
    EXPECT_EQ(direction->keys(), (QStringList{C::TKPortAttributeNameKey, C::TKPortAttributeTypeKey, C::TKPortAttributeMaximumValueKey,
                                              C::TKPortAttributeMenuItemsKey, C::TKPortAttributeDefaultValueKey}));
    EXPECT_EQ(direction->value(C::TKPortAttributeMaximumValueKey).toInt64(), 3);
    EXPECT_EQ(direction->value(C::TKPortAttributeDefaultValueKey).toInt64(), 0);
    QStringList items;
    for (const TKValue& item : *direction->value(C::TKPortAttributeMenuItemsKey).array())
        items << item.string();
    EXPECT_EQ(items, (QStringList{"Top to Bottom", "Right to Left", "Bottom To Top", "Left To Right"}));
    const TKDictionaryPtr blending = gradient->inputPortAttributes("Blending");
    EXPECT_EQ(blending->value(C::TKPortAttributeMaximumValueKey).toInt64(), 2);
    EXPECT_EQ(blending->value(C::TKPortAttributeDefaultValueKey).toInt64(), 1);
    EXPECT_EQ(blending->value(C::TKPortAttributeMenuItemsKey).array()->size(), 3u);

    // Defaults for the count when the port is made: greys from light to black, places k / n.
    const struct {
        int64_t count;
        const char* key;
        const char* color;
        float place;
    } defaults[] = {
        {3, "Color 1", "r=0.67 g=0.67 b=0.67 a=1.0", 0},
        {3, "Color 2", "r=0.33 g=0.33 b=0.33 a=1.0", 0},
        {3, "Color 3", "r=0.00 g=0.00 b=0.00 a=1.0", 0},
        {4, "Color 2", "r=0.50 g=0.50 b=0.50 a=1.0", 0},
        // A colour key without a number: white.
        {3, "Color", "r=1.00 g=1.00 b=1.00 a=1.0", 0},
        {3, "Position 2", nullptr, 2.0f / 3.0f},
        {4, "Position 3", nullptr, 0.75f},
        {4, "Position", nullptr, 0.0f},
    };
    for (const auto& d : defaults) {
        SCOPED_TRACE(d.key);
        auto patch = makeGradient(d.count);
        const TKDictionaryPtr table = patch->inputPortAttributes(d.key);
        ASSERT_TRUE(table);
        const TKValue value = table->value(C::TKPortAttributeDefaultValueKey);
        if (d.color) {
            EXPECT_EQ(table->value(C::TKPortAttributeTypeKey).string(), C::TKPortTypeColor);
            EXPECT_EQ(value.string(), d.color);
        } else {
            EXPECT_EQ(table->value(C::TKPortAttributeTypeKey).string(), C::TKPortTypeNumber);
            EXPECT_EQ(value.kind(), TKValue::Kind::Float);
            EXPECT_EQ(value.toFloat(), d.place);
            EXPECT_EQ(table->value(C::TKPortAttributeMinimumValueKey).toDouble(), 0.0);
            EXPECT_EQ(table->value(C::TKPortAttributeMaximumValueKey).toDouble(), 1.0);
        }
    }
    EXPECT_FALSE(gradient->inputPortAttributes("Enable"));
    EXPECT_FALSE(gradient->inputPortAttributes("Other 2"));

    // The generated ports hold the defaults; a place outside 0...1 is held at its bound.
    EXPECT_NEAR(gradient->getColorValueForInputKey("Color 1").red, 0.67, 1e-6);
    EXPECT_FLOAT_EQ(gradient->getFloatValueForInputKey("Position 2"), 2.0f / 3.0f);
    gradient->setValueForInputKey(1.5, "Position 2");
    EXPECT_EQ(gradient->getDoubleValueForInputKey("Position 2"), 1.0);
    gradient->setValueForInputKey(int64_t(7), "Direction");
    EXPECT_EQ(gradient->directionInputPort()->getIntValue(), 3);
}

TEST(TKPatchGradientTest, KeyNumbers)
{
    const struct {
        const char* key;
        int64_t number;
    } cases[] = {
        {"Color 12", 12}, {"Position 2", 2}, {"Color", 0}, {"Color ", 0}, {"Color x", 0},
        {"Color 1 2", 2}, {"", 0},           {"Position -3", -3},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TKPatchGradient::getIndexOf(c.key), c.number) << c.key;
    EXPECT_EQ(TKPatchGradient::portKeyForColor(0), "Color 1");
    EXPECT_EQ(TKPatchGradient::portKeyForColor(11), "Color 12");
    EXPECT_EQ(TKPatchGradient::portKeyForPosition(1), "Position 2");
}

// Raising the count keeps the ports that stay with their values and connections; lowering it
// deletes the highest ports with their connections.
TEST(TKPatchGradientTest, CountChangesRegeneratePorts)
{
    auto gradient = makeGradient(3);
    auto source = TKPatchTestSource::make([](double, int64_t) { return 0.25; });
    auto composition = makeComposition({source, gradient});
    const TKPatchPtr root = composition->rootPatch();
    connect(root, source, TKPatchTestSource::ValueOutputPortKey, gradient, "Position 2");
    gradient->setValueForInputKey(TKColor(1, 0, 0, 1), "Color 3");

    gradient->setColorCount(4);
    EXPECT_EQ(inputKeys(*gradient).size(), 9);
    EXPECT_EQ(gradient->getColorValueForInputKey("Color 3"), TKColor(1, 0, 0, 1));
    EXPECT_FLOAT_EQ(gradient->getFloatValueForInputKey("Position 3"), 0.75f);
    EXPECT_EQ(gradient->getColorValueForInputKey("Color 4"), TKColor(0, 0, 0, 1));
    EXPECT_EQ(root->connections().size(), 1u);
    EXPECT_EQ(root->connections()[0]->destinationPort(), gradient->getPortForInputKey("Position 2"));

    // The same count again still regenerates; values and connections stay.
    int changes = 0;
    auto observation = gradient->changed().connect([&](TKPatchProperty) { ++changes; });
    gradient->setColorCount(4);
    EXPECT_GT(changes, 0);
    EXPECT_EQ(gradient->getColorValueForInputKey("Color 3"), TKColor(1, 0, 0, 1));
    EXPECT_EQ(root->connections().size(), 1u);

    connect(root, source, TKPatchTestSource::ValueOutputPortKey, gradient, "Position 3");
    EXPECT_EQ(root->connections().size(), 2u);
    gradient->setColorCount(2);
    EXPECT_EQ(inputKeys(*gradient), (QStringList{"Enable", "Direction", "Blending", "Color 1", "Color 2"}));
    EXPECT_TRUE(root->connections().empty());

    // Counts outside 2...128 are brought within them.
    gradient->setColorCount(1);
    EXPECT_EQ(gradient->colorCount(), 2);
    gradient->setColorCount(-7);
    EXPECT_EQ(gradient->colorCount(), 2);
    gradient->setColorCount(1000000);
    EXPECT_EQ(gradient->colorCount(), 128);
    EXPECT_EQ(inputKeys(*gradient).size(), 3 + 128 + 126);
}

// "numberOfPoints": an integer within 2...128 sets the count; missing or not an integer is
// reported as a missing setting; an integer outside is reported and the nearest count is used.
TEST(TKPatchGradientTest, NumberOfPointsSetting)
{
    const QString missing = "Can't find Ivar 'numberOfPoints' for Gradient patch.";
    const struct {
        std::optional<TKValue> stored;
        int64_t expected;
        std::optional<TKImportErrorType> reported;
    } cases[] = {
        {TKValue(int64_t(4)), 4, std::nullopt},
        {TKValue(int64_t(2)), 2, std::nullopt},
        {TKValue(int64_t(128)), 128, std::nullopt},
        {TKValue(5.0), 5, std::nullopt},
        {std::nullopt, 3, TKImportErrorType::missingIvar},
        {TKValue("4"), 3, TKImportErrorType::missingIvar},
        {TKValue(2.5), 3, TKImportErrorType::missingIvar},
        {TKValue(int64_t(1)), 2, TKImportErrorType::otherError},
        {TKValue(int64_t(0)), 2, TKImportErrorType::otherError},
        {TKValue(int64_t(-3)), 2, TKImportErrorType::otherError},
        {TKValue(int64_t(129)), 128, TKImportErrorType::otherError},
        {TKValue(int64_t(5000000000)), 128, TKImportErrorType::otherError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored ? c.stored->debugDescription().toStdString() : "none");
        auto gradient = makePatch<TKPatchGradient>();
        auto state = TKDictionary::make();
        if (c.stored)
            state->insert(TKPatchGradient::NumberOfPointsKey, *c.stored);
        TKNativeImporter importer;
        gradient->setUp(state, importer);
        EXPECT_EQ(gradient->colorCount(), c.expected);
        EXPECT_EQ(inputKeys(*gradient).size(), 3 + c.expected + (c.expected - 2));
        const TKImportErrors errors = importer.errors();
        if (!c.reported) {
            EXPECT_TRUE(errors.empty());
            continue;
        }
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors.begin()->first, *c.reported);
        ASSERT_EQ(errors.begin()->second.size(), 1);
        if (*c.reported == TKImportErrorType::missingIvar)
            EXPECT_EQ(errors.begin()->second[0], missing);
        else
            EXPECT_EQ(errors.begin()->second[0],
                      QStringLiteral("Ivar 'numberOfPoints' of Gradient patch is %1, outside 2...128; %2 is used.")
                          .arg(c.stored->toInt64())
                          .arg(c.expected));
    }
}

// The stored port values are restored after the count made the ports.
TEST(TKPatchGradientTest, SetUpRestoresPortsOfTheStoredCount)
{
    auto gradient = makePatch<TKPatchGradient>();
    auto state = TKDictionary::make();
    state->insert(TKPatchGradient::NumberOfPointsKey, int64_t(4));
    auto portStates = TKDictionary::make();
    portStates->insert("Position 3", TKDictionary::make({{"value", 0.3}}));
    state->insert("inputPortStates", portStates);
    TKNativeImporter importer;
    gradient->setUp(state, importer);
    EXPECT_FLOAT_EQ(gradient->getFloatValueForInputKey("Position 3"), 0.3f);
}

TEST(TKPatchGradientTest, BandsByDirection)
{
    TKPatchGradient::Bands bands;
    bands.colors = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}};
    bands.places = {0.25};
    const struct {
        int64_t direction;
        TKFloat3 a, b; // start corners of the first band
        TKFloat3 a1, b1; // its end corners
        TKFloat3 a2, b2; // the end corners of the last band
    } cases[] = {
        {0, {-1, 0.75f, 0}, {1, 0.75f, 0}, {-1, 0.375f, 0}, {1, 0.375f, 0}, {-1, -0.75f, 0}, {1, -0.75f, 0}},
        {1, {1, 0.75f, 0}, {1, -0.75f, 0}, {0.5f, 0.75f, 0}, {0.5f, -0.75f, 0}, {-1, 0.75f, 0}, {-1, -0.75f, 0}},
        {2, {1, -0.75f, 0}, {-1, -0.75f, 0}, {1, -0.375f, 0}, {-1, -0.375f, 0}, {1, 0.75f, 0}, {-1, 0.75f, 0}},
        {3, {-1, -0.75f, 0}, {-1, 0.75f, 0}, {-0.5f, -0.75f, 0}, {-0.5f, 0.75f, 0}, {1, -0.75f, 0}, {1, 0.75f, 0}},
        // Any other value draws left to right.
        {7, {-1, -0.75f, 0}, {-1, 0.75f, 0}, {-0.5f, -0.75f, 0}, {-0.5f, 0.75f, 0}, {1, -0.75f, 0}, {1, 0.75f, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.direction);
        bands.direction = c.direction;
        const auto strips = TKPatchGradient::bandVertices(bands, 0.75);
        ASSERT_EQ(strips.size(), 2u);
        EXPECT_EQ(strips[0][0].position, c.a);
        EXPECT_EQ(strips[0][1].position, c.b);
        EXPECT_EQ(strips[0][2].position, c.a1);
        EXPECT_EQ(strips[0][3].position, c.b1);
        // Each band starts where the one before ended.
        EXPECT_EQ(strips[1][0].position, c.a1);
        EXPECT_EQ(strips[1][1].position, c.b1);
        EXPECT_EQ(strips[1][2].position, c.a2);
        EXPECT_EQ(strips[1][3].position, c.b2);
    }
    // Colours in the normals, texture coordinates along and across the band, white vertices.
    const auto strips = TKPatchGradient::bandVertices(bands, 1.0);
    EXPECT_EQ(strips[0][0].normal, bands.colors[0]);
    EXPECT_EQ(strips[0][1].normal, bands.colors[0]);
    EXPECT_EQ(strips[0][2].normal, bands.colors[1]);
    EXPECT_EQ(strips[1][3].normal, bands.colors[2]);
    EXPECT_EQ(strips[0][0].textureCoordinate, (TKFloat2{0, 0}));
    EXPECT_EQ(strips[0][1].textureCoordinate, (TKFloat2{1, 0}));
    EXPECT_EQ(strips[0][2].textureCoordinate, (TKFloat2{0, 1}));
    EXPECT_EQ(strips[0][3].textureCoordinate, (TKFloat2{1, 1}));
    EXPECT_EQ(strips[0][0].color, (TKFloat4{1, 1, 1, 1}));

    // Places that go backwards draw the band reversed; a missing place counts as 0.
    TKPatchGradient::Bands four;
    four.colors.assign(4, TKFloat4{1, 1, 1, 1});
    four.places = {0.8, 0.3};
    const auto backwards = TKPatchGradient::bandVertices(four, 1.0);
    ASSERT_EQ(backwards.size(), 3u);
    EXPECT_FLOAT_EQ(backwards[1][0].position.y, 1 - 2 * 0.8f);
    EXPECT_FLOAT_EQ(backwards[1][2].position.y, 1 - 2 * 0.3f);
    four.places = {};
    EXPECT_EQ(TKPatchGradient::bandVertices(four, 1.0)[0][2].position.y, 1.0f);
    // Fewer than two colours: no band.
    TKPatchGradient::Bands one;
    one.colors = {{1, 1, 1, 1}};
    EXPECT_TRUE(TKPatchGradient::bandVertices(one, 1.0).empty());
}

TEST(TKPatchGradientTest, ExecuteWithoutContextQueuesNothing)
{
    auto gradient = makeGradient(3);
    EXPECT_TRUE(gradient->execute(0, 0, TKDictionary::make()));
    EXPECT_TRUE(gradient->execute(0, 0, nullptr));
    EXPECT_EQ(gradient->getMetalColor(0), (TKFloat4{0.67f, 0.67f, 0.67f, 1}));
    // A colour index without a port: clear.
    EXPECT_EQ(gradient->getMetalColor(5), (TKFloat4{0, 0, 0, 0}));
}

// Red at the start edge to blue at the end edge, in each direction, on a 64 x 64 target.
TEST_F(TKPatchRenderTest, GradientInEachDirection)
{
    const struct {
        int64_t direction;
        int startX, startY, endX, endY;
    } cases[] = {
        {0, 32, 0, 32, 63},
        {1, 63, 32, 0, 32},
        {2, 32, 63, 32, 0},
        {3, 0, 32, 63, 32},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.direction);
        auto gradient = makeGradient(2, {TKColor(1, 0, 0, 1), TKColor(0, 0, 1, 1)});
        gradient->setValueForInputKey(c.direction, TKPatchGradient::DirectionInputPortKey);
        const QImage frame = renderOnce(makeComposition({gradient}));
        // Pixel centres half a pixel in from the edges: 1/128 of the way.
        EXPECT_TRUE(close(pixelAt(frame, c.startX, c.startY), Pixel{253, 0, 2, 255}));
        EXPECT_TRUE(close(pixelAt(frame, c.endX, c.endY), Pixel{2, 0, 253, 255}));
        // A quarter of the way: three parts red, one part blue.
        const int qx = c.startX + (c.endX - c.startX) / 4, qy = c.startY + (c.endY - c.startY) / 4;
        const Pixel quarter = pixelAt(frame, qx, qy);
        EXPECT_NEAR(quarter.r, 191, 6);
        EXPECT_NEAR(quarter.b, 64, 6);
        // The same across the direction.
        if (c.direction == 0 || c.direction == 2)
            EXPECT_TRUE(close(pixelAt(frame, 3, qy), quarter));
        else
            EXPECT_TRUE(close(pixelAt(frame, qx, 60), quarter));
    }
}

// The default gradient: grey 0.67 at the top, 0.33 two thirds of the way down, black at the
// bottom; on a wide target it still spans the whole height.
TEST_F(TKPatchRenderTest, GradientDefaultsOnAWideTarget)
{
    makeLayer(96, 48);
    auto gradient = makeGradient(3);
    const QImage frame = renderOnce(makeComposition({gradient}));
    // Linear from 0.67 at the top to 0.33 at two thirds of the height, then to 0 at the bottom.
    const auto expected = [](int row) {
        const double t = (row + 0.5) / 48.0;
        const double grey = t < 2.0 / 3.0 ? 0.67 + (0.33 - 0.67) * t * 1.5 : 0.33 * (1.0 - (t - 2.0 / 3.0) * 3.0);
        return grey * 255.0;
    };
    for (const int row : {0, 16, 31, 32, 40, 47})
        EXPECT_NEAR(pixelAt(frame, 48, row).r, expected(row), 2.0) << row;
    EXPECT_EQ(pixelAt(frame, 0, 16), pixelAt(frame, 95, 16));
    EXPECT_EQ(pixelAt(frame, 48, 16).a, 255);
}

// Blending with what is there already, and the depth buffer left alone: a sprite drawn first
// (writing depth) is covered; a sprite drawn after it behind the gradient's plane is not hidden.
TEST_F(TKPatchRenderTest, GradientBlendingAndDepth)
{
    const struct {
        int64_t blending;
        Pixel expected;
    } cases[] = {
        // A half-transparent red over blue: replaced by its premultiplied colour, over, half its
        // red added.
        {0, {128, 0, 0, 128}},
        {1, {128, 0, 128, 255}},
        {2, {128, 0, 255, 255}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.blending);
        auto clear = makePatch<TKPatchClear>();
        clear->setValueForInputKey(TKColor(0, 0, 1, 1), TKPatchClear::ColorInputPortKey);
        auto gradient = makeGradient(2, {TKColor(1, 0, 0, 0.5), TKColor(1, 0, 0, 0.5)});
        gradient->setValueForInputKey(c.blending, TKPatchGradient::BlendingInputPortKey);
        const QImage frame = renderOnce(makeComposition({clear, gradient}));
        EXPECT_TRUE(near(pixelAt(frame, 32, 32), c.expected));
        EXPECT_EQ(gradient->pipeline().blendingState(), c.blending);
    }

    // A red sprite on the left at z = 0 writing depth (and culling back faces), the replacing
    // gradient, then two green sprites behind the plane at z = -0.5 with depth testing. The
    // gradient covers the red one whatever culling it left on, keeps its depth (hiding the green
    // one behind it) and writes none of its own (leaving the green one on the right visible).
    auto front = makePatch<TKPatchSprite>();
    front->setValueForInputKey(TKColor(1, 0, 0, 1), TKPatchSprite::ColorInputPortKey);
    front->setValueForInputKey(-0.5, TKPatchSprite::XPositionInputPortKey);
    front->setValueForInputKey(0.5, TKPatchSprite::WidthInputPortKey);
    front->setValueForInputKey(0.5, TKPatchSprite::HeightInputPortKey);
    auto gradient = makeGradient(2, {TKColor(0, 0, 1, 1), TKColor(0, 0, 1, 1)});
    gradient->setValueForInputKey(int64_t(0), TKPatchGradient::BlendingInputPortKey);
    std::vector<TKPatchPtr> patches{front, gradient};
    for (const double x : {-0.5, 0.5}) {
        auto back = makePatch<TKPatchSprite>();
        back->setValueForInputKey(TKColor(0, 1, 0, 1), TKPatchSprite::ColorInputPortKey);
        back->setValueForInputKey(x, TKPatchSprite::XPositionInputPortKey);
        back->setValueForInputKey(-0.5, TKPatchSprite::ZPositionInputPortKey);
        back->setValueForInputKey(0.5, TKPatchSprite::WidthInputPortKey);
        back->setValueForInputKey(0.5, TKPatchSprite::HeightInputPortKey);
        patches.push_back(back);
    }
    const QImage frame = renderOnce(makeComposition(patches));
    EXPECT_TRUE(near(pixelAt(frame, 20, 32), Pixel{0, 0, 255, 255})) << "left";
    EXPECT_TRUE(near(pixelAt(frame, 44, 32), Pixel{0, 255, 0, 255})) << "right";
    EXPECT_TRUE(near(pixelAt(frame, 4, 4), Pixel{0, 0, 255, 255}));
}

// Its pipeline draws with "gradientFragmentShader", is kept across frames and made again when
// the blending changes; the frame's pipeline is bound again for what is drawn after it.
TEST_F(TKPatchRenderTest, GradientPipelineIsKeptAndTheFramePipelineRestored)
{
    auto gradient = makeGradient(2, {TKColor(1, 0, 0, 1), TKColor(1, 0, 0, 1)});
    auto quad = TKPatchTestQuad::make(TKColor(0, 1, 0, 1));
    auto renderer = TKRenderer::make(makeComposition({gradient, quad}));
    QImage frame = renderFrame(renderer, 0.0);
    ASSERT_TRUE(gradient->pipeline().pipelineState());
    const gpu::RenderPipelineDescriptor& descriptor = gradient->pipeline().pipelineState()->descriptor();
    ASSERT_TRUE(descriptor.fragmentFunction);
    EXPECT_EQ(descriptor.fragmentFunction->name(), "gradientFragmentShader");
    EXPECT_EQ(descriptor.vertexFunction->name(), "generalVertexShader");
    EXPECT_EQ(descriptor.label, "gradientPipelineStateDescriptor");
    EXPECT_EQ(gradient->pipeline().buildCount(), 1u);
    EXPECT_TRUE(near(pixelAt(frame, 32, 32), Pixel{0, 255, 0, 255}));
    EXPECT_TRUE(near(pixelAt(frame, 4, 4), Pixel{255, 0, 0, 255}));

    frame = renderFrame(renderer, 1.0);
    EXPECT_EQ(gradient->pipeline().buildCount(), 1u);
    gradient->setValueForInputKey(int64_t(0), TKPatchGradient::BlendingInputPortKey);
    frame = renderFrame(renderer, 2.0);
    EXPECT_EQ(gradient->pipeline().buildCount(), 2u);
    EXPECT_TRUE(near(pixelAt(frame, 32, 32), Pixel{0, 255, 0, 255}));
}

// With Enable off nothing is drawn.
TEST_F(TKPatchRenderTest, GradientDisabledDrawsNothing)
{
    auto gradient = makeGradient(2, {TKColor(1, 0, 0, 1), TKColor(1, 0, 0, 1)});
    gradient->setValueForInputKey(false, TKPatch::EnableInputPortKey);
    const QImage frame = renderOnce(makeComposition({gradient}));
    EXPECT_TRUE(near(pixelAt(frame, 32, 32), Pixel{0, 0, 0, 255}));
    EXPECT_EQ(gradient->pipeline().buildCount(), 0u);
}
