/*
 * Drives one mouse patch frame by frame and checks its position, button and scroll outputs. A test
 * hands each frame an event and a normalised location through the frame arguments, executes the
 * patch and reads the outputs back by port key. Buttons, position and scroll sums live in the
 * patch between frames, so the order of frames within a test matters. The last test starts from Qt
 * events instead and sends them through the conversion to TKEvent first.
 */
#include "Patches/Data/TKPatchMouse.h"
#include "TKImporterTestSupport.h"
#include "TKComposerCore.h"
#include "TKEvent.h"
#include "TKPatchManager.h"
#include "TKRenderContext.h"

#include <QMouseEvent>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <optional>

namespace {

using MouseP = TKPatchMouse;

// The eight outputs of one execution.
struct MouseOutputs {
    // Composition units with the origin at the centre and y pointing up: x runs from -1 to 1
    // across the target, y is scaled by height / width.
    double x, y;
    bool left, right, other;
    double scrollX, scrollY, scrollZ;
};

// Holds a single patch that keeps its state from one frame() to the next, so a test that needs a
// clean start has to call SetUp() again.
class TKPatchMouseTest : public testing::Test {
protected:
    void SetUp() override
    {
        TKComposerCore::shared();
        const TKPatchClass* cls = TKPatchManager::shared().nodeClass(MouseP::patchTypeIdentifier());
        // A fatal assertion leaves only SetUp(). The framework then skips the test body, but a
        // test that calls SetUp() itself carries on after it.
        ASSERT_NE(cls, nullptr);
        patch = cls->create();
        ASSERT_TRUE(patch);
        patch->generatePorts();
    }

    // One execution with the event, its normalised location and a render target of the size.
    MouseOutputs frame(std::optional<TKEvent> event, std::optional<QPointF> location = std::nullopt,
                       std::optional<QSizeF> target = std::nullopt)
    {
        // A new dictionary for each frame: whatever persists from one frame to the next comes from
        // the patch, not from old arguments. An argument not given leaves its key out altogether.
        const TKFrameArguments arguments = TKDictionary::make();
        if (event)
            arguments->insert(TKRendererEventKey, TKValue::fromObject(std::make_shared<TKEvent>(*event)));
        if (location)
            arguments->insert(TKRendererMouseLocationKey, TKValue(*location));
        if (target) {
            auto context = std::make_shared<TKRenderContext>();
            context->renderDestinationDimensions = *target;
            TKRenderContext::storeInArguments(arguments, context);
        }
        // Time stays 0 in every frame, so differences between outputs come from the events, the
        // inputs and the kept state.
        EXPECT_TRUE(patch->execute(0, 0, arguments));
        return outputs();
    }

    // Reads without executing, so it also serves to take a snapshot or to check after a direct
    // execute(). The values are listed in the order of the MouseOutputs fields, which the
    // aggregate initialisation relies on.
    MouseOutputs outputs() const
    {
        const auto number = [&](const QString& key) { return patch->getValueForOutputKey(key).toDouble(); };
        const auto boolean = [&](const QString& key) { return patch->getValueForOutputKey(key).toBool(); };
        return {number(MouseP::XPositionOutputPortKey), number(MouseP::YPositionOutputPortKey), boolean(MouseP::LeftButtonOutputPortKey),
                boolean(MouseP::RightButtonOutputPortKey), boolean(MouseP::OtherButtonOutputPortKey), number(MouseP::ScrollXOutputPortKey),
                number(MouseP::ScrollYOutputPortKey), number(MouseP::ScrollZOutputPortKey)};
    }

    // Sets no location on the event: the tests pass it separately, as the frame argument the
    // position is computed from.
    static TKEvent event(TKEventType type, double dx = 0, double dy = 0, double dz = 0)
    {
        TKEvent made;
        made.type = type;
        made.scrollingDeltaX = dx;
        made.scrollingDeltaY = dy;
        made.scrollingDeltaZ = dz;
        return made;
    }

