// The iterator: its ports, the number of passes, and the iteration each pass hands down.

#include "TKEvaluationTestPatches.h"

#include "TKPatchManager.h"

#include <gtest/gtest.h>

using namespace tkeval;

namespace {

std::shared_ptr<TKPatchIterator> makeIterator()
{
    TKComposerCore::shared();
    const TKPatchClass* record = TKPatchManager::shared().nodeClass(QStringLiteral("teskComposer.patch.iterator"));
    EXPECT_TRUE(record);
    auto iterator = std::dynamic_pointer_cast<TKPatchIterator>(record ? record->create() : nullptr);
    EXPECT_TRUE(iterator);
    iterator->generatePorts();
    return iterator;
}

// A root holding an iterator that holds: a provider writing the iteration number, a processor
// multiplying it by 10 and a consumer reading the product.
struct IteratorScene {
    Log log;
    std::shared_ptr<TKPatchRoot> root = std::make_shared<TKPatchRoot>();
    std::shared_ptr<TKPatchIterator> iterator = makeIterator();
    std::shared_ptr<TKPatchTestLogged> index;
    std::shared_ptr<TKPatchTestLogged> scale;
    std::shared_ptr<TKPatchTestLogged> sprite;
    std::vector<double> seen; // the sprite's input in each of its runs

    IteratorScene()
    {
        index = TKPatchTestLogged::make("Index", log, provider, {}, {"Out"});
        index->work = [](TKPatchTestLogged& p, double, int64_t iteration) {
            p.setValueForOutputKey(static_cast<double>(iteration), "Out");
        };
        scale = TKPatchTestLogged::make("Scale", log, processor, {"In"}, {"Out"});
        scale->work = [](TKPatchTestLogged& p, double, int64_t) { p.setValueForOutputKey(p.in("In") * 10.0, "Out"); };
        sprite = TKPatchTestLogged::make("Sprite", log, consumer, {"X"});
        sprite->work = [this](TKPatchTestLogged& p, double, int64_t) { seen.push_back(p.in("X")); };
        root->addSubnode(iterator);
        for (const TKPatchPtr& patch : std::vector<TKPatchPtr>{index, scale, sprite})
            iterator->addSubnode(patch);
        iterator->connect(index->output("Out"), scale->input("In"));
        iterator->connect(scale->output("Out"), sprite->input("X"));
    }

    std::vector<int64_t> iterationsOf(const QString& name) const
    {
        std::vector<int64_t> iterations;
        for (const Execution& run : log) {
            if (run.name == name)
                iterations.push_back(run.iteration);
        }
        return iterations;
    }
};

std::vector<int64_t> upTo(int64_t count)
{
    std::vector<int64_t> values;
    for (int64_t k = 0; k < count; ++k)
        values.push_back(k);
    return values;
}

} // namespace

TEST(TKIterator, PortsAndClassIdentity)
{
    auto iterator = makeIterator();
    EXPECT_EQ(iterator->patchClass().localizedName, "Iterator");
    EXPECT_EQ(iterator->patchClass().localizedDescription, "");
    EXPECT_TRUE(iterator->canHaveSubpatches());
    iterator->setTimeMode(TKPlugInTimeMode::kTKPlugInTimeModeNone);
    EXPECT_EQ(iterator->timeMode(), TKPlugInTimeMode::kTKPlugInTimeModeTimeBase);
    EXPECT_EQ(iterator->sortedPropertyOutputPortKeys(), QStringList());
    EXPECT_EQ(iterator->outputPortAttributes("Count"), nullptr);
    EXPECT_EQ(iterator->inputPortAttributes("Other"), nullptr);

    EXPECT_EQ(iterator->executionMode(), processor);
    EXPECT_EQ(keysOf(iterator->inputPorts()), QStringList({"Count"}));
    EXPECT_TRUE(iterator->outputPorts().empty());
    ASSERT_TRUE(iterator->countInputPort());
    EXPECT_EQ(iterator->countInputPort()->getIntValue(), 5);
    EXPECT_EQ(iterator->countInputPort()->max(), 512);
    EXPECT_EQ(iterator->getInputCount(), 5);

    // A consumer inside makes the iterator a consumer with an Enable port.
    Log log;
    iterator->addSubnode(TKPatchTestLogged::make("Inside", log, consumer));
    EXPECT_EQ(iterator->executionMode(), consumer);
    EXPECT_EQ(keysOf(iterator->inputPorts()), QStringList({"Enable", "Count"}));
    EXPECT_EQ(iterator->getInputCount(), 5);

    // An external timebase adds the Time input.
    iterator->setTimebaseMode(TKPlugInTimebaseMode::kTKPlugInTimebaseModeExternal);
    iterator->generatePorts();
    EXPECT_EQ(keysOf(iterator->inputPorts()), QStringList({"Time", "Enable", "Count"}));
}

