/*
 * Follows input events from a push on the renderer to the arguments of a rendered frame, and
 * checks how Qt events are turned into the same event type. The fixture plays a composition
 * holding one recorder patch, so a rendered frame leaves a record of the event and mouse location
 * it was given. The renderer tests push first, then render a known number of frames, wait for
 * their completions and only then read the records. The Qt conversion test uses neither renderer
 * nor fixture, just an application object.
 */
#include "TKRendererTestSupport.h"

#include <QEnterEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QWheelEvent>

using namespace tkrender;

namespace {

// With no view pushed alongside, the location is later divided by viewSize: by default {20, 10}
// becomes (0.1, 0.1). Window number 7 differs from the 0 that frames are expected to report, so a
// number passed through unchanged would be noticed.
TKEvent mouse(TKEventType type, QPointF location, std::optional<QSizeF> viewSize = QSizeF(200, 100))
{
    TKEvent event;
    event.type = type;
    event.locationInWindow = location;
    event.viewSize = viewSize;
    event.windowNumber = 7;
    event.clickCount = 1;
    return event;
}

} // namespace

// Keeps one renderer and its recorder for the length of a test, so events, completions and frame
// times carry over from one renderFrames call to the next.
class TKRendererEventTest : public TKRendererGPUTest {
protected:
    void SetUp() override
    {
        TKRendererGPUTest::SetUp();
        recorder = TKPatchTestRecorder::make();
        renderer = TKRenderer::make(makeComposition({recorder}));
    }

    // Renders `count` frames and returns what each one saw.
    std::vector<TKPatchTestRecorder::Frame> renderFrames(int count)
    {
        // Completions are counted over the whole test, so the wait has to start from the count so
        // far. After one earlier frame, renderFrames(1) waits for 2; waiting for 1 would return
        // before the new frame was done.
        const size_t before = completions.count();
        for (int i = 0; i < count; ++i)
            renderer->render(time++, makeBareFrame().arguments, completions.handler());
        // A fatal assertion cannot be used in a function that returns a value, so after a timeout
        // this goes on with whatever was recorded. Callers that index the result depend on its
        // size.
        EXPECT_TRUE(completions.waitFor(before + size_t(count)));
        return recorder->takeFrames();
    }

    // Declared before the renderer and therefore destroyed after it, so the renderer never
    // outlives the object whose handlers it was given.
    Completions completions;
    std::shared_ptr<TKPatchTestRecorder> recorder;
    std::shared_ptr<TKRenderer> renderer;
    double time = 0;
};

