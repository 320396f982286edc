#pragma once

#include "Maps/OfflineGazetteer.h"
#include "Maps/PlaceSearchService.h"

#include <memory>

namespace maps {

// Places without a network: the cities of GeoNames (geoNamesCities), and where they hold none
// for a text, the principal cities of the time zone database (OfflineGazetteer). Every place
// found is a city with a circular region of kPlaceRadius.
//
// Completion: the names of the cities that the fragment's words begin, best match and most
// important city first. Search: those cities for the query, within the region if one is given (a
// region that is not finite counts as none). Neither knows streets, addresses, points of interest
// or misspellings; names in other languages than English and the locale's are not known.
//
// Answers run on the shared thread pool. Always owned by a shared_ptr (its answers hold it).
class OfflinePlaceSearch : public PlaceSearchService, public std::enable_shared_from_this<OfflinePlaceSearch> {
public:
    static constexpr double kPlaceRadius = 20000.0; // metres
    static constexpr size_t kMaximumAnswers = 20;

    explicit OfflinePlaceSearch(QString zoneInfoDirectory = OfflineGazetteer::defaultDirectory());

    std::shared_ptr<PlaceSearchTask> complete(const QString& fragment, CompletionAnswer answer) override;
    std::shared_ptr<PlaceSearchTask> search(const QString& query, std::optional<PlaceSearchRegion> region,
                                            SearchAnswer answer) override;

    // The answers themselves, on the calling thread.
    std::vector<PlaceSuggestion> suggestions(const QString& fragment);
    std::vector<Place> places(const QString& query, std::optional<PlaceSearchRegion> region);

private:
    OfflineGazetteer m_gazetteer;
};

} // namespace maps
