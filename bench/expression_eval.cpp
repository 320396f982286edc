// Evaluation of mathematical expressions: the program with providers reading an array of
// doubles, against the same arithmetic written in C++ reading the same array, and, for the
// record, a whole execute() of the Mathematical Expression patch. The variables take new values
// from a table in every iteration. Reports nanoseconds per evaluation ("ns_per_evaluation").
// Ratios are judged on the medians of interleaved repetitions:
//   bench_expression_eval --benchmark_repetitions=7 --benchmark_enable_random_interleaving=true
//
//   "a * (1 + sin(b))"                                  goal: at most 2 times the C++
//   "(a * b + c) / (d - e * 0.5) - a * c + b / 3"        goal: at most 10 times the C++

#include "Patches/Numeric/TKExpressionEvaluator.h"
#include "Patches/Numeric/TKPatchMathematicalExpression.h"
#include "TKComposerCore.h"
#include "TKPortNumber.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <random>
#include <vector>

namespace {

const QString kSine = QStringLiteral("a * (1 + sin(b))");
const QString kArithmetic = QStringLiteral("(a * b + c) / (d - e * 0.5) - a * c + b / 3");
const QStringList kNames{"a", "b", "c", "d", "e"};
constexpr size_t kVariables = 5;
constexpr size_t kRows = 1024; // a power of two

// kRows rows of values for a...e, each in [0.5, 2).
const std::vector<double>& valueTable()
{
    static const std::vector<double> table = [] {
        std::mt19937 random(7);
        std::uniform_real_distribution<double> values(0.5, 2.0);
        std::vector<double> rows(kRows * kVariables);
        for (double& value : rows)
            value = values(random);
        return rows;
    }();
    return table;
}

void setNanosecondsPerEvaluation(benchmark::State& state)
{
    state.counters["ns_per_evaluation"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The variables a...e of the evaluation: slots the providers read, refilled from the table.
struct Slots {
    std::array<double, kVariables> values{};
    void load(size_t row) { std::copy_n(valueTable().data() + row * kVariables, kVariables, values.data()); }
};

template <typename Evaluate>
void run(benchmark::State& state, Slots& slots, Evaluate evaluate)
{
    size_t row = 0;
    for (auto _ : state) {
        slots.load(row);
        benchmark::DoNotOptimize(evaluate());
        row = (row + 1) & (kRows - 1);
    }
    setNanosecondsPerEvaluation(state);
}

void BM_Program(benchmark::State& state, const QString& text)
{
    Slots slots;
    TKExpressionEvaluator::Bindings bindings;
    for (size_t k = 0; k < kVariables; ++k)
        bindings.insert(kNames[qsizetype(k)], TKExpressionEvaluator::Provider::reading(&slots.values[k]));
    TKExpressionEvaluator evaluator(text, bindings);
    if (!evaluator.evaluates()) {
        state.SkipWithError("the expression does not evaluate");
        return;
    }
    run(state, slots, [&evaluator] { return *evaluator.evaluate(); });
}

void BM_Cpp_Sine(benchmark::State& state)
{
    Slots slots;
    const auto& v = slots.values;
    run(state, slots, [&v] { return v[0] * (1 + std::sin(v[1])); });
}

void BM_Cpp_Arithmetic(benchmark::State& state)
{
    Slots slots;
    const auto& v = slots.values;
    run(state, slots, [&v] { return (v[0] * v[1] + v[2]) / (v[3] - v[4] * 0.5) - v[0] * v[2] + v[1] / 3; });
}

// One execute() of the patch: its inputs set as a connection would set them, then the
// expression evaluated into "Result". BM_PatchInputs sets the inputs alone: the execute's own
// share is the difference.
void runPatch(benchmark::State& state, const QString& text, bool execute)
{
    TKComposerCore::shared();
    auto patch = std::make_shared<TKPatchMathematicalExpression>();
    patch->setExpressionString(text);
    std::vector<TKPortNumber*> inputs;
    for (const TKPortPtr& port : patch->inputPorts())
        inputs.push_back(static_cast<TKPortNumber*>(port.get()));
    const TKFrameArguments arguments = TKDictionary::make();
    const std::vector<double>& table = valueTable();
    size_t row = 0;
    for (auto _ : state) {
        for (size_t k = 0; k < inputs.size(); ++k)
            inputs[k]->setDoubleValue(table[row * kVariables + k]);
        if (execute)
            benchmark::DoNotOptimize(patch->execute(0.0, 0, arguments));
        row = (row + 1) & (kRows - 1);
    }
    setNanosecondsPerEvaluation(state);
}

void BM_PatchExecute(benchmark::State& state, const QString& text)
{
    runPatch(state, text, true);
}

void BM_PatchInputs(benchmark::State& state, const QString& text)
{
    runPatch(state, text, false);
}

} // namespace

BENCHMARK_CAPTURE(BM_Program, Sine, kSine);
BENCHMARK(BM_Cpp_Sine);
BENCHMARK_CAPTURE(BM_Program, Arithmetic, kArithmetic);
BENCHMARK(BM_Cpp_Arithmetic);
BENCHMARK_CAPTURE(BM_PatchExecute, Sine, kSine);
BENCHMARK_CAPTURE(BM_PatchExecute, Arithmetic, kArithmetic);
BENCHMARK_CAPTURE(BM_PatchInputs, Sine, kSine);
BENCHMARK_CAPTURE(BM_PatchInputs, Arithmetic, kArithmetic);

BENCHMARK_MAIN();