// Count is clamped to 0 ... 511; every pass runs at the frame time with its own iteration,
// handed down through every render and pull inside.
TEST(TKIterator, CountDecidesThePasses)
{
    struct Case {
        int64_t count;
        int64_t stored; // what the index port keeps
        int64_t passes;
    };
    const Case cases[] = {{3, 3, 3}, {1, 1, 1}, {0, 0, 0}, {-4, 0, 0}, {511, 511, 511}, {600, 512, 511}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        IteratorScene scene;
        scene.iterator->setValueForInputKey(c.count, TKPatchIterator::CountInputPortKey);
        EXPECT_EQ(scene.iterator->countInputPort()->getIntValue(), c.stored);
        EXPECT_EQ(scene.iterator->getInputCount(), c.passes);

        for (double time : {1.0, 2.0}) {
            scene.log.clear();
            scene.seen.clear();
            EXPECT_TRUE(scene.root->render(time, 0, frameArguments()));
            EXPECT_EQ(scene.iterationsOf("Sprite"), upTo(c.passes));
            EXPECT_EQ(scene.iterationsOf("Index"), upTo(c.passes));
            for (const Execution& run : scene.log)
                EXPECT_EQ(run.time, time);
            ASSERT_EQ(scene.seen.size(), static_cast<size_t>(c.passes));
            for (int64_t k = 0; k < c.passes; ++k)
                EXPECT_EQ(scene.seen[static_cast<size_t>(k)], 10.0 * static_cast<double>(k));
            // The iterator itself executes as an enabled consumer, passes or not.
            EXPECT_EQ(scene.iterator->lastRenderCycleProcessedState(), TKProcessedState::processed);
        }
        // The processor runs in the passes whose input changed: from the second frame on, all.
        if (c.passes > 1) {
            EXPECT_EQ(scene.iterationsOf("Scale"), upTo(c.passes));
        }
        // After the frame everything inside holds the stamps of the last pass.
        if (c.passes > 0) {
            EXPECT_EQ(scene.sprite->lastRenderIteration(), c.passes - 1);
        }
    }
}

// Count is pulled before it is read: a connected Count takes effect in the same frame.
TEST(TKIterator, ConnectedCountIsPulledFirst)
{
    IteratorScene scene;
    auto counter = TKPatchTestLogged::make("Counter", scene.log, provider, {}, {"Out"});
    counter->work = [](TKPatchTestLogged& p, double time, int64_t) { p.setValueForOutputKey(time, "Out"); };
    scene.root->addSubnode(counter);
    scene.root->connect(counter->output("Out"), scene.iterator->countInputPort());
    for (double time : {2.0, 4.0}) {
        scene.log.clear();
        scene.root->render(time, 0, frameArguments());
        EXPECT_EQ(scene.iterationsOf("Sprite"), upTo(static_cast<int64_t>(time)));
    }
}

// With no pass to run the iterator's check pulls only Count and answers false.
TEST(TKIterator, NeedsExecutionPullsCountFirst)
{
    IteratorScene scene;
    const TKPortPtr enable = scene.iterator->inputPortsByKey().at(TKPatch::EnableInputPortKey);
    const TKPortPtr count = scene.iterator->countInputPort();

    scene.iterator->setValueForInputKey(0, TKPatchIterator::CountInputPortKey);
    EXPECT_FALSE(scene.iterator->needsExecution(1.0, 0, frameArguments()));
    EXPECT_EQ(count->lastEvaluationTime(), 1.0);
    EXPECT_EQ(enable->lastEvaluationTime(), -1.0);
    EXPECT_EQ(scene.iterator->needsExecutionValuationPhase(), TKPatchIterator::needsExecutionValuationPhases::evaluateCount);
    EXPECT_EQ(scene.iterator->inputPortsToCheckForEvaluation(), std::vector<TKPortPtr>{count});

    scene.iterator->setValueForInputKey(2, TKPatchIterator::CountInputPortKey);
    EXPECT_TRUE(scene.iterator->needsExecution(2.0, 0, frameArguments()));
    EXPECT_EQ(enable->lastEvaluationTime(), 2.0);
    EXPECT_EQ(scene.iterator->needsExecutionValuationPhase(),
              TKPatchIterator::needsExecutionValuationPhases::evaluateInputPorts);
    EXPECT_EQ(scene.iterator->inputPortsToCheckForEvaluation(), scene.iterator->inputPorts());

    // As an enabled consumer it still executes with Count 0, running no pass.
    scene.iterator->setValueForInputKey(0, TKPatchIterator::CountInputPortKey);
    EXPECT_TRUE(scene.iterator->render(3.0, 0, frameArguments()));
    EXPECT_TRUE(scene.log.empty());
}

