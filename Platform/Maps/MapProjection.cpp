/*
 * Converts between degrees and map points with the Web Mercator formulas and their inverse,
 * keeping no state.
 */
#include "MapProjection.h"

#include <cmath>
#include <numbers>

namespace maps {

bool MapRect::isFinite() const
{
    return std::isfinite(x) && std::isfinite(y) && std::isfinite(width) && std::isfinite(height);
}

MapPoint MapProjection::mapPointForCoordinate(Coordinate coordinate)
{
    constexpr double pi = std::numbers::pi;
    // std::clamp would turn NaN into a bound.
    double latitude = coordinate.latitude;
    // At a pole the sine would be ±1 and the logarithm below infinite. NaN fails both comparisons
    // and passes through.
    if (latitude > kMaximumLatitude)
        latitude = kMaximumLatitude;
    else if (latitude < -kMaximumLatitude)
        latitude = -kMaximumLatitude;
    const double sine = std::sin(latitude * pi / 180.0);
    const double x = (coordinate.longitude + 180.0) / 360.0 * kWorldSize;
    // Latitude 0 has sine 0 and logarithm 0, so y is half the world, 134217728.
    const double y = (0.5 - std::log((1.0 + sine) / (1.0 - sine)) / (4.0 * pi)) * kWorldSize;
    return {x, y};
}

Coordinate MapProjection::coordinateForMapPoint(MapPoint point)
{
    constexpr double pi = std::numbers::pi;
    const double longitude = point.x / kWorldSize * 360.0 - 180.0;
    const double latitude = std::atan(std::sinh(pi * (1.0 - 2.0 * point.y / kWorldSize))) * 180.0 / pi;
    return {latitude, longitude};
}

} // namespace maps
