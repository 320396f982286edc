// The Sprite: ports, settings, matrices and vertices, and where its quad lands with each
// rotation, face culling, depth testing and blending mode.

#include "TKPatchRenderTestSupport.h"

#include "Patches/Geometry/TKPatchSprite.h"
#include "Patches/Render/TKPatchClear.h"
#include "TKNativeImporter.h"
#include "TKPatchIterator.h"
#include "TKPatchManager.h"
#include "TKPortColor.h"
#include "TKPortImage.h"
#include "TKPortIndex.h"

#include <algorithm>

using namespace tkpatchtest;

namespace {

using Sprite = TKPatchSprite;
using C = TKCompositionConstants;

QStringList menuItems(const TKDictionaryPtr& table)
{
    QStringList items;
    for (const TKValue& item : *table->value(C::TKPortAttributeMenuItemsKey).array())
        items << item.string();
    return items;
}

// A sprite with its number inputs set.
using Values = std::vector<std::pair<QString, TKValue>>;

std::shared_ptr<Sprite> makeSprite(const Values& values = {})
{
    auto sprite = makePatch<Sprite>();
    for (const auto& [key, value] : values)
        EXPECT_TRUE(sprite->getPortForInputKey(key)) << key.toStdString();
    for (const auto& [key, value] : values)
        sprite->setValueForInputKey(value, key);
    return sprite;
}

TKFloat3 transformed(const TKFloat4x4& m, TKFloat3 p)
{
    const TKFloat4 r = m * TKFloat4{p.x, p.y, p.z, 1};
    return TKFloat3(r.x, r.y, r.z);
}

} // namespace

