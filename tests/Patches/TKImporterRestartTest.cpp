#include "TKImporterTestSupport.h"

#include "Patches/Data/TKPatchStructureImporter.h"
#include "TKPortBoolean.h"
#include "TKStructure.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace tkimportertest;

// Loads restarted from the main thread, by changing the Location, while another thread executes
// the importer frame after frame (as the composition thread does, under the graph lock), and the
// network thread delivers. (Not in the ThreadSanitizer run: Qt Network's own threads are not
// built for it, and their internal locking shows there as races.)
TEST(TKImporterRestart, RestartsWhileFramesExecute)
{
    ensureApplication();
    TKComposerCore::shared();
    LoopbackHTTPServer server;
    server.route("/a", LoopbackHTTPServer::ok(R"({"a": 1})"));
    server.route("/b", LoopbackHTTPServer::ok("<b><c>2</c></b>", "text/xml"));
    server.route("/c", LoopbackHTTPServer::ok(R"({"c": [1, 2, 3]})", "application/json", false));

    auto patch = std::make_shared<TKPatchStructureImporter>();
    patch->generatePorts();
    patch->setValueForInputKey(TKValue(true), TKImporterPorts::UpdateSignalKey);

    std::atomic<bool> running{true};
    std::atomic<int> done{0};
    std::thread frames([&] {
        double time = 0;
        while (running.load()) {
            {
                TKPatch::GraphLock lock(*patch);
                patch->execute(time, 0, nullptr);
                if (patch->getValueForOutputKey(TKImporterPorts::DoneSignalKey).toBool())
                    done.fetch_add(1);
            }
            time += 1.0 / 60.0;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    const QStringList paths{QStringLiteral("/a"), QStringLiteral("/b"), QStringLiteral("/c")};
    for (int i = 0; i < 60; ++i) {
        {
            TKPatch::GraphLock lock(*patch);
            patch->setValueForInputKey(TKValue(server.url(paths[i % 3])), TKImporterPorts::LocationKey);
        }
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < (i % 4) * 5)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    // The last load, of "/c", is the one that shows.
    const auto showsLast = [&] {
        TKPatch::GraphLock lock(*patch);
        const TKStructurePtr structure = patch->getValueForOutputKey(QStringLiteral("Structure")).structure();
        const TKDictionaryPtr dictionary = structure ? structure->structureDictionary() : nullptr;
        return dictionary && dictionary->contains(QStringLiteral("c"));
    };
    QElapsedTimer timer;
    timer.start();
    while (!showsLast() && timer.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    running.store(false);
    frames.join();
    EXPECT_TRUE(showsLast());
    EXPECT_GT(done.load(), 0);
    patch.reset(); // cancels whatever still runs
}
