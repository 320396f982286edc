/*
 * Works out the input area a kernel reads. PlaceBounds grows a box over the places added,
 * distancesFrom gives the near and far radius of a rectangle about a point, and readsWithin widens
 * the output rectangle by a fixed margin.
 */
#include "ImageFilters/CatalogueReads.h"

#include <algorithm>
#include <cmath>

namespace imf::catalogue {

void PlaceBounds::add(double x, double y)
{
    // Noted apart, since min and max would keep the old bound and hide the NaN.
    if (std::isnan(x) || std::isnan(y))
        m_notANumber = true;
    m_x0 = std::min(m_x0, x);
    m_y0 = std::min(m_y0, y);
    m_x1 = std::max(m_x1, x);
    m_y1 = std::max(m_y1, y);
}

// Two opposite corners suffice, in either order: x from 5 to 2 still widens the box to 2..5.
void PlaceBounds::add(const Rect& corners)
{
    add(corners.x0, corners.y0);
    add(corners.x1, corners.y1);
}

Rect PlaceBounds::rect() const
{
    if (m_notANumber)
        return Rect::infinite();
    return m_x0 <= m_x1 ? Rect{m_x0, m_y0, m_x1, m_y1} : Rect{};
}

std::pair<double, double> distancesFrom(const Rect& rect, double cx, double cy)
{
    const double nearX = std::max({rect.x0 - cx, 0.0, cx - rect.x1});
    const double nearY = std::max({rect.y0 - cy, 0.0, cy - rect.y1});
    const double farX = std::max(std::abs(rect.x0 - cx), std::abs(rect.x1 - cx));
    const double farY = std::max(std::abs(rect.y0 - cy), std::abs(rect.y1 - cy));
    return {std::hypot(nearX, nearY), std::hypot(farX, farY)};
}

Kernel::RegionOfInterest readsWithin(double reachX, double reachY)
{
    return [reachX, reachY](size_t, const Rect& output) {
        return Rect{output.x0 - reachX, output.y0 - reachY, output.x1 + reachX, output.y1 + reachY};
    };
}

} // namespace imf::catalogue