TEST(TKPatchSpriteTest, IdentityAndPorts)
{
    EXPECT_EQ(Sprite::patchTypeIdentifier(), "teskComposer.patch.sprite");
    EXPECT_EQ(Sprite::localizedName(), "Sprite");
    EXPECT_TRUE(Sprite::localizedDescription().startsWith("This patch renders a single quad with optionaly antialiased borders."));
    EXPECT_TRUE(Sprite::localizedDescription().endsWith("(the mask will be resized to match the image's size)."));

    TKComposerCore::shared();
    const TKPatchClass* record = TKPatchManager::shared().nodeClass("teskComposer.patch.sprite");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->defaultExecutionMode, TKPlugInExecutionMode::kTKPlugInExecutionModeConsumer);
    // A new sprite: no setting on, no ports, no pipeline.
    auto created = std::dynamic_pointer_cast<Sprite>(record->create());
    ASSERT_TRUE(created);
    EXPECT_FALSE(created->antialiasedEdges());
    EXPECT_FALSE(created->xPositionInputPort());
    EXPECT_FALSE(created->pipeline().pipelineState());
    EXPECT_FALSE(created->pipeline().blendingState());
    EXPECT_FALSE(created->pipeline().pipelineStateDescriptor());

    auto sprite = makePatch<Sprite>();
    const QStringList keys{"X Position", "Y Position", "Z Position", "X Rotation", "Y Rotation", "Z Rotation", "Width",
                           "Height",     "Color",      "Image",      "Mask Image", "Blending",   "Depth Testing", "Face Culling"};
    EXPECT_EQ(sprite->sortedPropertyInputPortKeys(), keys);
    EXPECT_EQ(inputKeys(*sprite), QStringList{"Enable"} + keys);
    EXPECT_FALSE(sprite->sortedPropertyOutputPortKeys());
    EXPECT_TRUE(sprite->outputPorts().empty());
    EXPECT_FALSE(sprite->inputPortAttributes("Enable"));
    EXPECT_FALSE(sprite->inputPortAttributes("Mask"));

    EXPECT_TRUE(sprite->xPositionInputPort() && sprite->yPositionInputPort() && sprite->zPositionInputPort() &&
                sprite->xRotationInputPort() && sprite->yRotationInputPort() && sprite->zRotationInputPort() &&
                sprite->widthInputPort() && sprite->heightInputPort() && sprite->colorInputPort() &&
                sprite->imageInputPort() && sprite->maskImageInputPort() && sprite->blendingInputPort() &&
                sprite->depthTestingInputPortKey() && sprite->faceCullingInputPortKey());

    // Defaults: a white square of side 1 at the origin, "Over", "Read / Write", back faces culled.
    for (const char* key : {"X Position", "Y Position", "Z Position", "X Rotation", "Y Rotation", "Z Rotation"})
        EXPECT_EQ(sprite->getDoubleValueForInputKey(key), 0.0) << key;
    EXPECT_EQ(sprite->widthInputPort()->getDoubleValue(), 1.0);
    EXPECT_EQ(sprite->heightInputPort()->getDoubleValue(), 1.0);
    EXPECT_EQ(sprite->colorInputPort()->getColorValue(), TKColor::white());
    EXPECT_FALSE(sprite->imageInputPort()->getImageValue());
    EXPECT_EQ(sprite->blendingInputPort()->getIntValue(), 1);
    EXPECT_EQ(sprite->depthTestingInputPortKey()->getIntValue(), 1);
    EXPECT_EQ(sprite->faceCullingInputPortKey()->getIntValue(), 1);

    const struct {
        const char* key;
        QStringList items;
    } menus[] = {
        {"Blending", {"Replace", "Over", "Add"}},
        {"Depth Testing", {"None", "Read / Write", "Read-Only"}},
        {"Face Culling", {"None", "Back Faces", "Front Faces"}},
    };
    for (const auto& menu : menus) {
        const TKDictionaryPtr table = sprite->inputPortAttributes(menu.key);
        ASSERT_TRUE(table) << menu.key;
        EXPECT_EQ(table->keys(), (QStringList{C::TKPortAttributeNameKey, C::TKPortAttributeTypeKey,
                                             C::TKPortAttributeMaximumValueKey, C::TKPortAttributeMenuItemsKey,
                                             C::TKPortAttributeDefaultValueKey}));
        EXPECT_EQ(table->value(C::TKPortAttributeTypeKey).string(), C::TKPortTypeIndex);
        EXPECT_EQ(table->value(C::TKPortAttributeMaximumValueKey).kind(), TKValue::Kind::Integer);
        EXPECT_EQ(table->value(C::TKPortAttributeMaximumValueKey).toInt64(), 2);
        EXPECT_EQ(table->value(C::TKPortAttributeDefaultValueKey).toInt64(), 1);
        EXPECT_EQ(menuItems(table), menu.items);
        // The index port stays within the menu.
        auto port = std::dynamic_pointer_cast<TKPortIndex>(sprite->getPortForInputKey(menu.key));
        port->setValue(TKValue(int64_t(9)));
        EXPECT_EQ(port->getIntValue(), 2);
        port->setValue(TKValue(int64_t(-4)));
        EXPECT_EQ(port->getIntValue(), 0);
    }
    EXPECT_EQ(sprite->inputPortAttributes("Image")->count(), 2);
    EXPECT_EQ(sprite->inputPortAttributes("Width")->value(C::TKPortAttributeDefaultValueKey).kind(), TKValue::Kind::Double);
    EXPECT_FALSE(sprite->inputPortAttributes("Width")->contains(C::TKPortAttributeMinimumValueKey));
}

