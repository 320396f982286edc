// Importer loads restarted from the main thread while the composition thread plays, on the road
// of local files (read and extracted on the importers' pool) so that only our own threads and
// locks take part: the Location changes between granted files, an ungranted folder is granted in
// the middle of the run, and the access requests are heard on the main thread's side.

#include "TKValuePatchTestSupport.h"

#include "Patches/Data/TKDataLoader.h"
#include "Patches/Data/TKPatchStructureImporter.h"
#include "TKLocalFileAccess.h"
#include "TKStructure.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace tkvaluetest;

namespace {

void writeImporterFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// The first key of the Structure output's dictionary, or nothing.
QString firstKey(TKPatch& patch)
{
    const TKStructurePtr structure = patch.getValueForOutputKey(TKPatchStructureImporter::ParsedFileOutputPortKey).structure();
    const TKDictionaryPtr dictionary = structure ? structure->structureDictionary() : nullptr;
    return dictionary && !dictionary->isEmpty() ? dictionary->entries().front().first : QString();
}

} // namespace

TEST(TKImporterRestartThreading, LocalLoadsRestartWhileFramesPlay)
{
    TKLocalFileAccess& access = TKLocalFileAccess::shared();
    access.reset();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("later")));
    const QStringList paths{dir.filePath(QStringLiteral("a.json")), dir.filePath(QStringLiteral("b.xml")),
                            dir.filePath(QStringLiteral("later/d.json")), dir.filePath(QStringLiteral("c.json"))};
    writeImporterFile(paths[0], R"({"a": 1})");
    writeImporterFile(paths[1], "<b><c>2</c></b>");
    writeImporterFile(paths[2], R"({"d": {"e": [true, "f"]}})");
    writeImporterFile(paths[3], R"({"c": [1, 2, 3]})");
    access.grant(paths[0]);
    access.grant(paths[1]);
    access.grant(paths[3]);

    // Requests for the ungranted folder come from the composition thread.
    std::atomic<int> requests{0};
    TKSignalConnection heard = access.accessRequested().connect([&](const TKFileAccessRequest&) { requests.fetch_add(1); });

    auto h = TKValuePatchHarness::make<TKPatchStructureImporter>();
    TKPatch& patch = h.patch();
    {
        TKPatch::GraphLock lock(patch);
        patch.setValueForInputKey(TKValue(true), TKImporterPorts::UpdateSignalKey);
        patch.setValueForInputKey(TKValue(paths[0]), TKImporterPorts::LocationKey);
    }
    h.renderFrame();

    std::atomic<bool> playing{true};
    std::atomic<int> done{0};
    std::thread player([&] {
        const TKFrameArguments arguments = TKDictionary::make();
        double time = 1;
        while (playing.load()) {
            time += 1.0 / 60.0;
            h.root()->render(time, 0, arguments);
            TKPatch::GraphLock lock(patch);
            if (patch.getValueForOutputKey(TKImporterPorts::DoneSignalKey).toBool())
                done.fetch_add(1);
        }
    });
    for (int i = 0; i < 200; ++i) {
        if (i == 120)
            access.grant(dir.filePath(QStringLiteral("later")));
        {
            TKPatch::GraphLock lock(patch);
            patch.setValueForInputKey(TKValue(paths[i % 3]), TKImporterPorts::LocationKey);
            (void)firstKey(patch);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200 * (i % 4)));
    }
    {
        TKPatch::GraphLock lock(patch);
        patch.setValueForInputKey(TKValue(paths[3]), TKImporterPorts::LocationKey);
    }
    // The last load, of c.json, is the one that shows.
    const auto showsLast = [&] {
        TKPatch::GraphLock lock(patch);
        return firstKey(patch) == QStringLiteral("c");
    };
    for (int wait = 0; wait < 2000 && !showsLast(); ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    playing.store(false);
    player.join();
    heard.disconnect();
    EXPECT_TRUE(showsLast());
    EXPECT_GT(done.load(), 0);
    EXPECT_GT(requests.load(), 0);
    EXPECT_TRUE(access.isGranted(paths[2]));
    access.reset();
}
