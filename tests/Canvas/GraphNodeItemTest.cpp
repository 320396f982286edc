// A sub-patch's item on the canvas: its size by its ports, centred on the patch's position, and
// its title.

#include "Editor/TKEditorTestSupport.h"
#include "TKGeometryPrinters.h"

#include "Canvas/GraphNodeItem.h"

#include "Patches/Editor/TKPatchNote.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

namespace {

using GraphNodeItemTest = tkeditortest::EditorControllerFixture;

// Runs through a table of patches and checks the static nodeSize() against the item's drawn
// rectangle, so the size computed from the patch alone and the one on the canvas cannot drift
// apart. The items are built directly from the patches, without a view.
TEST_F(GraphNodeItemTest, SizeFollowsThePortColumnsAndTheItemIsCentredOnThePosition)
{
    struct Case {
        std::string name;
        // A function and not a finished patch, so each patch is added to the root only when its
        // case runs.
        std::function<std::shared_ptr<TKPatch>(const std::shared_ptr<TKPatch>&)> make;
        QSizeF size;
    };
    // The title row alone is 28 high and each row of ports adds 20. Inputs and outputs share rows,
    // giving 28 + 20 = 48 for the processor, while the consumer's two inputs give 28 + 2 × 20 =
    // 68. Having both columns widens the node from 158 to 233.
    const std::vector<Case> cases = {
        {"inputs and outputs side by side",
         [](const auto& root) { return tkeditortest::addPatch<tkeditortest::TKPatchEditorTestProcessor>(root); },
         QSizeF(233, 48)},
        {"inputs only (Value and the consumer's Enable)",
         [](const auto& root) { return tkeditortest::addPatch<tkeditortest::TKPatchEditorTestConsumer>(root); },
         QSizeF(158, 68)},
        {"no ports: the title row",
         [](const auto& root) { return tkeditortest::addPatch<tkeditortest::TKPatchEditorTestMacro>(root); },
         QSizeF(158, 28)},
        {"a note is its own size",
         [](const auto& root) {
             auto note = tkeditortest::addPatch<TKPatchNote>(root);
             note->setWidth(300);
             note->setHeight(120);
             return note;
         },
         QSizeF(300, 120)},
        {"a note whose size is not finite or negative has none",
         [](const auto& root) {
             auto note = tkeditortest::addPatch<TKPatchNote>(root);
             // One dimension is infinite and the other negative, so each of the two reasons for
             // falling back to 0 is covered once.
             note->setWidth(std::numeric_limits<double>::infinity());
             note->setHeight(-5);
             return note;
         },
         QSizeF(0, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto patch = c.make(root());
        patch->setPosition(QPointF(100, 50));
        GraphNodeItem item(patch);
        EXPECT_EQ(GraphNodeItem::nodeSize(*patch), c.size);
        EXPECT_EQ(item.sceneBoundingRect().size(), c.size);
        // Holds for the 0 × 0 note as well: an unusable size must not disturb the position.
        EXPECT_EQ(item.sceneBoundingRect().center(), QPointF(100, 50));
    }
}

TEST_F(GraphNodeItemTest, RefreshReadsThePatchAgain)
{
    const auto patch = tkeditortest::addPatch<tkeditortest::TKPatchEditorTestProcessor>(root());
    GraphNodeItem item(patch);
    // Without a display name of its own, the patch is titled by its type's name.
    EXPECT_EQ(item.title(), QStringLiteral("Editor Test Processor"));
    patch->setDisplayName(QStringLiteral("Speed"));
    patch->setPosition(QPointF(-40, 300));
    item.refresh();
    EXPECT_EQ(item.title(), QStringLiteral("Speed"));
    EXPECT_EQ(item.sceneBoundingRect().center(), QPointF(-40, 300));
    // A position a file made unusable draws at the origin.
    patch->setPosition(QPointF(std::numeric_limits<double>::infinity(), 0));
    // An infinite coordinate passed on to the scene would spoil the bounds computed from it, so
    // the item must replace it instead of using it.
    item.refresh();
    EXPECT_EQ(item.sceneBoundingRect().center(), QPointF(0, 0));
}

TEST_F(GraphNodeItemTest, ACollapsedNodeMovesUpByItsMinimizedHeight)
{
    // Two unconnected inputs: 10 × (2 − 1) while collapsed.
    const auto patch = tkeditortest::addPatch<tkeditortest::TKPatchEditorTestConsumer>(root());
    patch->setPosition(QPointF(100, 50));
    patch->setExpanded(false);
    GraphNodeItem item(patch);
    // The centre moves up by those 10, from 50 to 40, while the patch's stored position stays at
    // 50.
    EXPECT_EQ(item.sceneBoundingRect().center(), QPointF(100, 40));
    patch->setExpanded(true);
    // The shift is worked out from the stored position on each refresh and not added to the item's
    // last place, so expanding brings the centre back to exactly 50.
    item.refresh();
    EXPECT_EQ(item.sceneBoundingRect().center(), QPointF(100, 50));
}

TEST_F(GraphNodeItemTest, TheExecutionOrderBadgeIsOnConsumersWithAnOwnerOnly)
{
    const auto first = tkeditortest::addPatch<tkeditortest::TKPatchEditorTestConsumer>(root());
    // Execution orders count from zero and badges from one, so 0 reads #1 and 2 reads #3.
    first->setExecutionOrder(0);
    const auto third = tkeditortest::addPatch<tkeditortest::TKPatchEditorTestConsumer>(root());
    third->setExecutionOrder(2);
    const auto processor = tkeditortest::addPatch<tkeditortest::TKPatchEditorTestProcessor>(root());
    // Created from its class but never added to a patch, so it has no owner to give its execution
    // order a meaning.
    auto detached = tkeditortest::TKPatchEditorTestConsumer::staticPatchClass().create();
    struct Case {
        std::string name;
        std::shared_ptr<TKPatch> patch;
        QString badge;
    };
    const std::vector<Case> cases = {
        {"the first consumer", first, QStringLiteral("#1")},
        {"the third consumer", third, QStringLiteral("#3")},
        {"a processor", processor, {}},
        {"a consumer without an owner", detached, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty string stands for no badge; the {} in the table compares equal to it.
        EXPECT_EQ(GraphNodeItem::badgeText(*c.patch), c.badge);
    }
    // The badge takes room at the title's left edge.
    GraphNodeItem item(first);
    EXPECT_GT(item.layout().badge.width(), 0);
    EXPECT_EQ(item.layout().badge.left(), 4);
    // Title parts follow each other from left to right, so the badge has to end before the
    // disclosure button begins.
    EXPECT_LE(item.layout().badge.right(), item.layout().disclosure.left());
}

TEST_F(GraphNodeItemTest, DebugModeColoursEveryNodeByItsProcessedState)
{
    using Name = EditorColors::Name;
    const auto consumer = tkeditortest::addPatch<tkeditortest::TKPatchEditorTestConsumer>(root());
    const auto note = tkeditortest::addPatch<TKPatchNote>(root());
    struct Case {
        std::string name;
        std::shared_ptr<TKPatch> patch;
        bool debugMode;
        TKProcessedState state;
        // No value means that no background colour is chosen here and the note's own colour stands
        // alone.
        std::optional<Name> color;
    };
    const std::vector<Case> cases = {
        {"by execution mode", consumer, false, TKProcessedState::processed, Name::PatchColorExecutionModeConsumer},
        {"a note draws its own colour", note, false, TKProcessedState::processed, std::nullopt},
        {"untouched", consumer, true, TKProcessedState::untouched, Name::PatchColorProcessStateUntouched},
        {"evaluated", consumer, true, TKProcessedState::evaluated, Name::PatchColorProcessStateEvaluated},
        {"processed", consumer, true, TKProcessedState::processed, Name::PatchColorProcessStateProcessed},
        {"a note in debug mode", note, true, TKProcessedState::evaluated, Name::PatchColorProcessStateEvaluated},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.patch->setLastRenderCycleProcessedState(c.state);
        // A static function of the patch and the mode, so the choice of colour is tested without
        // drawing. The state is set in the cases with debug mode off too, to show that it has no
        // effect there.
        EXPECT_EQ(GraphNodeItem::backgroundColorName(*c.patch, c.debugMode), c.color);
    }
}

} // namespace
