// Building graphs the way the editor and the reader do, one piece at a time: sub-patches added to
// a container one by one, ports published under one key, ports added to one patch. Each should
// cost about the same per piece whatever the size (a total of O(n log n) or better).

#include "TKComposerCore.h"
#include "TKCompositionConstants.h"
#include "TKPatch.h"
#include "TKPatchRoot.h"
#include "TKPortNumber.h"
#include "TKPortProxy.h"
#include "TKPortUnknown.h"
#include "TKUUID.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

TKDictionaryPtr numberTable()
{
    return TKDictionary::make({{TKCompositionConstants::TKPortAttributeTypeKey, TKCompositionConstants::TKPortTypeNumber}});
}

// A processor with one number input and output, or a consumer with one input.
class TKPatchBenchNode : public TKPatch {
    TK_PATCH_CLASS(TKPatchBenchNode)
public:
    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.benchnode"); }
    std::optional<QStringList> sortedPropertyInputPortKeys() const override { return QStringList{"In"}; }
    std::optional<QStringList> sortedPropertyOutputPortKeys() const override { return QStringList{"Out"}; }
    TKDictionaryPtr inputPortAttributes(const QString&) const override { return numberTable(); }
    TKDictionaryPtr outputPortAttributes(const QString&) const override { return numberTable(); }
};

std::vector<TKPatchPtr> makeNodes(int count)
{
    TKComposerCore::shared();
    std::vector<TKPatchPtr> nodes;
    nodes.reserve(size_t(count));
    for (int k = 0; k < count; ++k) {
        TKPatchPtr node = TKPatchBenchNode::staticPatchClass().create();
        // Every other one draws: consumers go before the others in drawing order.
        if (k % 2 == 0)
            node->setExecutionMode(TKPlugInExecutionMode::kTKPlugInExecutionModeConsumer);
        node->generatePorts();
        nodes.push_back(std::move(node));
    }
    return nodes;
}

void setNanosecondsPerPiece(benchmark::State& state, int count)
{
    state.counters["per_piece"] = benchmark::Counter(double(count) * double(state.iterations()),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Sub-patches added one at a time, as the editor adds them.
void BM_AddSubnodes(benchmark::State& state)
{
    const int count = int(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        auto root = std::make_shared<TKPatchRoot>();
        std::vector<TKPatchPtr> nodes = makeNodes(count);
        state.ResumeTiming();
        for (const TKPatchPtr& node : nodes)
            root->addSubnode(node);
        benchmark::DoNotOptimize(root->subnodes().data());
        state.PauseTiming();
        root.reset();
        nodes.clear();
        state.ResumeTiming();
    }
    setNanosecondsPerPiece(state, count);
}

// Inputs of sub-patches published on their container under one key.
void BM_PublishUnderOneKey(benchmark::State& state)
{
    const int count = int(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        auto root = std::make_shared<TKPatchRoot>();
        std::vector<TKPatchPtr> nodes = makeNodes(count);
        for (const TKPatchPtr& node : nodes)
            root->addSubnode(node);
        state.ResumeTiming();
        for (const TKPatchPtr& node : nodes)
            root->publishSubnodeInputPort(node->inputPorts().back(), node, QStringLiteral("Same"));
        state.PauseTiming();
        root.reset();
        nodes.clear();
        state.ResumeTiming();
    }
    setNanosecondsPerPiece(state, count);
}

// Input ports added to one patch, as a file's connections to missing ports add them.
void BM_AddInputPorts(benchmark::State& state)
{
    const int count = int(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        TKPatchPtr patch = TKPatchBenchNode::staticPatchClass().create();
        std::vector<TKPortPtr> ports;
        ports.reserve(size_t(count));
        for (int k = 0; k < count; ++k)
            ports.push_back(TKPortUnknown::make(patch, QStringLiteral("in%1").arg(k), TKNewUUIDString(), TKPortDirection::input));
        state.ResumeTiming();
        for (const TKPortPtr& port : ports)
            patch->addInputPort(port);
        state.PauseTiming();
        patch.reset();
        ports.clear();
        state.ResumeTiming();
    }
    setNanosecondsPerPiece(state, count);
}

} // namespace

BENCHMARK(BM_AddSubnodes)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PublishUnderOneKey)->Arg(1000)->Arg(8000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AddInputPorts)->Arg(4000)->Arg(40000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
