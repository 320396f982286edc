// The inspector base across threads: changes announced on another thread refresh the panel on the
// main thread, a panel may go while another thread announces, and panel writes never race with
// the frames of a playing composition. Run under ThreadSanitizer too.

#include "TKInspectorTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

using namespace tkinspectortest;

namespace {

class TKPatchInspectorThreadingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensureApplication();
        patch = std::make_shared<TKPatchTestSettings>();
        patch->generatePorts();
    }

    std::shared_ptr<TKPatchTestSettings> patch;
};

} // namespace

TEST_F(TKPatchInspectorThreadingTest, ChangesAnnouncedOnAnotherThreadRefreshOnTheMainThread)
{
    TKTestSettingsInspectorView view(patch);
    const int before = view.refreshes;
    std::thread([&] { patch->notifyChanged(TKPatchProperty::other); }).join();
    ASSERT_TRUE(processUntil([&] { return view.refreshes > before; }));
    EXPECT_EQ(view.refreshThread.load(), std::this_thread::get_id());
}

TEST_F(TKPatchInspectorThreadingTest, PanelsComeAndGoWhileAnotherThreadAnnounces)
{
    // Both threads post Qt events (the announcer's refreshes, the main thread's new widgets) to
    // the one posted-event list, which Qt locks out of ThreadSanitizer's sight: posts from both
    // sides pass under this lock too. A panel goes outside it, while announcements go on.
    std::mutex posting;
    std::atomic<bool> stop{false};
    std::atomic<int> announcements{0};
    std::thread announcer([&] {
        while (!stop.load()) {
            {
                std::lock_guard lock(posting);
                patch->notifyChanged(TKPatchProperty::other);
            }
            announcements.fetch_add(1);
            std::this_thread::yield();
        }
    });
    for (int round = 0; round < 200 || announcements.load() < 200; ++round) {
        TKTestSettingsInspectorView* view = nullptr;
        {
            std::lock_guard lock(posting);
            view = new TKTestSettingsInspectorView(patch);
            QCoreApplication::processEvents();
        }
        delete view;
    }
    stop = true;
    announcer.join();
    // Refreshes queued for panels that are gone find no panel.
    QCoreApplication::processEvents();
}

TEST_F(TKPatchInspectorThreadingTest, PanelWritesWhileFramesReadTheSettings)
{
    TKTestSettingsInspectorView view(patch);
    std::atomic<bool> stop{false};
    std::atomic<int> frames{0};
    std::thread composition([&] {
        // A patch that no container holds renders under its own graph lock, as a root does.
        const TKFrameArguments arguments = TKDictionary::make();
        for (int frame = 1; !stop.load(); ++frame) {
            patch->render(frame / 60.0, 0, arguments);
            frames.fetch_add(1);
        }
    });
    double lastGain = 0.0;
    for (int round = 0; round < 300 || frames.load() < 10; ++round) {
        view.on->setChecked(round % 2 == 0);
        view.title->setText(QString::number(round));
        lastGain = round * 0.5;
        EXPECT_TRUE(view.writeGain(lastGain));
        if (round % 16 == 0)
            QCoreApplication::processEvents(); // refreshes read the settings on this thread
    }
    stop = true;
    composition.join();
    EXPECT_EQ(patch->gain(), lastGain);
}
