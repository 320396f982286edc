// Frames evaluated on one thread while another edits the graph and a third sets port values, as
// the composition thread, the main thread and an inspector do. Run under ThreadSanitizer too.

#include "TKEvaluationTestPatches.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace tkeval;

TEST(TKEvaluationThreading, FramesWhileEditing)
{
    Log unused;
    std::atomic<int> executions{0};
    auto counted = [&](const QString& name, Mode mode, QStringList inputs, QStringList outputs) {
        auto patch = TKPatchTestLogged::make(name, unused, mode, std::move(inputs), std::move(outputs));
        patch->log = nullptr;
        auto sum = [&executions](TKPatchTestLogged& p, double, int64_t) {
            executions.fetch_add(1, std::memory_order_relaxed);
            double total = 1.0;
            for (const QString& key : p.inputKeys)
                total += p.in(key);
            for (const QString& key : p.outputKeys)
                p.setValueForOutputKey(total, key);
        };
        patch->work = sum;
        return patch;
    };

    auto root = std::make_shared<TKPatchRoot>();
    auto source = counted("Source", provider, {}, {"Out"});
    auto clear = TKPatchTestLoggedClear::make("Clear", unused);
    clear->log = nullptr;
    auto sprite = counted("Sprite", consumer, {"X"}, {});
    auto iterator = std::dynamic_pointer_cast<TKPatchIterator>(TKPatchIterator::staticPatchClass().create());
    iterator->generatePorts();
    for (const TKPatchPtr& patch : std::vector<TKPatchPtr>{source, clear, sprite, iterator})
        root->addSubnode(patch);
    root->connect(source->output("Out"), sprite->input("X"));
    auto inside = counted("Inside", consumer, {"X"}, {});
    iterator->addSubnode(inside);
    // Ports the inspector works on are held directly, as an inspector holds its port.
    const TKPortPtr inspectedCount = iterator->countInputPort();
    const TKPortPtr inspectedEnable = clear->inputPortsByKey().at(TKPatch::EnableInputPortKey);

    std::atomic<bool> stop{false};
    std::atomic<int> frames{0};
    std::thread composition([&] {
        const TKFrameArguments arguments = frameArguments();
        for (int frame = 1; !stop.load(); ++frame) {
            root->render(frame / 60.0, 0, arguments);
            frames.fetch_add(1);
        }
    });
    std::thread inspector([&] {
        for (int i = 0; !stop.load(); ++i) {
            inspectedCount->setValue(i % 4);
            inspectedEnable->setValue(i % 3 != 0);
            (void)inspectedCount->getValue();
            (void)inspectedCount->isPortNeedsDisplay();
            (void)iterator->lastRenderCycleProcessedState();
        }
    });

    // The main thread: add, connect, publish, move and delete while frames run.
    for (int round = 0; round < 150; ++round) {
        auto extra = counted("Extra", consumer, {"X"}, {"Out"});
        root->addSubnode(extra);
        root->connect(source->output("Out"), extra->input("X"));
        auto nested = counted("Nested", processor, {"In"}, {"Out"});
        iterator->addSubnode(nested);
        iterator->connect(nested->output("Out"), inside->input("X"));
        auto proxy = iterator->publishSubnodeInputPort(nested->input("In"), nested, "In");
        root->connect(source->output("Out"), proxy);
        auto result = root->publishSubnodeOutputPort(extra->output("Out"), extra, "Result");
        root->moveSubnode(extra, 0);
        if (round % 2 == 0)
            root->unpublishSubnodeOutputPort(extra->output("Out"), extra);
        iterator->deleteSubnode(nested);
        root->deleteSubnode(extra);
        root->setNeedsExecutionRecursively();
        if (round % 10 == 0)
            std::this_thread::yield();
    }
    while (frames.load() < 20)
        std::this_thread::yield();
    stop.store(true);
    composition.join();
    inspector.join();

    EXPECT_GT(executions.load(), 0);
    EXPECT_EQ(root->subnodes().size(), 4u);
    EXPECT_EQ(iterator->subnodes().size(), 1u);
    EXPECT_TRUE(root->outputPorts().empty());
}
