// The Directory Scanner over a folder of 100,000 image files that the benchmark makes: a scan
// started by an execution and waited for until a later execution publishes its list, against a
// bare QDirIterator walk of the same folder (the same filters) in the same run. Both check the
// number of entries they saw.

#include "Patches/Data/TKPatchDirectoryScanner.h"
#include "TKComposerCore.h"
#include "TKLocalFileAccess.h"
#include "TKPatchManager.h"
#include "TKStructure.h"

#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

constexpr int kEntries = 100000;

const QTemporaryDir& scannedFolder()
{
    static const QTemporaryDir* folder = [] {
        auto* made = new QTemporaryDir();
        for (int n = 0; n < kEntries; ++n) {
            QFile file(made->filePath(QStringLiteral("photo_%1.png").arg(n, 6, 10, QLatin1Char('0'))));
            if (!file.open(QIODevice::WriteOnly))
                break;
        }
        return made;
    }();
    return *folder;
}

void BM_DirectoryScannerPatch(benchmark::State& state)
{
    TKComposerCore::shared();
    const QString path = scannedFolder().path();
    TKLocalFileAccess::shared().grant(path);
    using S = TKPatchDirectoryScanner;
    const auto patch = std::dynamic_pointer_cast<S>(TKPatchManager::shared().nodeClass(S::patchTypeIdentifier())->create());
    patch->generatePorts();
    patch->execute(0, 0, nullptr);

    int64_t listed = 0;
    bool trailingSlash = false;
    for (auto _ : state) {
        // A new spelling of the location starts a new scan.
        trailingSlash = !trailingSlash;
        patch->setValueForInputKey(TKValue(trailingSlash ? path + QLatin1Char('/') : path), S::DirectoryLocationInputPortKey);
        patch->execute(0, 0, nullptr);
        patch->waitForScan();
        patch->execute(0, 0, nullptr);
        const TKStructurePtr list = patch->getValueForOutputKey(S::FileListOutputPortKey).structure();
        listed = list ? list->count() : 0;
        if (!patch->getValueForOutputKey(S::DoneSignalOutputPortKey).toBool())
            listed = 0;
    }
    if (listed != kEntries)
        state.SkipWithError("the scan did not publish every entry");
    state.counters["entries"] = double(listed);
}
BENCHMARK(BM_DirectoryScannerPatch)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BareDirectoryWalk(benchmark::State& state)
{
    const QString path = scannedFolder().path();
    int64_t walked = 0;
    for (auto _ : state) {
        walked = 0;
        QDirIterator entries(path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        while (entries.hasNext()) {
            entries.next();
            benchmark::DoNotOptimize(entries.fileName());
            ++walked;
        }
    }
    if (walked != kEntries)
        state.SkipWithError("the walk did not see every entry");
    state.counters["entries"] = double(walked);
}
BENCHMARK(BM_BareDirectoryWalk)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
