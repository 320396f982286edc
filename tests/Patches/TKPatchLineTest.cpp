// The Line: ports, its pixel render mode setting, the band's vertices, and what it draws: colours
// along the band, the fill mode, depth testing against a sprite and a texture left by a sprite.

#include "TKPatchRenderTestSupport.h"

#include "Patches/Geometry/TKPatchLine.h"
#include "Patches/Geometry/TKPatchLineFamily.h"
#include "Patches/Geometry/TKPatchSprite.h"
#include "TKNativeImporter.h"
#include "TKPatchManager.h"
#include "TKPortColor.h"
#include "TKPortIndex.h"

using namespace tkpatchtest;

namespace {

using C = TKCompositionConstants;

using Values = std::vector<std::pair<QString, TKValue>>;

// Builds a patch and sets the given values on it in list order, so a key listed twice ends with
// its later value. Keys left out keep the defaults of their ports.
template <typename PatchClass>
std::shared_ptr<PatchClass> makeWithValues(const Values& values)
{
    auto patch = makePatch<PatchClass>();
    for (const auto& [key, value] : values) {
        // A key the patch has no port for fails with its name here; otherwise a misspelled key
        // could leave a test running on defaults. EXPECT is used because a GoogleTest ASSERT can't
        // leave a function that returns a value.
        EXPECT_TRUE(patch->getPortForInputKey(key)) << key.toStdString();
        patch->setValueForInputKey(value, key);
    }
    return patch;
}

// With no values this is the default line from (-0.5, 0, 0) to (0.5, 0, 0), white and of thickness
// 1. On the 64 x 64 target that is a white square over columns and rows 16 to 47, which several
// render tests below rely on.
std::shared_ptr<TKPatchLine> makeLine(const Values& values = {})
{
    return makeWithValues<TKPatchLine>(values);
}

// Colours in the form bandVertices takes and stores in its vertices, so they can be compared
// exactly. The render tests set TKColor values on the ports instead.
const TKFloat4 kRedMetal{1, 0, 0, 1};
const TKFloat4 kBlueMetal{0, 0, 1, 1};

} // namespace

