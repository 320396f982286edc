// A composition plays while the pointer works the canvas: nodes dragged, connections drawn and
// picked off, values typed into the inline editors, as a user does during playback. Frames
// evaluate the root under its graph lock on the viewer's thread and report on another; the
// canvas reads the same ports for its refreshes. Run under ThreadSanitizer too.

#include "TKCanvasTestSupport.h"

#include "Canvas/GraphNodeItem.h"
#include "Canvas/PatchNodeGeometry.h"
#include "Canvas/PortView.h"
#include "Editor/Views/PaintedPortValueRow.h"

#include "TKPatch.h"
#include "TKPortNumber.h"
#include "Patches/Numeric/TKPatchLFO.h"

#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

namespace {

class CanvasPlaybackThreadingTest : public tkcanvastest::CanvasFixture {
protected:
    QPointF playbackDotCentre(const TKPortPtr& port) const
    {
        const std::optional<QRectF> frame = controller->portFrames().value(port);
        EXPECT_TRUE(frame.has_value());
        return frame.value_or(QRectF()).center();
    }

    // A point on the node's padding: the node's own, whatever it draws inside.
    QPointF playbackGrabPoint(const std::shared_ptr<TKPatch>& patch) const
    {
        const QGraphicsItem* item = view->itemForPatch(patch.get());
        EXPECT_NE(item, nullptr);
        return item ? item->mapToScene(QPointF(PatchNodeGeometry::padding / 2, item->boundingRect().height() / 2)) : QPointF();
    }

    PaintedPortValueRow* playbackValueRow(const std::shared_ptr<TKPatch>& patch, const TKPortPtr& port) const
    {
        const QGraphicsItem* item = view->itemForPatch(patch.get());
        if (!item)
            return nullptr;
        for (PortView* row : PortView::rowsOf(*item)) {
            if (row->port() == port)
                return row->valueRow();
        }
        return nullptr;
    }

    // Clicks the input's inline editor, types the text and presses Return.
    void typeValue(const std::shared_ptr<TKPatch>& patch, const TKPortPtr& port, const QString& text)
    {
        PaintedPortValueRow* row = playbackValueRow(patch, port);
        ASSERT_NE(row, nullptr);
        const QPointF centre = view->mapFromScene(row->mapToScene(row->editorRect().center()));
        mouse(QEvent::MouseButtonPress, centre);
        mouse(QEvent::MouseButtonRelease, centre);
        QLineEdit* field = row->activeTextField();
        ASSERT_NE(field, nullptr);
        field->selectAll();
        QTest::keyClicks(field, text);
        QTest::keyClick(field, Qt::Key_Return);
        settle();
    }
};

TEST_F(CanvasPlaybackThreadingTest, DragsConnectionsAndValueEditsWhilePlaying)
{
    const auto lfo = tkeditortest::addPatch<TKPatchLFO>(root());
    lfo->setPosition(QPointF(150, 200));
    const auto fed = addProcessor(QPointF(450, 200));
    const auto typed = addProcessor(QPointF(450, 420));
    const TKPortPtr wave = lfo->outputPorts().front();
    const TKPortPtr fedInput = fed->inputPorts().front();
    const TKPortPtr typedInput = typed->inputPorts().front();
    makeView();

    controller->startRendering();
    viewer->startFrames();
    // At least a few rounds, and on until frames ran beside them.
    int rounds = 0;
    for (; rounds < 4 || (viewer->framesDone.load() < 60 && rounds < 200); ++rounds) {
        SCOPED_TRACE(rounds);
        // The fed node goes right and back; the canvas draws it where it lands.
        const QPointF shift(rounds % 2 == 0 ? 40 : -40, 0);
        const QPointF fedBefore = fed->position();
        const QPointF grab = playbackGrabPoint(fed);
        dragThrough({grab, grab + shift * 0.5, grab + shift});
        ASSERT_EQ(fed->position(), fedBefore + shift);

        // A connection drawn from the wave to the fed input, then picked off and dropped aside.
        const QPointF from = playbackDotCentre(wave);
        const QPointF to = playbackDotCentre(fedInput);
        dragThrough({from, from + QPointF(20, 0), to, to + QPointF(1, 1)});
        ASSERT_NE(fedInput->upstreamConnection(), nullptr);
        EXPECT_EQ(fedInput->upstreamConnection()->sourcePort(), wave);
        ASSERT_NE(view->itemForConnection(fedInput->upstreamConnection().get()), nullptr);
        dragThrough({to, to + QPointF(0, 20), QPointF(300, 80)});
        ASSERT_EQ(fedInput->upstreamConnection(), nullptr);

        // A value typed into the other node's inline editor reaches its port.
        const double value = 1.5 + rounds;
        typeValue(typed, typedInput, QString::number(value));
        const auto number = std::dynamic_pointer_cast<TKPortNumber>(typedInput);
        ASSERT_NE(number, nullptr);
        EXPECT_EQ(number->getDoubleValue(), value);
        EXPECT_EQ(controller->uiState(), TKUIState::idle);
    }
    viewer->stopFrames();
    settle();

    EXPECT_GE(viewer->framesDone.load(), 60);
    // The canvas settled on the graph the edits left: the fed node where it was dragged last,
    // no connection.
    const QGraphicsItem* fedItem = view->itemForPatch(fed.get());
    ASSERT_NE(fedItem, nullptr);
    EXPECT_EQ(fedItem->sceneBoundingRect().center(), fed->position());
    EXPECT_TRUE(root()->connections().empty());
}

} // namespace
