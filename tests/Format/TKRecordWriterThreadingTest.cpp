// Records are built while the composition plays: the writer waits for the frame in progress.

#include "TKFormatTestPatches.h"

#include "TKPatchRoot.h"
#include "TKRecordWriter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

using namespace tkformattest;

namespace {

using C = TKCompositionConstants;

} // namespace

// A second thread holds the root's graph lock, pauses, then changes an input, while the main
// thread asks for the record. Finding 0.25 in the record shows that the writer read the ports
// after the change.
TEST(TKRecordWriterThreading, WaitsForTheGraphLock)
{
    auto root = std::make_shared<TKPatchRoot>();
    registerTestPatches();
    auto patch = std::make_shared<TKPatchTestAllPorts>();
    patch->generatePorts();
    ASSERT_TRUE(root->addSubnode(patch));
    std::atomic<bool> locked{false};
    std::atomic<bool> released{false};
    std::thread frame([&] {
        std::lock_guard lock(root->graphLock());
        locked = true;
        // A frame in progress changes a value and finishes.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        patch->setValueForInputKey(0.25, QStringLiteral("Number"));
        // Set while the lock is still held, so a writer that waited for the lock cannot return
        // before this is true.
        released = true;
    });
    // Without this wait the writer could get the lock before the frame does and record the old
    // value.
    while (!locked)
        std::this_thread::yield();
    const TKDictionaryPtr record = TKRecordWriter().dictionaryRepresentation(*root);
    EXPECT_TRUE(released.load());
    const TKDictionaryPtr inner = (*stateOf(record)->value(C::TKCompositionPatchNodesKey).array())[0].dictionary();
    EXPECT_EQ(portStateOf(inner, "inputPortStates", "Number")->value("value").toDouble(), 0.25);
    frame.join();
}
