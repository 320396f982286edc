// Where a node's popover opens: whole inside the available area of the screen, wherever the
// node is (above the button where there is room, below it at the screen's top, shifted where
// neither side has room, no larger than the screen allows, kept inside when its content grows).
// Offscreen: the screen is the platform's one, whatever its size.

#include "TKCanvasTestSupport.h"

#include "Canvas/NodeActionButton.h"

#include <QGraphicsScene>
#include <QGraphicsView>
#include <QGuiApplication>
#include <QScreen>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Content that asks for a size, and can be made as small as its minimum.
class NodePopoverSizedContent : public QWidget {
public:
    NodePopoverSizedContent(QSize hint, QSize minimum, QWidget* parent) : QWidget(parent), m_hint(hint), m_minimum(minimum) {}
    QSize sizeHint() const override { return m_hint; }
    QSize minimumSizeHint() const override { return m_minimum; }

private:
    QSize m_hint;
    QSize m_minimum;
};

// A view covering the screen's available area, with one action button at a point of it.
class NodeActionButtonPlacementTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        tkcanvastest::ensureApplication();
        screen = QGuiApplication::primaryScreen();
        ASSERT_NE(screen, nullptr);
        area = screen->availableGeometry();
        view = std::make_unique<QGraphicsView>(&scene);
        view->setFrameShape(QFrame::NoFrame);
        view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        view->setGeometry(area);
        scene.setSceneRect(0, 0, area.width(), area.height());
        view->show();
        QCoreApplication::processEvents();
    }

    void TearDown() override
    {
        delete button;
        view.reset();
    }

    // A button whose content is a widget of the size (its minimum `minimum`), at the global point.
    NodeActionButton* buttonAt(QPoint global, QSize size, QSize minimum = QSize(50, 50))
    {
        delete button;
        button = new NodeActionButton([size, minimum](QWidget* parent) { return new NodePopoverSizedContent(size, minimum, parent); });
        scene.addItem(button);
        const QPoint local = view->viewport()->mapFromGlobal(global);
        button->setPos(view->mapToScene(local));
        button->setHovered(true);
        return button;
    }

    QScreen* screen = nullptr;
    QRect area;
    QGraphicsScene scene;
    std::unique_ptr<QGraphicsView> view;
    NodeActionButton* button = nullptr;
};

} // namespace

TEST_F(NodeActionButtonPlacementTest, ThePopoverLiesInsideTheScreenWhereverItsNodeIs)
{
    const QSize editor(380, std::min(554, area.height() - 40)); // the script patch's editor
    struct Case {
        const char* name;
        QPoint at;      // of the button, from the area's top left (negative: from its far edge)
        QSize content;
        bool above;     // expected above the button
        bool below;     // expected below it
    };
    const std::vector<Case> cases = {
        {"room above", {area.width() / 2, area.height() - 20}, {200, 150}, true, false},
        {"at the screen's top", {area.width() / 2, 10}, {200, 150}, false, true},
        {"low on the screen, taller than the room above", {area.width() / 2, area.height() - 30}, editor, false, false},
        {"high on the screen, taller than the room below", {area.width() / 2, 40}, editor, false, false},
        {"at the left edge", {2, area.height() / 2 + 100}, {300, 150}, true, false},
        {"at the right edge", {area.width() - 17, area.height() / 2 + 100}, {300, 150}, true, false},
        {"larger than the screen", {area.width() / 2, area.height() / 2}, {area.width() + 400, area.height() + 400}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QPoint global = area.topLeft() + c.at;
        NodeActionButton* b = buttonAt(global, c.content);
        b->click();
        QCoreApplication::processEvents();
        QWidget* popover = b->popover();
        ASSERT_NE(popover, nullptr);
        const QRect shown = popover->frameGeometry();
        EXPECT_TRUE(area.contains(shown)) << shown.x() << ", " << shown.y() << " " << shown.width() << " x " << shown.height() << " in "
                                          << area.width() << " x " << area.height();
        const QRect buttonOnScreen(view->viewport()->mapToGlobal(view->mapFromScene(b->sceneBoundingRect()).boundingRect().topLeft()),
                                   QSize(int(NodeActionButton::side), int(NodeActionButton::side)));
        if (c.above) {
            EXPECT_EQ(shown.bottom() + 1, buttonOnScreen.top()) << "above the button";
        }
        if (c.below) {
            EXPECT_GE(shown.top(), buttonOnScreen.bottom()) << "below the button";
        }
        if (!c.above && !c.below && c.content.height() < area.height()) {
            EXPECT_EQ(shown.height(), popover->sizeHint().height()) << "whole";
        }
        b->closePopover();
        QCoreApplication::processEvents();
    }
}

// Content that grows while the popover is open (a script editor showing its error line) keeps
// it inside the screen.
TEST_F(NodeActionButtonPlacementTest, APopoverThatGrowsStaysInsideTheScreen)
{
    NodeActionButton* b = buttonAt(area.topLeft() + QPoint(area.width() / 2, area.height() - 40), QSize(200, 100));
    b->click();
    QCoreApplication::processEvents();
    QWidget* popover = b->popover();
    ASSERT_NE(popover, nullptr);
    ASSERT_TRUE(area.contains(popover->frameGeometry()));
    popover->resize(popover->width() + 100, area.height() - 20);
    QCoreApplication::processEvents();
    EXPECT_TRUE(area.contains(popover->frameGeometry())) << popover->frameGeometry().y() << " + " << popover->height();
    b->closePopover();
}
