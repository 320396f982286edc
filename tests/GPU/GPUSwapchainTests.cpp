#include "GPUTestSupport.h"

#include "GPU/Drawable.h"
#include "GPU/SwapchainLayer.h"

#include <QGuiApplication>
#include <QVulkanInstance>
#include <QWindow>

#include <atomic>
#include <chrono>
#include <thread>

using namespace gputest;

// Needs a window system with Vulkan surfaces: runs under Xvfb (GPU.SwapchainUnderXvfb), skips elsewhere.
class GPUSwapchainTest : public GPUTest {
protected:
    void SetUp() override
    {
        GPUTest::SetUp();
        if (!QGuiApplication::instance()) {
            static int argc = 1;
            static char name[] = "test_gpu";
            static char* argv[] = {name, nullptr};
            new QGuiApplication(argc, argv);
        }
        const QString platform = QGuiApplication::platformName();
        if (platform != "xcb" && platform != "wayland")
            GTEST_SKIP() << "no window system with Vulkan surfaces here (Qt platform '" << platform.toStdString()
                         << "'); this test runs under Xvfb";
        std::string error;
        instance = gpu::SwapchainLayer::vulkanInstance(&error);
        ASSERT_TRUE(instance) << error;
    }
    QVulkanInstance* instance = nullptr;
};

TEST_F(GPUSwapchainTest, PresentsFramesAndFollowsResizes)
{
    QWindow window;
    window.setSurfaceType(QSurface::VulkanSurface);
    window.setVulkanInstance(instance);
    window.resize(64, 48);
    window.show();
    QGuiApplication::processEvents();
    auto made = gpu::SwapchainLayer::make(device, &window);
    if (!made && made.error().find("no Vulkan surface") != std::string::npos)
        GTEST_SKIP() << made.error();
    ASSERT_TRUE(made) << made.error();
    auto layer = made.value();
    EXPECT_GE(layer->maximumDrawableCount(), 2u);

    auto frame = [&](gpu::ClearColor color) {
        auto drawable = layer->nextDrawable();
        EXPECT_TRUE(drawable);
        if (!drawable)
            return;
        auto cb = queue->commandBuffer();
        gpu::RenderPassDescriptor pass;
        pass.colorAttachments[0].texture = drawable->texture();
        pass.colorAttachments[0].loadAction = gpu::LoadAction::Clear;
        pass.colorAttachments[0].clearColor = color;
        auto e = cb->renderCommandEncoder(pass);
        ASSERT_TRUE(e) << cb->lastEncoderError();
        e->endEncoding();
        cb->presentDrawable(drawable);
        cb->commit();
        cb->waitUntilCompleted();
        EXPECT_EQ(cb->status(), gpu::CommandBufferStatus::Completed) << cb->error();
    };
    for (int i = 0; i < 4; ++i)
        frame({1, 0, 0, 1});
    // A drawable dropped without presenting goes back to the window.
    {
        auto dropped = layer->nextDrawable();
        ASSERT_TRUE(dropped);
    }
    frame({0, 1, 0, 1});
    // A new size makes a new swapchain.
    window.resize(96, 80);
    QGuiApplication::processEvents();
    layer->setDrawableSize({96, 80, 1});
    auto resized = layer->nextDrawable();
    ASSERT_TRUE(resized);
    EXPECT_EQ(resized->texture()->width(), 96u);
    resized->present();
    frame({0, 0, 1, 1});
}

// Frames are drawn on one thread while the next drawable is taken on another: a new size must not
// take the old swapchain away from a frame still being drawn into one of its images.
TEST_F(GPUSwapchainTest, NewSwapchainWaitsForTheFrameStillDrawingIntoTheOldOne)
{
    QWindow window;
    window.setSurfaceType(QSurface::VulkanSurface);
    window.setVulkanInstance(instance);
    window.resize(64, 48);
    window.show();
    QGuiApplication::processEvents();
    auto made = gpu::SwapchainLayer::make(device, &window);
    if (!made && made.error().find("no Vulkan surface") != std::string::npos)
        GTEST_SKIP() << made.error();
    ASSERT_TRUE(made) << made.error();
    auto layer = made.value();

    auto drawing = layer->nextDrawable();
    ASSERT_TRUE(drawing);
    auto cb = queue->commandBuffer();
    gpu::RenderPassDescriptor pass;
    pass.colorAttachments[0].texture = drawing->texture();
    pass.colorAttachments[0].loadAction = gpu::LoadAction::Clear;
    pass.colorAttachments[0].clearColor = {1, 0, 0, 1};
    auto e = cb->renderCommandEncoder(pass);
    ASSERT_TRUE(e) << cb->lastEncoderError();
    e->endEncoding();

    window.resize(96, 80);
    QGuiApplication::processEvents();
    layer->setDrawableSize({96, 80, 1});
    std::atomic<bool> taken{false};
    gpu::DrawablePtr next;
    std::thread other([&] {
        next = layer->nextDrawable();
        taken = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(taken.load()) << "the swapchain was replaced under a frame being drawn";
    cb->presentDrawable(drawing);
    cb->commit();
    cb->waitUntilCompleted();
    EXPECT_EQ(cb->status(), gpu::CommandBufferStatus::Completed) << cb->error();
    drawing.reset();
    other.join();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->texture()->width(), 96u);
}
