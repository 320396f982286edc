// The drag dispatcher: which gestures hear a press, move and release sequence, in which order,
// past which threshold, and who hears a click.

#include "Canvas/CanvasDragDispatcher.h"

#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <vector>

namespace {

using Role = CanvasDragRole;

// Writes each call it gets as one line, such as "owner change 12,0", into a log shared with the
// other targets, so the log shows the order between targets too. The two numbers are the
// translation since the press, not the pointer's position.
class RecordingTarget : public CanvasDragTarget {
public:
    RecordingTarget(QString name, Role role, QStringList& log) : m_name(std::move(name)), m_role(role), m_log(log) {}
    Role dragRole() const override { return m_role; }
    void dragChanged(const CanvasDragValue& value) override
    {
        m_log << QStringLiteral("%1 change %2,%3").arg(m_name).arg(value.translation().width()).arg(value.translation().height());
        last = value;
    }
    void dragEnded(const CanvasDragValue& value) override
    {
        m_log << QStringLiteral("%1 end %2,%3").arg(m_name).arg(value.translation().width()).arg(value.translation().height());
        last = value;
    }
    void clicked(const CanvasDragValue& value) override
    {
        m_log << QStringLiteral("%1 click %2,%3").arg(m_name).arg(value.translation().width()).arg(value.translation().height());
        last = value;
    }
    // The whole value of the latest call, for the start and scene points that the log lines leave
    // out.
    CanvasDragValue last;

private:
    QString m_name;
    Role m_role;
    // Held by reference: the log has to be declared before the targets and outlive them.
    QStringList& m_log;
};

// One pointer event. The sequence test passes its point both as viewport point and as scene point.
struct Step {
    enum Kind { press, move, release } kind;
    double x;
    double y;
};

TEST(CanvasDragDispatcherTest, SequencesOfPressMoveAndRelease)
{
    struct Case {
        const char* name;
        std::optional<Role> owner; // none: the press is on the empty canvas
        std::vector<Step> steps;
        QStringList expected;
    };
    // The threshold is a distance of ten: (7, 7) is about 9.9 away and clicks, (6, 8) is exactly
    // 10 and drags. Moves below it are not reported, and the first change carries the whole way
    // from the press: after (4, 0) and (12, 0) it says 12,0, not 8,0. The grip has no threshold,
    // so its press already reports 0,0 and even an unmoved grip ends a drag instead of clicking.
    // After a second press the translation starts again: from (100, 0) to (100, 20) is 0,20.
    const Case cases[] = {
        {"a click on the canvas tells the canvas alone", std::nullopt, {{Step::press, 0, 0}, {Step::move, 6, 6}, {Step::release, 6, 6}},
         {"canvas click 6,6"}},
        {"the distance counts, not each axis: (7, 7) clicks", Role::portDot, {{Step::press, 0, 0}, {Step::move, 7, 7}, {Step::release, 7, 7}},
         {"owner click 7,7"}},
        {"the distance counts, not each axis: (8, 8) drags", Role::portDot, {{Step::press, 0, 0}, {Step::move, 8, 8}, {Step::release, 8, 8}},
         {"canvas change 8,8", "owner change 8,8", "owner end 8,8", "canvas end 8,8"}},
        {"a canvas drag", std::nullopt,
         {{Step::press, 0, 0}, {Step::move, 4, 0}, {Step::move, 12, 0}, {Step::move, 20, 5}, {Step::release, 20, 5}},
         {"canvas change 12,0", "canvas change 20,5", "canvas end 20,5"}},
        {"ten pixels count", std::nullopt, {{Step::press, 0, 0}, {Step::move, 6, 8}, {Step::release, 6, 8}},
         {"canvas change 6,8", "canvas end 6,8"}},
        {"back within the threshold still drags", std::nullopt,
         {{Step::press, 0, 0}, {Step::move, 0, 15}, {Step::move, 0, 2}, {Step::release, 0, 2}},
         {"canvas change 0,15", "canvas change 0,2", "canvas end 0,2"}},
        {"a port dot's drag: canvas first, owner's end first", Role::portDot,
         {{Step::press, 0, 0}, {Step::move, 12, 0}, {Step::move, 30, 0}, {Step::release, 30, 0}},
         {"canvas change 12,0", "owner change 12,0", "canvas change 30,0", "owner change 30,0", "owner end 30,0", "canvas end 30,0"}},
        {"a click on a connection line tells the line alone", Role::connectionLine, {{Step::press, 0, 0}, {Step::release, 3, 0}},
         {"owner click 3,0"}},
        {"the grip counts from the press", Role::noteGrip,
         {{Step::press, 0, 0}, {Step::move, 1, 1}, {Step::release, 1, 1}},
         {"canvas change 0,0", "owner change 0,0", "canvas change 1,1", "owner change 1,1", "owner end 1,1", "canvas end 1,1"}},
        {"a grip clicked", Role::noteGrip, {{Step::press, 0, 0}, {Step::release, 0, 0}},
         {"canvas change 0,0", "owner change 0,0", "owner end 0,0", "canvas end 0,0"}},
        {"an inline editor keeps its presses", Role::inlineEditor,
         {{Step::press, 0, 0}, {Step::move, 50, 0}, {Step::release, 50, 0}}, {}},
        {"moves and releases without a press", std::nullopt, {{Step::move, 50, 0}, {Step::release, 50, 0}}, {}},
        {"a second press ends the first drag", Role::node,
         {{Step::press, 0, 0}, {Step::move, 20, 0}, {Step::press, 100, 0}, {Step::move, 100, 20}, {Step::release, 100, 20}},
         {"canvas change 20,0", "owner change 20,0", "owner end 20,0", "canvas end 20,0", "canvas change 0,20",
          "owner change 0,20", "owner end 0,20", "canvas end 0,20"}},
        {"a press whose release never came is no click", std::nullopt,
         {{Step::press, 0, 0}, {Step::press, 100, 0}, {Step::release, 100, 0}}, {"canvas click 0,0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList log;
        RecordingTarget canvas(QStringLiteral("canvas"), Role::canvas, log);
        // Built for every case, but without an owner role the press gets null in its place, so
        // this target then hears nothing and its canvas role has no effect.
        RecordingTarget owner(QStringLiteral("owner"), c.owner.value_or(Role::canvas), log);
        // A dispatcher for each case, so that a press left over from one cannot reach the next.
        CanvasDragDispatcher dispatcher(canvas);
        for (const Step& step : c.steps) {
            const QPointF point(step.x, step.y);
            switch (step.kind) {
            case Step::press: dispatcher.press(point, point, c.owner ? &owner : nullptr); break;
            case Step::move: dispatcher.move(point, point); break;
            case Step::release: dispatcher.release(point, point); break;
            }
        }
        // Comparing the whole log catches a wrong order and an unexpected call as well as a
        // missing one. An empty list means that nobody heard anything.
        EXPECT_EQ(log, c.expected);
        // Holds for the sequences that had no press and for the inline editor's as well.
        EXPECT_FALSE(dispatcher.isPressed());
    }
}

TEST(CanvasDragDispatcherTest, ValuesCarryViewportAndScenePoints)
{
    QStringList log;
    RecordingTarget canvas(QStringLiteral("canvas"), Role::canvas, log);
    RecordingTarget line(QStringLiteral("line"), Role::connectionLine, log);
    CanvasDragDispatcher dispatcher(canvas);
    // The viewport point comes first, then the scene point. The two differ here so that a swap
    // would show: the move below goes 30 in the viewport but 15 in the scene, as on a canvas
    // zoomed to 2.
    dispatcher.press({10, 10}, {105, 205}, &line);
    EXPECT_EQ(dispatcher.owner(), &line);
    dispatcher.move({40, 10}, {120, 205});
    EXPECT_TRUE(dispatcher.isDragging());
    EXPECT_EQ(line.last.startLocation, QPointF(10, 10));
    EXPECT_EQ(line.last.location, QPointF(40, 10));
    EXPECT_EQ(line.last.startScenePoint, QPointF(105, 205));
    EXPECT_EQ(line.last.scenePoint, QPointF(120, 205));
    // The translation is counted in viewport points: 40 - 10 = 30, not the 15 of the scene.
    EXPECT_EQ(canvas.last.translation(), QSizeF(30, 0));
    // The release brings its own points to the owner, beyond the last move, and only then is the
    // owner forgotten.
    dispatcher.release({50, 10}, {125, 205});
    EXPECT_EQ(line.last.scenePoint, QPointF(125, 205));
    EXPECT_EQ(dispatcher.owner(), nullptr);
}

TEST(CanvasDragDispatcherTest, OwnerRemovedDuringItsDragHearsNoMore)
{
    QStringList log;
    RecordingTarget canvas(QStringLiteral("canvas"), Role::canvas, log);
    auto line = std::make_unique<RecordingTarget>(QStringLiteral("line"), Role::connectionLine, log);
    CanvasDragDispatcher dispatcher(canvas);
    // The owner sits in a unique_ptr so that the test can destroy it between two moves. The test
    // itself tells the dispatcher nothing about it; the next move must not reach the destroyed
    // target, while the canvas goes on to hear its changes and its end.
    dispatcher.press({0, 0}, {0, 0}, line.get());
    dispatcher.move({20, 0}, {20, 0});
    line.reset();
    dispatcher.move({30, 0}, {30, 0});
    dispatcher.release({30, 0}, {30, 0});
    EXPECT_EQ(log, (QStringList{"canvas change 20,0", "line change 20,0", "canvas change 30,0", "canvas end 30,0"}));
}

TEST(CanvasDragDispatcherTest, OwnerRemovedBeforeItsClickHearsNothing)
{
    QStringList log;
    RecordingTarget canvas(QStringLiteral("canvas"), Role::canvas, log);
    auto node = std::make_unique<RecordingTarget>(QStringLiteral("node"), Role::node, log);
    CanvasDragDispatcher dispatcher(canvas);
    dispatcher.press({0, 0}, {0, 0}, node.get());
    node.reset();
    // Two pixels would be a click. With its owner gone the click is dropped, not handed to the
    // canvas, which would otherwise act as if its empty area had been clicked.
    dispatcher.release({2, 0}, {2, 0});
    EXPECT_TRUE(log.isEmpty()) << log.join(", ").toStdString();
}

} // namespace
