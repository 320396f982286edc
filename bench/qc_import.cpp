// Importing a generated Quartz Composer composition of 5,000 patches in 50 macros, against
// libplist's parse of the same bytes alone. Goal: the import takes no more than four times the
// parse.
//
// The composition: 50 macros at the top, each holding 100 patches of classes that translate
// (wave generator, sprite, billboard, clear, gradient, iterator in turn), every patch with input
// values under Quartz Composer keys, archived user information (name and position) and two
// connections ending at it; each iterator holds a sprite besides (800 more patches). The same
// composition without user information shows what decoding the archives costs, and
// decodeUserInfo decodes the archives alone.
//
// Besides the timings the program prints the memory of one import: the heap the imported
// composition keeps, and the peak growth of the process while it imports.

#include "Definitions/QCImporter.h"
#include "QCFixtures.h"

#include "TKComposition.h"
#include "TKLog.h"
#include "TKPatch.h"
#include "TKPropertyList.h"
#include "TKTypedStream.h"

#include "TKBenchMemory.h"

#include <benchmark/benchmark.h>
#include <plist/plist.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace {

constexpr int kPatches = 5000;
constexpr int kMacros = 50;

const QByteArray& bytes(bool withUserInfo)
{
    static const QByteArray with = qcfixtures::binary(qcfixtures::largeComposition(kPatches, kMacros, true));
    static const QByteArray without = qcfixtures::binary(qcfixtures::largeComposition(kPatches, kMacros, false));
    return withUserInfo ? with : without;
}

// Every archive of the composition, as the importer meets them.
std::vector<QByteArray> archives()
{
    std::vector<QByteArray> found;
    std::vector<TKValue> pending{*TKPropertyList::read(bytes(true))};
    while (!pending.empty()) {
        const TKValue value = pending.back();
        pending.pop_back();
        if (const TKDictionaryPtr dictionary = value.dictionary()) {
            for (const auto& [key, member] : dictionary->entries()) {
                if (key == QLatin1String("userInfo") && member.isBytes())
                    found.push_back(member.bytes());
                else
                    pending.push_back(member);
            }
        } else if (const TKArrayPtr array = value.array()) {
            pending.insert(pending.end(), array->begin(), array->end());
        }
    }
    return found;
}

void parseAlone(benchmark::State& state)
{
    const QByteArray& data = bytes(state.range(0) != 0);
    for (auto _ : state) {
        plist_t tree = nullptr;
        plist_from_bin(data.constData(), static_cast<uint32_t>(data.size()), &tree);
        benchmark::DoNotOptimize(tree);
        plist_free(tree);
    }
    state.counters["bytes"] = static_cast<double>(data.size());
}

void import(benchmark::State& state)
{
    const QByteArray& data = bytes(state.range(0) != 0);
    QCImporter importer;
    for (auto _ : state) {
        TKCompositionPtr composition = importer.convertData(data);
        benchmark::DoNotOptimize(composition);
        state.PauseTiming();
        composition.reset(); // releasing the tree is not part of the import
        state.ResumeTiming();
    }
}

void decodeUserInfo(benchmark::State& state)
{
    const std::vector<QByteArray> all = archives();
    for (auto _ : state) {
        for (const QByteArray& archive : all)
            benchmark::DoNotOptimize(TKTypedStream::decode(archive));
    }
    state.counters["archives"] = static_cast<double>(all.size());
}

// A file of one image kernel: of a megabyte of code (one statement a line), or whose signature
// lists 64,000 vector parameters. Reading it must not wait for its compile, which runs on the
// compile queue, nor grow with the square of its size; the wide one gets no inputs.
QString codeImportKernel(bool wide)
{
    QString kernel;
    if (wide) {
        kernel = QStringLiteral("kernel vec4 wide(sampler image");
        for (int i = 0; i < 64000; ++i)
            kernel += QStringLiteral(", vec4 p%1").arg(i);
        return kernel + QStringLiteral(") { return sample(image, samplerCoord(image)); }\n");
    }
    kernel = QStringLiteral("kernel vec4 large(sampler image)\n{\n  vec4 c = sample(image, samplerCoord(image));\n");
    while (kernel.size() < 1000000 - 64)
        kernel += QStringLiteral("  c = c * 0.999 + vec4(0.001);\n");
    return kernel + QStringLiteral("  return c;\n}\n");
}

