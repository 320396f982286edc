// Frame sharing across threads: a server writing frames and a client reading them while other
// servers come and go, the directory rescans, and a server list patch rebuilds and publishes.

#include "TKPatchRenderTestSupport.h"

#include "Patches/Image/TKPatchSyphonServerList.h"
#include "TKPortStructure.h"

#include "FrameSharing/FrameShareClient.h"
#include "FrameSharing/FrameShareServer.h"

#include "Support/TKFrameShareTestFolder.h"

#include <atomic>
#include <thread>
#include <vector>

using namespace tkpatchtest;

namespace {

TEST(TKPatchSyphonThreadingTest, FramesFlowWhileTheListChanges)
{
    tkframesharetest::useTemporaryRuntimeFolder();
    frameshare::FrameShareDirectory& directory = frameshare::FrameShareDirectory::shared();
    const auto list = makePatch<TKPatchSyphonServerList>();
    const auto server = frameshare::FrameShareServer::make(QStringLiteral("Threaded"));
    ASSERT_TRUE(server);
    std::optional<frameshare::ServerDescription> listed;
    // The client is made from a directory description, not from the server itself, so the test
    // picks its own server out of the listing by uuid.
    for (const frameshare::ServerDescription& d : *directory.servers())
        if (d.uuid == server->uuid())
            listed = d;
    ASSERT_TRUE(listed);

    std::atomic<bool> done{false};
    std::atomic<int> framesRead{0};
    std::thread writer([&] {
        std::vector<uint8_t> pixels(32 * 16 * 4);
        // The counter wraps from 255 to 0, so consecutive frames differ in all 2048 bytes (32 × 16
        // pixels of 4 bytes) and a frame mixed from two neighbouring writes shows at least two
        // values.
        for (uint8_t i = 0; !done.load(); ++i) {
            std::fill(pixels.begin(), pixels.end(), i);
            server->writeFrame(pixels.data(), 32, 16, 32 * 4, frameshare::PixelLayout::RGBA8);
            std::this_thread::yield();
        }
    });
    std::thread reader([&] {
        const auto client = frameshare::FrameShareClient::make(*listed);
        // A fatal assertion returns from this lambda only: the reader ends, and the main loop
        // keeps its own time limit.
        ASSERT_TRUE(client);
        std::shared_ptr<const QImage> last;
        while (!done.load()) {
            const std::shared_ptr<const QImage> frame = client->newFrame();
            // Holding the last image keeps its address in use, so a different pointer means a
            // different image and polling one frame twice counts once.
            if (frame && frame != last) {
                // A frame is whole: every byte from the same write.
                const uchar first = frame->constBits()[0];
                for (int y = 0; y < frame->height(); ++y)
                    for (int x = 0; x < frame->width() * 4; ++x)
                        ASSERT_EQ(frame->constScanLine(y)[x], first);
                last = frame;
                framesRead.fetch_add(1);
            }
        }
    });
    std::thread churn([&] {
        while (!done.load()) {
            const auto passing = frameshare::FrameShareServer::make(QStringLiteral("Passing"));
            directory.rescan();
            passing->stop();
        }
    });

    const auto started = std::chrono::steady_clock::now();
    // Runs at least 1.5 seconds, then on until three frames were read. The 20 second break ends a
    // run whose reader gets none, and the count after the joins then fails.
    while (std::chrono::steady_clock::now() - started < std::chrono::milliseconds(1500) || framesRead.load() < 3) {
        list->execute(0, 0, TKDictionary::make());
        const TKStructurePtr published = static_cast<TKPortStructure*>(
            list->outputPortsByKey().at(TKPatchSyphonServerList::ServerListOutputPortKey).get())->getStructureValue();
        EXPECT_GE(published->count(), 0);
        if (std::chrono::steady_clock::now() - started > std::chrono::seconds(20))
            break;
    }
    // The threads loop until they see this flag and use the locals above by reference, so it is
    // set before the joins, and the joins come before the function returns.
    done.store(true);
    writer.join();
    reader.join();
    churn.join();
    EXPECT_GE(framesRead.load(), 3);
}

} // namespace
