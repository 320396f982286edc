#include "App/TKViewContainer.h"

#include "TKComposerCore.h"
#include "TKComposition.h"
#include "TKPatch.h"
#include "TKPortColor.h"
#include "TKView.h"
#include "Patches/Render/TKPatchClear.h"

#include "GPU/Device.h"

#include "TKAppTestSupport.h"
#include "TKLogCategoryCapture.h"

#include <QApplication>
#include <QColor>
#include <QPointer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

using namespace tkapptest;

namespace {

using namespace std::chrono_literals;

class CountingDelegate : public TKViewDelegateProtocol {
public:
    void willRenderComposition(double) override {}
    void didRenderComposition(double, bool successful) override
    {
        if (successful)
            frames.fetch_add(1);
    }
    bool meshRenderMode() const override { return false; }
    bool antiAliasedRenderMode() const override { return false; }
    bool fpsDisplayMode() const override { return false; }
    std::atomic<int> frames{0};
};

} // namespace

// A view hosted among widgets (offscreen platform): it follows the container's size, plays, and
// goes with the container.
TEST(TKViewContainerTest, HostsAPlayingViewAmongWidgets)
{
    ensureApplication();
    ASSERT_TRUE(gpu::Device::systemDefault()) << gpu::Device::lastError();
    TKComposerCore::shared();

    QWidget window;
    auto* container = new TKViewContainer(nullptr, &window);
    container->setGeometry(0, 0, 120, 80);
    QPointer<TKView> view = container->view();
    ASSERT_TRUE(view);
    window.resize(120, 80);
    window.show();
    ASSERT_TRUE(processUntil([&] { return view->isExposed(); }));
    ASSERT_TRUE(processUntil([&] { return view->size() == QSize(120, 80); }));

    auto clear = std::make_shared<TKPatchClear>();
    clear->generatePorts();
    clear->colorInputPort()->setColorValue(TKColor(0, 1, 0, 1));
    auto composition = TKComposition::make();
    ASSERT_TRUE(composition->rootPatch()->addSubnode(clear));
    auto delegate = std::make_shared<CountingDelegate>();
    view->setTkViewDelegate(delegate);
    ASSERT_TRUE(view->loadComposition(composition));
    ASSERT_TRUE(processUntil([&] { return delegate->frames.load() >= 3 && !view->lastFrameImage().isNull(); }));
    const QImage frame = view->lastFrameImage();
    EXPECT_EQ(frame.size(), QSize(120, 80) * view->devicePixelRatio());
    EXPECT_EQ(frame.pixelColor(60, 40), QColor(0, 255, 0));

    container->resize(60, 40);
    EXPECT_TRUE(processUntil([&] { return view->size() == QSize(60, 40); }));

    delete container;
    EXPECT_FALSE(view) << "the container destroys its view";
}

// Among widgets the view observes the closing of its own top-level window only.
TEST(TKViewContainerTest, ViewObservesTheClosingOfItsTopLevelWidgetOnly)
{
    ensureApplication();
    ASSERT_TRUE(gpu::Device::systemDefault()) << gpu::Device::lastError();
    const QString line = QStringLiteral("Function: windowWillClose(), line: 226");
    tktest::TKLogCategoryCapture capture({QStringLiteral("tk.view")});

    QWidget other;
    other.resize(40, 40);
    other.show();
    QWidget window;
    auto* container = new TKViewContainer(nullptr, &window);
    container->setGeometry(0, 0, 80, 60);
    window.resize(80, 60);
    window.show();
    ASSERT_TRUE(processUntil([&] { return container->view()->isExposed(); }));
    // Hidden and shown again in its window: still one observer.
    container->hide();
    container->show();
    ASSERT_TRUE(processUntil([&] { return container->view()->isExposed(); }));

    other.close();
    QCoreApplication::processEvents();
    EXPECT_EQ(capture.lines().count(line), 0) << "another window closed";
    window.close();
    ASSERT_TRUE(processUntil([&] { return capture.lines().count(line) >= 1; }, 5000ms));
    QCoreApplication::processEvents();
    EXPECT_EQ(capture.lines().count(line), 1);
}
