// Every drawing patch after its GPU device was lost: the view goes on with a new device and a new
// renderer for the same composition, and each patch draws there what it drew before, with no
// object of the lost device used (any validation message fails the test).

#include "TKPatchRenderTestSupport.h"

#include "Patches/Render/TKPatchFramesPerSecond.h"
#include "Patches/Render/TKPatchMeshLoader.h"
#include "Patches/Render/TKPatchRendering.h"
#include "TKPatchManager.h"

#include <chrono>
#include <thread>

using namespace tkpatchtest;

namespace {

using namespace std::chrono_literals;

// The classes whose patches draw into the frame, sorted by identifier.
std::vector<const TKPatchClass*> drawingPatchClasses()
{
    std::vector<const TKPatchClass*> classes;
    for (const TKPatchClass* record : TKPatchManager::shared().registeredPatchClasses()) {
        const TKPatchPtr patch = record->create();
        if (std::dynamic_pointer_cast<TKPatchRendering>(patch) || std::dynamic_pointer_cast<TKPatchFramesPerSecond>(patch))
            classes.push_back(record);
    }
    std::sort(classes.begin(), classes.end(),
              [](const TKPatchClass* a, const TKPatchClass* b) { return a->patchTypeIdentifier < b->patchTypeIdentifier; });
    return classes;
}

// Pixels equal within a small tolerance; the first that differs named.
::testing::AssertionResult sameImage(const QImage& actual, const QImage& expected)
{
    if (actual.size() != expected.size())
        return ::testing::AssertionFailure() << "sizes differ";
    for (int y = 0; y < expected.height(); ++y)
        for (int x = 0; x < expected.width(); ++x)
            if (!near(pixelAt(actual, x, y), pixelAt(expected, x, y), 2))
                return ::testing::AssertionFailure() << "at (" << x << ", " << y << ") " << pixelAt(actual, x, y)
                                                     << " instead of " << pixelAt(expected, x, y);
    return ::testing::AssertionSuccess();
}

bool hasNonBlackPixel(const QImage& image)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (pixelAt(image, x, y) != kBlack)
                return true;
    return false;
}

} // namespace

TEST_F(TKPatchRenderTest, EveryDrawingPatchDrawsAgainOnTheDeviceThatReplacedALostOne)
{
    const std::vector<const TKPatchClass*> classes = drawingPatchClasses();
    ASSERT_FALSE(classes.empty());
    // Patches that keep GPU objects of their own are among them.
    const auto listed = [&](const QString& identifier) {
        return std::any_of(classes.begin(), classes.end(),
                           [&](const TKPatchClass* record) { return record->patchTypeIdentifier == identifier; });
    };
    EXPECT_TRUE(listed(QStringLiteral("teskComposer.patch.particleemitter")));
    EXPECT_TRUE(listed(QStringLiteral("teskComposer.patch.sprite")));

    // Frames a millisecond apart: a patch runs once per time, and nothing that moves with time
    // moves far.
    double time = 1.0;
    const auto nextFrame = [&](const std::shared_ptr<TKRenderer>& renderer) {
        time += 0.001;
        return renderFrame(renderer, time);
    };
    for (const TKPatchClass* record : classes) {
        SCOPED_TRACE(record->patchTypeIdentifier.toStdString());
        const TKPatchPtr patch = record->create();
        patch->generatePorts();
        if (const auto meshLoader = std::dynamic_pointer_cast<TKPatchMeshLoader>(patch))
            meshLoader->setMeshPath(modelFixture("cube.obj"));
        const auto composition = makeComposition({patch});

        // Before: frames until the picture settles (a model loads in the background first).
        const auto loader = std::dynamic_pointer_cast<TKPatchMeshLoader>(patch);
        const auto loaded = [&] { return !loader || loader->loadState() == TKPatchMeshLoader::LoadState::loaded; };
        auto renderer = TKRenderer::make(composition);
        QImage before = nextFrame(renderer);
        const auto deadline = std::chrono::steady_clock::now() + 120s;
        for (int settled = 0; settled < 3 && std::chrono::steady_clock::now() < deadline;) {
            const QImage next = nextFrame(renderer);
            settled = next == before && loaded() ? settled + 1 : 0;
            before = next;
            if (!settled)
                std::this_thread::sleep_for(10ms);
        }
        ASSERT_FALSE(before.isNull());
        if (loader || std::dynamic_pointer_cast<TKPatchFramesPerSecond>(patch) ||
            record->patchTypeIdentifier.contains("particle")) {
            EXPECT_TRUE(hasNonBlackPixel(before)) << "the scene shows nothing to compare";
        }

        // The device is lost in the middle of the run; the next start has a new device.
        const gpu::DevicePtr lost = device;
        lost->markLost("lost on purpose");
        renderer.reset();
        device = gpu::Device::systemDefault();
        ASSERT_TRUE(device);
        ASSERT_NE(device, lost);
        layer.reset();
        makeLayer(width, height);

        // After: the same picture on the new device. The frame rate's text shows a measured rate,
        // which differs from run to run: that it is drawn is what can be checked.
        renderer = TKRenderer::make(composition);
        const bool measured = std::dynamic_pointer_cast<TKPatchFramesPerSecond>(patch) != nullptr;
        const auto right = [&](const QImage& image) {
            return measured ? ::testing::AssertionResult(hasNonBlackPixel(image)) : sameImage(image, before);
        };
        QImage after = nextFrame(renderer);
        while (!right(after) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(10ms);
            after = nextFrame(renderer);
        }
        EXPECT_TRUE(right(after));
        // A few more frames on the new device stay right.
        for (int frame = 0; frame < 2; ++frame)
            EXPECT_TRUE(right(nextFrame(renderer)));
        renderer.reset();
        for (const std::string& message : takeValidationMessages())
            ADD_FAILURE() << "validation message: " << message;
    }
}