TEST(TKPatchSpriteTest, AntialiasingSetting)
{
    const QString missing = "Can't find Ivar 'antialiasing' for Sprite patch.";
    const struct {
        std::optional<TKValue> stored;
        bool before;
        bool expected;
        bool reported;
    } cases[] = {
        {TKValue(true), false, true, false},
        {TKValue(false), true, false, false},
        // Missing, or not a Boolean: reported, the value stays.
        {std::nullopt, false, false, true},
        {std::nullopt, true, true, true},
        {TKValue("true"), false, false, true},
        {TKValue(2.5), true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored ? c.stored->debugDescription().toStdString() : "none");
        auto sprite = makePatch<Sprite>();
        sprite->setAntialiasedEdges(c.before);
        auto state = TKDictionary::make();
        if (c.stored)
            state->insert(Sprite::AntialiasedEdgesKey, *c.stored);
        TKNativeImporter importer;
        sprite->setUp(state, importer);
        EXPECT_EQ(sprite->antialiasedEdges(), c.expected);
        const TKImportErrors errors = importer.errors();
        if (c.reported) {
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_EQ(errors.begin()->first, TKImportErrorType::missingIvar);
            EXPECT_EQ(errors.begin()->second, QStringList{missing});
        } else {
            EXPECT_TRUE(errors.empty());
        }
        // The ports are there after the set-up either way.
        EXPECT_TRUE(sprite->faceCullingInputPortKey());
    }
}

TEST(TKPatchSpriteTest, ModelViewMatrixAndVertices)
{
    const auto vertices = Sprite::quadVertices(1, 1);
    const TKFloat3 positions[4] = {{-0.5f, -0.5f, 0}, {0.5f, -0.5f, 0}, {-0.5f, 0.5f, 0}, {0.5f, 0.5f, 0}};
    const TKFloat2 coordinates[4] = {{0, 1}, {1, 1}, {0, 0}, {1, 0}};
    for (int i = 0; i < 4; ++i) {
        expectNear(vertices[i].position, positions[i], "position");
        EXPECT_EQ(vertices[i].textureCoordinate.x, coordinates[i].x);
        EXPECT_EQ(vertices[i].textureCoordinate.y, coordinates[i].y);
        EXPECT_EQ(vertices[i].normal, (TKFloat4{0, 0, 1, 1}));
        EXPECT_EQ(vertices[i].color, (TKFloat4{1, 1, 1, 1}));
    }
    const auto wide = Sprite::quadVertices(3, -0.5f);
    expectNear(wide[3].position, {1.5f, -0.25f, 0}, "negative height");

    const struct {
        TKFloat3 position;
        TKFloat3 rotation;
        TKFloat3 vertex;
        TKFloat3 expected;
    } cases[] = {
        {{1, 2, 0}, {0, 0, 0}, {-0.5f, -0.5f, 0}, {0.5f, 1.5f, 0}},
        {{0, 0, 0}, {0, 0, 90}, {0.5f, -0.5f, 0}, {0.5f, 0.5f, 0}},
        {{0, 0, 0}, {0, 0, -90}, {0.5f, -0.5f, 0}, {-0.5f, -0.5f, 0}},
        // Right-handed by the angle: x 90 turns +y into +z, y 90 turns +x into -z.
        {{0, 0, 0}, {90, 0, 0}, {0, 1, 0}, {0, 0, 1}},
        {{0, 0, 0}, {0, 90, 0}, {1, 0, 0}, {0, 0, -1}},
        // z turns first, then y: +x -> +y (z 90), which y leaves alone.
        {{0, 0, 0}, {0, 90, 90}, {1, 0, 0}, {0, 1, 0}},
        // The rotations turn about the sprite's own centre, then it moves.
        {{1, 0, 0}, {0, 0, 90}, {0.5f, 0, 0}, {1, 0.5f, 0}},
    };
    for (const auto& c : cases) {
        const TKFloat4x4 m = Sprite::modelViewMatrix(matrix_identity(), c.position, c.rotation);
        expectNear(transformed(m, c.vertex), c.expected, "vertex");
    }

    // A move leaves the normal matrix's upper 3 x 3 the identity; the frame's matrix comes first.
    const TKFloat4x4 moved = Sprite::modelViewMatrix(matrix_identity(), {1, 2, 0}, {0, 0, 0});
    const TKFloat4x4 normal = transpose(matrix_inverse(moved));
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r)
            EXPECT_FLOAT_EQ(normal.columns[c][r], c == r ? 1.0f : 0.0f);
    const TKFloat4x4 scaled = Sprite::modelViewMatrix(matrix_scale({2, 2, 2}), {1, 0, 0}, {0, 0, 0});
    expectNear(transformed(scaled, {0.5f, 0, 0}), {3, 0, 0}, "under the frame's matrix");
}