// Checks two instances: one straight from the class record, which has its setting but no ports
// yet, and one from makeLine, whose ports, defaults and attribute tables are then gone through.
TEST(TKPatchLineTest, IdentityAndPorts)
{
    EXPECT_EQ(TKPatchLine::patchTypeIdentifier(), "teskComposer.patch.line");
    EXPECT_EQ(TKPatchLine::localizedName(), "Line");
    EXPECT_EQ(TKPatchLine::localizedDescription(), "This patch renders a Line.");

    // The result is dropped: the call is made for its effect, before the manager is asked for the
    // class.
    TKComposerCore::shared();
    const TKPatchClass* record = TKPatchManager::shared().nodeClass("teskComposer.patch.line");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->defaultExecutionMode, TKPlugInExecutionMode::kTKPlugInExecutionModeConsumer);
    auto created = std::dynamic_pointer_cast<TKPatchLine>(record->create());
    ASSERT_TRUE(created);
    EXPECT_EQ(created->pixelRenderMode(), PixelRenderMode::dynamic);
    // create() alone does not make the ports, so the typed accessors return null at this stage.
    // Code that takes a patch from the record must not use them yet.
    EXPECT_FALSE(created->xStartPositionInputPort());

    auto line = makeLine();
    const QStringList keys{"Start Position X", "Start Position Y", "Start Position Z", "Start Color",
                           "End Position X",   "End Position Y",   "End Position Z",   "End Color",
                           "Thickness",        "Depth Testing"};
    EXPECT_EQ(line->sortedPropertyInputPortKeys(), keys);
    QStringList generated;
    for (const TKPortPtr& port : line->inputPorts())
        generated << port->key();
    // Enable comes first among the generated ports although the patch does not list it as a key of
    // its own. That is also why it has no attribute table below.
    EXPECT_EQ(generated, QStringList{"Enable"} + keys);
    EXPECT_FALSE(line->sortedPropertyOutputPortKeys());
    EXPECT_TRUE(line->outputPorts().empty());
    EXPECT_FALSE(line->inputPortAttributes("Enable"));
    // Each accessor looks up its own port, so a key that no longer matches its port would show
    // here as a null.
    EXPECT_TRUE(line->xStartPositionInputPort() && line->yStartPositionInputPort() && line->zStartPositionInputPort() &&
                line->startColorInputPort() && line->xEndPositionInputPort() && line->yEndPositionInputPort() &&
                line->zEndPositionInputPort() && line->endColorInputPort() && line->thicknessInputPort() &&
                line->depthTestingInputPort());

    const std::pair<const char*, double> numbers[] = {
        {"Start Position X", -0.5}, {"Start Position Y", 0}, {"Start Position Z", 0}, {"End Position X", 0.5},
        {"End Position Y", 0},      {"End Position Z", 0},   {"Thickness", 1},
    };
    for (const auto& [key, value] : numbers) {
        const TKDictionaryPtr table = line->inputPortAttributes(key);
        ASSERT_TRUE(table) << key;
        // The kind is checked apart from the number: whole defaults such as 0 and 1 must be stored
        // as doubles too, not as integers.
        EXPECT_EQ(table->value(C::TKPortAttributeDefaultValueKey).kind(), TKValue::Kind::Double) << key;
        // Without a minimum, negative numbers are valid input, for Thickness as well; the negative
        // width case in BandVertices shows what such a band looks like.
        EXPECT_FALSE(table->contains(C::TKPortAttributeMinimumValueKey)) << key;
        EXPECT_EQ(line->getDoubleValueForInputKey(key), value) << key;
    }
    EXPECT_EQ(line->startColorInputPort()->getColorValue(), TKColor::white());
    EXPECT_EQ(line->endColorInputPort()->getColorValue(), TKColor::white());

    const TKDictionaryPtr depth = line->inputPortAttributes("Depth Testing");
    ASSERT_TRUE(depth);
    // QStringList compares in order, so this fixes the sequence of the five attributes as well as
    // their presence, and a minimum is not among them.
    EXPECT_EQ(depth->keys(), (QStringList{C::TKPortAttributeNameKey, C::TKPortAttributeTypeKey,
                                         C::TKPortAttributeMaximumValueKey, C::TKPortAttributeMenuItemsKey,
                                         C::TKPortAttributeDefaultValueKey}));
    EXPECT_EQ(depth->value(C::TKPortAttributeMaximumValueKey).kind(), TKValue::Kind::Integer);
    EXPECT_EQ(line->depthTestingInputPort()->getIntValue(), 1);
    // The port holds its value to the maximum: 7 is set and 2 is read back.
    line->depthTestingInputPort()->setValue(TKValue(int64_t(7)));
    EXPECT_EQ(line->depthTestingInputPort()->getIntValue(), 2);
}

// Raw values outside 0 and 1 give an empty result, not a fallback mode. Each mode also has two
// spellings: a capitalised one for display and a lower-case one for the stored settings, and they
// are not interchangeable when read.
TEST(TKPatchLineTest, PixelRenderModeValues)
{
    EXPECT_EQ(PixelRenderModeFromRawValue(0), PixelRenderMode::dynamic);
    EXPECT_EQ(PixelRenderModeFromRawValue(1), PixelRenderMode::fixed);
    EXPECT_FALSE(PixelRenderModeFromRawValue(2));
    EXPECT_FALSE(PixelRenderModeFromRawValue(-1));
    EXPECT_EQ(stringRepresentation(PixelRenderMode::dynamic), "Dynamic");
    EXPECT_EQ(stringRepresentation(PixelRenderMode::fixed), "Fixed");
    EXPECT_EQ(settingsValue(PixelRenderMode::dynamic), "dynamic");
    EXPECT_EQ(settingsValue(PixelRenderMode::fixed), "fixed");
}