    TKPatchPtr patch;
};

TEST_F(TKPatchMouseTest, ClassAndPorts)
{
    EXPECT_EQ(patch->patchClass().localizedName, "Mouse");
    EXPECT_EQ(patch->executionMode(), TKPlugInExecutionMode::kTKPlugInExecutionModeProvider);
    // The provider mode is fixed: setting another one is ignored.
    patch->setExecutionMode(TKPlugInExecutionMode::kTKPlugInExecutionModeConsumer);
    EXPECT_EQ(patch->executionMode(), TKPlugInExecutionMode::kTKPlugInExecutionModeProvider);
    EXPECT_EQ(patch->sortedPropertyOutputPortKeys()->size(), 8);
    EXPECT_DOUBLE_EQ(patch->getValueForInputKey(MouseP::ScrollFactorInputPortKey).toDouble(), 0.01);
    EXPECT_FALSE(patch->getValueForInputKey(MouseP::ResetScrollInputPortKey).toBool());
    EXPECT_TRUE(MouseP::localizedDescription().startsWith("This patch returns the current state of the mouse pointing device.\n\n"));
}

// Each event type once, from a state with every button held (for the up events) or none: what it
// does to the buttons, and whether it moves the position to (0.75, 0.25) -> (0.5, -0.5).
TEST_F(TKPatchMouseTest, EventTypeTable)
{
    // startHeld presses all three buttons beforehand; left, right and other are the states
    // expected after the event.
    struct Case {
        TKEventType type;
        bool startHeld;
        bool left, right, other;
        bool moves;
    };
    using T = TKEventType;
    // An up event clears just its own button: leftMouseUp from all held leaves right and other
    // true. A drag changes no button, so rightMouseDragged with none held still reports none. The
    // casts feed raw type numbers, which must change nothing.
    const Case cases[] = {
        {T::leftMouseDown, false, true, false, false, true},
        {T::leftMouseUp, true, false, true, true, true},
        {T::rightMouseDown, false, false, true, false, true},
        {T::rightMouseUp, true, true, false, true, true},
        {T::mouseMoved, false, false, false, false, true},
        {T::leftMouseDragged, true, true, true, true, true},
        {T::rightMouseDragged, false, false, false, false, true},
        {T::mouseEntered, false, false, false, false, true},
        {T::mouseExited, false, false, false, false, true},
        {T::scrollWheel, false, false, false, false, false},
        {T::otherMouseDown, false, false, false, true, true},
        {T::otherMouseUp, true, true, true, false, true},
        {T::otherMouseDragged, true, true, true, true, true},
        {T::keyDown, true, true, true, true, false},
        {T::keyUp, false, false, false, false, false},
        {T::flagsChanged, false, false, false, false, false},
        {T::tabletPoint, false, false, false, false, false},
        {static_cast<T>(0), false, false, false, false, false},
        {static_cast<T>(28), false, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.type));
        // Replaces the patch, so buttons and position from the previous row don't leak into this
        // one.
        SetUp();
        if (c.startHeld) {
            // Pressed at the centre, which maps to (0, 0). An event that doesn't move the position
            // therefore reads 0 whether or not buttons were held first.
            for (const T down : {T::leftMouseDown, T::rightMouseDown, T::otherMouseDown})
                frame(event(down), QPointF(0.5, 0.5));
        }
        // Without a target the ratio is 1: 2 * 0.75 - 1 = 0.5 and 2 * 0.25 - 1 = -0.5.
        const MouseOutputs out = frame(event(c.type), QPointF(0.75, 0.25));
        EXPECT_EQ(out.left, c.left);
        EXPECT_EQ(out.right, c.right);
        EXPECT_EQ(out.other, c.other);
        EXPECT_NEAR(out.x, c.moves ? 0.5 : 0.0, 1e-12);
        EXPECT_NEAR(out.y, c.moves ? -0.5 : 0.0, 1e-12);
    }
}

