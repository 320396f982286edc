// The importers' extraction of 10 MB documents into structures, against the readers they are
// built on over the same bytes in the same run: QJsonDocument::fromJson for JSON, a bare
// QXmlStreamReader pass for XML. Each benchmark checks the entries it made. The peak memory of
// one extraction is printed before the runs.

#include "Patches/Data/TKDataExtraction.h"
#include "TKBenchMemory.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QXmlStreamReader>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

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

BENCHMARK(BM_JSONExtraction)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QJsonDocumentFromJson)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XMLExtraction)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QXmlStreamReaderPass)->Unit(benchmark::kMillisecond);

void printPeakMemory()
{
    const auto report = [](const char* what) {
        return [what](const TKDataExtraction& extraction, const tkbench::MemoryUse& use) {
            std::printf("%s: %lld items, result %.1f MiB, peak growth %.1f MiB\n", what,
                        static_cast<long long>(extraction.dictionary ? extraction.dictionary->count() : 0), use.keptMiB,
                        use.peakGrowthMiB);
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
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
