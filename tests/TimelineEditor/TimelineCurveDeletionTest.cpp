// Deleting a curve with its "-" button is a step of the document's undo: undo brings back the
// curve at its place with its key frames (a NaN time included), name, colour and visibility, and
// the connections of the patch's outputs; redo deletes it again.

#include "TKTimelineEditorTestSupport.h"

#include "Patches/Numeric/TKPatchRoundValue.h"
#include "TKConnection.h"
#include "TKPort.h"
#include "TimelineEditor/TimelineCurveDeletion.h"
#include "TimelineEditor/TimelineListCell.h"

#include <QPushButton>
#include <QTest>

#include <cmath>
#include <limits>
#include <set>

using namespace tktimelinetest;

namespace {

// What the patch shows of its curves and outputs, as text (a NaN reads "nan").
struct TimelinePatchState {
    QStringList curves;      // name, colour, visibility, every point of every key frame
    QStringList outputs;     // the patch's output keys
    std::set<QString> links; // "<output key> -> <destination port id>" in the container

    friend bool operator==(const TimelinePatchState&, const TimelinePatchState&) = default;
};

QString pointText(const TimeValue& point)
{
    return QString::number(point.time(), 'g', 17) + QLatin1Char(',') + QString::number(point.value(), 'g', 17);
}

TimelinePatchState stateOf(const TKPatchTimeline& patch, const TKPatch& container)
{
    TimelinePatchState state;
    for (const TimelinePtr& curve : patch.timelinesTestStore()->timelinesArray()) {
        const TKColor& c = curve->color();
        QString text = curve->outputPortDisplayName() + QStringLiteral(" | ") + curve->outputPortName() +
                       QStringLiteral(" | %1 %2 %3 %4 | ").arg(c.red).arg(c.green).arg(c.blue).arg(c.alpha) +
                       (curve->visible() ? QStringLiteral("shown") : QStringLiteral("hidden"));
        for (const KeyFramePtr& keyFrame : curve->keyFramesArray()) {
            text += QStringLiteral(" [") + pointText(*keyFrame->anchor()) + QLatin1Char(' ') + pointText(*keyFrame->leftControl()) +
                    QLatin1Char(' ') + pointText(*keyFrame->rightControl()) + QLatin1Char(']');
        }
        state.curves << text;
    }
    for (const TKPortPtr& port : patch.outputPorts())
        state.outputs << port->key();
    for (const TKConnectionPtr& connection : container.connections()) {
        if (connection->sourcePort()->owner().get() == &patch)
            state.links.insert(connection->sourcePort()->key() + QStringLiteral(" -> ") + connection->destinationPort()->id());
    }
    return state;
}

class TimelineCurveDeletionTest : public TimelineEditorFixture {
protected:
    // A Round Value patch beside the Timeline patch, fed by the output.
    TKPortPtr connectOutput(const QString& outputKey)
    {
        const TKPatchPtr round = TKPatchRoundValue::staticPatchClass().create();
        round->generatePorts();
        EXPECT_TRUE(composition->rootPatch()->addSubnode(round));
        const TKPortPtr input = round->inputPortsByKey().at(TKPatchRoundValue::ValueInputPortKey);
        EXPECT_TRUE(composition->rootPatch()->connect(patch->outputPortsByKey().at(outputKey), input));
        return input;
    }
    TimelinePatchState state() const { return stateOf(*patch, *composition->rootPatch()); }
};

} // namespace

