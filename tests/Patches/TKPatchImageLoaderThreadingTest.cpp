// The Image Loader's bytes decoded once, on the worker pool, while the composition thread plays,
// the body asks for the thumbnail on another thread and new bytes arrive from the main thread.

#include "TKDecodeGate.h"
#include "TKImageFileTestSupport.h"
#include "TKValuePatchTestSupport.h"

#include "Patches/Image/TKPatchImageLoader.h"
#include "TKMetalImage.h"
#include "TKWorkerPool.h"

#include <gtest/gtest.h>

#include <QThreadPool>

#include <atomic>
#include <thread>

using namespace tkvaluetest;
using namespace tkimagetest;
using tktest::DecodeGate;

namespace {

using ThreadedLoader = TKPatchImageLoader;

QSize threadedLoaderOutputSize(const TKValuePatchHarness& h)
{
    const TKMetalImagePtr image = h.output(ThreadedLoader::ImageOutputPortKey).image();
    return image ? QSize(int(image->width()), int(image->height())) : QSize();
}

} // namespace

// Whichever of the frames and the thumbnail's worker comes first decodes; the other takes its image.
TEST(TKPatchImageLoaderThreadingTest, OneDecodeWhateverComesFirst)
{
    const QByteArray wide = encodedImage(QSize(7, 3), Qt::red);
    const QByteArray tall = encodedImage(QSize(2, 9), Qt::blue);
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        auto h = TKValuePatchHarness::make<ThreadedLoader>();
        ThreadedLoader& loader = h.patchAs<ThreadedLoader>();
        const QByteArray& bytes = round % 2 ? wide : tall;
        loader.setImageData(bytes);
        std::atomic<bool> go{false};
        std::thread player([&] {
            while (!go.load()) {
            }
            double time = 1;
            for (int frame = 0; frame < 2000 && threadedLoaderOutputSize(h).isEmpty(); ++frame) {
                time += 1.0 / 60.0;
                h.root()->render(time, 0, TKDictionary::make());
                std::this_thread::yield();
            }
        });
        go.store(true);
        loader.requestThumbnail();
        // The main thread replaces the bytes in some rounds while both run.
        if (round % 5 == 4)
            loader.setImageData(bytes);
        player.join();
        ASSERT_TRUE(eventually([&] {
            h.renderFrame();
            return !threadedLoaderOutputSize(h).isEmpty() &&
                   loader.thumbnail().state == ThreadedLoader::Thumbnail::State::decoded;
        }));
        EXPECT_EQ(threadedLoaderOutputSize(h), round % 2 ? QSize(7, 3) : QSize(2, 9));
        // Bytes replaced before the first decode began are decoded once; after it, once more.
        EXPECT_GE(loader.decodeCount(), 1u);
        EXPECT_LE(loader.decodeCount(), round % 5 == 4 ? 2u : 1u);
    }
}

// The execution that finds bytes not decoded starts their decode on the worker pool and returns:
// the output stays empty, and the frames meanwhile start nothing more, until the image lands.
TEST(TKPatchImageLoaderThreadingTest, ExecutionStartsTheDecodeAndReturns)
{
    const QByteArray blue = encodedImage(QSize(3, 5), Qt::blue);
    auto h = TKValuePatchHarness::make<ThreadedLoader>();
    ThreadedLoader& loader = h.patchAs<ThreadedLoader>();
    DecodeGate gate;
    loader.setImageData(blue);
    h.renderFrame();
    ASSERT_TRUE(gate.reached(1));
    EXPECT_NE(gate.threads().front(), std::this_thread::get_id()) << "decoded in the frame";
    EXPECT_TRUE(h.executedInLastFrame());
    EXPECT_EQ(threadedLoaderOutputSize(h), QSize());
    EXPECT_EQ(loader.thumbnail().state, ThreadedLoader::Thumbnail::State::notDecoded);
    h.renderFrame();
    EXPECT_FALSE(h.executedInLastFrame()) << "nothing to do while the decode runs";
    loader.requestThumbnail(); // claimed already: no second decode

    gate.open();
    EXPECT_TRUE(eventually([&] {
        h.renderFrame();
        return threadedLoaderOutputSize(h) == QSize(3, 5);
    }));
    EXPECT_EQ(loader.thumbnail().state, ThreadedLoader::Thumbnail::State::decoded);
    EXPECT_EQ(gate.threads().size(), 1u);
    EXPECT_EQ(loader.decodeCount(), 1u);
}

// Bytes replaced while their decode runs never show: the new bytes' image does.
TEST(TKPatchImageLoaderThreadingTest, BytesReplacedWhileTheyDecodeNeverShow)
{
    const QByteArray red = encodedImage(QSize(6, 4), Qt::red);
    const QByteArray blue = encodedImage(QSize(3, 5), Qt::blue);
    auto h = TKValuePatchHarness::make<ThreadedLoader>();
    ThreadedLoader& loader = h.patchAs<ThreadedLoader>();
    {
        DecodeGate gate;
        loader.setImageData(red);
        h.renderFrame();
        ASSERT_TRUE(gate.reached(1));
        loader.setImageData(blue);
        h.renderFrame();
    }
    EXPECT_TRUE(eventually([&] {
        h.renderFrame();
        return !threadedLoaderOutputSize(h).isEmpty() && TKWorkerPool().activeThreadCount() == 0;
    }));
    h.renderFrame();
    EXPECT_EQ(threadedLoaderOutputSize(h), QSize(3, 5));
}
