// The per-frame pull evaluation: who renders and executes, in which order, and with which time
// and iteration.

#include "TKComposerCore.h"
#include "TKEvaluationTestPatches.h"

#include <gtest/gtest.h>

#include <thread>

using namespace tkeval;

// The order of one frame: published outputs first, then the Clear pass, then the enabled
// consumers in drawing order, each pulling what it reads; processors run only on a change.
TEST(TKEvaluation, ExecutionOrderOfFrames)
{
    Log log;
    auto root = std::make_shared<TKPatchRoot>();
    double waveValue = 5.0;
    auto wave = TKPatchTestLogged::make("Wave", log, provider, {}, {"Out"});
    wave->work = [&](TKPatchTestLogged& p, double, int64_t) { p.setValueForOutputKey(waveValue, "Out"); };
    auto arith = TKPatchTestLogged::make("Arith", log, processor, {"In"}, {"Out"});
    auto clear = TKPatchTestLoggedClear::make("Clear", log);
    auto spriteA = TKPatchTestLogged::make("A", log, consumer, {"X"});
    auto disabled = TKPatchTestLogged::make("Disabled", log, consumer, {"X"});
    auto spriteB = TKPatchTestLogged::make("B", log, consumer, {"X"});
    auto probe = TKPatchTestLogged::make("Probe", log, provider, {}, {"Out"});
    auto published = TKPatchTestLogged::make("Published", log, processor, {"In"}, {"Out"});
    // Added in mixed order: editing keeps the consumers first, in the order they were added.
    for (const TKPatchPtr& patch : std::vector<TKPatchPtr>{wave, arith, clear, spriteA, disabled, spriteB, probe, published})
        ASSERT_TRUE(root->addSubnode(patch));
    join(root, wave, "Out", arith, "In");
    join(root, arith, "Out", spriteA, "X");
    join(root, probe, "Out", disabled, "X");
    join(root, wave, "Out", published, "In");
    setEnabled(disabled, false);
    auto result = root->publishSubnodeOutputPort(published->output("Out"), published, "Result");
    ASSERT_TRUE(result);

    const auto args = frameArguments();
    EXPECT_TRUE(root->render(1.0, 0, args));
    EXPECT_EQ(names(log), QStringList({"Wave", "Published", "Clear", "Arith", "A", "B"}));
    for (const Execution& run : log)
        EXPECT_EQ(run, (Execution{run.name, 1.0, 0}));
    EXPECT_EQ(result->getValue().toDouble(), 6.0);
    EXPECT_EQ(spriteA->in("X"), 6.0);
    // The disabled consumer pulled nothing and did not execute; the root rendered no processor
    // or provider of its own accord.
    EXPECT_EQ(disabled->input("X")->lastEvaluationTime(), -1.0);
    EXPECT_EQ(disabled->lastRenderCycleProcessedState(), TKProcessedState::evaluated);
    EXPECT_EQ(probe->lastRenderCycleProcessedState(), TKProcessedState::untouched);
    EXPECT_EQ(root->lastRenderCycleProcessedState(), TKProcessedState::processed);

    // The wave runs again (it is pulled) but keeps its value: the processors stay idle.
    log.clear();
    EXPECT_TRUE(root->render(2.0, 0, args));
    EXPECT_EQ(names(log), QStringList({"Wave", "Clear", "A", "B"}));
    EXPECT_EQ(arith->lastRenderCycleProcessedState(), TKProcessedState::evaluated);
    EXPECT_EQ(published->lastRenderCycleProcessedState(), TKProcessedState::evaluated);

    log.clear();
    waveValue = 7.0;
    EXPECT_TRUE(root->render(3.0, 0, args));
    EXPECT_EQ(names(log), QStringList({"Wave", "Published", "Clear", "Arith", "A", "B"}));
    EXPECT_EQ(result->getValue().toDouble(), 8.0);
    EXPECT_EQ(spriteA->in("X"), 8.0);

    // Enabling the consumer lets it pull and run in its place in the drawing order.
    log.clear();
    setEnabled(disabled, true);
    root->render(4.0, 0, args);
    EXPECT_EQ(names(log), QStringList({"Wave", "Clear", "A", "Probe", "Disabled", "B"}));
}

