#include "GPUTestSupport.h"

#include "GPU/Drawable.h"
#include "GPU/SwapchainLayer.h"

#include <QGuiApplication>
#include <QVulkanInstance>
#include <QWindow>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

using namespace gputest;

// Needs a window system with Vulkan surfaces: runs under Xvfb (GPU.SwapchainUnderXvfb), skips elsewhere.
// Each case gets a shown 64 x 48 window and a layer on it.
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
        QVulkanInstance* instance = gpu::SwapchainLayer::vulkanInstance(&error);
        ASSERT_TRUE(instance) << error;
        window = std::make_unique<QWindow>();
        window->setSurfaceType(QSurface::VulkanSurface);
        window->setVulkanInstance(instance);
        window->resize(64, 48);
        window->show();
        QGuiApplication::processEvents();
        auto made = gpu::SwapchainLayer::make(device, window.get());
        if (!made && made.error().find("no Vulkan surface") != std::string::npos)
            GTEST_SKIP() << made.error();
        ASSERT_TRUE(made) << made.error();
        layer = made.value();
    }

    void resize(int width, int height)
    {
        window->resize(width, height);
        QGuiApplication::processEvents();
        layer->setDrawableSize({uint32_t(width), uint32_t(height), 1});
    }

    // A command buffer that clears the drawable, not yet committed.
    gpu::CommandBufferPtr clearing(const gpu::DrawablePtr& drawable, gpu::ClearColor color)
    {
        auto cb = queue->commandBuffer();
        gpu::RenderPassDescriptor pass;
        pass.colorAttachments[0].texture = drawable->texture();
        pass.colorAttachments[0].loadAction = gpu::LoadAction::Clear;
        pass.colorAttachments[0].clearColor = color;
        auto e = cb->renderCommandEncoder(pass);
        EXPECT_TRUE(e) << cb->lastEncoderError();
        if (e)
            e->endEncoding();
        return cb;
    }

    // The layer goes before its window's surface.
    std::unique_ptr<QWindow> window;
    std::shared_ptr<gpu::SwapchainLayer> layer;
};

TEST_F(GPUSwapchainTest, PresentsFramesAndFollowsResizes)
{
    EXPECT_GE(layer->maximumDrawableCount(), 2u);

    auto frame = [&](gpu::ClearColor color) {
        auto drawable = layer->nextDrawable();
        ASSERT_TRUE(drawable);
        auto cb = clearing(drawable, color);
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
    resize(96, 80);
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
    auto drawing = layer->nextDrawable();
    ASSERT_TRUE(drawing);
    auto cb = clearing(drawing, {1, 0, 0, 1});

    resize(96, 80);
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
