// Loading a generated composition of 5,000 patches with connections, from XML and from a binary
// property list, against libplist's parse of the same bytes alone. Goal: the whole load takes no
// more than three times the parse.
//
// The composition: a root holding 50 macros of 100 patches each (plus the macros: 5,050 patches),
// every patch with two number inputs and one output, stored values and identifiers, an editor
// position, and two connections into each patch from earlier patches of its macro; each macro
// publishes one input and one output, and the macros are chained at the root. A second variant
// holds all 5,000 patches directly in the root.
//
// Besides the timings the program prints the memory of one loaded composition: the heap it keeps
// while alive, and the peak growth of the process while it loads.

#include "TKComposerCore.h"
#include "TKComposition.h"
#include "TKCompositionConstants.h"
#include "TKNativeImporter.h"
#include "TKPatch.h"
#include "TKPatchManager.h"
#include "TKPropertyList.h"

#include "TKBenchMemory.h"

#include <benchmark/benchmark.h>
#include <plist/plist.h>

#include <cstdio>

namespace {

using C = TKCompositionConstants;

TKDictionaryPtr numberTable()
{
    return TKDictionary::make({{C::TKPortAttributeTypeKey, C::TKPortTypeNumber}});
}

class BenchNumber : public TKPatch {
    TK_PATCH_CLASS(BenchNumber)
public:
    static QString patchTypeIdentifier() { return QStringLiteral("bench.patch.number"); }
    std::optional<QStringList> sortedPropertyInputPortKeys() const override { return QStringList{"A", "B"}; }
    std::optional<QStringList> sortedPropertyOutputPortKeys() const override { return QStringList{"Result"}; }
    TKDictionaryPtr inputPortAttributes(const QString&) const override { return numberTable(); }
    TKDictionaryPtr outputPortAttributes(const QString&) const override { return numberTable(); }
};

class BenchMacro : public TKPatch {
    TK_PATCH_CLASS(BenchMacro)
public:
    static QString patchTypeIdentifier() { return QStringLiteral("bench.patch.macro"); }
    bool canHaveSubpatches() const override { return true; }
};

void registerClasses()
{
    TKComposerCore::shared();
    TKPatchManager::shared().registerNodeClass(BenchNumber::staticPatchClass(), BenchNumber::patchTypeIdentifier());
    TKPatchManager::shared().registerNodeClass(BenchMacro::staticPatchClass(), BenchMacro::patchTypeIdentifier());
}

TKDictionaryPtr portState(const QString& id, std::optional<double> value)
{
    auto state = TKDictionary::make({{C::TKPortAttributeIDKey, id}});
    if (value)
        state->insert(C::TKPortValue, *value);
    return state;
}

TKDictionaryPtr numberRecord(const QString& key, int index)
{
    auto userInfo = TKDictionary::make({{"position", QStringLiteral("{%1, %2}").arg(index * 10).arg(index % 37 * 25)}});
    auto inputs = TKDictionary::make({{"A", portState(key + "-A", index * 0.5)}, {"B", portState(key + "-B", 1.0 / (index + 1))}});
    auto outputs = TKDictionary::make({{"Result", portState(key + "-R", std::nullopt)}});
    auto state = TKDictionary::make({{"userInfo", userInfo}, {"inputPortStates", inputs}, {"outputPortStates", outputs}});
    return TKDictionary::make({{"class", BenchNumber::patchTypeIdentifier()}, {"key", key}, {"state", state}});
}

TKDictionaryPtr connection(const QString& sourceNode, const QString& sourcePort, const QString& destinationNode,
                           const QString& destinationPort)
{
    return TKDictionary::make({{"sourceNode", sourceNode},
                               {"sourcePort", sourcePort},
                               {"destinationNode", destinationNode},
                               {"destinationPort", destinationPort}});
}

// count patches in one container: patch i is fed by i-1 (into A) and i-2 (into B).
TKDictionaryPtr containerState(const QString& prefix, int count, int& serial)
{
    auto nodes = std::make_shared<TKArray>();
    auto connections = std::make_shared<TKArray>();
    for (int i = 0; i < count; ++i) {
        const QString key = prefix + QString::number(i);
        nodes->push_back(numberRecord(key, serial++));
        if (i >= 1)
            connections->push_back(connection(prefix + QString::number(i - 1), "Result", key, "A"));
        if (i >= 2)
            connections->push_back(connection(prefix + QString::number(i - 2), "Result", key, "B"));
    }
    return TKDictionary::make({{"nodes", TKValue(nodes)}, {"connections", TKValue(connections)}});
}

TKDictionaryPtr nestedComposition()
{
    constexpr int kMacros = 50;
    constexpr int kPerMacro = 100;
    int serial = 0;
    auto nodes = std::make_shared<TKArray>();
    auto connections = std::make_shared<TKArray>();
    for (int m = 0; m < kMacros; ++m) {
        const QString macroKey = QStringLiteral("macro%1").arg(m);
        const QString prefix = macroKey + QStringLiteral("-n");
        TKDictionaryPtr state = containerState(prefix, kPerMacro, serial);
        state->insert("publishedInputPorts",
                      TKMakeArray({TKValue(TKDictionary::make({{"key", "In"}, {"node", prefix + "0"}, {"port", "A"}}))}));
        state->insert("publishedOutputPorts", TKMakeArray({TKValue(TKDictionary::make(
                                                  {{"key", "Out"}, {"node", prefix + QString::number(kPerMacro - 1)}, {"port", "Result"}}))}));
        state->insert("userInfo", TKDictionary::make({{"position", QStringLiteral("{%1, 0}").arg(m * 200)}, {"name", macroKey}}));
        nodes->push_back(TKDictionary::make({{"class", BenchMacro::patchTypeIdentifier()}, {"key", macroKey}, {"state", state}}));
        if (m >= 1)
            connections->push_back(connection(QStringLiteral("macro%1").arg(m - 1), "Out", macroKey, "In"));
    }
    auto rootState = TKDictionary::make({{"nodes", TKValue(nodes)}, {"connections", TKValue(connections)}});
    return TKDictionary::make({{"frameworkVersion", "1.0"},
                               {"rootPatch", TKDictionary::make({{"state", rootState}})},
                               {"userInfo", TKDictionary::make({{"name", "generated"}})}});
}

TKDictionaryPtr flatComposition()
{
    int serial = 0;
    return TKDictionary::make({{"frameworkVersion", "1.0"},
                               {"rootPatch", TKDictionary::make({{"state", containerState("n", 5000, serial)}})}});
}

struct Inputs {
    QByteArray xml;
    QByteArray binary;
};

Inputs makeInputs(const TKDictionaryPtr& composition)
{
    Inputs inputs;
    inputs.xml = *TKPropertyList::writeXML(TKValue(composition));
    plist_t tree = nullptr;
    plist_from_xml(inputs.xml.constData(), static_cast<uint32_t>(inputs.xml.size()), &tree);
    char* binary = nullptr;
    uint32_t length = 0;
    plist_to_bin(tree, &binary, &length);
    inputs.binary = QByteArray(binary, static_cast<qsizetype>(length));
    free(binary);
    plist_free(tree);
    return inputs;
}

const Inputs& nestedInputs()
{
    static const Inputs inputs = makeInputs(nestedComposition());
    return inputs;
}

const Inputs& flatInputs()
{
    static const Inputs inputs = makeInputs(flatComposition());
    return inputs;
}

const QByteArray& bytes(int variant, bool binary)
{
    const Inputs& inputs = variant == 0 ? nestedInputs() : flatInputs();
    return binary ? inputs.binary : inputs.xml;
}

void parseAlone(benchmark::State& state)
{
    const QByteArray& data = bytes(static_cast<int>(state.range(0)), state.range(1) != 0);
    for (auto _ : state) {
        plist_t tree = nullptr;
        if (state.range(1))
            plist_from_bin(data.constData(), static_cast<uint32_t>(data.size()), &tree);
        else
            plist_from_xml(data.constData(), static_cast<uint32_t>(data.size()), &tree);
        benchmark::DoNotOptimize(tree);
        state.PauseTiming();
        plist_free(tree);
        state.ResumeTiming();
    }
    state.counters["bytes"] = static_cast<double>(data.size());
}

void wholeLoad(benchmark::State& state)
{
    const QByteArray& data = bytes(static_cast<int>(state.range(0)), state.range(1) != 0);
    for (auto _ : state) {
        TKNativeImporter importer;
        TKCompositionPtr composition = importer.convertData(data);
        benchmark::DoNotOptimize(composition);
        state.PauseTiming();
        composition.reset(); // releasing the tree is not part of the load
        state.ResumeTiming();
    }
}

// Timings on a shared machine vary; the fastest repetition is the least disturbed.
double minimum(const std::vector<double>& values)
{
    return values.empty() ? 0.0 : *std::min_element(values.begin(), values.end());
}

// The two halves of the load: the property list into values, and the patch tree from the values.
void readValues(benchmark::State& state)
{
    const QByteArray& data = bytes(static_cast<int>(state.range(0)), state.range(1) != 0);
    for (auto _ : state) {
        std::optional<TKValue> value = TKPropertyList::read(data);
        benchmark::DoNotOptimize(value);
    }
}

void decodeTree(benchmark::State& state)
{
    const QByteArray& data = bytes(static_cast<int>(state.range(0)), state.range(1) != 0);
    const TKDictionaryPtr top = TKPropertyList::read(data)->dictionary();
    for (auto _ : state) {
        TKNativeImporter importer;
        TKCompositionPtr composition = TKComposition::makeWithDictionary(top, &importer);
        benchmark::DoNotOptimize(composition);
        state.PauseTiming();
        composition.reset();
        state.ResumeTiming();
    }
}

// Arguments: variant (0 nested, 1 flat), form (0 XML, 1 binary).
BENCHMARK(parseAlone)->ArgsProduct({{0, 1}, {0, 1}})->ArgNames({"flat", "binary"})->Unit(benchmark::kMillisecond)->ComputeStatistics("min", minimum);
BENCHMARK(wholeLoad)->ArgsProduct({{0, 1}, {0, 1}})->ArgNames({"flat", "binary"})->Unit(benchmark::kMillisecond)->ComputeStatistics("min", minimum);
BENCHMARK(readValues)->ArgsProduct({{0, 1}, {0, 1}})->ArgNames({"flat", "binary"})->Unit(benchmark::kMillisecond)->ComputeStatistics("min", minimum);
BENCHMARK(decodeTree)->ArgsProduct({{0, 1}, {0}})->ArgNames({"flat", "binary"})->Unit(benchmark::kMillisecond)->ComputeStatistics("min", minimum);

// In a child process: the heap that one loaded composition keeps, and the peak growth of the
// resident size while it loads.
void reportMemory(int variant, bool binary)
{
    const QByteArray& data = bytes(variant, binary);
    tkbench::measureInChild(
        [&data] {
            TKNativeImporter importer;
            return importer.convertData(data);
        },
        [&](const TKCompositionPtr& composition, const tkbench::MemoryUse& use) {
            const size_t patches = tkbench::countPatches(composition->rootPatch());
            std::printf("memory %-6s %-6s: %zu patches from %.2f MiB; the loaded composition keeps %.1f MiB of heap; "
                        "the resident size grew by at most %.1f MiB while loading\n",
                        variant == 0 ? "nested" : "flat", binary ? "binary" : "XML", patches, double(data.size()) / 1048576.0,
                        use.keptMiB, use.peakGrowthMiB);
        });
}

} // namespace

int main(int argc, char** argv)
{
    registerClasses();
    nestedInputs();
    flatInputs();
    for (int variant : {0, 1})
        for (bool binary : {false, true})
            reportMemory(variant, binary);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
