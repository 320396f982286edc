// What the composition thread and the importers wait for, on fixed scenes: the refusal of XML
// documents whose type declarations hold attribute lists (goal: each within a second and
// 200 MB of peak memory), the longest execution of a JSON importer whose 60 MB result of empty arrays is replaced
// by another (goal: under 20 ms), the time a 9-byte file takes to arrive beside two parses of
// 60 MB XML files (goal: under a second), and the longest execution of a Syphon Client whose
// server's frames are 16,384 pixels wide and change their height every few frames (goal: under
// 20 ms). Each benchmark checks that the work it times was done: the results delivered, the frames
// received.
//
//   bench_import_stalls

#include "Patches/Data/TKPatchJSONImporter.h"
#include "Patches/Data/XMLReader.h"
#include "TKBenchMemory.h"
#include "Patches/Data/TKPatchXMLImporter.h"
#include "Patches/Image/TKPatchSyphonClient.h"
#include "TKComposerCore.h"
#include "TKLocalFileAccess.h"
#include "TKMetalImage.h"
#include "TKPortImage.h"
#include "TKPortString.h"
#include "TKRenderContext.h"
#include "TKStructure.h"

#include "FrameSharing/FrameShareServer.h"
#include "GPU/Device.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double milliseconds(Clock::duration duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

template <typename PatchClass>
std::shared_ptr<PatchClass> makeImporter(const QString& location)
{
    TKComposerCore::shared();
    auto patch = std::make_shared<PatchClass>();
    patch->generatePorts();
    patch->setValueForInputKey(TKValue(location), TKImporterPorts::LocationKey);
    patch->setValueForInputKey(TKValue(true), TKImporterPorts::UpdateSignalKey);
    return patch;
}

bool doneOf(const TKPatch& patch)
{
    return patch.getValueForOutputKey(TKImporterPorts::DoneSignalKey).toBool();
}

// The number of arrays in the result's "a" array.
size_t arraysOf(const TKPatch& patch)
{
    const TKStructurePtr structure = patch.getValueForOutputKey(TKPatchJSONImporter::ParsedFileOutputPortKey).structure();
    const TKDictionaryPtr dictionary = structure ? structure->structureDictionary() : nullptr;
    const TKArrayPtr arrays = dictionary ? dictionary->value(QStringLiteral("a")).array() : nullptr;
    return arrays ? arrays->size() : 0;
}

// The documents that once took 1.95 GB, 36 s and 9.6 s: attribute defaults expanded into every
// element, 100,000 defaults for the root, 50,000 attribute lists for other names.
std::vector<QByteArray> typeDeclarationDocuments()
{
    QByteArray defaults = "<?xml version=\"1.0\"?>\n<!DOCTYPE r [\n<!ENTITY e \"" + QByteArray(4000, 'e') + "\">\n<!ATTLIST c a CDATA \"" +
                          QByteArray("&e;").repeated(250) + "\">\n]>\n<r>" + QByteArray("<c/>").repeated(1000) + "</r>";
    QByteArray manyDefaults = "<!DOCTYPE r [\n";
    for (int i = 0; i < 100000; ++i)
        manyDefaults += "<!ATTLIST r a" + QByteArray::number(i) + " CDATA \"\">\n";
    manyDefaults += "]>\n<r/>";
    QByteArray otherLists = "<!DOCTYPE r [\n";
    for (int i = 0; i < 50000; ++i)
        otherLists += "<!ATTLIST n" + QByteArray::number(i) + " a CDATA #IMPLIED>\n";
    otherLists += "]>\n<r>" + QByteArray("<x/>").repeated(50000) + "</r>";
    return {defaults, manyDefaults, otherLists};
}