// Events reach the frames one per frame, oldest first, with their location normalised to the
// window (no view given); consecutive moves and drags collapse into the newest.
TEST_F(TKRendererEventTest, EventsReachFramesInOrder)
{
    struct Expected {
        TKEventType type;
        QPointF location;
    };
    struct Case {
        const char* name;
        std::vector<TKEvent> pushed;
        std::vector<Expected> seen;
    };
    // Expected locations are the pushed ones divided by the window size: {40, 20} in 200 x 100
    // gives (0.2, 0.2). A drag also replaces a waiting move, so "down, move, drag" fills two
    // frames, not three. A button event replaces nothing, even at the same location as the move
    // before it. Locations outside the window are not clamped: 300 / 200 stays 1.5 and -50 / 100
    // stays -0.5.
    const std::vector<Case> cases = {
        {"move, move, down",
         {mouse(TKEventType::mouseMoved, {20, 10}), mouse(TKEventType::mouseMoved, {40, 20}),
          mouse(TKEventType::leftMouseDown, {40, 20})},
         {{TKEventType::mouseMoved, {0.2, 0.2}}, {TKEventType::leftMouseDown, {0.2, 0.2}}}},
        {"down, move, drag",
         {mouse(TKEventType::leftMouseDown, {0, 0}), mouse(TKEventType::mouseMoved, {100, 50}),
          mouse(TKEventType::leftMouseDragged, {200, 100})},
         {{TKEventType::leftMouseDown, {0, 0}}, {TKEventType::leftMouseDragged, {1, 1}}}},
        {"drag out of the window, up",
         {mouse(TKEventType::rightMouseDragged, {300, -50}), mouse(TKEventType::rightMouseUp, {300, -50})},
         {{TKEventType::rightMouseDragged, {1.5, -0.5}}, {TKEventType::rightMouseUp, {1.5, -0.5}}}},
        {"no window: 320 x 240",
         {mouse(TKEventType::otherMouseDown, {160, 60}, std::nullopt)},
         {{TKEventType::otherMouseDown, {0.5, 0.25}}}},
        {"scroll wheel normalised like the mouse",
         {mouse(TKEventType::scrollWheel, {50, 25})},
         {{TKEventType::scrollWheel, {0.25, 0.25}}}},
        {"flags changed and tablet events dropped",
         {mouse(TKEventType::flagsChanged, {1, 1}), mouse(TKEventType::tabletPoint, {1, 1}),
          mouse(TKEventType::keyUp, {100, 100})},
         {{TKEventType::keyUp, {0.5, 1}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const TKEvent& event : c.pushed)
            renderer->pushEvent(event);
        // One frame more than the expected events: the extra one shows that nothing is left over,
        // and it leaves the queue empty for the next case, which uses the same renderer.
        const auto frames = renderFrames(int(c.seen.size()) + 1);
        ASSERT_EQ(frames.size(), c.seen.size() + 1);
        for (size_t i = 0; i < c.seen.size(); ++i) {
            ASSERT_TRUE(frames[i].event) << "frame " << i;
            EXPECT_EQ(frames[i].event->type, c.seen[i].type) << "frame " << i;
            EXPECT_EQ(frames[i].event->locationInWindow, c.seen[i].location) << "frame " << i;
            EXPECT_EQ(frames[i].event->windowNumber, 0);
            EXPECT_EQ(frames[i].mouseLocation, c.seen[i].location) << "frame " << i;
        }
        // The queue is empty afterwards.
        EXPECT_FALSE(frames.back().event);
        EXPECT_FALSE(frames.back().mouseLocation);
    }
}

// A move pushed after the queue was emptied by a frame replaces nothing.
TEST_F(TKRendererEventTest, MoveAfterPopIsAppended)
{
    renderer->pushEvent(mouse(TKEventType::mouseMoved, {20, 10}));
    auto frames = renderFrames(1);
    ASSERT_TRUE(frames[0].event);
    // The first move has already gone out with a frame, so this one must become an entry of its
    // own. The key event behind it shows that the order is kept.
    renderer->pushEvent(mouse(TKEventType::mouseMoved, {40, 10}));
    renderer->pushEvent(mouse(TKEventType::keyDown, {40, 10}));
    frames = renderFrames(2);
    ASSERT_TRUE(frames[0].event && frames[1].event);
    EXPECT_EQ(frames[0].event->type, TKEventType::mouseMoved);
    EXPECT_EQ(frames[0].event->locationInWindow, QPointF(0.2, 0.1));
    EXPECT_EQ(frames[1].event->type, TKEventType::keyDown);
}

// With a view, the location is taken in the view: its top-right corner is (1, 1).
TEST_F(TKRendererEventTest, LocationIsNormalisedToTheView)
{
    // The view starts at {100, 50} and measures 400 x 300. The first location gives (500 - 100) /
    // 400 = 1 and (350 - 50) / 300 = 1, the second 200 / 400 = 0.5 and 75 / 300 = 0.25. The 800 x
    // 600 window size plays no part once a view is given.
    const TKEventView view{{100, 50}, {400, 300}};
    renderer->pushEvent(mouse(TKEventType::leftMouseDown, {500, 350}, QSizeF(800, 600)), view);
    renderer->pushEvent(mouse(TKEventType::leftMouseUp, {300, 125}, QSizeF(800, 600)), view);
    const auto frames = renderFrames(2);
    ASSERT_TRUE(frames[0].event && frames[1].event);
    EXPECT_EQ(frames[0].event->locationInWindow, QPointF(1, 1));
    EXPECT_EQ(frames[1].event->locationInWindow, QPointF(0.5, 0.25));
}

// Entries the caller put under the event keys stay; the queued event is still consumed.
TEST_F(TKRendererEventTest, ExistingEventEntriesAreKept)
{
    renderer->pushEvent(mouse(TKEventType::leftMouseDown, {100, 50}));
    // Rendered by hand instead of through renderFrames, because the entries must be in the
    // arguments before the frame starts.
    auto frame = makeBareFrame();
    frame.arguments->insert(TKRendererEventKey, TKValue("theirs"));
    frame.arguments->insert(TKRendererMouseLocationKey, TKValue(QPointF(9, 9)));
    renderer->render(time++, frame.arguments, completions.handler());
    ASSERT_TRUE(completions.waitFor(1));
    // Discards the record of this frame, so that index 0 of the last check is the frame after it.
    // That frame finds no event, which shows the queued one was used up although its keys were
    // taken.
    recorder->takeFrames();
    EXPECT_EQ(frame.arguments->value(TKRendererEventKey).string(), "theirs");
    EXPECT_EQ(frame.arguments->value(TKRendererMouseLocationKey).point(), QPointF(9, 9));
    EXPECT_FALSE(renderFrames(1)[0].event);
}

// Qt events of a 200 x 100 view become events with the origin at the bottom left.
TEST(TKEvent, FromQtEvents)
{
    // Qt's input devices belong to the application.
    int argc = 1;
    char name[] = "test_rendering";
    char* argv[] = {name, nullptr};
    // Qt refers to argc and argv for as long as the application exists, so they are locals
    // declared before it.
    QGuiApplication application(argc, argv);

    const QSizeF viewSize(200, 100);
    // Qt measures y downwards from the top, so the expected y is 100 - 20 = 80 in each case, while
    // x stays 50.
    const QPointF position(50, 20);
    const QPointF global(0, 0);
    struct Case {
        const char* name;
        std::shared_ptr<QEvent> event;
        TKEventType type;
        int64_t clickCount;
    };
    // A mouse move becomes a drag according to the buttons held down, the second button argument,
    // since the first is NoButton for moves. A double click is a second press: type leftMouseDown
    // with a click count of 2. Moves, drags, enter and wheel carry a count of 0. The wheel case
    // must stay last, as it is fetched with back() below.
    const std::vector<Case> cases = {
        {"left down", std::make_shared<QMouseEvent>(QEvent::MouseButtonPress, position, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier),
         TKEventType::leftMouseDown, 1},
        {"double click", std::make_shared<QMouseEvent>(QEvent::MouseButtonDblClick, position, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier),
         TKEventType::leftMouseDown, 2},
        {"right up", std::make_shared<QMouseEvent>(QEvent::MouseButtonRelease, position, global, Qt::RightButton, Qt::NoButton, Qt::NoModifier),
         TKEventType::rightMouseUp, 1},
        {"middle down", std::make_shared<QMouseEvent>(QEvent::MouseButtonPress, position, global, Qt::MiddleButton, Qt::MiddleButton, Qt::NoModifier),
         TKEventType::otherMouseDown, 1},
        {"move", std::make_shared<QMouseEvent>(QEvent::MouseMove, position, global, Qt::NoButton, Qt::NoButton, Qt::NoModifier),
         TKEventType::mouseMoved, 0},
        {"left drag", std::make_shared<QMouseEvent>(QEvent::MouseMove, position, global, Qt::NoButton, Qt::LeftButton, Qt::NoModifier),
         TKEventType::leftMouseDragged, 0},
        {"right drag", std::make_shared<QMouseEvent>(QEvent::MouseMove, position, global, Qt::NoButton, Qt::RightButton, Qt::NoModifier),
         TKEventType::rightMouseDragged, 0},
        {"other drag", std::make_shared<QMouseEvent>(QEvent::MouseMove, position, global, Qt::NoButton, Qt::BackButton, Qt::NoModifier),
         TKEventType::otherMouseDragged, 0},
        {"enter", std::make_shared<QEnterEvent>(position, position, global), TKEventType::mouseEntered, 0},
        {"wheel", std::make_shared<QWheelEvent>(position, global, QPoint(), QPoint(0, 240), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false),
         TKEventType::scrollWheel, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto event = TKEvent::fromQtEvent(*c.event, viewSize);
        ASSERT_TRUE(event);
        EXPECT_EQ(event->type, c.type);
        EXPECT_EQ(event->locationInWindow, QPointF(50, 80));
        EXPECT_EQ(event->viewSize, viewSize);
        EXPECT_EQ(event->clickCount, c.clickCount);
    }

    const auto wheel = TKEvent::fromQtEvent(*cases.back().event, viewSize);
    // An angle delta of 240 is two wheel steps of 120. Without a pixel delta the scrolling counts
    // as not precise.
    EXPECT_EQ(wheel->scrollingDeltaY, 2.0);
    EXPECT_FALSE(wheel->hasPreciseScrollingDeltas);
    // Here a pixel delta is present and wins over the angle delta: the result is (3, -4), with
    // nothing taken from the -8.
    QWheelEvent trackpad(position, global, QPoint(3, -4), QPoint(0, -8), Qt::NoButton, Qt::NoModifier, Qt::ScrollUpdate, false);
    const auto precise = TKEvent::fromQtEvent(trackpad, viewSize);
    EXPECT_TRUE(precise->hasPreciseScrollingDeltas);
    EXPECT_EQ(precise->scrollingDeltaX, 3.0);
    EXPECT_EQ(precise->scrollingDeltaY, -4.0);

    QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::ShiftModifier, QStringLiteral("A"), true);
    // Key events have no position of their own, so the caller passes one. It is flipped like a
    // mouse position: 100 - 10 = 90.
    const auto keyDown = TKEvent::fromQtEvent(key, viewSize, QPointF(10, 10));
    ASSERT_TRUE(keyDown);
    EXPECT_EQ(keyDown->type, TKEventType::keyDown);
    EXPECT_EQ(keyDown->characters, "A");
    EXPECT_EQ(keyDown->charactersIgnoringModifiers, "a");
    EXPECT_TRUE(keyDown->isARepeat);
    EXPECT_EQ(keyDown->modifierFlags, uint64_t(Qt::ShiftModifier));
    EXPECT_EQ(keyDown->locationInWindow, QPointF(10, 90));
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Escape, Qt::NoModifier);
    EXPECT_EQ(TKEvent::fromQtEvent(release, viewSize)->type, TKEventType::keyUp);

    // An event type without a counterpart gives an empty result, not an event with a default type.
    QEvent other(QEvent::FocusIn);
    EXPECT_FALSE(TKEvent::fromQtEvent(other, viewSize));
}
