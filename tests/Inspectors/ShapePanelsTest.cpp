// The panels of the Line, the five mesh shapes with counts and the Lighting container, made by
// their records' factories and driven through QTest as a user would; and a composition edited
// through them, saved and read back.

#include "TKInspectorTestSupport.h"
#include "TKDocumentRoundTrip.h"

#include "Definitions/PatchDefinitionRegistry.h"
#include "Document/Document.h"
#include "Inspectors/TKPatchLightingInspectorView.h"
#include "Inspectors/TKPatchLineInspectorView.h"
#include "Inspectors/TKPrimitiveInspectorView.h"
#include "Maker/ZRPicker.h"
#include "Patches/Geometry/TKPatchCapsule.h"
#include "Patches/Geometry/TKPatchCone.h"
#include "Patches/Geometry/TKPatchCylinder.h"
#include "Patches/Geometry/TKPatchHemisphere.h"
#include "Patches/Geometry/TKPatchSphere.h"
#include "Patches/Geometry/TKPatchSprite.h"
#include "TKComposition.h"
#include "TKPatchRoot.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTemporaryDir>

#include <algorithm>
#include <limits>

using namespace tkinspectortest;

namespace {

// Patches are made in code, inspectorFor builds the panel of each, and the tests type or pick in
// the panel's widgets and compare what the patch then holds with what the widget shows. The tests
// of the five mesh shapes walk the shapes() table, whose order the save-and-read test also relies
// on. A panel has to be shown active before keys are sent or focus moves, so showActive comes
// before typing and picking. The patch's value is compared straight after an edit, while text that
// follows the patch is mostly awaited with processUntil, because the event loop may have to run
// first.
class ShapePanelsTest : public ::testing::Test {
protected:
    void SetUp() override { ensureApplication(); }
};

// One row for each mesh shape that has slice and stack counts. The name serves only to label
// failures.
struct Shape {
    const char* name;
    // A factory rather than an instance, so the static table holds no patch and each test asks for
    // its own.
    std::function<std::shared_ptr<TKPatchPrimitive>()> make;
    // Lowest stack count the patch may hold. The text "abc" reads as 0, so it ends as 2 stacks on
    // a sphere and as 1 on a cone.
    int64_t minimumStacks;
};

const std::vector<Shape>& shapes()
{
    // The order matters: SettingsMadeInThePanelsSurviveSavingAndReading pairs each row's index
    // with a list written out as sphere, cylinder, cone, capsule, hemisphere. A row added or moved
    // here must be added or moved there too.
    static const std::vector<Shape> rows = {
        {"sphere", [] { return makePatch<TKPatchSphere>(); }, 2},
        {"cylinder", [] { return makePatch<TKPatchCylinder>(); }, 2},
        {"cone", [] { return makePatch<TKPatchCone>(); }, 1},
        {"capsule", [] { return makePatch<TKPatchCapsule>(); }, 2},
        {"hemisphere", [] { return makePatch<TKPatchHemisphere>(); }, 2},
    };
    return rows;
}

// retype() for any text: what QTest cannot type key by key comes as one key event carrying it.
void typeInto(QLineEdit& field, const QString& text)
{
    // An empty text passes this check, since all_of holds for an empty range, and so takes the
    // retype() path below.
    const bool ascii = std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
    // Length counts as well: the strings of 10000 digits are plain ASCII but go in as one event
    // instead of 10000 key clicks.
    if (ascii && text.size() < 100)
        return retype(field, text);
    // Clears the field first, so that the text of the event replaces the old content instead of
    // being added to it.
    retype(field, QString());
    // QLineEdit inserts the printable text a key press carries, whatever its key code, so the
    // whole string arrives as a single edit.
    QTest::sendKeyEvent(QTest::Click, &field, Qt::Key_unknown, text, Qt::NoModifier);
}

// Moves the focus out of the panel's fields, as clicking elsewhere does.
void endEditing(QWidget& elsewhere)
{
    // Losing the focus is what makes a QLineEdit finish its editing, and this needs the window to
    // be active already.
    elsewhere.setFocus();
    QCoreApplication::processEvents();
}

} // namespace

