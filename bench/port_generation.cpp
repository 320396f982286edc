// Setting up 100,000 ports through port generation, against the same number of plain
// addInputPort() calls on one patch (each with a new number port):
//
//   Reference/AddInputPort   100,000 ports made and added one by one
//   Declared/Generate        one patch declaring 100,000 number inputs, generated once
//   Declared/Regenerate      the same patch generated again: every port replaced, values carried
//   StringPrinters           100 String Printers whose formats hold 1,000 placeholders each
//   Expressions              100 Mathematical Expressions of 1,000 variables each (distinct texts)
//   Splitters                a macro of 50,000 Input Splitters (an input and an output each),
//                            each given its type inside the macro
//
// Each case checks the number of ports it made. Goal: each case at most 2x the reference.
// Run with --benchmark_repetitions=7 --benchmark_enable_random_interleaving=true and compare the
// medians.

#include "Patches/Numeric/TKPatchMathematicalExpression.h"
#include "Patches/Render/TKPatchMacro.h"
#include "Patches/Routing/TKPatchSplitter.h"
#include "Patches/String/TKPatchStringFormat.h"
#include "TKComposerCore.h"
#include "TKPortAttributes.h"
#include "TKPortNumber.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace {

constexpr int64_t kPorts = 100000;
constexpr int64_t kPatches = 100;
constexpr int64_t kPortsPerPatch = kPorts / kPatches;

// A patch declaring the number inputs it is given.
class BenchDeclaringPatch : public TKPatch {
    TK_PATCH_CLASS(BenchDeclaringPatch)
public:
    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.benchdeclaring"); }
    QStringList keys;
    std::optional<QStringList> sortedPropertyInputPortKeys() const override { return keys; }
    TKDictionaryPtr inputPortAttributes(const QString& key) const override
    {
        return TKPortAttributes(key, TKCompositionConstants::TKPortTypeNumber).defaultValue(0.0).table();
    }
};

const QStringList& portKeys()
{
    static const QStringList keys = [] {
        QStringList made;
        for (int64_t i = 0; i < kPorts; ++i)
            made << QStringLiteral("Port %1").arg(i);
        return made;
    }();
    return keys;
}

void countPorts(benchmark::State& state, int64_t made)
{
    if (made != kPorts)
        state.SkipWithError("wrong number of ports");
    state.counters["ports"] = double(made);
}

void BM_Reference_AddInputPort(benchmark::State& state)
{
    TKComposerCore::shared();
    const QStringList& keys = portKeys();
    for (auto _ : state) {
        auto patch = std::make_shared<BenchDeclaringPatch>();
        for (const QString& key : keys)
            patch->addInputPort(TKPortNumber::make(patch, key));
        countPorts(state, int64_t(patch->inputPorts().size()));
        state.PauseTiming();
        patch.reset();
        state.ResumeTiming();
    }
}

void BM_Declared_Generate(benchmark::State& state)
{
    TKComposerCore::shared();
    for (auto _ : state) {
        auto patch = std::make_shared<BenchDeclaringPatch>();
        patch->keys = portKeys();
        patch->generatePorts();
        countPorts(state, int64_t(patch->inputPorts().size()));
        state.PauseTiming();
        patch.reset();
        state.ResumeTiming();
    }
}

void BM_Declared_Regenerate(benchmark::State& state)
{
    TKComposerCore::shared();
    for (auto _ : state) {
        state.PauseTiming();
        auto patch = std::make_shared<BenchDeclaringPatch>();
        patch->keys = portKeys();
        patch->generatePorts();
        const TKPortPtr first = patch->inputPorts().front();
        state.ResumeTiming();
        patch->generatePorts();
        if (patch->inputPorts().front() == first)
            state.SkipWithError("ports not replaced");
        countPorts(state, int64_t(patch->inputPorts().size()));
        state.PauseTiming();
        patch.reset();
        state.ResumeTiming();
    }
}

void BM_StringPrinters(benchmark::State& state)
{
    TKComposerCore::shared();
    const QString format = QStringLiteral("%@ ").repeated(kPortsPerPatch);
    for (auto _ : state) {
        std::vector<std::shared_ptr<TKPatchStringFormat>> printers;
        int64_t made = 0;
        for (int64_t p = 0; p < kPatches; ++p) {
            auto printer = std::make_shared<TKPatchStringFormat>();
            printer->setFormatString(format);
            made += int64_t(printer->inputPorts().size());
            printers.push_back(std::move(printer));
        }
        countPorts(state, made);
        state.PauseTiming();
        printers.clear();
        state.ResumeTiming();
    }
}

void BM_Expressions(benchmark::State& state)
{
    TKComposerCore::shared();
    // Distinct texts, so that every patch parses its own.
    std::vector<QString> texts;
    for (int64_t p = 0; p < kPatches; ++p) {
        QStringList names;
        for (int64_t i = 0; i < kPortsPerPatch; ++i)
            names << QStringLiteral("p%1v%2").arg(p).arg(i);
        texts.push_back(names.join(QStringLiteral(" + ")));
    }
    uint64_t round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // A new spacing per round keeps the parse cache from answering.
        std::vector<QString> spaced;
        const QString space = QString(int(round++ % 64) + 1, u' ');
        for (const QString& text : texts)
            spaced.push_back(text + space);
        state.ResumeTiming();
        std::vector<std::shared_ptr<TKPatchMathematicalExpression>> patches;
        int64_t made = 0;
        for (const QString& text : spaced) {
            auto patch = std::make_shared<TKPatchMathematicalExpression>();
            patch->setExpressionString(text);
            made += int64_t(patch->inputPorts().size());
            patches.push_back(std::move(patch));
        }
        countPorts(state, made);
        state.PauseTiming();
        patches.clear();
        state.ResumeTiming();
    }
}

void BM_Splitters(benchmark::State& state)
{
    TKComposerCore::shared();
    for (auto _ : state) {
        auto macro = std::make_shared<TKPatchMacro>();
        for (int64_t i = 0; i < kPorts / 2; ++i) {
            auto splitter = std::make_shared<TKPatchSplitter>();
            macro->addSubnode(splitter);
            splitter->setSplitterType(TKCompositionConstants::TKPortTypeNumber);
        }
        int64_t made = 0;
        for (const TKPatchPtr& splitter : macro->subnodes())
            made += int64_t(splitter->inputPorts().size() + splitter->outputPorts().size());
        countPorts(state, made);
        state.PauseTiming();
        macro.reset();
        state.ResumeTiming();
    }
}

} // namespace

BENCHMARK(BM_Reference_AddInputPort)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Declared_Generate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Declared_Regenerate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StringPrinters)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Expressions)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Splitters)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
