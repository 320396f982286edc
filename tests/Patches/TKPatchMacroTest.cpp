// The Macro container: its mode follows its contents, and it passes its sub-patches' drawing
// through.

#include "TKPatchRenderTestSupport.h"

#include "Patches/Render/TKPatchBillboard.h"
#include "Patches/Render/TKPatchClear.h"
#include "Patches/Render/TKPatchMacro.h"
#include "TKPortImage.h"

using namespace tkpatchtest;

namespace {

std::shared_ptr<TKPatchBillboard> redBillboard()
{
    auto billboard = makePatch<TKPatchBillboard>();
    billboard->setValueForInputKey(0.5, TKPatchBillboard::WidthInputPortKey);
    billboard->imageInputPort()->setValue(TKValue(TKMetalImage::fromImage(solidImage(4, 4, Qt::red))));
    return billboard;
}

} // namespace

TEST(TKPatchMacroTest, ModeFollowsItsContents)
{
    EXPECT_EQ(TKPatchMacro::patchTypeIdentifier(), "teskComposer.patch.macro");
    EXPECT_EQ(TKPatchMacro::localizedName(), "Macro");
    EXPECT_EQ(TKPatchMacro::localizedDescription(), "");
    EXPECT_EQ(TKPatchMacro::defaultExecutionMode(), kProcessor);

    auto outer = makePatch<TKPatchMacro>();
    auto inner = makePatch<TKPatchMacro>();
    EXPECT_TRUE(inner->canHaveSubpatches());
    EXPECT_EQ(inner->executionMode(), kProcessor);
    EXPECT_TRUE(inner->inputPorts().empty());
    EXPECT_TRUE(inner->outputPorts().empty());
    ASSERT_TRUE(outer->addSubnode(inner));
    EXPECT_EQ(outer->executionMode(), kProcessor);

    // A render patch inside makes the macro a consumer with an Enable input, and the macro above.
    auto billboard = makePatch<TKPatchBillboard>();
    ASSERT_TRUE(inner->addSubnode(billboard));
    EXPECT_EQ(inner->executionMode(), kConsumer);
    ASSERT_EQ(inner->inputPorts().size(), 1u);
    EXPECT_EQ(inner->inputPorts()[0]->key(), TKPatch::EnableInputPortKey);
    EXPECT_EQ(outer->executionMode(), kConsumer);
    EXPECT_EQ(outer->inputPorts().size(), 1u);

    ASSERT_TRUE(inner->deleteSubnode(billboard));
    EXPECT_EQ(inner->executionMode(), kProcessor);
    EXPECT_TRUE(inner->inputPorts().empty());
    EXPECT_EQ(outer->executionMode(), kProcessor);
}

// Drawing inside macros reaches the frame; a Clear inside a macro cuts the drawing only there, and
// its colour is the frame's.
TEST_F(TKPatchRenderTest, MacroPassesItsDrawingThrough)
{
    auto before = TKPatchTestQuad::make(TKColor(0, 0, 1, 1), 0.125f, -0.75f, 0);
    auto hidden = TKPatchTestQuad::make(TKColor(1, 1, 1, 1), 0.125f, 0.75f, 0);
    auto clear = makePatch<TKPatchClear>();
    clear->setValueForInputKey(TKColor(0, 1, 0, 1), TKPatchClear::ColorInputPortKey);
    auto outer = makePatch<TKPatchMacro>();
    auto inner = makePatch<TKPatchMacro>();
    auto composition = makeComposition({before, outer});
    addAll(outer, {hidden, clear, inner});
    addAll(inner, {redBillboard()});

    const QImage frame = renderOnce(composition);
    EXPECT_TRUE(near(pixelAt(frame, 32, 32), kRed));
    EXPECT_TRUE(near(pixelAt(frame, 8, 32), kBlue));
    EXPECT_TRUE(near(pixelAt(frame, 56, 32), kGreen)) << "the quad before the Clear in the macro is not drawn";
    EXPECT_TRUE(near(pixelAt(frame, 4, 4), kGreen));
    EXPECT_EQ(hidden->executions(), 0);
}

// A macro that becomes a consumer through an edit inside it is rendered from the next frame on.
TEST_F(TKPatchRenderTest, MacroThatStartsDrawingIsRenderedAtOnce)
{
    auto clear = makePatch<TKPatchClear>();
    clear->setValueForInputKey(TKColor(0, 0, 0, 1), TKPatchClear::ColorInputPortKey);
    auto macro = makePatch<TKPatchMacro>();
    auto composition = makeComposition({clear, macro});
    auto renderer = TKRenderer::make(composition);
    QImage frame = renderFrame(renderer, 0.0);
    EXPECT_TRUE(near(pixelAt(frame, 32, 32), kBlack));

    ASSERT_TRUE(macro->addSubnode(redBillboard()));
    EXPECT_EQ(macro->executionMode(), kConsumer);
    frame = renderFrame(renderer, 1.0);
    EXPECT_TRUE(near(pixelAt(frame, 32, 32), kRed));
}
