// Frames evaluated on one thread while another edits the graph and a third sets port values, as
// the composition thread, the main thread and an inspector do. Run under ThreadSanitizer too.

#include "TKEvaluationTestPatches.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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

namespace {

// A processor whose output "Out" follows its input "In" (of the given port type) as a number.
class TKPatchTestFollower : public TKPatch {
    TK_PATCH_CLASS(TKPatchTestFollower)
public:
    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.testfollower"); }
    QString inputType = TKCompositionConstants::TKPortTypeNumber;

    std::optional<QStringList> sortedPropertyInputPortKeys() const override { return QStringList{"In"}; }
    std::optional<QStringList> sortedPropertyOutputPortKeys() const override { return QStringList{"Out"}; }
    TKDictionaryPtr inputPortAttributes(const QString&) const override
    {
        return TKDictionary::make({{TKCompositionConstants::TKPortAttributeTypeKey, inputType}});
    }
    TKDictionaryPtr outputPortAttributes(const QString&) const override { return numberTable(); }
    bool execute(double, int64_t, const TKFrameArguments&) override
    {
        return setValueForOutputKey(getValueForInputKey("In").toDouble(), "Out");
    }
};

} // namespace

// A value set from another thread while frames run is always reported to the next frame that
// asks, however the set falls against the frame's pull of the port: the follower runs with every
// value it is given. (A value stored after its change was recorded, or stamped with the frame
// that was evaluating the port, was never reported.)
TEST(TKEvaluationThreading, ValueSetWhileFramesRunIsNeverLost)
{
    for (const QString& type : {TKCompositionConstants::TKPortTypeNumber, TKCompositionConstants::TKPortTypeBoolean}) {
        SCOPED_TRACE(type.toStdString());
        TKComposerCore::shared();
        Log unused;
        auto root = std::make_shared<TKPatchRoot>();
        auto follower = std::make_shared<TKPatchTestFollower>();
        follower->inputType = type;
        follower->generatePorts();
        auto sink = TKPatchTestLogged::make("Sink", unused, consumer, {"In"});
        sink->log = nullptr;
        std::atomic<double> seen{-1.0};
        sink->work = [&seen](TKPatchTestLogged& p, double, int64_t) { seen.store(p.in("In")); };
        root->addSubnode(follower);
        root->addSubnode(sink);
        root->connect(follower->outputPortsByKey().at("Out"), sink->input("In"));
        const TKPortPtr input = follower->inputPortsByKey().at("In");

        std::atomic<bool> stop{false};
        std::thread composition([&] {
            const TKFrameArguments arguments = frameArguments();
            for (int frame = 1; !stop.load(); ++frame)
                root->render(frame, 0, arguments);
        });
        const bool boolean = type == TKCompositionConstants::TKPortTypeBoolean;
        int lost = -1;
        // Each step waits for a frame, which a busy core can delay by a whole time slice: past
        // kMinimumSteps, the steps stop at their time bound (fewer tries, the same verdict).
        constexpr int kMinimumSteps = 200;
        const auto stepsEnd = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        for (int k = 1; k <= 20000 && lost < 0 && (k <= kMinimumSteps || std::chrono::steady_clock::now() < stepsEnd);
             ++k) {
            const double value = boolean ? double(k % 2) : double(k);
            input->setValue(boolean ? TKValue(k % 2 == 1) : TKValue(value));
            // A lost value never arrives; one that arrives late is no fault (the composition
            // thread may wait seconds for a core on a busy machine).
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (seen.load() != value) {
                if (std::chrono::steady_clock::now() > deadline) {
                    lost = k;
                    break;
                }
                std::this_thread::yield();
            }
        }
        stop.store(true);
        composition.join();
        EXPECT_EQ(lost, -1) << "the value set at step " << lost << " never reached the frame";
    }
}