void BM_RefusedTypeDeclarations(benchmark::State& state)
{
    const std::vector<QByteArray> documents = typeDeclarationDocuments();
    const QByteArray& document = documents[size_t(state.range(0))];
    bool refused = true;
    for (auto _ : state) {
        XMLReader reader;
        refused = !reader.dictionaryForXMLData(document) && reader.error().has_value() && refused;
    }
    if (!refused) {
        state.SkipWithError("the document was not refused");
        return;
    }
    state.counters["bytes"] = double(document.size());
    // Once for each document.
    static std::vector<bool> measured(3, false);
    if (measured[size_t(state.range(0))])
        return;
    measured[size_t(state.range(0))] = true;
    tkbench::measureInChild(
        [&] {
            XMLReader reader;
            return reader.dictionaryForXMLData(document) != nullptr;
        },
        [&](bool, const tkbench::MemoryUse& use) {
            std::printf("document %lld of %lld bytes: peak memory growth %.1f MiB\n", static_cast<long long>(state.range(0)),
                        static_cast<long long>(document.size()), use.peakGrowthMiB);
        });
}

// Two files of 60 MB of empty arrays, loaded in turn: each delivery replaces the result before.
void BM_ExecutionsWhileA60MBResultIsReplaced(benchmark::State& state)
{
    QTemporaryDir folder;
    constexpr int kArrays = 20'000'000;
    QByteArray text = "{\"a\": [";
    text.reserve(qsizetype(kArrays) * 3 + 16);
    for (int i = 0; i < kArrays; ++i)
        text += i ? ",[]" : "[]";
    text += "]}";
    const QStringList files{folder.filePath(QStringLiteral("a.json")), folder.filePath(QStringLiteral("b.json"))};
    if (!writeFile(files[0], text) || !writeFile(files[1], text)) {
        state.SkipWithError("the files could not be written");
        return;
    }
    text = QByteArray();
    TKLocalFileAccess::shared().grant(folder.path());
    auto patch = makeImporter<TKPatchJSONImporter>(files[0]);
    Clock::duration longest{};
    size_t deliveries = 0;
    double time = 0;
    for (auto _ : state) {
        for (const QString& file : files) {
            patch->setValueForInputKey(TKValue(file), TKImporterPorts::LocationKey);
            const Clock::time_point deadline = Clock::now() + std::chrono::minutes(2);
            bool done = false;
            // Frames at 60 a second until the file's result arrived, and a second of frames after
            // it, while the result it replaced is freed.
            std::optional<Clock::time_point> doneAt;
            while (Clock::now() < deadline && (!doneAt || Clock::now() < *doneAt + std::chrono::seconds(1))) {
                const Clock::time_point started = Clock::now();
                patch->execute(time += 1.0 / 60.0, 0, nullptr);
                longest = std::max(longest, Clock::now() - started);
                if (doneOf(*patch) && !done) {
                    done = true;
                    doneAt = Clock::now();
                }
                std::this_thread::sleep_until(started + std::chrono::microseconds(16667));
            }
            if (!done || arraysOf(*patch) != size_t(kArrays)) {
                const QString error = patch->getValueForOutputKey(TKImporterPorts::ErrorKey).toString();
                std::printf("no result: %s\n", qPrintable(error.isEmpty() ? QStringLiteral("none in two minutes") : error));
                state.SkipWithError("a result did not arrive");
                return;
            }
            ++deliveries;
        }
    }
    state.counters["deliveries"] = double(deliveries);
    state.counters["longest_execute_ms"] = milliseconds(longest);
}

