// Where the catalogue's kernel-language stages read an infinite input (their regions of
// interest, Kernel::RegionOfInterest).
#pragma once

#include "ImageFilters/ImageGeometry.h"
#include "ImageFilters/KernelLanguage.h"

#include <limits>
#include <utility>

namespace imf::catalogue {

// Where a kernel of the catalogue reads (for its Kernel::RegionOfInterest): the box of the
// places added, a single place and a line included. Rect() when none was added; infinite when a
// place was not a number.
class PlaceBounds {
public:
    void add(double x, double y);
    void add(const Rect& corners);
    Rect rect() const;

private:
    double m_x0 = std::numeric_limits<double>::infinity(), m_y0 = m_x0;
    double m_x1 = -m_x0, m_y1 = -m_x0;
    bool m_notANumber = false;
};

// The nearest and farthest distance of the rectangle's points from c (0 for the nearest when c
// lies inside it).
std::pair<double, double> distancesFrom(const Rect& rect, double cx, double cy);

// A kernel that reads no farther than reach from each output pixel, along either axis.
Kernel::RegionOfInterest readsWithin(double reachX, double reachY);
inline Kernel::RegionOfInterest readsWithin(double reach) { return readsWithin(reach, reach); }

} // namespace imf::catalogue