TEST(TKPatchSpriteTest, ExecuteWithoutContextQueuesNothing)
{
    auto sprite = makeSprite();
    EXPECT_TRUE(sprite->execute(0, 0, TKDictionary::make()));
    EXPECT_TRUE(sprite->execute(0, 0, nullptr));
    // A context without a render pass drops the queued drawing without touching the patch's cache.
    auto arguments = TKDictionary::make();
    auto context = std::make_shared<TKRenderContext>();
    TKRenderContext::storeInArguments(arguments, context);
    EXPECT_TRUE(sprite->execute(0, 0, arguments));
    context->performRendering(arguments);
    EXPECT_EQ(sprite->pipeline().buildCount(), 0u);
}

// The default sprite is a white square of side 1 in the middle: 32 x 32 pixels.
TEST_F(TKPatchRenderTest, SpriteDrawsItsSquareWhereItsInputsSay)
{
    const struct {
        const char* name;
        Values values;
        Box box;
    } cases[] = {
        {"default", {}, {16, 16, 48, 48}},
        {"moved", {{Sprite::XPositionInputPortKey, 0.5}, {Sprite::YPositionInputPortKey, -0.25}, {Sprite::WidthInputPortKey, 0.5},
                   {Sprite::HeightInputPortKey, 0.5}},
         {40, 32, 56, 48}},
        {"wide", {{Sprite::WidthInputPortKey, 1.5}, {Sprite::HeightInputPortKey, 0.5}}, {8, 24, 56, 40}},
        // A wide quad turned by 90 degrees about z stands tall.
        {"turned", {{Sprite::WidthInputPortKey, 1.5}, {Sprite::HeightInputPortKey, 0.5}, {Sprite::ZRotationInputPortKey, 90.0}},
         {24, 8, 40, 56}},
        // Both extents negative: turned by 180 degrees, still facing the viewer.
        {"both negative", {{Sprite::WidthInputPortKey, -1.0}, {Sprite::HeightInputPortKey, -0.5}}, {16, 24, 48, 40}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto sprite = makeSprite(c.values);
        expectBox(renderOnce(makeComposition({sprite})), c.box, kWhite, kBlack);
    }

    // Width 0: nothing visible, no error.
    auto flat = makeSprite({{Sprite::WidthInputPortKey, 0.0}});
    EXPECT_TRUE(near(pixelAt(renderOnce(makeComposition({flat})), 32, 32), kBlack));
}

TEST_F(TKPatchRenderTest, SpriteFaceCulling)
{
    const struct {
        const char* name;
        double yRotation;
        double width;
        int64_t faceCulling;
        bool visible;
    } cases[] = {
        {"front, back faces culled", 0, 1, 1, true},
        {"front, no culling", 0, 1, 0, true},
        {"front, front faces culled", 0, 1, 2, false},
        {"turned round, back faces culled", 180, 1, 1, false},
        {"turned round, no culling", 180, 1, 0, true},
        {"turned round, front faces culled", 180, 1, 2, true},
        // One negative extent reverses the winding.
        {"mirrored, back faces culled", 0, -1, 1, false},
        {"mirrored, no culling", 0, -1, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto sprite = makeSprite({{Sprite::YRotationInputPortKey, c.yRotation},
                                  {Sprite::WidthInputPortKey, c.width},
                                  {Sprite::FaceCullingInputPortKey, c.faceCulling}});
        const QImage frame = renderOnce(makeComposition({sprite}));
        EXPECT_TRUE(near(pixelAt(frame, 32, 32), c.visible ? kWhite : kBlack));
        EXPECT_TRUE(near(pixelAt(frame, 4, 4), kBlack));
    }
}

// A red sprite at z = 0, then a green one behind it at z = -0.5.
TEST_F(TKPatchRenderTest, SpriteDepthTesting)
{
    const struct {
        int64_t front, back;
        Pixel expected;
    } cases[] = {
        {1, 1, kRed},   // the front one writes depth, the back one is hidden
        {0, 1, kGreen}, // the front one writes no depth
        {2, 1, kGreen}, // read-only writes none either
        {1, 0, kGreen}, // the back one ignores depth
        {1, 2, kRed},   // read-only still tests
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.front << " " << c.back);
        auto front = makeSprite({{Sprite::DepthTestingInputPortKey, c.front}});
        front->setValueForInputKey(TKColor(1, 0, 0, 1), Sprite::ColorInputPortKey);
        auto back = makeSprite({{Sprite::ZPositionInputPortKey, -0.5}, {Sprite::DepthTestingInputPortKey, c.back}});
        back->setValueForInputKey(TKColor(0, 1, 0, 1), Sprite::ColorInputPortKey);
        const QImage frame = renderOnce(makeComposition({front, back}));
        EXPECT_TRUE(near(pixelAt(frame, 32, 32), c.expected));
    }
}

// A half-transparent white sprite over blue: replaced (by its premultiplied colour), composited
// over, or added (half its white).
TEST_F(TKPatchRenderTest, SpriteBlending)
{
    const struct {
        int64_t blending;
        Pixel expected;
    } cases[] = {
        {0, {128, 128, 128, 128}},
        {1, {128, 128, 255, 255}},
        {2, {128, 128, 255, 255}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.blending);
        auto sprite = makeSprite({{Sprite::BlendingInputPortKey, c.blending}});
        sprite->setValueForInputKey(TKColor(1, 1, 1, 0.5), Sprite::ColorInputPortKey);
        const QImage frame = renderOnce(makeComposition({makeClear(TKColor(0, 0, 1, 1)), sprite}));
        EXPECT_TRUE(near(pixelAt(frame, 32, 32), c.expected));
        EXPECT_TRUE(near(pixelAt(frame, 4, 4), Pixel{0, 0, 255, 255}));
        EXPECT_EQ(sprite->pipeline().blendingState(), c.blending);
    }
}

// The image's top row at the quad's top edge, multiplied by the colour.
TEST_F(TKPatchRenderTest, SpriteImageTimesColor)
{
    auto sprite = makeSprite();
    sprite->imageInputPort()->setValue(TKValue(TKMetalImage::fromImage(splitImage(8, 8, Qt::red, Qt::white))));
    sprite->setValueForInputKey(TKColor(1, 1, 0, 1), Sprite::ColorInputPortKey);
    // The mask takes no part in the drawing.
    sprite->maskImageInputPort()->setValue(TKValue(TKMetalImage::fromImage(solidImage(4, 4, Qt::black))));
    const QImage frame = renderOnce(makeComposition({sprite}));
    EXPECT_TRUE(near(pixelAt(frame, 32, 20), kRed));
    EXPECT_TRUE(near(pixelAt(frame, 32, 44), Pixel{255, 255, 0, 255}));
    EXPECT_TRUE(near(pixelAt(frame, 4, 4), kBlack));
}

// The pipeline is made once per blending option and base descriptor; after the sprite the
// frame's pipeline is bound again for what follows, while its cull mode stays: the test quad
// winds clockwise and is culled after a sprite that culls back faces.
TEST_F(TKPatchRenderTest, SpriteStateLeftForWhatFollows)
{
    auto culling = makeSprite({{Sprite::WidthInputPortKey, 2.0}, {Sprite::HeightInputPortKey, 2.0}});
    culling->setValueForInputKey(TKColor(1, 0, 0, 1), Sprite::ColorInputPortKey);
    const QImage culled = renderOnce(makeComposition({culling, TKPatchTestQuad::make(TKColor(0, 1, 0, 1))}));
    EXPECT_TRUE(near(pixelAt(culled, 32, 32), kRed));

    auto sprite = makeSprite({{Sprite::WidthInputPortKey, 2.0}, {Sprite::HeightInputPortKey, 2.0}, {Sprite::FaceCullingInputPortKey, int64_t(0)}});
    sprite->setValueForInputKey(TKColor(1, 0, 0, 1), Sprite::ColorInputPortKey);
    // Drawn after the sprite without a pipeline of its own and without depth testing.
    auto quad = TKPatchTestQuad::make(TKColor(0, 1, 0, 1));
    auto renderer = TKRenderer::make(makeComposition({sprite, quad}));

    QImage frame = renderFrame(renderer, 0.0);
    EXPECT_EQ(sprite->pipeline().buildCount(), 1u);
    EXPECT_TRUE(near(pixelAt(frame, 32, 32), kGreen));
    frame = renderFrame(renderer, 1.0);
    EXPECT_EQ(sprite->pipeline().buildCount(), 1u);

    sprite->setValueForInputKey(int64_t(2), Sprite::BlendingInputPortKey);
    frame = renderFrame(renderer, 2.0);
    EXPECT_EQ(sprite->pipeline().buildCount(), 2u);
    // The quad after the adding sprite replaces what is below it.
    EXPECT_TRUE(near(pixelAt(frame, 32, 32), kGreen));
    EXPECT_TRUE(near(pixelAt(frame, 4, 4), kRed));
    frame = renderFrame(renderer, 3.0);
    EXPECT_EQ(sprite->pipeline().buildCount(), 2u);
}

// Inside an iterator whose iterations alternate two blending options the pipeline is made again
// at every change; each iteration draws its own quad.
TEST_F(TKPatchRenderTest, SpriteInIterationsWithAlternatingBlending)
{
    auto iterator = makePatch<TKPatchIterator>();
    iterator->setValueForInputKey(int64_t(4), TKPatchIterator::CountInputPortKey);
    auto sprite = makeSprite({{Sprite::WidthInputPortKey, 0.25}, {Sprite::HeightInputPortKey, 0.25}});
    auto x = TKPatchTestSource::make([](double, int64_t iteration) { return -0.75 + 0.5 * double(iteration); });
    auto blending = TKPatchTestSource::make([](double, int64_t iteration) { return double(1 + iteration % 2); });
    addAll(iterator, {x, blending, sprite});
    connect(iterator, x, TKPatchTestSource::ValueOutputPortKey, sprite, Sprite::XPositionInputPortKey);
    connect(iterator, blending, TKPatchTestSource::ValueOutputPortKey, sprite, Sprite::BlendingInputPortKey);
    const QImage frame = renderOnce(makeComposition({iterator}));
    EXPECT_EQ(sprite->pipeline().buildCount(), 4u);
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(near(pixelAt(frame, 8 + 16 * i, 32), kWhite)) << i;
    EXPECT_TRUE(near(pixelAt(frame, 16, 32), kBlack));
}

// The line fill mode draws the strip's triangles as outlines.
TEST_F(TKPatchRenderTest, SpriteFillModeOfTheContext)
{
    for (const bool lines : {false, true}) {
        SCOPED_TRACE(lines);
        auto editor = TKPatchTestContextEditor::make([lines](TKRenderContext& context) {
            context.fillMode = lines ? gpu::TriangleFillMode::Lines : gpu::TriangleFillMode::Fill;
        });
        const QImage frame = renderOnce(makeComposition({editor, makeSprite()}));
        // Inside the square, away from its edges and from its diagonal.
        EXPECT_TRUE(near(pixelAt(frame, 38, 24), lines ? kBlack : kWhite));
        int lit = 0;
        for (int y = 0; y < 64; ++y)
            lit += std::max(pixelAt(frame, 15, y).r, pixelAt(frame, 16, y).r) > 128 ? 1 : 0;
        EXPECT_GT(lit, 20) << "the left edge";
    }
}
