// The Anchor Position patch.

#include "TKValuePatchTestSupport.h"

#include "Patches/Numeric/TKPatchAnchorPosition.h"
#include "TKPortIndex.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace tkvaluetest;

namespace {

using A = TKPatchAnchorPosition;
using C = TKCompositionConstants;

// An empty optional makes a context that exists but reports no target size, which the tests keep
// apart from having no context at all.
std::shared_ptr<TKRenderContext> contextOfSize(std::optional<QSizeF> size)
{
    auto context = std::make_shared<TKRenderContext>();
    context->renderDestinationDimensions = size;
    return context;
}

TEST(TKPatchAnchorPosition, ClassAndPorts)
{
    auto h = TKValuePatchHarness::make<TKPatchAnchorPosition>();
    EXPECT_EQ(h.patch().patchClass().localizedName, "Anchor Position");
    EXPECT_EQ(h.patch().patchClass().localizedDescription, "");
    EXPECT_EQ(h.patch().executionMode(), TKPlugInExecutionMode::kTKPlugInExecutionModeProcessor);
    // The key lists are compared in order, so a reordered port fails here even if the set of keys
    // is the same.
    EXPECT_EQ(portKeys(h.patch().inputPorts()), (QStringList{"Anchor", "Offset X", "Offset Y", "Width", "Height"}));
    EXPECT_EQ(portKeys(h.patch().outputPorts()), (QStringList{"X Position", "Y Position"}));
    EXPECT_EQ(h.patch().inputPortAttributes("X Position"), nullptr);
    EXPECT_EQ(h.patch().outputPortAttributes("Anchor"), nullptr);

    // The cast proves the port's type and gives access to its menu and its clamp; the assertion
    // stops the test before a null pointer is used.
    const auto anchor = std::dynamic_pointer_cast<TKPortIndex>(h.patch().getPortForInputKey(A::AnchorInputPortKey));
    ASSERT_TRUE(anchor);
    EXPECT_EQ(anchor->getIntValue(), 4);
    EXPECT_EQ(anchor->inputOptions(),
              (QStringList{"Top Left", "Top Center", "Top Right", "-", "Center Left", "Center", "Center Right", "-",
                           "Bottom Left", "Bottom Center", "Bottom Right"}));
    // The separators count: the port admits 10, whatever the table's maximum of 8 says.
    EXPECT_EQ(h.patch().inputPortAttributes(A::AnchorInputPortKey)->value(C::TKPortAttributeMaximumValueKey).toInt64(), 8);
    EXPECT_EQ(anchor->max(), 10);
    // One past the bound: 11 is stored as 10, so the index is clamped rather than refused.
    anchor->setValue(11);
    EXPECT_EQ(anchor->getIntValue(), 10);
}

TEST(TKPatchAnchorPosition, Positions)
{
    struct Case {
        const char* name;
        double targetWidth, targetHeight;
        int64_t anchor;
        double offsetX, offsetY, width, height;
        double x, y;
    };
    // Half the target's width is one unit, so its half height is height / width: 1080 / 1920 =
    // 0.5625. For "top left" with a size of 0.5 x 0.25, x = -1 + 0.5 / 2 = -0.75 and y = 0.5625 -
    // 0.25 / 2 = 0.4375. Offsets push inwards from the edge: at the bottom right, x = 1 - 0.25 -
    // 0.1 = 0.65 and y = -0.5625 + 0.125 + 0.1 = -0.3375.
    const Case cases[] = {
        {"top left", 1920, 1080, 0, 0, 0, 0.5, 0.25, -0.75, 0.4375},
        {"bottom right with offsets", 1920, 1080, 8, 0.1, 0.1, 0.5, 0.25, 0.65, -0.3375},
        {"centre ignores offsets and size", 1920, 1080, 4, 0.3, 0.2, 0.5, 0.25, 0, 0},
        {"top centre ignores Offset X", 1920, 1080, 1, 0.3, 0.1, 0.5, 0.25, 0, 0.3375},
        {"centre left", 1920, 1080, 3, 0.1, 0.3, 0.5, 0.25, -0.65, 0},
        {"square target", 500, 500, 2, 0, 0, 0.5, 0.5, 0.75, 0.75},
        {"tall target, top left corner", 1080, 1920, 0, 0, 0, 0, 0, -1, 1920.0 / 1080.0},
        {"negative offset moves outwards", 1920, 1080, 6, -0.1, -0.1, 0, 0, -1.1, -0.6625},
        {"index 9: left column, no row", 1920, 1080, 9, 0.1, 0.1, 0.5, 0.25, -0.65, 0},
        {"index 10: centre column, no row", 1920, 1080, 10, 0.1, 0.1, 0.5, 0.25, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto h = TKValuePatchHarness::make<TKPatchAnchorPosition>();
        h.setRenderContext(contextOfSize(QSizeF(c.targetWidth, c.targetHeight)));
        // Indexes beyond the menu arrive through connections.
        h.feed(A::AnchorInputPortKey, c.anchor, C::TKPortTypeGeneric);
        h.setInput(A::OffsetXInputPortKey, c.offsetX);
        h.setInput(A::OffsetYInputPortKey, c.offsetY);
        h.setInput(A::WidthInputPortKey, c.width);
        h.setInput(A::HeightInputPortKey, c.height);
        h.renderFrame();
        // Shows that indexes 9 and 10 reached the patch unchanged, so the positions of those rows
        // test the arithmetic and not a replaced index.
        EXPECT_EQ(h.patch().getValueForInputKey(A::AnchorInputPortKey).toInt64(), c.anchor);
        EXPECT_DOUBLE_EQ(h.output(A::PositionXOutputPortKey).toDouble(), c.x);
        EXPECT_DOUBLE_EQ(h.output(A::PositionYOutputPortKey).toDouble(), c.y);
        EXPECT_TRUE(h.lastFrameResult());
    }
}

// Without a drawing space the outputs are 0; a later execution changes neither.
TEST(TKPatchAnchorPosition, NoDestinationGivesZero)
{
    struct Case {
        const char* name;
        std::shared_ptr<TKRenderContext> context;
    };
    const Case cases[] = {
        {"no render context", nullptr},
        {"no dimensions", contextOfSize(std::nullopt)},
        {"zero width", contextOfSize(QSizeF(0, 1080))},
        {"zero height", contextOfSize(QSizeF(1920, 0))},
        {"negative width", contextOfSize(QSizeF(-1920, 1080))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto h = TKValuePatchHarness::make<TKPatchAnchorPosition>();
        h.setRenderContext(c.context);
        // With a usable target these inputs would give x = -0.75, so the zeros below cannot come
        // from the inputs themselves.
        h.setInput(A::AnchorInputPortKey, 0);
        h.setInput(A::WidthInputPortKey, 0.5);
        h.renderFrame();
        EXPECT_EQ(h.output(A::PositionXOutputPortKey).toDouble(), 0.0);
        EXPECT_EQ(h.output(A::PositionYOutputPortKey).toDouble(), 0.0);
        // The changed Height makes the patch execute again; without that, unchanged outputs could
        // just mean a skipped execution.
        h.setInput(A::HeightInputPortKey, 0.25);
        h.renderFrame();
        EXPECT_TRUE(h.executedInLastFrame());
        EXPECT_FALSE(h.outputChanged(A::PositionXOutputPortKey));
        EXPECT_FALSE(h.outputChanged(A::PositionYOutputPortKey));
    }
}

// The position follows a resized target at the next execution, which the new size causes.
TEST(TKPatchAnchorPosition, FollowsTheTargetSize)
{
    auto h = TKValuePatchHarness::make<TKPatchAnchorPosition>();
    // The harness shares this context, so the later change of its dimensions needs no second
    // setRenderContext.
    const auto context = contextOfSize(QSizeF(1000, 1000));
    h.setRenderContext(context);
    h.setInput(A::AnchorInputPortKey, 1);
    h.renderFrame();
    EXPECT_DOUBLE_EQ(h.output(A::PositionYOutputPortKey).toDouble(), 1.0);
    context->renderDestinationDimensions = QSizeF(1000, 500);
    // No input changed since the first frame, so an output of 500 / 1000 = 0.5 in place of 1 shows
    // that the size alone led to the execution.
    h.renderFrame();
    EXPECT_DOUBLE_EQ(h.output(A::PositionYOutputPortKey).toDouble(), 0.5);
}

} // namespace