// The steps build on each other: each expected value includes what the earlier frames added.
TEST_F(TKPatchMouseTest, ScrollSumsFollowFactorAndReset)
{
    // Deltas (2, 3, 4) at the default 0.01.
    MouseOutputs out = frame(event(TKEventType::scrollWheel, 2, 3, 4), QPointF(0.9, 0.9));
    // X and Z are subtracted and Y is added: -(2 * 0.01), 3 * 0.01, -(4 * 0.01).
    EXPECT_NEAR(out.scrollX, -0.02, 1e-12);
    EXPECT_NEAR(out.scrollY, 0.03, 1e-12);
    EXPECT_NEAR(out.scrollZ, -0.04, 1e-12);
    // A scroll leaves the position alone.
    EXPECT_EQ(out.x, 0.0);
    EXPECT_EQ(out.y, 0.0);

    // The factor scales a delta when it is added, not the finished sum: with 0 this frame adds
    // nothing and the earlier sums stay.
    patch->setValueForInputKey(TKValue(0.0), MouseP::ScrollFactorInputPortKey);
    out = frame(event(TKEventType::scrollWheel, 2, 3, 4));
    EXPECT_NEAR(out.scrollX, -0.02, 1e-12);
    EXPECT_NEAR(out.scrollY, 0.03, 1e-12);

    // A negative factor turns the directions round: x gains -(2 * -0.5) = 1, y gains 3 * -0.5 =
    // -1.5, z gains -(4 * -0.5) = 2.
    patch->setValueForInputKey(TKValue(-0.5), MouseP::ScrollFactorInputPortKey);
    out = frame(event(TKEventType::scrollWheel, 2, 3, 4));
    EXPECT_NEAR(out.scrollX, -0.02 + 1.0, 1e-12);
    EXPECT_NEAR(out.scrollY, 0.03 - 1.5, 1e-12);
    EXPECT_NEAR(out.scrollZ, -0.04 + 2.0, 1e-12);

    // Reset wins over a scroll in the same frame, and holds while it is true.
    patch->setValueForInputKey(TKValue(true), MouseP::ResetScrollInputPortKey);
    out = frame(event(TKEventType::scrollWheel, 2, 3, 4));
    EXPECT_EQ(out.scrollX, 0.0);
    EXPECT_EQ(out.scrollY, 0.0);
    EXPECT_EQ(out.scrollZ, 0.0);
    out = frame(event(TKEventType::scrollWheel, 5, 5, 5));
    EXPECT_EQ(out.scrollY, 0.0);

    patch->setValueForInputKey(TKValue(false), MouseP::ResetScrollInputPortKey);
    patch->setValueForInputKey(TKValue(0.01), MouseP::ScrollFactorInputPortKey);
    // Sums restart from zero after a reset: 1 * 0.01, with nothing left of the earlier scrolls or
    // of those sent during the reset.
    out = frame(event(TKEventType::scrollWheel, 0, 1, 0));
    EXPECT_NEAR(out.scrollY, 0.01, 1e-12);
}