// Two importers parse 60 MB XML files; a third asks for a 9-byte file meanwhile.
void BM_SmallFileBesideTwoLargeParses(benchmark::State& state)
{
    QTemporaryDir folder;
    QByteArray xml = "<r>";
    while (xml.size() < 60 * 1024 * 1024)
        xml += "<item id=\"1\"><name>a name</name><x>1</x></item>\n";
    xml += "</r>";
    const QString large = folder.filePath(QStringLiteral("large.xml"));
    const QString small = folder.filePath(QStringLiteral("small.json"));
    if (!writeFile(large, xml) || !writeFile(small, R"({"a": 12})")) {
        state.SkipWithError("the files could not be written");
        return;
    }
    TKLocalFileAccess::shared().grant(folder.path());
    Clock::duration longest{};
    for (auto _ : state) {
        auto first = makeImporter<TKPatchXMLImporter>(large);
        auto second = makeImporter<TKPatchXMLImporter>(large);
        first->execute(0, 0, nullptr);
        second->execute(0, 0, nullptr);
        // Both reads are under way once their first executions delivered.
        first->execute(1, 0, nullptr);
        second->execute(1, 0, nullptr);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        auto tiny = makeImporter<TKPatchJSONImporter>(small);
        const Clock::time_point started = Clock::now();
        double time = 0;
        while (!doneOf(*tiny) && Clock::now() - started < std::chrono::minutes(1)) {
            tiny->execute(time += 1, 0, nullptr);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const Clock::duration took = Clock::now() - started;
        if (!doneOf(*tiny) || !first->loader().isLoading()) {
            state.SkipWithError(doneOf(*tiny) ? "the large parses ended first" : "the small file did not arrive");
            return;
        }
        longest = std::max(longest, took);
    }
    state.counters["small_file_ms"] = milliseconds(longest);
}

// A server writes frames 16,384 pixels wide whose height changes every 50 ms; a client patch
// executes 60 times a second.
void BM_SyphonClientExecutionsWithWideChangingFrames(benchmark::State& state)
{
    const gpu::DevicePtr device = gpu::Device::systemDefault();
    if (!device) {
        state.SkipWithError("no GPU device");
        return;
    }
    QTemporaryDir root;
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(root.path()));
    constexpr uint32_t kWidth = 16384;
    const uint32_t heights[] = {1024, 2048, 1536, 512};
    const auto server = frameshare::FrameShareServer::make(QStringLiteral("Wide"));
    if (!server) {
        state.SkipWithError("no server");
        return;
    }
    const std::vector<uint8_t> pixels(size_t(kWidth) * 4 * 2048, 0x80);
    std::atomic<bool> writing{true};
    std::thread writer([&] {
        for (size_t i = 0; writing.load(); ++i) {
            const uint32_t height = heights[(i / 3) % 4];
            server->writeFrame(pixels.data(), kWidth, height, kWidth * 4, frameshare::PixelLayout::RGBA8);
            std::this_thread::sleep_for(std::chrono::milliseconds(16));
        }
    });
    TKComposerCore::shared();
    auto client = std::make_shared<TKPatchSyphonClient>();
    client->generatePorts();
    client->setValueForInputKey(TKValue(QCoreApplication::applicationName()), TKPatchSyphonClient::ApplicationNameInputPortKey);
    client->setValueForInputKey(TKValue(QStringLiteral("Wide")), TKPatchSyphonClient::ServerNameInputPortKey);
    Clock::duration longest{};
    int published = 0;
    for (auto _ : state) {
        for (int frame = 0; frame < 300; ++frame) {
            const TKFrameArguments arguments = TKDictionary::make();
            auto context = std::make_shared<TKRenderContext>();
            context->device = device;
            TKRenderContext::storeInArguments(arguments, context);
            const Clock::time_point started = Clock::now();
            published += client->execute(frame, 0, arguments) ? 1 : 0;
            longest = std::max(longest, Clock::now() - started);
            std::this_thread::sleep_until(started + std::chrono::microseconds(16667));
        }
    }
    writing.store(false);
    writer.join();
    const TKMetalImagePtr image = client->getValueForOutputKey(TKPatchSyphonClient::ImageOutputPortKey).image();
    if (published < 10 || !image || image->width() != kWidth) {
        state.SkipWithError("the frames did not arrive");
        return;
    }
    state.counters["frames_published"] = double(published);
    state.counters["longest_execute_ms"] = milliseconds(longest);
}

BENCHMARK(BM_RefusedTypeDeclarations)->Unit(benchmark::kMillisecond)->DenseRange(0, 2);
BENCHMARK(BM_ExecutionsWhileA60MBResultIsReplaced)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_SmallFileBesideTwoLargeParses)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SyphonClientExecutionsWithWideChangingFrames)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
