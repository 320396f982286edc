// A node's popover on a real screen (runs under Xvfb; skips without a display): the script
// patch's code editor, opened with the pointer from a node whose button has less room above and
// below than the editor is tall (on the test's 800-point screen: just below the middle), lies
// whole on the screen, its last line included.

#include "TKCanvasTestSupport.h"
#include "TKFakeInput.h"

#include "Canvas/GraphNodeItem.h"
#include "Canvas/NodeActionButton.h"
#include "Inspectors/CodeEditors/TKPatchLUAInspectorView.h"
#include "Patches/Script/TKPatchLUA.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#include <gtest/gtest.h>

namespace {

class NodePopoverOnScreenTest : public tkcanvastest::CanvasFixture {
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QStringLiteral("xcb"))
            GTEST_SKIP() << "needs a display (runs under Xvfb)";
        CanvasFixture::SetUp();
    }
};

} // namespace

TEST_F(NodePopoverOnScreenTest, TheScriptEditorOfANodeLowOnTheCanvasOpensWholeOnTheScreen)
{
    tktest::FakeInput input;
    if (!input.isValid())
        GTEST_SKIP() << "no X test extension";
    const auto lua = tkeditortest::addPatch<TKPatchLUA>(root());
    lua->setPosition(QPointF(300, 400));
    makeView();
    ASSERT_TRUE(tkeditortest::processUntil([&] { return view->windowHandle() && view->windowHandle()->isExposed(); }));
    auto* node = dynamic_cast<GraphNodeItem*>(view->itemForPatch(lua.get()));
    ASSERT_NE(node, nullptr);
    NodeActionButton* button = node->actionButton();
    ASSERT_NE(button, nullptr);

    // The window moved until the button stands 40 points below the screen's middle.
    const QRect screen = view->screen()->availableGeometry();
    const auto onScreen = [&](const QGraphicsItem& item) {
        const QRect inView = view->mapFromScene(item.sceneBoundingRect()).boundingRect();
        return QRect(view->viewport()->mapToGlobal(inView.topLeft()), inView.size());
    };
    const int wantedTop = screen.center().y() + 40;
    view->window()->move(view->window()->pos() + QPoint(0, wantedTop - onScreen(*button).top()));
    ASSERT_TRUE(tkeditortest::processUntil([&] { return std::abs(onScreen(*button).top() - wantedTop) <= 2; }))
        << "the button is at " << onScreen(*button).top();
    tktest::FakeInput::settle();
    const auto nodeOnScreen = [&] { return onScreen(*node); };

    // The pointer over the node shows its button; a click on the button opens the editor.
    const QRect frame = nodeOnScreen();
    input.pointAt(frame.center().x(), frame.center().y());
    ASSERT_TRUE(tkeditortest::processUntil([&] { return button->isShown(); }));
    const QRect buttonInView = view->mapFromScene(button->sceneBoundingRect()).boundingRect();
    const QPoint buttonCentre = view->viewport()->mapToGlobal(buttonInView.center());
    input.click(buttonCentre.x(), buttonCentre.y());
    ASSERT_TRUE(tkeditortest::processUntil([&] { return button->isPopoverOpen(); }));
    QWidget* popover = button->popover();
    ASSERT_TRUE(tkeditortest::processUntil([&] { return popover->windowHandle() && popover->windowHandle()->isExposed(); }));
    tktest::FakeInput::settle();
    auto* editor = popover->findChild<TKPatchLUAInspectorView*>();
    ASSERT_NE(editor, nullptr);
    EXPECT_TRUE(screen.contains(popover->frameGeometry()))
        << "the popover at " << popover->frameGeometry().y() << " ... " << popover->frameGeometry().bottom() << " on a screen ending at "
        << screen.bottom();
    const QRect editorOnScreen(editor->mapToGlobal(QPoint(0, 0)), editor->size());
    EXPECT_TRUE(screen.contains(editorOnScreen)) << "the editor ends at " << editorOnScreen.bottom();
    EXPECT_GE(editor->height(), editor->minimumSizeHint().height()) << "shown at a size it can be used at";
    button->closePopover();
    settle();
}
