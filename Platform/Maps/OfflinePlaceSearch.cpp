/*
 * Looks places up by name in local data: city matches from geoNamesCities() come first, and the
 * gazetteer is asked when they leave the result empty. complete() and search() wrap the
 * synchronous suggestions() and places() in a job for a thread pool and return its task at once;
 * cancelling the task suppresses the answer. Each job holds the service by shared_ptr, so the
 * service outlives its pending work.
 */
#include "OfflinePlaceSearch.h"

#include "GeoNamesCities.h"

#include <QThreadPool>

#include <atomic>
#include <limits>

namespace maps {

namespace {

// Answered on the pool unless cancelled first.
class OfflineSearchTask : public PlaceSearchTask {
public:
    void cancel() override { m_cancelled.store(true, std::memory_order_release); }
    bool isCancelled() const { return m_cancelled.load(std::memory_order_acquire); }

private:
    std::atomic<bool> m_cancelled{false};
};

// The shared pool, or one of the service's own where there is none (no application, or after it).
QThreadPool& offlineSearchPool()
{
    if (QThreadPool* shared = QThreadPool::globalInstance())
        return *shared;
    // Never deleted, so no static destructor at exit has to wait for its threads.
    static QThreadPool* own = new QThreadPool();
    return *own;
}

// Runs the work on the pool and hands its result to the answer, unless the task is cancelled.
template <typename Result, typename Answer>
std::shared_ptr<PlaceSearchTask> answerOnPool(std::function<Result()> work, Answer answer)
{
    auto task = std::make_shared<OfflineSearchTask>();
    // The job shares ownership of the task, so the flag stays readable after the caller drops its
    // pointer; dropping it does not cancel.
    offlineSearchPool().start([task, work = std::move(work), answer = std::move(answer)] {
        if (task->isCancelled())
            return;
        Result result = work();
        // Checked again because cancel() may arrive while the work runs; the finished result is
        // then discarded.
        if (!task->isCancelled())
            answer(std::move(result), std::nullopt);
    });
    return task;
}

} // namespace

OfflinePlaceSearch::OfflinePlaceSearch(QString zoneInfoDirectory) : m_gazetteer(std::move(zoneInfoDirectory)) {}

std::vector<PlaceSuggestion> OfflinePlaceSearch::suggestions(const QString& fragment)
{
    std::vector<PlaceSuggestion> result;
    for (City& city : geoNamesCities(fragment, kMaximumAnswers))
        result.push_back({std::move(city.name)});
    if (result.empty())
        result = m_gazetteer.suggestions(fragment);
    if (result.size() > kMaximumAnswers)
        result.resize(kMaximumAnswers);
    return result;
}

std::vector<Place> OfflinePlaceSearch::places(const QString& query, std::optional<PlaceSearchRegion> region)
{
    // Must come before the candidate limit is chosen, so that such a query is limited like one
    // without a region.
    if (region && !region->isFinite())
        region.reset();
    std::vector<Place> result;
    // Within a region, any of the cities may be the first in it.
    const size_t candidates = region ? std::numeric_limits<size_t>::max() : kMaximumAnswers;
    for (City& city : geoNamesCities(query, candidates)) {
        if (result.size() == kMaximumAnswers)
            break;
        if (!region || region->contains(city.coordinate))
            result.push_back({std::move(city.name), city.coordinate, kPlaceRadius});
    }
    // With a region this also runs when GeoNames knows the name but every match lies outside the
    // region.
    if (result.empty()) {
        result = m_gazetteer.places(query, region);
        if (result.size() > kMaximumAnswers)
            result.resize(kMaximumAnswers);
        // The gazetteer's places carry no radius, so they get the same one as the cities above.
        for (Place& place : result)
            place.radius = kPlaceRadius;
    }
    return result;
}

std::shared_ptr<PlaceSearchTask> OfflinePlaceSearch::complete(const QString& fragment, CompletionAnswer answer)
{
    return answerOnPool<std::vector<PlaceSuggestion>>(
        [self = shared_from_this(), fragment] { return self->suggestions(fragment); }, std::move(answer));
}

std::shared_ptr<PlaceSearchTask> OfflinePlaceSearch::search(const QString& query, std::optional<PlaceSearchRegion> region,
                                                            SearchAnswer answer)
{
    return answerOnPool<std::vector<Place>>(
        [self = shared_from_this(), query, region] { return self->places(query, region); }, std::move(answer));
}

} // namespace maps