TEST_F(TimelineCurveDeletionTest, UndoBringsBackTheCurveAndItsConnectionsRedoDeletesItAgain)
{
    struct Row {
        const char* name;
        int curves;          // curves of three key frames each
        bool emptyCurve;     // the deleted curve (the middle one, or the only one) has no key frames
        int deleted;         // its index
        QStringList outputs; // outputs connected before the deletion
    };
    const Row rows[] = {
        {"a curve with key frames and a connection, between two others", 3, false, 1,
         {QStringLiteral("Output 2"), QStringLiteral("Output 3")}},
        {"an empty curve", 3, true, 1, {QStringLiteral("Output 1")}},
        {"the last curve", 1, false, 0, {QStringLiteral("Output 1")}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh patch, composition and controller for each row; the undo manager forgets the last.
        TearDown();
        SetUp();
        undoManager.removeAllActions();
        undoManager.markSaved();
        for (int i = 0; i < row.curves; ++i) {
            if (row.emptyCurve && i == row.deleted) {
                const TimelinePtr empty = Timeline::make();
                empty->setOutputPortDisplayName(QStringLiteral("Empty"));
                store->addTimeline(empty);
                continue;
            }
            const TimelinePtr curve = addCurve({{0.0, double(i)}, {0.5, i + 0.25}, {1.0, i + 0.5}});
            curve->setColor(TKColor(0.123456789, 0.5, 0.987654321, 0.75));
            curve->setVisible(i != row.deleted);
            curve->setOutputPortDisplayName(QStringLiteral("Curve %1").arg(i));
            curve->getKeyFrameAt(1)->rightControl()->setTime(0.1);
            // A key frame without a place comes back too.
            curve->addKeyFrame(KeyFrame::make(curve, TimeValue::makeRead(curve, std::numeric_limits<double>::quiet_NaN(), 7.0), nullptr, nullptr));
        }
        tkapptest::endTurns();
        patch->generatePorts();
        for (const QString& output : row.outputs)
            connectOutput(output);
        TKPatchTimelineInspectorView* view = makeEditor();
        ASSERT_NE(view, nullptr);
        const TimelinePatchState before = state();
        ASSERT_EQ(before.links.size(), size_t(row.outputs.size()));

        QTest::mouseClick(view->cell(row.deleted)->removeButton(), Qt::LeftButton);
        tkapptest::endTurns();
        const TimelinePatchState deleted = state();
        EXPECT_EQ(deleted.curves.size(), before.curves.size() - 1);
        EXPECT_FALSE(deleted.curves.contains(before.curves[row.deleted]));
        EXPECT_EQ(view->cellCount(), row.curves - 1);
        EXPECT_TRUE(undoManager.hasUnsavedChanges());
        ASSERT_TRUE(undoManager.canUndo());
        EXPECT_EQ(undoManager.undoMenuItemTitle(), QStringLiteral("Undo Delete Timeline"));

        ASSERT_TRUE(undoManager.undo());
        tkapptest::endTurns();
        EXPECT_EQ(state(), before) << "undo: " << state().curves.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(view->cellCount(), row.curves) << "the editor shows it again";

        ASSERT_TRUE(undoManager.redo());
        tkapptest::endTurns();
        EXPECT_EQ(state(), deleted) << "redo deletes it again";

        ASSERT_TRUE(undoManager.undo());
        tkapptest::endTurns();
        EXPECT_EQ(state(), before) << "and undo brings it back again";
    }
}

// An undo whose patch has gone since does nothing and registers nothing.
TEST_F(TimelineCurveDeletionTest, UndoAfterThePatchWentDoesNothing)
{
    addCurve({{0.0, 0.0}, {1.0, 1.0}});
    addCurve({{0.0, 1.0}});
    TKPatchTimelineInspectorView* view = makeEditor();
    ASSERT_NE(view, nullptr);
    QTest::mouseClick(view->cell(0)->removeButton(), Qt::LeftButton);
    tkapptest::endTurns();
    ASSERT_EQ(store->timelinesCount(), 1);
    ASSERT_TRUE(composition->rootPatch()->deleteSubnode(patch));
    EXPECT_TRUE(undoManager.undo());
    tkapptest::endTurns();
    EXPECT_EQ(store->timelinesCount(), 1) << "the patch out of the graph is left alone";
    EXPECT_FALSE(undoManager.canRedo()) << "nothing registered";
}
