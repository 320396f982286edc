// The importers' extraction of 10 MB documents into structures, against the readers they are
// built on over the same bytes in the same run: QJsonDocument::fromJson for JSON, a bare
// QXmlStreamReader pass for XML. Each benchmark checks the entries it made. The peak memory of
// one extraction is printed before the runs, the ratios of the medians after them (goals: JSON
// at most 2x, XML at most 3x).
//
// Every reader runs once before any is timed, and each benchmark warms up before it is
// measured, so none is timed on a heap the others warmed for it. Unless the arguments say
// otherwise the runs are interleaved and repeated:
//   bench_importers --benchmark_repetitions=7 --benchmark_enable_random_interleaving=true

#include "Patches/Data/TKDataExtraction.h"
#include "TKBenchMedians.h"
#include "TKBenchMemory.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QXmlStreamReader>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr qsizetype kDocumentBytes = 10 * 1024 * 1024;

// Records of mixed values until the text reaches 10 MB: {"items": [{"id": n, "name": "...", ...}]}.
const QByteArray& jsonDocument()
{
    static const QByteArray document = [] {
        QByteArray text = "{\"items\": [";
        for (int n = 0; text.size() < kDocumentBytes; ++n) {
            if (n > 0)
                text += ",\n";
            text += "{\"id\": " + QByteArray::number(n) + ", \"name\": \"item number " + QByteArray::number(n)
                    + "\", \"price\": " + QByteArray::number(n * 0.25) + ", \"tags\": [\"a\", \"b\", \"c\"], \"valid\": true"
                    + ", \"where\": {\"x\": " + QByteArray::number(n % 97) + ", \"y\": " + QByteArray::number(n % 89) + "}}";
        }
        return text + "]}";
    }();
    return document;
}

// The same records as XML elements with an attribute.
const QByteArray& xmlDocument()
{
    static const QByteArray document = [] {
        QByteArray text = "<?xml version=\"1.0\"?>\n<items>\n";
        for (int n = 0; text.size() < kDocumentBytes; ++n) {
            text += "  <item id=\"" + QByteArray::number(n) + "\">\n    <name>item number " + QByteArray::number(n)
                    + "</name>\n    <price>" + QByteArray::number(n * 0.25)
                    + "</price>\n    <tag>a</tag><tag>b</tag><tag>c</tag>\n    <where><x>" + QByteArray::number(n % 97)
                    + "</x><y>" + QByteArray::number(n % 89) + "</y></where>\n  </item>\n";
        }
        return text + "</items>\n";
    }();
    return document;
}

qsizetype itemCount(const TKDataExtraction& extraction, const char* root)
{
    if (!extraction.dictionary)
        return 0;
    const TKValue top = extraction.dictionary->value(QString::fromLatin1(root));
    const TKValue items = top.isDictionary() ? top.dictionary()->value(QStringLiteral("item")) : top;
    return items.isArray() ? qsizetype(items.array()->size()) : 0;
}

void checkOrFail(benchmark::State& state, bool ok, const char* what)
{
    if (!ok)
        state.SkipWithError(what);
}

void BM_JSONExtraction(benchmark::State& state)
{
    const QByteArray& bytes = jsonDocument();
    qsizetype items = 0;
    for (auto _ : state) {
        const TKDataExtraction extraction = TKExtractJSONDictionary(bytes);
        items = itemCount(extraction, "items");
        benchmark::DoNotOptimize(items);
    }
    checkOrFail(state, items > 10000, "no items extracted");
    state.counters["items"] = double(items);
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes.size());
}

void BM_QJsonDocumentFromJson(benchmark::State& state)
{
    const QByteArray& bytes = jsonDocument();
    qsizetype items = 0;
    for (auto _ : state) {
        const QJsonDocument document = QJsonDocument::fromJson(bytes);
        items = document.object().value(QStringLiteral("items")).toArray().size();
        benchmark::DoNotOptimize(items);
    }
    checkOrFail(state, items > 10000, "no items parsed");
    state.counters["items"] = double(items);
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes.size());
}