TEST(TKIterator, WithoutCountPortRunsNoPass)
{
    IteratorScene scene;
    scene.iterator->deleteInputPort(scene.iterator->countInputPort());
    EXPECT_FALSE(scene.iterator->inputPortsByKey().count(TKPatchIterator::CountInputPortKey));
    EXPECT_EQ(scene.iterator->countInputPort(), nullptr);
    EXPECT_EQ(scene.iterator->getInputCount(), 0);
    EXPECT_TRUE(scene.root->render(1.0, 0, frameArguments()));
    EXPECT_TRUE(scene.log.empty());
    scene.iterator->setNeedsExecutionValuationPhase(TKPatchIterator::needsExecutionValuationPhases::evaluateCount);
    EXPECT_TRUE(scene.iterator->inputPortsToCheckForEvaluation().empty());

    // Port generation brings Count back.
    scene.iterator->generatePorts();
    EXPECT_EQ(scene.iterator->getInputCount(), 5);
    scene.root->render(2.0, 0, frameArguments());
    EXPECT_EQ(scene.iterationsOf("Sprite"), upTo(5));
}

// An iterator numbers its passes from 0 whatever iteration it was rendered with.
TEST(TKIterator, PassesAreNumberedFromZero)
{
    IteratorScene scene;
    scene.iterator->setValueForInputKey(3, TKPatchIterator::CountInputPortKey);
    EXPECT_TRUE(scene.iterator->render(1.0, 7, frameArguments()));
    EXPECT_EQ(scene.iterationsOf("Sprite"), upTo(3));
    EXPECT_EQ(scene.iterator->currentRenderTime(), 1.0);
}

// Nested iterators: the inner passes reuse iterations 0, 1, ...; a patch inside remembers only
// the last pair it accepted.
TEST(TKIterator, NestedIterators)
{
    struct Case {
        int64_t innerCount;
        size_t renders;
    };
    for (const Case c : {Case{1, 1}, Case{2, 6}}) {
        SCOPED_TRACE(c.innerCount);
        Log log;
        auto root = std::make_shared<TKPatchRoot>();
        auto outer = makeIterator();
        auto inner = makeIterator();
        auto sprite = TKPatchTestLogged::make("Sprite", log, consumer);
        root->addSubnode(outer);
        outer->addSubnode(inner);
        inner->addSubnode(sprite);
        outer->setValueForInputKey(3, TKPatchIterator::CountInputPortKey);
        inner->setValueForInputKey(c.innerCount, TKPatchIterator::CountInputPortKey);
        // The outer iterator became a consumer through the inner one after both were added.
        ASSERT_EQ(outer->executionMode(), consumer);

        root->render(1.0, 0, frameArguments());
        EXPECT_EQ(log.size(), c.renders);
    }
}

// With an external timebase every pass runs at the time of the Time input.
TEST(TKIterator, ExternalTimebase)
{
    IteratorScene scene;
    scene.iterator->setTimebaseMode(TKPlugInTimebaseMode::kTKPlugInTimebaseModeExternal);
    scene.iterator->generatePorts();
    scene.iterator->setValueForInputKey(4.5, TKPatch::TimeInputPortKey);
    scene.iterator->setValueForInputKey(2, TKPatchIterator::CountInputPortKey);
    scene.root->render(10.0, 0, frameArguments());
    EXPECT_EQ(scene.log, (Log{{"Index", 4.5, 0}, {"Sprite", 4.5, 0}, {"Index", 4.5, 1}, {"Scale", 4.5, 1}, {"Sprite", 4.5, 1}}));
}

// A Clear inside an inner iterator with Count 1 renders in the first outer pass only; in the
// later passes it still counts as the Clear that ran at that time and iteration, so the
// consumers before it stay undrawn.
TEST(TKIterator, ClearThatRanEarlierInTheFrameKeepsItsCut)
{
    Log log;
    auto root = std::make_shared<TKPatchRoot>();
    auto outer = makeIterator();
    auto inner = makeIterator();
    root->addSubnode(outer);
    outer->addSubnode(inner);
    for (const TKPatchPtr& patch : std::vector<TKPatchPtr>{TKPatchTestLogged::make("Before", log, consumer),
                                                          TKPatchTestLoggedClear::make("Clear", log),
                                                          TKPatchTestLogged::make("After", log, consumer)})
        inner->addSubnode(patch);
    outer->setValueForInputKey(3, TKPatchIterator::CountInputPortKey);
    inner->setValueForInputKey(1, TKPatchIterator::CountInputPortKey);

    root->render(1.0, 0, frameArguments());
    EXPECT_EQ(names(log), QStringList({"Clear", "After"}));
}
