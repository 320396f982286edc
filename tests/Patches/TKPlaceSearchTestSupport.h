#pragma once

// A place search service whose answers the test fires, each on a thread of its own, as a real
// service answers on its worker threads; and a patch's frames for the find location tests.

#include "Maps/PlaceSearchService.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tkplacesearchtest {

class FakePlaceSearchService : public maps::PlaceSearchService {
public:
    struct Task : maps::PlaceSearchTask {
        void cancel() override { cancelled.store(true); }
        std::atomic<bool> cancelled{false};
    };
    struct Completion {
        QString fragment;
        CompletionAnswer answer;
        std::shared_ptr<Task> task;
    };
    struct Search {
        QString query;
        std::optional<maps::PlaceSearchRegion> region;
        SearchAnswer answer;
        std::shared_ptr<Task> task;
    };

    std::shared_ptr<maps::PlaceSearchTask> complete(const QString& fragment, CompletionAnswer answer) override
    {
        std::lock_guard lock(m_lock);
        m_completions.push_back({fragment, std::move(answer), std::make_shared<Task>()});
        return m_completions.back().task;
    }
    std::shared_ptr<maps::PlaceSearchTask> search(const QString& query, std::optional<maps::PlaceSearchRegion> region,
                                                  SearchAnswer answer) override
    {
        std::lock_guard lock(m_lock);
        m_searches.push_back({query, region, std::move(answer), std::make_shared<Task>()});
        return m_searches.back().task;
    }

    size_t completionCount() const
    {
        std::lock_guard lock(m_lock);
        return m_completions.size();
    }
    size_t searchCount() const
    {
        std::lock_guard lock(m_lock);
        return m_searches.size();
    }
    Completion completion(size_t index) const
    {
        std::lock_guard lock(m_lock);
        return m_completions.at(index);
    }
    Search search(size_t index) const
    {
        std::lock_guard lock(m_lock);
        return m_searches.at(index);
    }

    // Answers completion `index` on a worker thread (even a cancelled one, as a late answer can).
    void answerCompletion(size_t index, std::vector<QString> titles, std::optional<QString> error = std::nullopt)
    {
        const CompletionAnswer answer = completion(index).answer;
        std::vector<maps::PlaceSuggestion> suggestions;
        for (const QString& title : titles)
            suggestions.push_back({title});
        std::thread([&] { answer(std::move(suggestions), std::move(error)); }).join();
    }
    void answerSearch(size_t index, std::vector<maps::Place> places, std::optional<QString> error = std::nullopt)
    {
        const SearchAnswer answer = search(index).answer;
        std::thread([&] { answer(std::move(places), std::move(error)); }).join();
    }

private:
    mutable std::mutex m_lock;
    std::vector<Completion> m_completions;
    std::vector<Search> m_searches;
};

// Puts a fake service in place for the scope.
class ScopedPlaceSearchService {
public:
    explicit ScopedPlaceSearchService(std::shared_ptr<maps::PlaceSearchService> service)
        : m_before(maps::PlaceSearchService::setShared(std::move(service)))
    {
    }
    ~ScopedPlaceSearchService() { maps::PlaceSearchService::setShared(m_before); }

private:
    std::shared_ptr<maps::PlaceSearchService> m_before;
};

} // namespace tkplacesearchtest