// Two patches feeding each other: each runs once per frame, and the one read from inside the
// loop hands over its value of the previous frame.
TEST(TKEvaluation, FeedbackLoopDeliversWithOneFrameOfDelay)
{
    Log log;
    auto root = std::make_shared<TKPatchRoot>();
    auto first = TKPatchTestLogged::make("First", log, provider, {"In"}, {"Out"});
    auto second = TKPatchTestLogged::make("Second", log, provider, {"In"}, {"Out"});
    auto sink = TKPatchTestLogged::make("Sink", log, consumer, {"X"});
    for (const TKPatchPtr& patch : std::vector<TKPatchPtr>{first, second, sink})
        root->addSubnode(patch);
    join(root, first, "Out", sink, "X");
    join(root, second, "Out", first, "In");
    join(root, first, "Out", second, "In");

    const auto args = frameArguments();
    double previousFirst = first->out("Out");
    for (int frame = 1; frame <= 4; ++frame) {
        log.clear();
        root->render(frame, 0, args);
        EXPECT_EQ(names(log), QStringList({"Second", "First", "Sink"})) << "frame " << frame;
        EXPECT_EQ(second->in("In"), previousFirst) << "frame " << frame;
        EXPECT_EQ(first->in("In"), second->out("Out"));
        EXPECT_EQ(sink->in("X"), first->out("Out"));
        previousFirst = first->out("Out");
    }
    EXPECT_EQ(first->out("Out"), 8.0);
}

