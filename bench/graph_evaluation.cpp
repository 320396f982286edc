// Per-frame evaluation of long chains of a small two-input arithmetic patch (its port references
// held as TKPortRef, and as std::weak_ptr), against the same arithmetic as a plain loop with one
// virtual call per node. Reports nanoseconds per patch per
// frame ("ns_per_patch"), and before the runs the stack one frame of each chain needs.
//
// The head of the chain is a provider writing the frame time, so every patch of the chain
// executes in every frame; the root pulls the chain through its published output.

#include "TKComposerCore.h"
#include "TKCompositionConstants.h"
#include "TKPatch.h"
#include "TKPatchRoot.h"
#include "TKPortNumber.h"
#include "TKPortProxy.h"

#include <benchmark/benchmark.h>

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

TKDictionaryPtr numberTable(const QString& key)
{
    return TKDictionary::make({{TKCompositionConstants::TKPortAttributeNameKey, key},
                               {TKCompositionConstants::TKPortAttributeTypeKey, TKCompositionConstants::TKPortTypeNumber}});
}

// Result = A + B. (A sum keeps changing along the chain when the head changes; a contraction such
// as A * 0.5 + B would settle on a fixed value after a few dozen patches and stop the chain.)
class TKPatchBenchArithmetic : public TKPatch {
    TK_PATCH_CLASS(TKPatchBenchArithmetic)
public:
    static inline const QString AInputPortKey = QStringLiteral("A");
    static inline const QString BInputPortKey = QStringLiteral("B");
    static inline const QString ResultOutputPortKey = QStringLiteral("Result");

    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.bencharithmetic"); }
    static QString localizedName() { return QStringLiteral("Bench Arithmetic"); }

    std::optional<QStringList> sortedPropertyInputPortKeys() const override { return QStringList{AInputPortKey, BInputPortKey}; }
    std::optional<QStringList> sortedPropertyOutputPortKeys() const override { return QStringList{ResultOutputPortKey}; }
    TKDictionaryPtr inputPortAttributes(const QString& key) const override { return numberTable(key); }
    TKDictionaryPtr outputPortAttributes(const QString& key) const override { return numberTable(key); }

    void addInputPort(const TKPortPtr& port) override
    {
        TKPatch::addInputPort(port);
        bindPort(port, AInputPortKey, m_a);
        bindPort(port, BInputPortKey, m_b);
    }
    void addOutputPort(const TKPortPtr& port) override
    {
        TKPatch::addOutputPort(port);
        bindPort(port, ResultOutputPortKey, m_result);
    }

    bool execute(double, int64_t, const TKFrameArguments&) override
    {
        const TKPortNumber* a = m_a.get();
        const TKPortNumber* b = m_b.get();
        TKPortNumber* result = m_result.get();
        if (!a || !b || !result)
            return false;
        return result->setDoubleValue(a->getDoubleValue() + b->getDoubleValue());
    }

private:
    TKPortRef<TKPortNumber> m_a;
    TKPortRef<TKPortNumber> m_b;
    TKPortRef<TKPortNumber> m_result;
};

// The same patch with its references held as std::weak_ptr (locked in every execute).
class TKPatchBenchArithmeticWeak : public TKPatch {
    TK_PATCH_CLASS(TKPatchBenchArithmeticWeak)
public:
    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.bencharithmeticweak"); }
    static QString localizedName() { return QStringLiteral("Bench Arithmetic (weak references)"); }

    std::optional<QStringList> sortedPropertyInputPortKeys() const override
    {
        return QStringList{TKPatchBenchArithmetic::AInputPortKey, TKPatchBenchArithmetic::BInputPortKey};
    }
    std::optional<QStringList> sortedPropertyOutputPortKeys() const override
    {
        return QStringList{TKPatchBenchArithmetic::ResultOutputPortKey};
    }
    TKDictionaryPtr inputPortAttributes(const QString& key) const override { return numberTable(key); }
    TKDictionaryPtr outputPortAttributes(const QString& key) const override { return numberTable(key); }

    void addInputPort(const TKPortPtr& port) override
    {
        TKPatch::addInputPort(port);
        bindPort(port, TKPatchBenchArithmetic::AInputPortKey, m_a);
        bindPort(port, TKPatchBenchArithmetic::BInputPortKey, m_b);
    }
    void addOutputPort(const TKPortPtr& port) override
    {
        TKPatch::addOutputPort(port);
        bindPort(port, TKPatchBenchArithmetic::ResultOutputPortKey, m_result);
    }

