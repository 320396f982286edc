// Graphs a careless or hostile composition can hold: chains longer than the stack allows, times
// that are no number, and patch classes that check their inputs their own way.

#include "TKEvaluationTestPatches.h"

#include "TKLog.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <functional>
#include <limits>

using namespace tkeval;

namespace {

// Runs work on a thread of its own with a stack of exactly the given size, below a guard page.
// The stack is the test's own: glibc may hand a thread that asks only for a size a larger cached
// stack of an earlier thread, which would hold a chain meant to overflow.
void runOnThreadWithStack(size_t stackSize, std::function<void()> work)
{
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    void* mapping = mmap(nullptr, stackSize + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    ASSERT_NE(mapping, MAP_FAILED);
    ASSERT_EQ(mprotect(mapping, page, PROT_NONE), 0);
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstack(&attributes, static_cast<char*>(mapping) + page, stackSize);
    pthread_t thread;
    const auto start = [](void* argument) -> void* {
        (*static_cast<std::function<void()>*>(argument))();
        return nullptr;
    };
    const int created = pthread_create(&thread, &attributes, start, &work);
    if (created == 0)
        pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
    munmap(mapping, stackSize + page);
    ASSERT_EQ(created, 0);
}

// Collects the error lines of the log while alive.
class ErrorCapture {
public:
    ErrorCapture()
    {
        TKSetLogSink([this](TKLogLevel level, const QString& message) {
            if (level == TKLogLevel::Error)
                m_lines << message;
        });
    }
    ~ErrorCapture() { TKSetLogSink({}); }
    ErrorCapture(const ErrorCapture&) = delete;
    ErrorCapture& operator=(const ErrorCapture&) = delete;
    const QStringList& lines() const { return m_lines; }

private:
    QStringList m_lines;
};

// A processor with an external time base: the patch time comes from its Time input.
std::shared_ptr<TKPatchTestLogged> timedPatch(const QString& name, Log& log, Mode mode)
{
    TKComposerCore::shared();
    auto patch = std::make_shared<TKPatchTestLogged>();
    patch->name = name;
    patch->log = &log;
    patch->canContain = true;
    patch->setTimeMode(TKPlugInTimeMode::kTKPlugInTimeModeTimeBase);
    patch->setTimebaseMode(TKPlugInTimebaseMode::kTKPlugInTimebaseModeExternal);
    patch->setExecutionMode(mode);
    patch->generatePorts();
    return patch;
}

} // namespace

// A chain longer than the stack allows stops where the stack runs short instead of overflowing:
// the frame completes, the patches near the drawing patch run, those further up do not, and the
// stop is told once, not in every frame.
TEST(TKHostileEvaluation, LongChainStopsBeforeTheStackEnds)
{
    constexpr int length = 30000;
    Log log;
    auto root = std::make_shared<TKPatchRoot>();
    std::vector<std::shared_ptr<TKPatchTestLogged>> chain;
    chain.reserve(length);
    // The head writes the frame time, so every link runs in a frame that reaches the head.
    auto head = TKPatchTestLogged::make("Head", log, provider, {}, {"Out"});
    head->work = [](TKPatchTestLogged& p, double time, int64_t) { p.setValueForOutputKey(time, "Out"); };
    root->addSubnode(head);
    chain.push_back(head);
    for (int k = 1; k < length; ++k) {
        auto link = TKPatchTestLogged::make(QString::number(k), log, processor, {"In"}, {"Out"});
        root->addSubnode(link);
        join(root, chain.back(), "Out", link, "In");
        chain.push_back(link);
    }
    auto sink = TKPatchTestLogged::make("Sink", log, consumer, {"In"});
    root->addSubnode(sink);
    join(root, chain.back(), "Out", sink, "In");

    ErrorCapture errors;
    runOnThreadWithStack(size_t(2) << 20, [&] {
        for (int frame = 1; frame <= 3; ++frame)
            root->render(frame, 0, frameArguments());
    });
    ASSERT_EQ(errors.lines().size(), 1u) << errors.lines().join('\n').toStdString();
    EXPECT_TRUE(errors.lines().front().startsWith("A chain of patches is too long to evaluate"));
    EXPECT_EQ(sink->lastRenderCycleProcessedState(), TKProcessedState::processed);
    EXPECT_EQ(chain.back()->lastRenderTime(), 3.0);
    EXPECT_EQ(chain.front()->lastRenderTime(), -1.0);
    EXPECT_EQ(names(log), (QStringList{"Sink", "Sink", "Sink"}));

    // The same chain on a stack that holds it runs to its end.
    log.clear();
    runOnThreadWithStack(size_t(256) << 20, [&] { root->render(4.0, 0, frameArguments()); });
    EXPECT_EQ(log.size(), size_t(length + 1));
    EXPECT_EQ(chain.front()->lastRenderTime(), 4.0);
    EXPECT_EQ(errors.lines().size(), 1u);
}

// A Time input that holds no finite number: the patch runs at the frame's time.
TEST(TKHostileEvaluation, NonFiniteTimeRunsAtTheFrameTime)
{
    const struct {
        double time;
        double expected;
    } cases[] = {
        {std::numeric_limits<double>::quiet_NaN(), 10.0},
        {std::numeric_limits<double>::infinity(), 10.0},
        {-std::numeric_limits<double>::infinity(), 10.0},
        {3.5, 3.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.time);
        Log log;
        auto root = std::make_shared<TKPatchRoot>();
        auto timed = timedPatch("Timed", log, consumer);
        root->addSubnode(timed);
        timed->addSubnode(TKPatchTestLogged::make("Inside", log, consumer));
        timed->setValueForInputKey(c.time, TKPatch::TimeInputPortKey);
        root->render(10.0, 0, frameArguments());
        EXPECT_EQ(log, (Log{{"Timed", c.expected, 0}, {"Inside", c.expected, 0}}));
    }
}

// Diamonds (two inputs fed by one patch), in a container whose Time is NaN and pulled at a
// frame time of NaN: every patch runs once per frame, so the frame's work grows with the graph
// instead of doubling with each diamond.
TEST(TKHostileEvaluation, NaNTimeDiamondsRunOncePerFrame)
{
    constexpr int diamonds = 40;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const double frameTime : {1.0, nan}) {
        SCOPED_TRACE(frameTime);
        Log log;
        auto root = std::make_shared<TKPatchRoot>();
        auto timed = timedPatch("Timed", log, consumer);
        root->addSubnode(timed);
        timed->setValueForInputKey(nan, TKPatch::TimeInputPortKey);
        auto previous = TKPatchTestLogged::make("Head", log, provider, {}, {"Out"});
        timed->addSubnode(previous);
        for (int k = 0; k < diamonds; ++k) {
            auto next = TKPatchTestLogged::make("Diamond", log, processor, {"A", "B"}, {"Out"});
            timed->addSubnode(next);
            join(timed, previous, "Out", next, "A");
            join(timed, previous, "Out", next, "B");
            previous = next;
        }
        auto sink = TKPatchTestLogged::make("Sink", log, consumer, {"In"});
        timed->addSubnode(sink);
        join(timed, previous, "Out", sink, "In");

        for (int frame = 0; frame < 2; ++frame) {
            log.clear();
            root->render(frameTime, frame, frameArguments());
            // Timed, Head, the diamonds and the sink: each once in the first frame, at most once
            // in the next (inputs that did not change run nothing).
            if (frame == 0)
                EXPECT_EQ(log.size(), size_t(diamonds + 3));
            else
                EXPECT_LE(log.size(), size_t(diamonds + 3));
        }
    }
}