// Where drawing starts: at the last Clear that ran in this frame, or at the first consumer when
// none ran. Consumers before the start are not rendered.
TEST(TKEvaluation, DrawingStartsAtTheLastClearThatRan)
{
    struct Case {
        const char* title;
        bool firstEnabled;
        bool secondEnabled;
        QStringList expected;
    };
    const Case cases[] = {
        {"both enabled", true, true, {"Clear2", "Y"}},
        {"later disabled", true, false, {"Clear1", "X", "Y"}},
        {"earlier disabled", false, true, {"Clear2", "Y"}},
        {"both disabled", false, false, {"W", "X", "Y"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        Log log;
        auto root = std::make_shared<TKPatchRoot>();
        auto w = TKPatchTestLogged::make("W", log, consumer);
        auto clear1 = TKPatchTestLoggedClear::make("Clear1", log);
        auto x = TKPatchTestLogged::make("X", log, consumer);
        auto clear2 = TKPatchTestLoggedClear::make("Clear2", log);
        auto y = TKPatchTestLogged::make("Y", log, consumer);
        for (const TKPatchPtr& patch : std::vector<TKPatchPtr>{w, clear1, x, clear2, y})
            root->addSubnode(patch);
        setEnabled(clear1, c.firstEnabled);
        setEnabled(clear2, c.secondEnabled);

        root->render(1.0, 0, frameArguments());
        EXPECT_EQ(names(log), c.expected);
        if (!c.secondEnabled) {
            EXPECT_EQ(clear2->lastRenderCycleProcessedState(), TKProcessedState::evaluated);
            EXPECT_EQ(clear2->lastRenderTime(), 1.0);
        }
        // The next frame starts over the same way.
        log.clear();
        root->render(2.0, 0, frameArguments());
        EXPECT_EQ(names(log), c.expected);
    }
}

TEST(TKEvaluation, WithoutClearEveryConsumerRendersInDrawingOrder)
{
    Log log;
    auto macro = TKPatchTestLogged::make("Macro", log, processor);
    macro->canContain = true;
    auto root = std::make_shared<TKPatchRoot>();
    root->addSubnode(macro);
    for (const char* name : {"P", "Q", "R"})
        macro->addSubnode(TKPatchTestLogged::make(name, log, consumer));
    // The macro became a consumer through its sub-patches and has its own Enable port now.
    EXPECT_EQ(macro->executionMode(), consumer);
    ASSERT_TRUE(macro->enableInputPortCache());

    root->render(1.0, 0, frameArguments());
    EXPECT_EQ(names(log), QStringList({"Macro", "P", "Q", "R"}));

    // Moving a consumer changes the drawing order from the next frame on.
    log.clear();
    macro->moveSubnode(macro->subnodes()[2], 0);
    root->render(2.0, 0, frameArguments());
    EXPECT_EQ(names(log), QStringList({"Macro", "R", "P", "Q"}));

    // A consumer added later joins the drawing.
    log.clear();
    macro->addSubnode(TKPatchTestLogged::make("S", log, consumer));
    root->render(3.0, 0, frameArguments());
    EXPECT_EQ(names(log), QStringList({"Macro", "R", "P", "Q", "S"}));
}

// The root of an image-filter composition renders no consumer; its published outputs are still
// refreshed. Only the root reads the composition type.
TEST(TKEvaluation, ImageFilterRootDrawsNoConsumers)
{
    for (const char* type : {"imageFilter", "composition"}) {
        SCOPED_TRACE(type);
        Log log;
        auto root = std::make_shared<TKPatchRoot>();
        auto source = TKPatchTestLogged::make("Source", log, provider, {}, {"Out"});
        auto filter = TKPatchTestLogged::make("Filter", log, processor, {"In"}, {"Out"});
        auto sprite = TKPatchTestLogged::make("Sprite", log, consumer, {"X"});
        auto macro = TKPatchTestLogged::make("Macro", log, processor);
        macro->canContain = true;
        for (const TKPatchPtr& patch : std::vector<TKPatchPtr>{source, filter, sprite, macro})
            root->addSubnode(patch);
        macro->addSubnode(TKPatchTestLogged::make("Inner", log, consumer));
        join(root, source, "Out", filter, "In");
        auto output = root->publishSubnodeOutputPort(filter->output("Out"), filter, "Output");

        EXPECT_TRUE(root->render(1.0, 0, frameArguments(type)));
        const QStringList expected = QString(type) == "imageFilter"
                                         ? QStringList({"Source", "Filter"})
                                         : QStringList({"Source", "Filter", "Sprite", "Macro", "Inner"});
        EXPECT_EQ(names(log), expected);
        EXPECT_EQ(output->getValue().toDouble(), 2.0);
    }
}

TEST(TKEvaluation, ConsumerWithoutEnablePortCountsAsEnabled)
{
    Log log;
    auto root = std::make_shared<TKPatchRoot>();
    // Generated as a processor, then made a consumer: it has no Enable port.
    auto patch = TKPatchTestLogged::make("Bare", log, processor, {"X"});
    patch->setExecutionMode(consumer);
    ASSERT_FALSE(patch->enableInputPortCache());
    root->addSubnode(patch);

    EXPECT_TRUE(root->render(1.0, 0, frameArguments()));
    EXPECT_EQ(names(log), QStringList({"Bare"}));
    EXPECT_EQ(patch->lastRenderCycleProcessedState(), TKProcessedState::processed);
    // Its other inputs are pulled as for any enabled consumer.
    EXPECT_EQ(patch->input("X")->lastEvaluationTime(), 1.0);
}

// A patch accepts one render per (time, iteration), remembering only the last pair.
TEST(TKEvaluation, RenderRunsOncePerTimeAndIteration)
{
    Log log;
    auto root = std::make_shared<TKPatchRoot>();
    auto patch = TKPatchTestLogged::make("P", log, consumer);
    root->addSubnode(patch);
    const auto args = frameArguments();

    struct Step {
        double time;
        int64_t iteration;
        bool runs;
    };
    const Step steps[] = {
        {-1.0, 0, false}, // a new patch's last pair
        {1.0, 0, true},
        {1.0, 0, false},
        {1.0, 1, true},
        {1.0, 0, true}, // only the last pair is remembered
        {2.0, 0, true},
    };
    for (const Step& step : steps) {
        log.clear();
        EXPECT_EQ(patch->render(step.time, step.iteration, args), step.runs) << step.time << ", " << step.iteration;
        EXPECT_EQ(log.size(), step.runs ? 1u : 0u);
    }

    // A render refused because the patch is already rendering changes nothing.
    patch->work = [&](TKPatchTestLogged& p, double time, int64_t iteration) {
        EXPECT_FALSE(p.render(time + 1.0, iteration, args));
    };
    EXPECT_TRUE(patch->render(3.0, 0, args));
    EXPECT_EQ(patch->lastRenderTime(), 3.0);
    EXPECT_FALSE(patch->isRendering());
}

TEST(TKEvaluation, ExecutionModesDecideWhoRuns)
{
    Log log;
    auto root = std::make_shared<TKPatchRoot>();
    auto unpulled = TKPatchTestLogged::make("Unpulled", log, provider, {}, {"Out"});
    auto source = TKPatchTestLogged::make("Source", log, processor, {"In"}, {"Out"});
    auto sink = TKPatchTestLogged::make("Sink", log, consumer, {"X"});
    auto quiet = TKPatchTestLogged::make("Quiet", log, consumer);
    quiet->executeResult = false;
    for (const TKPatchPtr& patch : std::vector<TKPatchPtr>{unpulled, source, sink, quiet})
        root->addSubnode(patch);
    join(root, source, "Out", sink, "X");
    const auto args = frameArguments();

    // The processor's input never changed: only the consumers run.
    root->render(1.0, 0, args);
    EXPECT_EQ(names(log), QStringList({"Sink", "Quiet"}));
    // An enabled consumer whose execute reports nothing is evaluated, not processed.
    EXPECT_EQ(quiet->lastRenderCycleProcessedState(), TKProcessedState::evaluated);
    EXPECT_EQ(unpulled->lastRenderCycleProcessedState(), TKProcessedState::untouched);

    log.clear();
    root->render(2.0, 0, args);
    EXPECT_EQ(names(log), QStringList({"Sink", "Quiet"}));
    EXPECT_EQ(source->lastRenderCycleProcessedState(), TKProcessedState::evaluated);

    // A value set from outside counts once.
    log.clear();
    source->setValueForInputKey(4.0, "In");
    root->render(3.0, 0, args);
    EXPECT_EQ(names(log), QStringList({"Source", "Sink", "Quiet"}));
    EXPECT_EQ(sink->in("X"), 5.0);
    EXPECT_TRUE(source->didValueForInputKeyChange(QStringLiteral("In"), 3.0, 0));
    EXPECT_FALSE(source->didValueForInputKeyChange(QStringLiteral("In"), 2.0, 0));
    EXPECT_FALSE(source->didValueForInputKeyChange(std::nullopt, 3.0, 0));
    EXPECT_FALSE(source->didValueForInputKeyChange(QStringLiteral("Missing"), 3.0, 0));

    // The stored flag makes a patch run once whatever its inputs did; set recursively from the
    // root it reaches every patch.
    log.clear();
    root->setNeedsExecutionRecursively();
    EXPECT_TRUE(source->needsExecutionFlag());
    root->render(4.0, 0, args);
    EXPECT_EQ(names(log), QStringList({"Source", "Sink", "Quiet"}));
    EXPECT_FALSE(source->needsExecutionFlag());
    log.clear();
    root->render(5.0, 0, args);
    EXPECT_EQ(names(log), QStringList({"Sink", "Quiet"}));
}

// The root needs no input to run; a patch with no owner pulls nothing in needsExecution.
TEST(TKEvaluation, RootRunsEveryFrameWithoutPullingItsInputs)
{
    Log log;
    auto root = std::make_shared<TKPatchRoot>();
    auto inner = TKPatchTestLogged::make("Inner", log, processor, {"In"}, {"Out"});
    root->addSubnode(inner);
    auto input = root->publishSubnodeInputPort(inner->input("In"), inner, "In");
    ASSERT_TRUE(input);
    for (double time : {1.0, 2.0, 3.0}) {
        EXPECT_TRUE(root->render(time, 0, frameArguments()));
        EXPECT_EQ(root->lastExecutionTime(), time);
    }
    EXPECT_EQ(input->lastEvaluationTime(), -1.0);
    EXPECT_TRUE(log.empty()); // nothing pulls the processor
}

TEST(TKEvaluation, ContainerWithoutSubpatchesOnlyRecordsTheTime)
{
    Log log;
    auto macro = TKPatchTestLogged::make("Macro", log, processor);
    macro->canContain = true;
    EXPECT_TRUE(macro->TKPatch::execute(2.5, 0, frameArguments()));
    EXPECT_EQ(macro->lastExecutionTime(), 2.5);
}

// An external timebase: the patch runs at the time of its Time input; a container passes that
// time on to its sub-patches.
TEST(TKEvaluation, ExternalTimebaseRunsAtTheTimeInput)
{
    TKComposerCore::shared(); // port generation needs the registry
    Log log;
    auto root = std::make_shared<TKPatchRoot>();
    auto timed = std::make_shared<TKPatchTestLogged>();
    timed->name = "Timed";
    timed->log = &log;
    timed->canContain = true;
    timed->setTimeMode(TKPlugInTimeMode::kTKPlugInTimeModeTimeBase);
    timed->setTimebaseMode(TKPlugInTimebaseMode::kTKPlugInTimebaseModeExternal);
    timed->setExecutionMode(consumer);
    timed->generatePorts();
    ASSERT_TRUE(timed->inputPortsByKey().count(TKPatch::TimeInputPortKey));
    root->addSubnode(timed);
    timed->addSubnode(TKPatchTestLogged::make("Inside", log, consumer));
    timed->setValueForInputKey(3.5, TKPatch::TimeInputPortKey);

    root->render(10.0, 0, frameArguments());
    EXPECT_EQ(log, (Log{{"Timed", 3.5, 0}, {"Inside", 3.5, 0}}));
    EXPECT_EQ(timed->currentRenderTime(), 10.0);
}

TEST(TKEvaluation, QueueReadsFromTheLastEnqueued)
{
    Queue<int> queue;
    for (int element : {1, 2, 3})
        queue.enqueue(element);
    for (int pass = 0; pass < 2; ++pass) {
        std::vector<int> read;
        while (const int* element = queue.dequeue())
            read.push_back(*element);
        EXPECT_EQ(read, (std::vector<int>{3, 2, 1}));
        EXPECT_EQ(queue.dequeue(), nullptr);
        queue.reset();
    }
    queue.purgeQueue();
    EXPECT_TRUE(queue.elements.empty());
    EXPECT_EQ(queue.index, -1);
    EXPECT_EQ(queue.dequeue(), nullptr);
}

// Inputs are pulled from the last added to the first, whether the patch keeps their pointers in
// its own lines (few inputs) or not, and still after an input is deleted.
TEST(TKEvaluation, InputsArePulledInReverseOrderOfAddition)
{
    for (int count : {1, 2, 3, 5}) {
        SCOPED_TRACE(count);
        Log log;
        auto root = std::make_shared<TKPatchRoot>();
        QStringList keys;
        for (int k = 0; k < count; ++k)
            keys << QString(QChar('A' + k));
        auto sink = TKPatchTestLogged::make("Sink", log, processor, keys, {"Out"});
        sink->work = [](TKPatchTestLogged&, double, int64_t) {}; // reads no input by key
        root->addSubnode(sink);
        QStringList expected;
        for (const QString& key : keys) {
            auto source = TKPatchTestLogged::make(QStringLiteral("Source") + key, log, provider, {}, {"Out"});
            source->work = [](TKPatchTestLogged& p, double time, int64_t) { p.setValueForOutputKey(time, "Out"); };
            root->addSubnode(source);
            join(root, source, "Out", sink, key);
            expected.prepend(QStringLiteral("Source") + key);
        }
        expected << QStringLiteral("Sink");
        root->publishSubnodeOutputPort(sink->output("Out"), sink, "Out");
        root->render(1.0, 0, frameArguments());
        EXPECT_EQ(names(log), expected);

        // Without its first input the sink pulls the others only (and with none left, a
        // processor has no change to run on).
        log.clear();
        sink->deleteInputPort(sink->input("A"));
        expected.removeAll(QStringLiteral("SourceA"));
        if (count == 1)
            expected.clear();
        root->render(2.0, 0, frameArguments());
        EXPECT_EQ(names(log), expected);
    }
}

// A long chain pulls through every patch in one frame.
TEST(TKEvaluation, ChainEvaluatesEndToEnd)
{
    constexpr int length = 200;
    Log log;
    auto root = std::make_shared<TKPatchRoot>();
    auto head = TKPatchTestLogged::make("Head", log, provider, {}, {"Out"});
    head->work = [](TKPatchTestLogged& p, double time, int64_t) { p.setValueForOutputKey(time, "Out"); };
    root->addSubnode(head);
    auto previous = head;
    for (int k = 0; k < length; ++k) {
        auto link = TKPatchTestLogged::make("Link", log, processor, {"In"}, {"Out"});
        root->addSubnode(link);
        join(root, previous, "Out", link, "In");
        previous = link;
    }
    auto output = root->publishSubnodeOutputPort(previous->output("Out"), previous, "Out");
    for (double time : {1.0, 2.0}) {
        log.clear();
        root->render(time, 0, frameArguments());
        EXPECT_EQ(log.size(), size_t{length + 1});
        EXPECT_EQ(output->getValue().toDouble(), time + length);
    }
}

// A container that gains or loses a consumer through an edit inside it joins or leaves the
// drawing of every container above it from the next frame on.
TEST(TKEvaluation, ContainerThatTurnsIntoAConsumerDrawsFromTheNextFrame)
{
    Log log;
    auto root = std::make_shared<TKPatchRoot>();
    auto first = TKPatchTestLogged::make("First", log, consumer);
    auto outer = TKPatchTestLogged::make("Outer", log, processor);
    auto inner = TKPatchTestLogged::make("Inner", log, processor);
    auto idle = TKPatchTestLogged::make("Idle", log, processor);
    for (const auto& container : {outer, inner})
        container->canContain = true;
    root->addSubnode(outer);
    root->addSubnode(first);
    outer->addSubnode(inner);
    inner->addSubnode(idle);
    const auto args = frameArguments();
    root->render(1.0, 0, args);
    EXPECT_EQ(names(log), QStringList({"First"}));

    // A drawing patch added two levels down: both containers become consumers and draw after
    // the consumer that was first in the root.
    auto sprite = TKPatchTestLogged::make("Sprite", log, consumer);
    inner->addSubnode(sprite);
    EXPECT_EQ(outer->executionMode(), consumer);
    EXPECT_EQ(root->subnodes(), (std::vector<TKPatchPtr>{first, outer}));
    EXPECT_EQ(outer->executionOrder(), 1);
    EXPECT_EQ(root->executionOrderMax(), 2);
    log.clear();
    root->render(2.0, 0, args);
    EXPECT_EQ(names(log), QStringList({"First", "Outer", "Inner", "Sprite"}));

    // Deleting it turns both back into processors, which the root no longer renders.
    inner->deleteSubnode(sprite);
    EXPECT_EQ(outer->executionMode(), processor);
    EXPECT_EQ(outer->executionOrder(), 32767);
    EXPECT_EQ(root->executionOrderMax(), 1);
    log.clear();
    root->render(3.0, 0, args);
    EXPECT_EQ(names(log), QStringList({"First"}));
}

// The frame holds the graph lock: another thread cannot edit while a patch executes.
TEST(TKEvaluation, FrameHoldsTheGraphLock)
{
    Log log;
    auto root = std::make_shared<TKPatchRoot>();
    auto patch = TKPatchTestLogged::make("P", log, consumer);
    root->addSubnode(patch);
    bool lockedDuringFrame = true;
    patch->work = [&](TKPatchTestLogged&, double, int64_t) {
        std::thread other([&] {
            lockedDuringFrame = !root->graphLock().try_lock();
            if (!lockedDuringFrame)
                root->graphLock().unlock();
        });
        other.join();
    };
    root->render(1.0, 0, frameArguments());
    EXPECT_EQ(log.size(), 1u);
    EXPECT_TRUE(lockedDuringFrame);

    bool freeAfterFrame = false;
    std::thread after([&] {
        freeAfterFrame = root->graphLock().try_lock();
        if (freeAfterFrame)
            root->graphLock().unlock();
    });
    after.join();
    EXPECT_TRUE(freeAfterFrame);
}

TEST(TKEvaluation, ClearPatchClass)
{
    TKComposerCore::shared();
    const TKPatchClass& record = TKPatchClear::staticPatchClass();
    EXPECT_EQ(record.patchTypeIdentifier, "teskComposer.patch.clear");
    EXPECT_EQ(record.localizedName, "Clear");
    EXPECT_EQ(record.localizedDescription,
              "Paints the entire rendering destination with a constant color and/or clears the depth buffer. For "
              "performance optimisation all render patches before this one won't be executed.");
    EXPECT_EQ(record.defaultExecutionMode, consumer);
    EXPECT_EQ(TKComposerCore::shared().patches().value("teskComposer.patch.clear"), &record);

    auto clear = std::dynamic_pointer_cast<TKPatchClear>(record.create());
    ASSERT_TRUE(clear);
    clear->setExecutionMode(processor);
    EXPECT_EQ(clear->executionMode(), consumer);
    clear->generatePorts();
    EXPECT_EQ(clear->inputPorts().size(), 2u);
    ASSERT_TRUE(clear->colorInputPort());
    EXPECT_EQ(clear->colorInputPort()->getColorValue(), TKColor::clear());
    EXPECT_TRUE(clear->enableInputPortCache());
    EXPECT_TRUE(clear->outputPorts().empty());
    // Executes whenever it renders enabled, with or without a render context.
    EXPECT_TRUE(clear->render(1.0, 0, frameArguments()));
    EXPECT_FALSE(clear->render(1.0, 0, frameArguments()));
    setEnabled(clear, false);
    EXPECT_FALSE(clear->render(2.0, 0, frameArguments()));
}

// An input that was not pulled in the frame in which its source changed (its consumer was
// disabled, another consumer pulled the source) takes the change at its next pull, although the
// source did not change in that frame.
TEST(TKEvaluation, InputCatchesUpWithAChangeMadeWhileItWasNotPulled)
{
    Log log;
    auto root = std::make_shared<TKPatchRoot>();
    auto source = TKPatchTestLogged::make("Source", log, processor, {"In"}, {"Out"});
    auto always = TKPatchTestLogged::make("Always", log, consumer, {"X"});
    auto sometimes = TKPatchTestLogged::make("Sometimes", log, consumer, {"X"});
    for (const auto& patch : {source, always, sometimes})
        root->addSubnode(patch);
    join(root, source, "Out", always, "X");
    join(root, source, "Out", sometimes, "X");
    const TKPortPtr enable = sometimes->input(TKPatch::EnableInputPortKey);

    struct Frame {
        double sourceInput;
        bool enabled;
        double seen; // what the sometimes-enabled consumer's input holds after the frame
        bool changed;
    };
    const Frame frames[] = {
        {1.0, true, 2.0, true},
        {5.0, false, 2.0, false}, // not pulled: the change waits
        {5.0, true, 6.0, true},   // the source did not change in this frame
        {5.0, true, 6.0, false},  // copied once only
    };
    double time = 1.0;
    for (const Frame& frame : frames) {
        SCOPED_TRACE(time);
        source->input("In")->setValue(frame.sourceInput);
        enable->setValue(frame.enabled);
        root->render(time, 0, frameArguments());
        EXPECT_EQ(sometimes->in("X"), frame.seen);
        EXPECT_EQ(sometimes->input("X")->hasBeenUpdated(time, 0), frame.changed);
        time += 1.0;
    }
}
