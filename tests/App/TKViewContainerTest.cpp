#include "App/TKViewContainer.h"

#include "TKComposerCore.h"
#include "TKComposition.h"
#include "TKCompositionThread.h"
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
#include <condition_variable>
#include <mutex>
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

namespace {

// A clear whose execution, once asked to, waits at a gate without looking at any stop request:
// a frame that holds its composition thread past a view's wait.
class GatedClear : public TKPatchClear {
public:
    bool execute(double time, int64_t iteration, const TKFrameArguments& arguments) override
    {
        if (hold->load()) {
            inside->store(true);
            std::unique_lock lock(*mutex);
            opened->wait(lock, [this] { return !hold->load(); });
        }
        return TKPatchClear::execute(time, iteration, arguments);
    }
    void open()
    {
        {
            std::lock_guard lock(*mutex);
            hold->store(false);
        }
        opened->notify_all();
    }
    const std::shared_ptr<std::atomic<bool>> hold = std::make_shared<std::atomic<bool>>(false);
    const std::shared_ptr<std::atomic<bool>> inside = std::make_shared<std::atomic<bool>>(false);
    const std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
    const std::shared_ptr<std::condition_variable> opened = std::make_shared<std::condition_variable>();
};

} // namespace

// A container going while its view's frame holds the composition thread past the view's wait goes
// on at once; the view, out of the widgets, goes once that frame ended.
TEST(TKViewContainerTest, AViewBusyInAFrameOutlivesItsContainerUntilTheFrameEnds)
{
    ensureApplication();
    ASSERT_TRUE(gpu::Device::systemDefault()) << gpu::Device::lastError();
    TKComposerCore::shared();

    auto window = std::make_unique<QWidget>();
    auto* container = new TKViewContainer(nullptr, window.get());
    container->setGeometry(0, 0, 64, 48);
    QPointer<TKView> view = container->view();
    window->resize(64, 48);
    window->show();
    ASSERT_TRUE(processUntil([&] { return view->isExposed(); }));
    auto clear = std::make_shared<GatedClear>();
    clear->generatePorts();
    auto composition = TKComposition::make();
    ASSERT_TRUE(composition->rootPatch()->addSubnode(clear));
    auto delegate = std::make_shared<CountingDelegate>();
    view->setTkViewDelegate(delegate);
    ASSERT_TRUE(view->loadComposition(composition));
    ASSERT_TRUE(processUntil([&] { return delegate->frames.load() >= 1; }));
    clear->hold->store(true);
    ASSERT_TRUE(processUntil([&] { return clear->inside->load(); }));

    // As a document closes: its view shut down, then its windows.
    const int left = TKCompositionThread::leftThreads();
    view->shutDown();
    EXPECT_EQ(TKCompositionThread::leftThreads(), left + 1);
    window.reset(); // the container and its window container with it
    ASSERT_TRUE(view) << "the view went while its frame ran in it";
    EXPECT_FALSE(view->isVisible());
    clear->open();
    EXPECT_TRUE(processUntil([&] { return view.isNull(); })) << "the view stays after its frame ended";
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