// A patch class that checks its inputs its own way is asked, also when it declares no class
// record of its own; a class that keeps the base check is evaluated the same either way.
TEST(TKHostileEvaluation, OwnNeedsExecutionIsHonoured)
{
    class Refusing : public TKPatchTestLogged {
    public:
        int asked = 0;
        bool needsExecution(double time, int64_t iteration, const TKFrameArguments& arguments) override
        {
            ++asked;
            TKPatch::needsExecution(time, iteration, arguments);
            return false;
        }
    };
    Log log;
    auto root = std::make_shared<TKPatchRoot>();
    auto source = TKPatchTestLogged::make("Source", log, provider, {}, {"Out"});
    source->work = [](TKPatchTestLogged& p, double time, int64_t) { p.setValueForOutputKey(time, "Out"); };
    auto refusing = std::make_shared<Refusing>();
    refusing->name = "Refusing";
    refusing->log = &log;
    refusing->inputKeys = {"In"};
    refusing->outputKeys = {"Out"};
    refusing->generatePorts();
    auto sink = TKPatchTestLogged::make("Sink", log, consumer, {"In"});
    for (const TKPatchPtr& patch : std::vector<TKPatchPtr>{source, refusing, sink})
        root->addSubnode(patch);
    root->connect(source->output("Out"), refusing->input("In"));
    root->connect(refusing->output("Out"), sink->input("In"));

    root->render(1.0, 0, frameArguments());
    root->render(2.0, 0, frameArguments());
    EXPECT_EQ(refusing->asked, 2);
    EXPECT_EQ(names(log), (QStringList{"Source", "Sink", "Source", "Sink"}));
}
