// The Image Loader's bytes decoded once while the composition thread plays, the body asks for the
// thumbnail on another thread and new bytes arrive from the main thread.

#include "TKImageFileTestSupport.h"
#include "TKValuePatchTestSupport.h"

#include "Patches/Image/TKPatchImageLoader.h"
#include "TKMetalImage.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace tkvaluetest;
using namespace tkimagetest;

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
