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

// Web Mercator on a square world kWorldSize map points wide. Nothing is clamped: the poles lie at
// infinity, and non-finite inputs give non-finite results.
class MapProjection {
public:
    static constexpr double kWorldSize = 268435456.0; // 2^28

    static MapPoint mapPointForCoordinate(Coordinate coordinate);
    static Coordinate coordinateForMapPoint(MapPoint point);
};

} // namespace maps