// Runs setUp on stored settings, with the mode set beforehand, and checks both the resulting mode
// and what the importer was told. Then it writes each mode with stateDictionary and reads it into
// another patch.
TEST(TKPatchLineTest, PixelRenderModeSetting)
{
    const QString missing = "Can't find Ivar 'pixelRenderMode' for Patch Line.";
    // The starting mode is chosen so that the outcome can be told apart. Unknown words start from
    // fixed, so the fall to dynamic is visible, and the missing setting is tried from both modes
    // to show that it resets neither. The integer 1 is the raw value of fixed, yet it is reported
    // because the setting has to be a string.
    const struct {
        std::optional<TKValue> stored;
        PixelRenderMode before;
        PixelRenderMode expected;
        bool reported;
    } cases[] = {
        {TKValue("fixed"), PixelRenderMode::dynamic, PixelRenderMode::fixed, false},
        {TKValue("dynamic"), PixelRenderMode::fixed, PixelRenderMode::dynamic, false},
        // Only the exact file words: the display texts and anything else read as dynamic, silently.
        {TKValue("Fixed"), PixelRenderMode::fixed, PixelRenderMode::dynamic, false},
        {TKValue("pixels"), PixelRenderMode::fixed, PixelRenderMode::dynamic, false},
        {TKValue(""), PixelRenderMode::fixed, PixelRenderMode::dynamic, false},
        // Missing or not a string: reported, the mode stays.
        {std::nullopt, PixelRenderMode::dynamic, PixelRenderMode::dynamic, true},
        {std::nullopt, PixelRenderMode::fixed, PixelRenderMode::fixed, true},
        {TKValue(int64_t(1)), PixelRenderMode::fixed, PixelRenderMode::fixed, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored ? c.stored->debugDescription().toStdString() : "none");
        auto line = makeLine();
        line->setPixelRenderMode(c.before);
        auto state = TKDictionary::make();
        // With no stored value the key is left out altogether, which is a different case from the
        // empty string in the table.
        if (c.stored)
            state->insert(TKPatchLine::PixelRenderModeKey, *c.stored);
        // A new importer for each case keeps the error count to this one setUp; errors from an
        // earlier case would otherwise add up.
        TKNativeImporter importer;
        line->setUp(state, importer);
        EXPECT_EQ(line->pixelRenderMode(), c.expected);
        const TKImportErrors errors = importer.errors();
        if (c.reported) {
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_EQ(errors.begin()->first, TKImportErrorType::missingIvar);
            EXPECT_EQ(errors.begin()->second, QStringList{missing});
        } else {
            EXPECT_TRUE(errors.empty());
        }
        // A setting that is reported as missing does not cost the patch its ports.
        EXPECT_TRUE(line->depthTestingInputPort());
    }

    // What is written reads back unchanged.
    for (const PixelRenderMode mode : {PixelRenderMode::dynamic, PixelRenderMode::fixed}) {
        auto written = makeLine();
        written->setPixelRenderMode(mode);
        const TKDictionaryPtr state = written->stateDictionary();
        EXPECT_EQ(state->keys(), QStringList{"pixelRenderMode"});
        EXPECT_EQ(state->value("pixelRenderMode").string(), settingsValue(mode));
        auto read = makeLine();
        // The reader starts in the opposite mode, so the match below can come only from setUp and
        // not from a value it already had.
        read->setPixelRenderMode(mode == PixelRenderMode::fixed ? PixelRenderMode::dynamic : PixelRenderMode::fixed);
        TKNativeImporter importer;
        read->setUp(state, importer);
        EXPECT_EQ(read->pixelRenderMode(), mode);
        EXPECT_TRUE(importer.errors().empty());
    }
    // The default is written out, not omitted. A file without the key would be reported as a
    // missing setting when read.
    EXPECT_EQ(makeLine()->stateDictionary()->value("pixelRenderMode").string(), "dynamic");
}