void BM_XMLExtraction(benchmark::State& state)
{
    const QByteArray& bytes = xmlDocument();
    qsizetype items = 0;
    for (auto _ : state) {
        const TKDataExtraction extraction = TKExtractXMLDictionary(bytes);
        items = itemCount(extraction, "items");
        benchmark::DoNotOptimize(items);
    }
    checkOrFail(state, items > 10000, "no items extracted");
    state.counters["items"] = double(items);
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes.size());
}

void BM_QXmlStreamReaderPass(benchmark::State& state)
{
    const QByteArray& bytes = xmlDocument();
    qsizetype items = 0;
    for (auto _ : state) {
        QXmlStreamReader reader(bytes);
        reader.setNamespaceProcessing(false);
        items = 0;
        while (!reader.atEnd()) {
            if (reader.readNext() == QXmlStreamReader::StartElement && reader.qualifiedName() == QLatin1String("item"))
                ++items;
        }
        benchmark::DoNotOptimize(items);
        checkOrFail(state, !reader.hasError(), "XML error");
    }
    checkOrFail(state, items > 10000, "no items read");
    state.counters["items"] = double(items);
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes.size());
}

// Warm-up before each measurement: the first pass of a reader over 10 MB faults in its heap.
constexpr double kWarmUpSeconds = 0.5;

BENCHMARK(BM_JSONExtraction)->Unit(benchmark::kMillisecond)->MinWarmUpTime(kWarmUpSeconds);
BENCHMARK(BM_QJsonDocumentFromJson)->Unit(benchmark::kMillisecond)->MinWarmUpTime(kWarmUpSeconds);
BENCHMARK(BM_XMLExtraction)->Unit(benchmark::kMillisecond)->MinWarmUpTime(kWarmUpSeconds);
BENCHMARK(BM_QXmlStreamReaderPass)->Unit(benchmark::kMillisecond)->MinWarmUpTime(kWarmUpSeconds);

// The ratio of two benchmarks' medians, against its goal.
void printRatio(const tkbench::MedianReporter& reporter, const char* what, const char* ours, const char* reference, double goal)
{
    const auto a = reporter.times.find(ours);
    const auto b = reporter.times.find(reference);
    if (a == reporter.times.end() || b == reporter.times.end() || b->second <= 0) {
        std::printf("%s: not run\n", what);
        return;
    }
    const double ratio = a->second / b->second;
    std::printf("%s: %.2fx the reader (%.1f ms against %.1f ms; goal at most %.0fx)%s\n", what, ratio, a->second, b->second, goal,
                ratio <= goal ? "" : " -- MISSED");
}

// One untimed pass of every reader, so that the first benchmark does not pay for the heap.
void warmUp()
{
    benchmark::DoNotOptimize(TKExtractJSONDictionary(jsonDocument()).dictionary);
    benchmark::DoNotOptimize(QJsonDocument::fromJson(jsonDocument()).isObject());
    benchmark::DoNotOptimize(TKExtractXMLDictionary(xmlDocument()).dictionary);
    QXmlStreamReader reader(xmlDocument());
    while (!reader.atEnd())
        reader.readNext();
}

void printPeakMemory()
{
    const auto report = [](const char* what) {
        return [what](const TKDataExtraction& extraction, const tkbench::MemoryUse& use) {
            std::printf("%s memory: %lld items, result %.1f MiB, peak growth %.1f MiB\n", what,
                        static_cast<long long>(itemCount(extraction, "items")), use.keptMiB, use.peakGrowthMiB);
        };
    };
    const QByteArray& json = jsonDocument();
    const QByteArray& xml = xmlDocument();
    std::printf("JSON document %.1f MB, XML document %.1f MB\n", json.size() / 1e6, xml.size() / 1e6);
    tkbench::measureInChild([&] { return TKExtractJSONDictionary(json); }, report("JSON extraction"));
    tkbench::measureInChild([&] { return TKExtractXMLDictionary(xml); }, report("XML extraction"));
}

} // namespace

int main(int argc, char** argv)
{
    printPeakMemory();
    warmUp();

    if (!tkbench::initializeInterleaved(argc, argv))
        return 1;
    tkbench::MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n");
    printRatio(reporter, "JSON extraction", "BM_JSONExtraction", "BM_QJsonDocumentFromJson", 2.0);
    printRatio(reporter, "XML extraction", "BM_XMLExtraction", "BM_QXmlStreamReaderPass", 3.0);
    benchmark::Shutdown();
    return 0;
}
