/*
 * Tests coordinates against a search region and keeps the search service shared by the whole
 * process. The service is made on the first shared() call and exchanged by setShared(), both under
 * one mutex.
 */
#include "PlaceSearchService.h"

#include "OfflinePlaceSearch.h"

#include <cmath>
#include <mutex>

namespace maps {

namespace {

std::mutex& sharedServiceLock()
{
    static std::mutex lock;
    return lock;
}

std::shared_ptr<PlaceSearchService>& sharedServiceSlot()
{
    static std::shared_ptr<PlaceSearchService> service;
    return service;
}

} // namespace

bool PlaceSearchRegion::isFinite() const
{
    return std::isfinite(center.latitude) && std::isfinite(center.longitude) && std::isfinite(latitudeSpan) &&
           std::isfinite(longitudeSpan);
}

bool PlaceSearchRegion::contains(Coordinate coordinate) const
{
    if (std::abs(coordinate.latitude - center.latitude) > latitudeSpan / 2)
        return false;
    // remainder() brings the difference into -180 to 180. For a centre at 179 and a point at -179
    // it turns -358 into 2, so a span of 4 still includes the point.
    return std::abs(std::remainder(coordinate.longitude - center.longitude, 360.0)) <= longitudeSpan / 2;
}

std::shared_ptr<PlaceSearchService> PlaceSearchService::shared()
{
    std::lock_guard lock(sharedServiceLock());
    std::shared_ptr<PlaceSearchService>& service = sharedServiceSlot();
    if (!service)
        service = std::make_shared<OfflinePlaceSearch>();
    return service;
}

std::shared_ptr<PlaceSearchService> PlaceSearchService::setShared(std::shared_ptr<PlaceSearchService> service)
{
    std::lock_guard lock(sharedServiceLock());
    std::shared_ptr<PlaceSearchService> before = std::move(sharedServiceSlot());
    sharedServiceSlot() = std::move(service);
    return before;
}

} // namespace maps