// The four corners come in strip order: start and end on one long edge, then start and end on the
// other. The first edge is offset by half the width to the left of the direction from start to
// end, and the second by the same amount to the right.
TEST(TKPatchLineTest, BandVertices)
{
    // For the vertical case the direction is (0, 1), its left is (-1, 0) and half of 0.2 is 0.1,
    // so the first edge lies at x = -0.1 and the second at x = 0.1. Only x and y enter the
    // direction: the band sloped in depth still gets the full offset of 0.25 in y.
    const struct {
        const char* name;
        TKFloat3 start, end;
        float width;
        std::array<TKFloat3, 4> positions;
    } cases[] = {
        {"default square", {-0.5f, 0, 0}, {0.5f, 0, 0}, 1,
         {{{-0.5f, 0.5f, 0}, {0.5f, 0.5f, 0}, {-0.5f, -0.5f, 0}, {0.5f, -0.5f, 0}}}},
        {"vertical", {0, -1, 0}, {0, 1, 0}, 0.2f, {{{-0.1f, -1, 0}, {-0.1f, 1, 0}, {0.1f, -1, 0}, {0.1f, 1, 0}}}},
        // Each end keeps its own z; the band does not turn toward the viewer.
        {"sloped in depth", {-1, 0, -1}, {1, 0, 0.5f}, 0.5f,
         {{{-1, 0.25f, -1}, {1, 0.25f, 0.5f}, {-1, -0.25f, -1}, {1, -0.25f, 0.5f}}}},
        // A negative width swaps the two long edges.
        {"negative width", {-0.5f, 0, 0}, {0.5f, 0, 0}, -1,
         {{{-0.5f, -0.5f, 0}, {0.5f, -0.5f, 0}, {-0.5f, 0.5f, 0}, {0.5f, 0.5f, 0}}}},
        // No direction in the XY plane: every offset is 0, the strip has no area.
        {"along z only", {0, 0, 0}, {0, 0, 1}, 1, {{{0, 0, 0}, {0, 0, 1}, {0, 0, 0}, {0, 0, 1}}}},
        {"zero length", {0.25f, 0.5f, 0}, {0.25f, 0.5f, 0}, 1,
         {{{0.25f, 0.5f, 0}, {0.25f, 0.5f, 0}, {0.25f, 0.5f, 0}, {0.25f, 0.5f, 0}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto vertices = TKPatchLine::bandVertices(c.start, c.end, c.width, kRedMetal, kBlueMetal);
        // The first coordinate runs from 0 at the start to 1 at the end; the second is 1 on the
        // first long edge and 0 on the other. It follows the vertex order, so a negative width
        // swaps it along with the edges.
        const TKFloat2 coordinates[4] = {{0, 1}, {1, 1}, {0, 0}, {1, 0}};
        for (int i = 0; i < 4; ++i) {
            expectNear(vertices[i].position, c.positions[i], "position");
            // Matters for the last two cases, where the XY direction has length 0: normalising it
            // without a check would divide 0 by 0 and put NaN into the positions.
            EXPECT_TRUE(std::isfinite(vertices[i].position.x) && std::isfinite(vertices[i].position.y));
            EXPECT_EQ(vertices[i].textureCoordinate, coordinates[i]);
            // The normal stays on the z axis even when the two ends differ in depth.
            EXPECT_EQ(vertices[i].normal, (TKFloat4{0, 0, 1, 0}));
            // The colour changes along the band, not across it.
            EXPECT_EQ(vertices[i].color, i % 2 == 0 ? kRedMetal : kBlueMetal);
        }
    }

    // Fixed mode measures in pixels: a scene unit is half the destination's width.
    EXPECT_FLOAT_EQ(TKPatchLine::bandWidth(3, PixelRenderMode::fixed, 600), 0.01f);
    // Dynamic mode ignores the destination's width, so 3 stays 3.
    EXPECT_FLOAT_EQ(TKPatchLine::bandWidth(3, PixelRenderMode::dynamic, 600), 3);
    // Half of 64 is 32 pixels per scene unit, and 8 / 32 = 0.25. LineThicknessInEachMode uses this
    // pair to get the same band from both modes.
    EXPECT_FLOAT_EQ(TKPatchLine::bandWidth(8, PixelRenderMode::fixed, 64), 0.25f);
    EXPECT_FLOAT_EQ(TKPatchLine::bandWidth(20, PixelRenderMode::fixed, 1280), 0.03125f);
}

// Execution without a render context is not an error: execute returns true for arguments that hold
// no context and for no arguments at all.
TEST(TKPatchLineTest, ExecuteWithoutContextQueuesNothing)
{
    auto line = makeLine();
    EXPECT_TRUE(line->execute(0, 0, TKDictionary::make()));
    EXPECT_TRUE(line->execute(0, 0, nullptr));
    // A context without a device or encoder: the queued drawing does nothing.
    auto arguments = TKDictionary::make();
    // The context has a pass descriptor but nothing to draw with. It has to be stored in the
    // arguments before execute, which looks for it there.
    auto context = std::make_shared<TKRenderContext>();
    context->renderPassDescriptor = gpu::RenderPassDescriptor{};
    TKRenderContext::storeInArguments(arguments, context);
    EXPECT_TRUE(line->execute(0, 0, arguments));
    // Runs what execute queued. Nothing is checked afterwards; the test passes if this returns
    // without a crash.
    context->performRendering(arguments);
}

// The 64 x 64 target spans -1...1 both ways, 32 pixels per unit; rows count from the top.
TEST_F(TKPatchRenderTest, LineBandRunsFromStartColorToEndColor)
{
    // The ends fall at columns 8 and 56, as 32 - 0.75 * 32 = 8, and a thickness of 0.5 covers 16
    // rows, 24 to 39. The samples below are placed just inside or clearly outside these limits.
    auto line = makeLine({{TKPatchLine::XStartPositionInputPortKey, -0.75}, {TKPatchLine::XEndPositionInputPortKey, 0.75},
                          {TKPatchLine::ThicknessInputPortKey, 0.5}});
    line->setValueForInputKey(TKColor(1, 0, 0, 1), TKPatchLine::StartColorInputPortKey);
    line->setValueForInputKey(TKColor(0, 0, 1, 1), TKPatchLine::EndColorInputPortKey);
    const QImage frame = renderOnce(makeComposition({line}));
    // The centre of column 9 is 1.5 of 48 pixels along the band, about 3 percent, so a little blue
    // is already mixed in. Hence the limits of 220 and 35 instead of pure red; column 54 mirrors
    // this at the blue end.
    const Pixel start = pixelAt(frame, 9, 32);
    const Pixel end = pixelAt(frame, 54, 32);
    const Pixel middle = pixelAt(frame, 32, 32);
    EXPECT_GT(start.r, 220);
    EXPECT_LT(start.b, 35);
    EXPECT_GT(end.b, 220);
    EXPECT_LT(end.r, 35);
    EXPECT_NEAR(middle.r, 128, 12);
    EXPECT_NEAR(middle.b, 128, 12);
    // Across the band the colour stays.
    EXPECT_TRUE(near(pixelAt(frame, 9, 26), start, 4));
    // Outside the band, beyond its ends and its edges.
    EXPECT_TRUE(near(pixelAt(frame, 32, 22), kBlack));
    EXPECT_TRUE(near(pixelAt(frame, 32, 42), kBlack));
    EXPECT_TRUE(near(pixelAt(frame, 3, 32), kBlack));
    EXPECT_TRUE(near(pixelAt(frame, 60, 32), kBlack));
}

// Thickness in scene units, or in pixels: 8 pixels on the 64 x 64 target.
TEST_F(TKPatchRenderTest, LineThicknessInEachMode)
{
    // In dynamic mode 0.25 * 32 gives 8 rows around the centre, 28 to 35. The 1.5 pixel band
    // reaches from 31.25 to 32.75 and so covers the centres of rows 31 and 32, which lights two
    // full rows. In scene units 1.5 * 32 = 48 rows, 8 to 55.
    const struct {
        PixelRenderMode mode;
        double thickness;
        int firstRow, lastRow;
    } cases[] = {
        {PixelRenderMode::dynamic, 0.25, 28, 35},
        {PixelRenderMode::fixed, 8, 28, 35},
        // 1.5 pixels is a thin band in fixed mode; the same number in scene units covers the target.
        {PixelRenderMode::fixed, 1.5, 31, 32},
        {PixelRenderMode::dynamic, 1.5, 8, 55},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << settingsValue(c.mode).toStdString() << " " << c.thickness);
        auto line = makeLine({{TKPatchLine::ThicknessInputPortKey, c.thickness}});
        line->setPixelRenderMode(c.mode);
        const QImage frame = renderOnce(makeComposition({line}));
        EXPECT_TRUE(near(pixelAt(frame, 32, c.firstRow), kWhite));
        EXPECT_TRUE(near(pixelAt(frame, 32, c.lastRow), kWhite));
        // Three rows of distance on either side pin the band's edges without depending on how the
        // edge row itself is rasterised.
        EXPECT_TRUE(near(pixelAt(frame, 32, c.firstRow - 3), kBlack));
        EXPECT_TRUE(near(pixelAt(frame, 32, c.lastRow + 3), kBlack));
    }

    // Without the destination's size nothing is drawn.
    auto editor = TKPatchTestContextEditor::make([](TKRenderContext& context) { context.renderDestinationDimensions.reset(); });
    // The editor stands before the line so that the size is already gone when the line executes.
    // The line is in dynamic mode here, so the size is required even where the band's width does
    // not depend on it.
    EXPECT_TRUE(near(pixelAt(renderOnce(makeComposition({editor, makeLine()})), 32, 32), kBlack));
}

// Fixed thickness is in pixels whatever the destination's aspect, for a band across either axis.
TEST_F(TKPatchRenderTest, LineFixedThicknessInPixelsOnWideAndTallTargets)
{
    // A scene unit is half the width on both axes. At 128 x 64 that is 64 pixels, so 8 pixels
    // become 0.125 units and 8 rows or columns again; at 64 x 128 it is 32 pixels and 0.25 units.
    // Scaling by the height on one axis would double or halve the band.
    const struct {
        const char* name;
        uint32_t width, height;
        bool vertical;
    } cases[] = {
        {"wide, across rows", 128, 64, false},
        {"wide, across columns", 128, 64, true},
        {"tall, across rows", 64, 128, false},
        {"tall, across columns", 64, 128, true},
    };
    constexpr double kThickness = 8;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The target has to have its new size before the composition is rendered, as the fixed
        // width is worked out from it.
        makeLayer(c.width, c.height);
        auto line = makeLine({{TKPatchLine::ThicknessInputPortKey, kThickness},
                              {TKPatchLine::XStartPositionInputPortKey, c.vertical ? 0.0 : -0.5},
                              {TKPatchLine::YStartPositionInputPortKey, c.vertical ? -0.5 : 0.0},
                              {TKPatchLine::XEndPositionInputPortKey, c.vertical ? 0.0 : 0.5},
                              {TKPatchLine::YEndPositionInputPortKey, c.vertical ? 0.5 : 0.0}});
        line->setPixelRenderMode(PixelRenderMode::fixed);
        const QImage frame = renderOnce(makeComposition({line}));
        ASSERT_FALSE(frame.isNull());
        // Lit pixels on the line through the centre, across the band.
        const int across = int(c.vertical ? c.width : c.height);
        int lit = 0;
        for (int k = 0; k < across; ++k) {
            // A vertical band is measured along the middle row and a horizontal one along the
            // middle column, so the scan crosses the thickness and not the length.
            const Pixel pixel = c.vertical ? pixelAt(frame, k, int(c.height / 2)) : pixelAt(frame, int(c.width / 2), k);
            lit += pixel.r > 128 ? 1 : 0;
        }
        // One pixel of tolerance leaves room for how an edge falls on pixel centres. A width
        // scaled by the wrong side would give about 4 or 16 and still fail.
        EXPECT_NEAR(lit, kThickness, 1);
    }
}

// The line fill mode draws the strip's two triangles as outlines: the default square's edges and
// its diagonal from (0.5, 0.5) to (-0.5, -0.5).
TEST_F(TKPatchRenderTest, LineFillModeOfTheContext)
{
    // The filled run is the control: it shows that the two sampled points do lie inside the
    // square, so their being black in the other run means outlines.
    for (const bool lines : {false, true}) {
        SCOPED_TRACE(lines);
        auto editor = TKPatchTestContextEditor::make([lines](TKRenderContext& context) {
            context.fillMode = lines ? gpu::TriangleFillMode::Lines : gpu::TriangleFillMode::Fill;
        });
        const QImage frame = renderOnce(makeComposition({editor, makeLine()}));
        // The diagonal runs from the top right to the bottom left corner, so (24, 24) lies in one
        // triangle and (40, 40) in the other, both well away from the outlines.
        EXPECT_TRUE(near(pixelAt(frame, 24, 24), lines ? kBlack : kWhite));
        EXPECT_TRUE(near(pixelAt(frame, 40, 40), lines ? kBlack : kWhite));
        // The left edge, x = -0.5, falls exactly between columns 15 and 16, and either may be lit,
        // so the brighter one counts. The edge is 32 rows long, which leaves a margin above 20.
        int lit = 0;
        for (int y = 0; y < 64; ++y)
            lit += std::max(pixelAt(frame, 15, y).r, pixelAt(frame, 16, y).r) > 128 ? 1 : 0;
        EXPECT_GT(lit, 20) << "the left edge";
        EXPECT_TRUE(near(pixelAt(frame, 8, 32), kBlack));
    }
}

// A red sprite at z = 0 writes depth; a white band behind it at z = -0.5 is hidden when it tests
// depth and drawn over the sprite when it does not.
TEST_F(TKPatchRenderTest, LineDepthTestingAgainstASprite)
{
    // The modes 1 and 2 both hide the band here; the test does not tell them apart.
    const struct {
        int64_t depthTesting;
        Pixel expected;
    } cases[] = {
        {0, kWhite},
        {1, kRed},
        {2, kRed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.depthTesting);
        auto sprite = makePatch<TKPatchSprite>();
        sprite->setValueForInputKey(TKColor(1, 0, 0, 1), TKPatchSprite::ColorInputPortKey);
        auto line = makeLine({{TKPatchLine::ZStartPositionInputPortKey, -0.5},
                              {TKPatchLine::ZEndPositionInputPortKey, -0.5},
                              {TKPatchLine::DepthTestingInputPortKey, c.depthTesting}});
        // The sprite must come first: its depth has to be written before the line is tested
        // against it.
        const QImage frame = renderOnce(makeComposition({sprite, line}));
        EXPECT_TRUE(near(pixelAt(frame, 32, 32), c.expected));
    }
}

// A sprite drawn with an image leaves it at fragment texture 0; the lines after it bind none, so
// the image does not tint them.
TEST_F(TKPatchRenderTest, LinesAfterATexturedSpriteKeepTheirColors)
{
    // Factories, so each round builds its own patch. The family's segment has y = -1/64, which is
    // half a pixel below the centre line: 32 + 0.5 = 32.5, the middle of row 32. At y = 0 it would
    // lie on the border between two rows.
    const std::vector<std::pair<const char*, std::function<TKPatchPtr()>>> lines = {
        {"line", [] { return makeLine(); }},
        {"line family",
         [] {
             // One segment through the middle of row 32.
             return makeWithValues<TKPatchLineFamily>({{TKPatchLineFamily::LineCountInputPortKey, 1.0},
                                                       {TKPatchLineFamily::YStartPositionInputPortKey, -1.0 / 64},
                                                       {TKPatchLineFamily::StartLengthInputPortKey, 1.0}});
         }},
    };
    for (const auto& [name, make] : lines) {
        SCOPED_TRACE(name);
        // The sprite covers columns 4 to 11, clear of both lines, which begin at column 16. The
        // white sampled at the centre can therefore come only from the line.
        auto sprite = makeWithValues<TKPatchSprite>({{TKPatchSprite::XPositionInputPortKey, -0.75},
                                                     {TKPatchSprite::WidthInputPortKey, 0.25},
                                                     {TKPatchSprite::HeightInputPortKey, 0.25}});
        sprite->setValueForInputKey(TKValue(TKMetalImage::fromImage(solidImage(8, 8, Qt::red))),
                                    TKPatchSprite::ImageInputPortKey);
        const QImage frame = renderOnce(makeComposition({sprite, make()}));
        // Confirms that the image was really drawn. Without it the next check could pass with no
        // texture left behind at all.
        EXPECT_TRUE(near(pixelAt(frame, 4, 32), kRed)) << "the sprite";
        // White shows a tint at once: multiplied by the red image it would turn red.
        EXPECT_TRUE(near(pixelAt(frame, 32, 32), kWhite)) << "the line";
    }
}