// x = 2 * u - 1 and y = (2 * v - 1) * r, where r is height / width of the target: 1080 / 1920 =
// 0.5625, and 200 / 100 = 2 for the portrait one.
TEST_F(TKPatchMouseTest, PositionInCompositionUnits)
{
    struct Case {
        const char* what;
        QPointF location;
        // No value means no context in the arguments; an empty size means a context whose
        // dimensions are left at their default.
        std::optional<QSizeF> target;
        double x, y;
    };
    const Case cases[] = {
        {"centre", {0.5, 0.5}, QSizeF(1920, 1080), 0, 0},
        {"top right of 1920 x 1080", {1, 1}, QSizeF(1920, 1080), 1, 0.5625},
        {"bottom left of 1920 x 1080", {0, 0}, QSizeF(1920, 1080), -1, -0.5625},
        {"no context: r = 1", {1, 1}, std::nullopt, 1, 1},
        {"a context without dimensions: r = 1", {0, 0}, QSizeF(), -1, -1},
        {"portrait", {1, 1}, QSizeF(100, 200), 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Built by hand because frame() would write the empty size into the context instead of
        // leaving its dimensions untouched.
        const TKFrameArguments arguments = TKDictionary::make();
        arguments->insert(TKRendererEventKey, TKValue::fromObject(std::make_shared<TKEvent>(event(TKEventType::mouseMoved))));
        arguments->insert(TKRendererMouseLocationKey, TKValue(c.location));
        auto context = std::make_shared<TKRenderContext>();
        if (c.target && !c.target->isEmpty())
            context->renderDestinationDimensions = *c.target;
        if (c.target)
            TKRenderContext::storeInArguments(arguments, context);
        patch->execute(0, 0, arguments);
        const MouseOutputs out = outputs();
        EXPECT_NEAR(out.x, c.x, 1e-12);
        EXPECT_NEAR(out.y, c.y, 1e-12);
    }
}

TEST_F(TKPatchMouseTest, FramesWithoutUsableInputKeepTheirValues)
{
    // Gives the outputs values other than zero, x and y at 1 and the sums at -0.01, 0.01 and
    // -0.01, so that a frame which cleared them would be noticed.
    frame(event(TKEventType::leftMouseDown), QPointF(1, 1));
    frame(event(TKEventType::scrollWheel, 1, 1, 1));
    const MouseOutputs before = outputs();
    // Nothing at all, no arguments, a move without location, a key, a value of another type.
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        if (i == 0)
            frame(std::nullopt);
        else if (i == 1)
            patch->execute(0, 0, nullptr);
        else if (i == 2)
            frame(event(TKEventType::mouseMoved));
        else if (i == 3)
            frame(event(TKEventType::keyDown), QPointF(0.1, 0.1));
        else {
            // Both keys are present but hold strings, so finding a key is not enough: the type of
            // its value counts too.
            const TKFrameArguments arguments = TKDictionary::make();
            arguments->insert(TKRendererEventKey, TKValue(QStringLiteral("not an event")));
            arguments->insert(TKRendererMouseLocationKey, TKValue(QStringLiteral("not a point")));
            patch->execute(0, 0, arguments);
        }
        const MouseOutputs out = outputs();
        EXPECT_EQ(out.x, before.x);
        EXPECT_EQ(out.y, before.y);
        EXPECT_EQ(out.left, before.left);
        EXPECT_EQ(out.scrollX, before.scrollX);
        EXPECT_EQ(out.scrollY, before.scrollY);
        EXPECT_EQ(out.scrollZ, before.scrollZ);
    }
    // Every execution writes the outputs again: a value set from outside is overwritten.
    patch->setValueForOutputKey(TKValue(42.0), MouseP::XPositionOutputPortKey);
    // Even a frame without an event puts the kept x of 1 back over the 42.
    frame(std::nullopt);
    EXPECT_EQ(outputs().x, before.x);
}

// Qt events as a view of 200 x 100 receives them, normalised to the view as the renderer does.
TEST_F(TKPatchMouseTest, QtEventsReachTheOutputs)
{
    // Qt's input events need an application, which owns their pointing devices.
    tkimportertest::ensureApplication();

    // Twice as wide as high, so y reaches 0.5 at the top edge.
    const QSizeF view(200, 100);
    const auto deliver = [&](const QEvent& qtEvent) {
        // The conversion may yield nothing. The expectation records that, and the early return
        // keeps the empty optional from being dereferenced below.
        const std::optional<TKEvent> made = TKEvent::fromQtEvent(qtEvent, view);
        EXPECT_TRUE(made);
        if (!made)
            return outputs();
        const QPointF normalised(made->locationInWindow.x() / view.width(), made->locationInWindow.y() / view.height());
        return frame(made, normalised, view);
    };

    // Qt's y runs down from the top, the patch's runs up. Point (200, 0) has to arrive as
    // normalised (1, 1), which gives x = 1 and y = 1 * 100 / 200 = 0.5.
    const QPointF topRight(200, 0);
    MouseOutputs out = deliver(QMouseEvent(QEvent::MouseButtonPress, topRight, topRight, Qt::RightButton, Qt::RightButton, Qt::NoModifier));
    EXPECT_TRUE(out.right);
    EXPECT_NEAR(out.x, 1, 1e-12);
    EXPECT_NEAR(out.y, 0.5, 1e-12);

    const QPointF centre(100, 50);
    out = deliver(QMouseEvent(QEvent::MouseButtonRelease, centre, centre, Qt::RightButton, Qt::NoButton, Qt::NoModifier));
    EXPECT_FALSE(out.right);
    EXPECT_NEAR(out.x, 0, 1e-12);
    EXPECT_NEAR(out.y, 0, 1e-12);

    // Two notches up of a wheel: deltaY 2 lines.
    out = deliver(QWheelEvent(centre, centre, QPoint(), QPoint(0, 240), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false));
    // Qt reports 120 per notch, so 240 is two notches; 2 lines * the default factor 0.01 = 0.02.
    EXPECT_NEAR(out.scrollY, 0.02, 1e-12);
    EXPECT_EQ(out.scrollZ, 0.0);
}

} // namespace