// Checks the conversion alone, with no panel and no shape ranges: -5 stays -5 here, although a
// slices field would store 3 for it.
TEST_F(ShapePanelsTest, TextsReadAsThirtyTwoBitIntegers)
{
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
    constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
    // Leading white space is skipped, then one sign and the digits up to the first other character
    // are read, so "3.9" gives 3 and "- 5" gives 0 because the sign must touch its digits.
    // Full-width digits do not count as digits. Values outside 32 bits stop at the nearest limit:
    // 2147483648, one past the maximum, becomes 2147483647.
    const std::vector<std::pair<QString, int32_t>> cases = {
        {"16", 16},           {"  42xyz", 42},        {"\t\n 7", 7},         {"+9", 9},
        {"-5", -5},           {"- 5", 0},             {"abc", 0},            {"", 0},
        {"x12", 0},           {"99999999999", kMax},  {"-99999999999", kMin}, {"2147483647", kMax},
        {"2147483648", kMax}, {"-2147483648", kMin},  {"0016", 16},          {QString::fromUtf8("１６"), 0},
        {"3.9", 3},           {QString(10000, u'9'), kMax},
    };
    for (const auto& [text, value] : cases)
        EXPECT_EQ(TKPrimitiveInspectorView::integerValue(text), value) << qPrintable(text.left(20));
}