    bool execute(double, int64_t, const TKFrameArguments&) override
    {
        const auto a = m_a.lock();
        const auto b = m_b.lock();
        const auto result = m_result.lock();
        if (!a || !b || !result)
            return false;
        return result->setDoubleValue(a->getDoubleValue() + b->getDoubleValue());
    }

private:
    std::weak_ptr<TKPortNumber> m_a;
    std::weak_ptr<TKPortNumber> m_b;
    std::weak_ptr<TKPortNumber> m_result;
};

// Writes the frame time to its output: the chain changes in every frame.
class TKPatchBenchClock : public TKPatch {
    TK_PATCH_CLASS(TKPatchBenchClock)
public:
    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.benchclock"); }
    static TKPlugInExecutionMode defaultExecutionMode() { return TKPlugInExecutionMode::kTKPlugInExecutionModeProvider; }
    TKPlugInExecutionMode executionMode() const override { return defaultExecutionMode(); }
    void setExecutionMode(TKPlugInExecutionMode) override {}

    std::optional<QStringList> sortedPropertyOutputPortKeys() const override { return QStringList{QStringLiteral("Time")}; }
    TKDictionaryPtr outputPortAttributes(const QString& key) const override { return numberTable(key); }
    void addOutputPort(const TKPortPtr& port) override
    {
        TKPatch::addOutputPort(port);
        bindPort(port, QStringLiteral("Time"), m_time);
    }

    bool execute(double time, int64_t, const TKFrameArguments&) override
    {
        TKPortNumber* out = m_time.get();
        return out && out->setDoubleValue(time);
    }

private:
    TKPortRef<TKPortNumber> m_time;
};

struct Chain {
    std::shared_ptr<TKPatchRoot> root;
    std::shared_ptr<TKPortProxy> output;
};

// A root holding a clock and `length` arithmetic patches, made through their class records as a
// loaded composition makes them: each one's A input reads the previous result (the first reads
// the clock), its B input keeps a constant.
template <typename Arithmetic = TKPatchBenchArithmetic>
Chain makeChain(int length)
{
    TKComposerCore::shared();
    Chain chain{std::make_shared<TKPatchRoot>(), nullptr};
    auto clock = std::static_pointer_cast<TKPatchBenchClock>(TKPatchBenchClock::staticPatchClass().create());
    clock->generatePorts();
    chain.root->addSubnode(clock);
    TKPortPtr previous = clock->outputPorts().front();
    std::shared_ptr<Arithmetic> last;
    for (int k = 0; k < length; ++k) {
        auto patch = std::static_pointer_cast<Arithmetic>(Arithmetic::staticPatchClass().create());
        patch->generatePorts();
        patch->setValueForInputKey(1.0, TKPatchBenchArithmetic::BInputPortKey);
        chain.root->addSubnode(patch);
        chain.root->connect(previous, patch->inputPortsByKey().at(TKPatchBenchArithmetic::AInputPortKey));
        previous = patch->outputPortsByKey().at(TKPatchBenchArithmetic::ResultOutputPortKey);
        last = patch;
    }
    chain.output = chain.root->publishSubnodeOutputPort(previous, last, QStringLiteral("Result"));
    return chain;
}

using Clock = std::chrono::steady_clock;

// Wall time per patch and frame, in nanoseconds.
void setNanosecondsPerPatch(benchmark::State& state, int length, Clock::duration elapsed)
{
    const double nanoseconds = std::chrono::duration<double, std::nano>(elapsed).count();
    state.counters["ns_per_patch"] = nanoseconds / (static_cast<double>(state.iterations()) * length);
}

template <typename Arithmetic>
void runGraphEvaluation(benchmark::State& state)
{
    const int length = static_cast<int>(state.range(0));
    const Chain chain = makeChain<Arithmetic>(length);
    const TKFrameArguments arguments = TKDictionary::make({{TKCompositionTypeArgumentKey, QStringLiteral("composition")}});
    double time = 0.0;
    const Clock::time_point start = Clock::now();
    for (auto _ : state) {
        time += 1.0 / 60.0;
        chain.root->render(time, 0, arguments);
    }
    setNanosecondsPerPatch(state, length, Clock::now() - start);
    // Every patch ran in the last frame: the sum reached the end of the chain.
    double expected = time;
    for (int k = 0; k < length; ++k)
        expected += 1.0;
    if (chain.output->getValue().toDouble() != expected)
        state.SkipWithError("the chain did not evaluate to its end");
}

