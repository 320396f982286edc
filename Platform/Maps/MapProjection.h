#pragma once

namespace maps {

// A place on the earth, in degrees.
struct Coordinate {
    double latitude = 0;
    double longitude = 0;
};

// A point of the flat map, in map points: x grows eastward from longitude -180, y southward from
// the top of the projected world.
struct MapPoint {
    double x = 0;
    double y = 0;
};

struct MapRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    bool isFinite() const;
};

// Web Mercator on a square world kWorldSize map points wide. Latitudes are clamped to
// ±kMaximumLatitude, the edges of the square world, so that the poles give finite points; NaN
// stays NaN. Map points outside the world convert by the same formulas (beyond ±180 degrees of
// longitude, towards ±90 of latitude).
class MapProjection {
public:
    static constexpr double kWorldSize = 268435456.0; // 2^28
    static constexpr double kMaximumLatitude = 85.05112878;

    static MapPoint mapPointForCoordinate(Coordinate coordinate);
    static Coordinate coordinateForMapPoint(MapPoint point);
};

} // namespace maps