const QByteArray& kernelBytes(bool wide)
{
    static const QByteArray large = qcfixtures::binary(qcfixtures::imageKernelComposition(codeImportKernel(false)));
    static const QByteArray many = qcfixtures::binary(qcfixtures::imageKernelComposition(codeImportKernel(true)));
    return wide ? many : large;
}

void importKernel(benchmark::State& state)
{
    const bool wide = state.range(0) != 0;
    const QByteArray& data = kernelBytes(wide);
    QCImporter importer;
    qsizetype inputs = -1;
    for (auto _ : state) {
        TKCompositionPtr composition = importer.convertData(data);
        state.PauseTiming();
        const TKPatchPtr kernel = composition ? composition->rootPatch()->subnodeForId(QStringLiteral("ImageKernel_1")) : nullptr;
        inputs = kernel ? kernel->sortedPropertyInputPortKeys().value_or(QStringList()).size() : -1;
        composition.reset();
        state.ResumeTiming();
    }
    if (inputs != (wide ? 0 : 1))
        state.SkipWithError("the kernel's inputs are not those of its signature");
    state.counters["bytes"] = static_cast<double>(data.size());
}

// Timings on a shared machine vary; the fastest repetition is the least disturbed.
double minimum(const std::vector<double>& values)
{
    return values.empty() ? 0.0 : *std::min_element(values.begin(), values.end());
}

// Argument: with user information (1) or without (0).
BENCHMARK(parseAlone)->Arg(1)->Arg(0)->ArgName("userInfo")->Unit(benchmark::kMillisecond)->ComputeStatistics("min", minimum);
BENCHMARK(import)->Arg(1)->Arg(0)->ArgName("userInfo")->Unit(benchmark::kMillisecond)->ComputeStatistics("min", minimum);
BENCHMARK(decodeUserInfo)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", minimum);
// Argument: the megabyte kernel (0) or the one of 64,000 parameters (1).
BENCHMARK(importKernel)->Arg(0)->Arg(1)->ArgName("wide")->Unit(benchmark::kMillisecond)->ComputeStatistics("min", minimum);

void reportMemory(bool withUserInfo)
{
    const QByteArray& data = bytes(withUserInfo);
    tkbench::measureInChild(
        [&data] {
            QCImporter importer;
            return importer.convertData(data);
        },
        [&](const TKCompositionPtr& composition, const tkbench::MemoryUse& use) {
            const size_t patches = tkbench::countPatches(composition->rootPatch());
            std::printf("memory %s user information: %zu patches from %.2f MiB; the imported composition keeps %.1f MiB "
                        "of heap; the resident size grew by at most %.1f MiB while importing\n",
                        withUserInfo ? "with" : "without", patches, double(data.size()) / 1048576.0, use.keptMiB,
                        use.peakGrowthMiB);
        });
}

} // namespace

int main(int argc, char** argv)
{
    // The problem lines of the import go nowhere: printing is not what is measured.
    TKSetPrintSink([](const QString&) {});
    QCImporter::shared();
    for (bool withUserInfo : {true, false})
        reportMemory(withUserInfo);
    tkbench::measureInChild(
        [] {
            QCImporter importer;
            TKCompositionPtr composition = importer.convertData(kernelBytes(true));
            importer.waitForCompiles(std::chrono::minutes(10));
            return composition;
        },
        [](const TKCompositionPtr&, const tkbench::MemoryUse& use) {
            std::printf("memory of a kernel of 64,000 parameters: %.2f MiB of file; the resident size grew by at most "
                        "%.1f MiB while importing and compiling\n",
                        double(kernelBytes(true).size()) / 1048576.0, use.peakGrowthMiB);
        });
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
