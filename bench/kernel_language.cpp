// Kernels of the kernel language: the default kernel of the Core Image Filter patch translated
// and compiled (a text not seen before, as Kernel::make meets it the first time), against
// Kernel::make of a text already made, which is what every later frame pays.
//   bench_kernel_language --benchmark_repetitions=7 --benchmark_enable_random_interleaving=true
//
//   goal: a cached make at most 1/100 of a first translation and compile

#include "ImageFilters/KernelLanguage.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

const std::string kDefaultKernel(imf::kDefaultKernelSource);

void BM_FirstMake(benchmark::State& state)
{
    // A comment line makes each text new to the cache; the program is the same.
    static size_t serial = 0;
    const size_t compilesBefore = imf::Kernel::compileCount();
    size_t made = 0;
    for (auto _ : state) {
        const std::string source = kDefaultKernel + "\n// " + std::to_string(serial++);
        const auto kernel = imf::Kernel::make(source);
        made += kernel ? 1 : 0;
        benchmark::DoNotOptimize(kernel.get());
    }
    if (made != size_t(state.iterations()) || imf::Kernel::compileCount() - compilesBefore != made)
        state.SkipWithError("a text was not translated and compiled");
}
BENCHMARK(BM_FirstMake)->Unit(benchmark::kMicrosecond);

void BM_CachedMake(benchmark::State& state)
{
    if (!imf::Kernel::make(kDefaultKernel)) {
        state.SkipWithError("the default kernel does not compile");
        return;
    }
    const size_t compilesBefore = imf::Kernel::compileCount();
    size_t made = 0;
    for (auto _ : state) {
        const auto kernel = imf::Kernel::make(kDefaultKernel);
        made += kernel ? 1 : 0;
        benchmark::DoNotOptimize(kernel.get());
    }
    if (made != size_t(state.iterations()) || imf::Kernel::compileCount() != compilesBefore)
        state.SkipWithError("a cached make compiled");
}
BENCHMARK(BM_CachedMake)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
