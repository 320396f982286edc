// Splitters inserted from the port menu while another thread reads the graph under its lock, as
// a playing composition does: no reader ever sees a splitter half wired. Run under
// ThreadSanitizer too.

#include "TKCanvasTestSupport.h"

#include "Canvas/PortActions.h"

#include "TKConnection.h"
#include "TKPatch.h"
#include "Patches/Routing/TKPatchSplitter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

class PortActionsThreadingTest : public tkeditortest::EditorControllerFixture {};

// Every splitter of the container is fed and feeds something.
bool splittersWired(TKPatch& macro)
{
    for (const TKPatchPtr& patch : macro.subnodes()) {
        const auto splitter = std::dynamic_pointer_cast<TKPatchSplitter>(patch);
        if (!splitter)
            continue;
        if (splitter->inputPorts().empty() || splitter->outputPorts().empty())
            return false;
        const TKPortPtr in = splitter->inputPorts().front();
        const TKPortPtr out = splitter->outputPorts().front();
        bool feeds = false;
        for (const auto& connection : macro.connections())
            feeds = feeds || connection->sourcePort() == out;
        if (!in->upstreamConnection() || !feeds)
            return false;
    }
    return true;
}

TEST_F(PortActionsThreadingTest, ReadersNeverSeeASplitterHalfWired)
{
    const auto source = tkeditortest::addPatch<tkeditortest::TKPatchEditorTestProcessor>(root());
    const auto destination = tkeditortest::addPatch<tkeditortest::TKPatchEditorTestProcessor>(root());
    const TKPortPtr output = source->outputPorts().front();
    const TKPortPtr input = destination->inputPorts().front();
    root()->connect(output, input);

    const TKPatchPtr macro = root();
    std::atomic<bool> done{false};
    std::atomic<int> halfWired{0};
    std::thread reader([&] {
        do {
            std::lock_guard lock(macro->graphLock());
            if (!splittersWired(*macro))
                halfWired.fetch_add(1);
        } while (!done.load());
    });
    for (int i = 0; i < 40; ++i) {
        // Alternately in front of the input and behind the output: the chain only grows.
        const TKPortPtr port = i % 2 == 0 ? input : output;
        ASSERT_NE(PortActions::insertSplitter(*controller, port), nullptr);
        std::this_thread::yield();
    }
    done = true;
    reader.join();
    EXPECT_EQ(halfWired.load(), 0);
    std::lock_guard lock(root()->graphLock());
    EXPECT_TRUE(splittersWired(*root()));
}

} // namespace