void BM_GraphEvaluation(benchmark::State& state)
{
    runGraphEvaluation<TKPatchBenchArithmetic>(state);
}

// The same chain made of a patch class that holds std::weak_ptr references.
void BM_GraphEvaluationWeakReferences(benchmark::State& state)
{
    runGraphEvaluation<TKPatchBenchArithmeticWeak>(state);
}

// The same arithmetic as a plain loop: one virtual call per node.
struct Node {
    virtual ~Node() = default;
    virtual double evaluate(double a) const = 0;
};

struct ArithmeticNode final : Node {
    double b = 1.0;
    double evaluate(double a) const override { return a + b; }
};

void BM_PlainLoop(benchmark::State& state)
{
    const int length = static_cast<int>(state.range(0));
    std::vector<std::unique_ptr<Node>> nodes;
    for (int k = 0; k < length; ++k)
        nodes.push_back(std::make_unique<ArithmeticNode>());
    double time = 0.0;
    const Clock::time_point start = Clock::now();
    for (auto _ : state) {
        time += 1.0 / 60.0;
        double value = time;
        for (const auto& node : nodes)
            value = node->evaluate(value);
        benchmark::DoNotOptimize(value);
    }
    setNanosecondsPerPatch(state, length, Clock::now() - start);
}

BENCHMARK(BM_GraphEvaluation)->Arg(100)->Arg(1000)->Arg(10000);
BENCHMARK(BM_GraphEvaluationWeakReferences)->Arg(100)->Arg(1000)->Arg(10000);
BENCHMARK(BM_PlainLoop)->Arg(100)->Arg(1000)->Arg(10000);

// ---- Stack one frame needs: paint the unused stack, run a frame, find the deepest write.

constexpr unsigned char kPaint = 0xA5;

#if defined(__SANITIZE_ADDRESS__)
#define TK_NO_ASAN __attribute__((no_sanitize_address))
#else
#define TK_NO_ASAN
#endif

// Paints up to 64 MB of the unused stack below this frame, runs one frame and answers how far
// down the paint was overwritten.
TK_NO_ASAN __attribute__((noinline)) size_t measureFrameStack(const Chain& chain, uintptr_t stackLow, double time)
{
    volatile unsigned char here = 0;
    const auto frame = reinterpret_cast<uintptr_t>(&here);
    const uintptr_t top = frame - 4096; // leave this function's own frame alone
    const uintptr_t bottom = std::max(stackLow + 4096, top - (uintptr_t{64} << 20));
    for (uintptr_t p = bottom; p < top; ++p)
        *reinterpret_cast<volatile unsigned char*>(p) = kPaint;
    const TKFrameArguments arguments = TKDictionary::make();
    chain.root->render(time, 0, arguments);
    uintptr_t deepest = bottom;
    while (deepest < top && *reinterpret_cast<volatile unsigned char*>(deepest) == kPaint)
        ++deepest;
    return frame - deepest;
}

void reportStack()
{
    pthread_attr_t attributes;
    pthread_getattr_np(pthread_self(), &attributes);
    void* low = nullptr;
    size_t size = 0;
    pthread_attr_getstack(&attributes, &low, &size);
    pthread_attr_destroy(&attributes);
    for (int length : {100, 1000, 10000}) {
        const Chain chain = makeChain(length);
        chain.root->render(1.0, 0, TKDictionary::make()); // first frame builds the caches
        const size_t bytes = measureFrameStack(chain, reinterpret_cast<uintptr_t>(low), 2.0);
        std::printf("stack for one frame of a %d-patch chain: %zu bytes (%.0f bytes per patch)\n", length, bytes,
                    static_cast<double>(bytes) / length);
    }
    std::fflush(stdout);
}

struct Run {
    int argc;
    char** argv;
};

void* runBenchmarks(void* argument)
{
    Run* run = static_cast<Run*>(argument);
    reportStack();
    benchmark::Initialize(&run->argc, run->argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return nullptr;
}

} // namespace

// The frames of the longest chain recurse deeply: run everything on a thread with a large stack.
int main(int argc, char** argv)
{
    Run run{argc, argv};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, size_t{512} << 20);
    pthread_t thread;
    if (pthread_create(&thread, &attributes, runBenchmarks, &run) != 0) {
        std::fprintf(stderr, "cannot start the benchmark thread\n");
        return 1;
    }
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
    return 0;
}
