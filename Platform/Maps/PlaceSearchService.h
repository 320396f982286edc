#pragma once

#include "Maps/MapProjection.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace maps {

// An area to search in: a centre and spans, in degrees.
struct PlaceSearchRegion {
    Coordinate center;
    double latitudeSpan = 0;
    double longitudeSpan = 0;

    bool isFinite() const;
    // Whether the coordinate lies within the spans around the centre (longitudes wrap around).
    bool contains(Coordinate coordinate) const;
};

// One suggestion of a completion.
struct PlaceSuggestion {
    QString title;
};

// One place a search found.
struct Place {
    std::optional<QString> name;
    Coordinate coordinate;
    // Radius of the place's circular region, in metres; none when it has no such region.
    std::optional<double> radius;
};

// A completion or search under way.
class PlaceSearchTask {
public:
    virtual ~PlaceSearchTask() = default;
    // After cancel() the answer is not given (unless it already runs).
    virtual void cancel() = 0;
};

// Looks places up by name. complete() turns a text fragment into ordered suggestions; search()
// turns a query and an optional region into ordered places. Each returns at once and answers
// once, later, on a worker thread, never within the call: with its results and no error, or with
// an error text.
class PlaceSearchService {
public:
    using CompletionAnswer = std::function<void(std::vector<PlaceSuggestion> suggestions, std::optional<QString> error)>;
    using SearchAnswer = std::function<void(std::vector<Place> places, std::optional<QString> error)>;

    virtual ~PlaceSearchService() = default;
    virtual std::shared_ptr<PlaceSearchTask> complete(const QString& fragment, CompletionAnswer answer) = 0;
    virtual std::shared_ptr<PlaceSearchTask> search(const QString& query, std::optional<PlaceSearchRegion> region,
                                                    SearchAnswer answer) = 0;

    // The service the patches use: the offline search unless another was set.
    static std::shared_ptr<PlaceSearchService> shared();
    // Replaces the shared service (null: the offline search again); returns the one before.
    static std::shared_ptr<PlaceSearchService> setShared(std::shared_ptr<PlaceSearchService> service);
};

} // namespace maps
