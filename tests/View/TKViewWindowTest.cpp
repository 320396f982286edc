#include "TKViewTestSupport.h"

#include <QScreen>

using namespace tkview;

// Needs a window system with Vulkan surfaces: runs under Xvfb (View.WindowUnderXvfb), skips
// elsewhere.
class TKViewWindowTest : public TKViewTest {
protected:
    void SetUp() override
    {
        TKViewTest::SetUp();
        const QString platform = QGuiApplication::platformName();
        if (platform != "xcb" && platform != "wayland")
            GTEST_SKIP() << "no window system with Vulkan surfaces here (Qt platform '" << platform.toStdString()
                         << "'); this test runs under Xvfb";
    }

    // The window's pixels as the window system shows them.
    static QImage screenshot(TKView& view)
    {
        return view.screen()->grabWindow(view.winId()).toImage().convertToFormat(QImage::Format_ARGB32);
    }
};

// The window shows the clear colour, through the swapchain, also after a resize; the frame-rate
// overlay is a child window over it.
TEST_F(TKViewWindowTest, ShowsTheClearColourOnScreen)
{
    TKView view;
    ASSERT_TRUE(view.usesVulkanSurface());
    ASSERT_TRUE(showAndExpose(view, 160, 120));
    auto delegate = std::make_shared<RecordingDelegate>();
    view.setTkViewDelegate(delegate);
    ASSERT_TRUE(view.loadComposition(makeComposition({makeClear(TKColor(1, 0, 0, 1))})));
    ASSERT_TRUE(processUntil([&] { return delegate->successCount() >= 5; }));
    EXPECT_EQ(delegate->successCount(), delegate->didCount());

    const std::array<int, 4> red{255, 0, 0, 255};
    ASSERT_TRUE(processUntil([&] {
        const QImage shown = screenshot(view);
        return !shown.isNull() && near(rgba(shown, shown.width() / 2, shown.height() / 2), red) &&
               near(rgba(shown, 2, 2), red);
    })) << "the window shows red";

    // A new size makes new drawables; the whole window is still red.
    view.resize(200, 150);
    const size_t frames = delegate->successCount();
    ASSERT_TRUE(processUntil([&] { return delegate->successCount() >= frames + 5; }));
    ASSERT_TRUE(processUntil([&] {
        const QImage shown = screenshot(view);
        return shown.width() >= 200 && near(rgba(shown, 195, 145), red);
    })) << "the resized window shows red to its corner";

    // Overlay: gray at the bottom left.
    delegate->fps = true;
    ASSERT_TRUE(processUntil([&] { return view.fpsDisplayed(); }));
    const QRect overlay = view.fpsDisplayFrame();
    ASSERT_TRUE(processUntil([&] {
        const QImage shown = screenshot(view);
        return near(rgba(shown, overlay.left() + 1, overlay.top() + 1), {128, 128, 128, 255}, 3);
    })) << "the overlay shows over the frame";
    EXPECT_TRUE(near(rgba(screenshot(view), 195, 5), red));
    EXPECT_TRUE(processUntil([&] { return view.fpsDisplayText() != TKView::kInitialFpsDisplayText; }));

    delegate->fps = false;
    ASSERT_TRUE(processUntil([&] { return !view.fpsDisplayed(); }));
    ASSERT_TRUE(processUntil([&] {
        const QImage shown = screenshot(view);
        return near(rgba(shown, overlay.left() + 1, overlay.top() + 1), red);
    })) << "the overlay is gone";
    view.stopRendering();
}

// Hiding and destroying the window's surface while frames are in flight releases the swapchain
// safely; showing it again renders again.
TEST_F(TKViewWindowTest, SurfaceCanGoAndComeBackWhilePlaying)
{
    TKView view;
    ASSERT_TRUE(showAndExpose(view, 96, 64));
    auto delegate = std::make_shared<RecordingDelegate>();
    view.setTkViewDelegate(delegate);
    view.setRenderingInterval(0.005);
    ASSERT_TRUE(view.loadComposition(makeComposition({makeClear(TKColor(0, 0, 1, 1))})));
    ASSERT_TRUE(processUntil([&] { return delegate->successCount() >= 3; }));
    view.destroy();
    processFor(50ms);
    ASSERT_TRUE(showAndExpose(view, 96, 64));
    const size_t frames = delegate->successCount();
    ASSERT_TRUE(processUntil([&] { return delegate->successCount() >= frames + 3; }));
    ASSERT_TRUE(processUntil([&] {
        const QImage shown = screenshot(view);
        return near(rgba(shown, 48, 32), {0, 0, 255, 255});
    }));
    view.stopRendering();
}
