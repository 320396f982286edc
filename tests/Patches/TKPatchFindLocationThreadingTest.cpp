/*
 * Runs the patch against a service that answers from threads of its own, while the test's thread
 * keeps changing the Location and executing. Each place carries a latitude computed from its name,
 * so outputs mixed from two searches can be noticed.
 */
#include "Patches/Data/TKPatchFindLocation.h"
#include "TKComposerCore.h"
#include "TKPatchManager.h"
#include "TKPlaceSearchTestSupport.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// Answers every request at once on a thread of its own: the completion with the fragment as its
// title, the search with a place named after the query.
class ImmediatePlaceSearchService : public maps::PlaceSearchService {
public:
    ~ImmediatePlaceSearchService() override { joinAll(); }

    std::shared_ptr<maps::PlaceSearchTask> complete(const QString& fragment, CompletionAnswer answer) override
    {
        auto task = std::make_shared<tkplacesearchtest::FakePlaceSearchService::Task>();
        // The thread owns its copies of the text, the callback and the task. A cancel that comes
        // just after the check is too late to stop the answer, so the patch must cope with it.
        start([fragment, answer = std::move(answer), task] {
            if (!task->cancelled)
                answer({maps::PlaceSuggestion{fragment}}, std::nullopt);
        });
        return task;
    }
    std::shared_ptr<maps::PlaceSearchTask> search(const QString& query, std::optional<maps::PlaceSearchRegion>,
                                                  SearchAnswer answer) override
    {
        auto task = std::make_shared<tkplacesearchtest::FakePlaceSearchService::Task>();
        start([query, answer = std::move(answer), task] {
            // The latitude is half the length of the query: "Place 12" has 8 characters and gives
            // 4.
            if (!task->cancelled)
                answer({maps::Place{query, {query.size() * 0.5, 1.0}, 1000.0}}, std::nullopt);
        });
        return task;
    }

    void joinAll()
    {
        std::vector<std::thread> threads;
        {
            // The lock is held only for the swap. A completion's answer can start a search, which
            // needs the same lock in start(), so joining under it would deadlock.
            std::lock_guard lock(m_lock);
            threads.swap(m_threads);
        }
        for (std::thread& thread : threads)
            thread.join();
    }

private:
    void start(std::function<void()> work)
    {
        // Called from the test's thread and from answering threads alike.
        std::lock_guard lock(m_lock);
        m_threads.emplace_back(std::move(work));
    }

    std::mutex m_lock;
    std::vector<std::thread> m_threads;
};

TEST(TKPatchFindLocationThreading, AnswersArriveWhileFramesRunAndTheInputChanges)
{
    using FindP = TKPatchFindLocation;
    const auto service = std::make_shared<ImmediatePlaceSearchService>();
    tkplacesearchtest::ScopedPlaceSearchService scoped(service);
    TKComposerCore::shared();
    TKPatchPtr patch = TKPatchManager::shared().nodeClass(FindP::patchTypeIdentifier())->create();
    patch->generatePorts();

    double time = 0;
    QString last;
    for (int i = 0; i < 400; ++i) {
        // Two more executions follow each change, giving answers a chance to arrive. The last
        // change is at i = 399.
        if (i % 3 == 0) {
            last = QStringLiteral("Place %1").arg(i);
            patch->setValueForInputKey(TKValue(last), FindP::LocationInputPortKey);
        }
        patch->execute(time += 1, 0, TKDictionary::make());
        // Whatever is published belongs to one search: its name and latitude agree.
        const QString name = patch->getValueForOutputKey(FindP::NameOutputPortKey).toString();
        // The name is empty while a search is under way, and then there is nothing to compare.
        if (!name.isEmpty()) {
            EXPECT_DOUBLE_EQ(patch->getValueForOutputKey(FindP::LatitudeOutputPortKey).toDouble(), name.size() * 0.5);
        }
    }
    service->joinAll();
    // Only the newest search's answer is left to publish.
    patch->execute(time += 1, 0, TKDictionary::make());
    // The first join may leave searches that completions started meanwhile; this one waits for
    // them.
    service->joinAll();
    patch->execute(time += 1, 0, TKDictionary::make());
    EXPECT_EQ(patch->getValueForOutputKey(FindP::NameOutputPortKey).toString(), last);

    // A patch that goes while its answers are on their way.
    patch->setValueForInputKey(TKValue(QStringLiteral("Gone")), FindP::LocationInputPortKey);
    patch->execute(time += 1, 0, TKDictionary::make());
    patch.reset();
    // Lets the late answers run out within the test, after their patch is gone.
    service->joinAll();
}

} // namespace