// Whatever is typed, each shape stores a count within its ranges.
TEST_F(ShapePanelsTest, CountFieldsStoreTheClampedValueOfAnyText)
{
    struct Case {
        QString text;
        int64_t slices;
        int64_t stacks; // -1: the shape's minimum
    };
    // Slices are held within 3 to 256 and stacks within the shape's minimum to 256. The text "1"
    // can use the -1 marker for all the shapes: it is raised to 2 where the minimum is 2, and on
    // the cone 1 is itself the minimum.
    const std::vector<Case> cases = {
        {"1000", 256, 256},       {"abc", 3, -1},  {"", 3, -1},        {"-5", 3, -1},
        {"  42xyz", 42, 42},      {"99999999999", 256, 256},            {"1", 3, -1},
        {QString::fromUtf8("１６"), 3, -1},        {QString(10000, u'7'), 256, 256},
        {"256", 256, 256},        {"3", 3, 3},
    };
    for (const Shape& shape : shapes()) {
        SCOPED_TRACE(shape.name);
        const std::shared_ptr<TKPatchPrimitive> patch = shape.make();
        const auto view = inspectorFor<TKPrimitiveInspectorView>(patch);
        ASSERT_TRUE(view);
        QLineEdit& slices = *view->numberOfSlicesField();
        QLineEdit& stacks = *view->numberOfStacksField();
        // alignment() also carries vertical flags, so the mask leaves only the horizontal part to
        // compare.
        EXPECT_EQ(slices.alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
        EXPECT_EQ(slices.text(), "24");
        // A minimum of 1 picks out the cone, the one shape in the table that starts with 1 stack
        // instead of 12.
        EXPECT_EQ(stacks.text(), QString::number(shape.minimumStacks == 1 ? 1 : 12));
        ASSERT_TRUE(showActive(*view));
        // The cases run on one patch and one panel, so each starts from the counts the previous
        // one left. "abc" has to bring the 256 stored for "1000" back down to the minimum.
        for (const Case& c : cases) {
            SCOPED_TRACE(qPrintable(c.text.left(20)));
            typeInto(slices, c.text);
            typeInto(stacks, c.text);
            EXPECT_EQ(patch->numberOfSlices(), c.slices);
            // max() changes nothing for the present values 3, 42 and 256. It keeps the expectation
            // right if a case with a lower number is added.
            EXPECT_EQ(patch->numberOfStacks(), c.stacks < 0 ? shape.minimumStacks : std::max(c.stacks, shape.minimumStacks));
            // Only the stacks field is compared, because the typing has moved on from the slices
            // field by now.
            EXPECT_EQ(stacks.text(), c.text) << "the field being typed into keeps its text";
        }
    }
}

// Covers both directions: typing stores a count at once without rewriting the field, and a count
// set in code does not disturb a field being edited.
TEST_F(ShapePanelsTest, TypedTextStaysUntilEditingEndsThenTheStoredCountShows)
{
    const auto sphere = makePatch<TKPatchSphere>();
    const auto view = inspectorFor<TKPrimitiveInspectorView>(sphere);
    ASSERT_TRUE(view);
    QLineEdit& slices = *view->numberOfSlicesField();
    QLineEdit& stacks = *view->numberOfStacksField();
    ASSERT_TRUE(showActive(*view));

    retype(slices, "");
    // The single 1 is stored as 3, the minimum. If the panel also wrote that 3 into the field, the
    // next key would give 36 instead of 16.
    QTest::keyClick(&slices, Qt::Key_1);
    // Lets any pending refresh run, so the text check shows that nothing has overwritten the typed
    // character.
    QCoreApplication::processEvents();
    EXPECT_EQ(sphere->numberOfSlices(), 3);
    EXPECT_EQ(slices.text(), "1");
    QTest::keyClick(&slices, Qt::Key_6);
    QCoreApplication::processEvents();
    EXPECT_EQ(sphere->numberOfSlices(), 16);
    EXPECT_EQ(slices.text(), "16");

    retype(slices, "1000");
    QCoreApplication::processEvents();
    EXPECT_EQ(slices.text(), "1000");
    endEditing(stacks);
    EXPECT_TRUE(processUntil([&] { return slices.text() == "256"; })) << slices.text().toStdString();
    // Return ends the editing as well.
    retype(slices, "2");
    EXPECT_EQ(slices.text(), "2");
    QTest::keyClick(&slices, Qt::Key_Return);
    // Checked without running the event loop: Return has to replace the 2 with the stored 3 before
    // keyClick comes back.
    EXPECT_EQ(slices.text(), "3");
    EXPECT_EQ(sphere->numberOfSlices(), 3);

    // A count set elsewhere waits while its field is being edited.
    stacks.setFocus();
    sphere->setNumberOfStacks(40);
    QCoreApplication::processEvents();
    // 12 is the sphere's default. Nothing has been typed here; having the focus is enough to hold
    // back the 40.
    EXPECT_EQ(stacks.text(), "12");
    endEditing(slices);
    EXPECT_TRUE(processUntil([&] { return stacks.text() == "40"; })) << stacks.text().toStdString();
    // The focus is in the slices field now, so the stacks field is free to follow the patch
    // without any editing being ended.
    sphere->setNumberOfStacks(41);
    EXPECT_TRUE(processUntil([&] { return stacks.text() == "41"; }));
}

// The picker shows capitalised words while the saved state holds lower-case ones, so each step
// compares the enum value and the state dictionary separately.
TEST_F(ShapePanelsTest, LinePickerSetsThePixelRenderMode)
{
    const auto line = makePatch<TKPatchLine>();
    const auto view = inspectorFor<TKPatchLineInspectorView>(line);
    ASSERT_TRUE(view);
    ZRPicker& picker = *view->pixelRenderModePicker();
    EXPECT_EQ(view->pixelRenderModeOptions(), QStringList({"Dynamic", "Fixed"}));
    EXPECT_EQ(itemTexts(picker), view->pixelRenderModeOptions());
    EXPECT_EQ(picker.currentText(), "Dynamic") << "a new line";
    EXPECT_EQ(line->stateDictionary()->value(TKPatchLine::PixelRenderModeKey).toString(), "dynamic");
    ASSERT_TRUE(showActive(*view));

    pick(picker, QStringLiteral("Fixed"));
    EXPECT_EQ(line->pixelRenderMode(), PixelRenderMode::fixed);
    EXPECT_EQ(picker.currentText(), "Fixed");
    EXPECT_EQ(line->stateDictionary()->value(TKPatchLine::PixelRenderModeKey).toString(), "fixed");
    pick(picker, QStringLiteral("Dynamic"));
    EXPECT_EQ(line->pixelRenderMode(), PixelRenderMode::dynamic);
    EXPECT_EQ(line->stateDictionary()->value(TKPatchLine::PixelRenderModeKey).toString(), "dynamic");

    // The mode announces nothing: a new panel reads the mode set elsewhere.
    line->setPixelRenderMode(PixelRenderMode::fixed);
    const auto another = inspectorFor<TKPatchLineInspectorView>(line);
    ASSERT_TRUE(another);
    // The first panel is still alive but is not looked at again, since it is not told about the
    // change.
    EXPECT_EQ(another->pixelRenderModePicker()->currentText(), "Fixed");
}

TEST_F(ShapePanelsTest, LightingPickerListsOneTo127AndSetsTheCount)
{
    const auto lighting = makePatch<TKPatchLighting>();
    const auto view = inspectorFor<TKPatchLightingInspectorView>(lighting);
    ASSERT_TRUE(view);
    ZRPicker& picker = *view->numberOfLightsPicker();
    QStringList expected;
    for (int count = 1; count <= 127; ++count)
        expected << QString::number(count);
    EXPECT_EQ(itemTexts(picker), expected);
    EXPECT_EQ(picker.currentText(), "1");
    ASSERT_TRUE(showActive(*view));

    pick(picker, QStringLiteral("5"));
    EXPECT_EQ(lighting->numberOfLights(), 5);
    pick(picker, QStringLiteral("127"));
    EXPECT_EQ(lighting->numberOfLights(), 127);
    // Unlike the line's render mode, a count set on the patch reaches a panel that is already
    // open.
    lighting->setNumberOfLights(3);
    EXPECT_TRUE(processUntil([&] { return picker.currentText() == "3"; }));
}

// The shapes share one panel class, so each factory must test its own patch class.
TEST_F(ShapePanelsTest, EachFactoryGivesOnlyItsOwnClassAPanel)
{
    // With the five shapes this makes eight patches, so the loops below try 64 pairs: 8 must give
    // a panel and 56 the empty view.
    std::vector<TKPatchPtr> patches = {makePatch<TKPatchLine>(), makePatch<TKPatchLighting>(), makePatch<TKPatchSprite>()};
    for (const Shape& shape : shapes())
        patches.push_back(shape.make());
    // Declared outside the loops so that it outlives the widgets made under it. Each widget is
    // deleted by its unique_ptr first and thereby leaves its parent, so it is not deleted twice.
    QWidget parent;
    for (const TKPatchPtr& owner : patches) {
        const PatchDefinition definition = *PatchDefinitionRegistry::definitionFor(owner.get());
        SCOPED_TRACE(qPrintable(definition.tkPatchClass->patchTypeIdentifier));
        ASSERT_TRUE(definition.patchInspectorView);
        for (const TKPatchPtr& patch : patches) {
            // A factory given a patch of another class must still return a widget, the placeholder
            // checked below, and not null.
            std::unique_ptr<QWidget> widget(definition.patchInspectorView(patch, &parent));
            ASSERT_TRUE(widget);
            const bool panel = qobject_cast<TKPatchInspectorView*>(widget.get()) != nullptr;
            EXPECT_EQ(panel, patch == owner) << qPrintable(patch->patchClass().patchTypeIdentifier);
            if (!panel) {
                EXPECT_EQ(widget->objectName(), "emptyPatchView");
            }
        }
    }
}

// Counts and the mode come back; the lights do not (they are not saved).
TEST_F(ShapePanelsTest, SettingsMadeInThePanelsSurviveSavingAndReading)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto composition = TKComposition::make();
    std::vector<std::shared_ptr<TKPatchPrimitive>> made;
    for (const Shape& shape : shapes()) {
        made.push_back(shape.make());
        ASSERT_TRUE(composition->rootPatch()->addSubnode(made.back()));
    }
    const auto line = makePatch<TKPatchLine>();
    const auto lighting = makePatch<TKPatchLighting>();
    ASSERT_TRUE(composition->rootPatch()->addSubnode(line));
    ASSERT_TRUE(composition->rootPatch()->addSubnode(lighting));
    {
        // The window must be declared before the views. Adding a view to the layout makes it a
        // child of the window, yet a unique_ptr owns it too; the reverse order of destruction
        // deletes the views first, and a window destroyed earlier would delete them a second time.
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        std::vector<std::unique_ptr<TKPrimitiveInspectorView>> shapeViews;
        for (const auto& patch : made) {
            shapeViews.push_back(inspectorFor<TKPrimitiveInspectorView>(patch));
            ASSERT_TRUE(shapeViews.back());
            layout->addWidget(shapeViews.back().get());
        }
        const auto lineView = inspectorFor<TKPatchLineInspectorView>(line);
        const auto lightingView = inspectorFor<TKPatchLightingInspectorView>(lighting);
        ASSERT_TRUE(lineView && lightingView);
        layout->addWidget(lineView.get());
        layout->addWidget(lightingView.get());
        ASSERT_TRUE(showActive(window));
        // Gives slices 10 to 14 and stacks 20 to 24, so the capsule at index 3 gets 13 and 23. All
        // the numbers differ and lie within the ranges, so a mix-up of shapes or fields shows and
        // clamping cannot hide it.
        for (size_t index = 0; index < shapeViews.size(); ++index) {
            retype(*shapeViews[index]->numberOfSlicesField(), QString::number(10 + index));
            retype(*shapeViews[index]->numberOfStacksField(), QString::number(20 + index));
        }
        pick(*lineView->pixelRenderModePicker(), QStringLiteral("Fixed"));
        pick(*lightingView->numberOfLightsPicker(), QStringLiteral("5"));
        EXPECT_EQ(lighting->numberOfLights(), 5);
    }

    const QString path = dir.filePath(QStringLiteral("edited.tkcomposition"));
    Document reread;
    // A fatal assertion inside a helper leaves only the helper. The macro ends this test as well,
    // before reread is used.
    ASSERT_NO_FATAL_FAILURE(saveAndReadBack(composition, path, reread));
    const TKPatch& root = *reread.composition()->rootPatch();
    // Written in the order of shapes(), so that an index stands for the same shape as it did while
    // typing.
    const std::vector<std::shared_ptr<TKPatchPrimitive>> read = {subnodeOf<TKPatchSphere>(root), subnodeOf<TKPatchCylinder>(root),
                                                                 subnodeOf<TKPatchCone>(root), subnodeOf<TKPatchCapsule>(root),
                                                                 subnodeOf<TKPatchHemisphere>(root)};
    for (size_t index = 0; index < read.size(); ++index) {
        SCOPED_TRACE(shapes()[index].name);
        ASSERT_TRUE(read[index]);
        EXPECT_EQ(read[index]->numberOfSlices(), int64_t(10 + index));
        EXPECT_EQ(read[index]->numberOfStacks(), int64_t(20 + index));
    }
    const auto lineRead = subnodeOf<TKPatchLine>(root);
    const auto lightingRead = subnodeOf<TKPatchLighting>(root);
    ASSERT_TRUE(lineRead && lightingRead);
    EXPECT_EQ(lineRead->pixelRenderMode(), PixelRenderMode::fixed);
    // 1 is what a new Lighting starts with. The 5 was confirmed on the patch before saving, so it
    // was lost on the way through the file.
    EXPECT_EQ(lightingRead->numberOfLights(), 1);
}

// Counts nobody has edited must still be present in the state. The cone and the sphere cover both
// default stack counts, 1 and 12.
TEST_F(ShapePanelsTest, NewShapesSaveTheirDefaultCounts)
{
    struct Case {
        const char* name;
        TKPatchPtr patch;
        int64_t slices;
        int64_t stacks;
    };
    for (const Case& c : {Case{"cone", makePatch<TKPatchCone>(), 24, 1}, Case{"sphere", makePatch<TKPatchSphere>(), 24, 12}}) {
        SCOPED_TRACE(c.name);
        const TKDictionaryPtr state = c.patch->stateDictionary();
        ASSERT_TRUE(state);
        EXPECT_EQ(state->value(TKPatchPrimitive::NumberOfSlicesSettingsKey), TKValue(c.slices));
        EXPECT_EQ(state->value(TKPatchPrimitive::NumberOfStacksSettingsKey), TKValue(c.stacks));
    }
}
