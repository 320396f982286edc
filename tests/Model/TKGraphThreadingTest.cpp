// One thread edits a graph while another evaluates it and a third sets and reads port values, as
// the main thread, the composition thread and an inspector do. Run under ThreadSanitizer too.

#include "TKTestPrinters.h"

#include "TKModelTestPatches.h"

#include "TKConnection.h"
#include "TKPortProxy.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace tktest;

// The composition thread holds the graph lock for a whole frame, the editing thread calls the
// graph's methods without locking here, and the inspector takes no graph lock either. Edits and
// port value access must therefore protect themselves.
TEST(TKGraphThreading, EditingWhileEvaluating)
{
    fillRegistry();
    auto root = std::make_shared<TKPatchRoot>();
    auto macro = std::make_shared<TKPatchTestMacro>();
    auto source = TKPatchTestStandIn::make({}, {"Out"});
    auto sink = TKPatchTestStandIn::make({"In", "Other"}, {"Out"});
    root->addSubnode(source);
    root->addSubnode(macro);
    root->addSubnode(sink);
    root->connect(source->outputPortsByKey().at("Out"), sink->inputPortsByKey().at("In"));
    // The port the "inspector" works on is held directly, as an inspector holds its port.
    const TKPortPtr inspected = source->outputPortsByKey().at("Out");

    // Both loops run until stop is set, and frames counts the completed ones. They are atomic
    // because they are shared between threads outside the graph lock.
    std::atomic<bool> stop{false};
    std::atomic<int> frames{0};

    std::thread composition([&] {
        const TKFrameArguments arguments = TKDictionary::make();
        for (int frame = 0; !stop.load(); ++frame) {
            // Held for the whole frame, since an edit between two steps could change the lists of
            // subnodes and ports that are being walked.
            std::lock_guard lock(root->graphLock());
            const double time = frame / 60.0;
            for (const TKPatchPtr& patch : root->subnodes()) {
                patch->render(time, 0, arguments);
                for (const TKPortPtr& port : patch->outputPorts())
                    port->evaluateOutputPortValue(time, 0, arguments);
            }
            for (const TKPatchPtr& patch : macro->subnodes())
                patch->render(time, 0, arguments);
            frames.fetch_add(1);
        }
    });

    std::thread inspector([&] {
        for (int i = 0; !stop.load(); ++i) {
            inspected->setValue(static_cast<double>(i % 7));
            (void)inspected->getValue();
            (void)inspected->isPortNeedsDisplay();
            inspected->setPortNeedsDisplay(false);
        }
    });

    // The editing thread: add, connect, publish, regenerate, unpublish, delete.
    for (int round = 0; round < 200; ++round) {
        auto inner = TKPatchTestStandIn::make({"In"}, {"Out"});
        macro->addSubnode(inner);
        auto proxy = macro->publishSubnodeInputPort(inner->inputPortsByKey().at("In"), inner, "In");
        root->connect(source->outputPortsByKey().at("Out"), proxy);
        auto published = macro->publishSubnodeOutputPort(inner->outputPortsByKey().at("Out"), inner, "Out");
        root->connect(published, sink->inputPortsByKey().at("Other"));
        inner->generatePorts();
        sink->generatePorts();
        // sink has just regenerated its ports. Connecting again leaves its In with one connection,
        // whether or not the earlier one survived.
        root->connect(source->outputPortsByKey().at("Out"), sink->inputPortsByKey().at("In"));
        // Rounds 0, 3, 6 and so on unpublish by hand, 67 of the 200; in the others deleteSubnode
        // has to remove the output proxy as well.
        if (round % 3 == 0)
            macro->unpublishSubnodeOutputPort(inner->outputPortsByKey().at("Out"), inner);
        macro->deleteSubnode(inner);
        if (round % 10 == 0)
            std::this_thread::yield();
    }
    // The edits may be finished before ten frames are, so the test waits here and does not stop
    // with hardly anything rendered.
    while (frames.load() < 10)
        std::this_thread::yield();
    stop.store(true);
    composition.join();
    inspector.join();

    EXPECT_TRUE(macro->subnodes().empty());
    EXPECT_TRUE(macro->inputPorts().empty());
    EXPECT_TRUE(macro->outputPorts().empty());
    // What remains is the connection from source to sink's In; those to the proxies went with each
    // inner patch.
    EXPECT_EQ(root->connections().size(), 1u);
}
