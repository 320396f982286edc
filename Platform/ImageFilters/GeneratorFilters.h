// What the generating filters (generators, gradients, halftone screens) share.
#pragma once

#include "ImageFilters/Kernels.h"

#include <QString>

#include <vector>

namespace imf {

class Filter;

namespace catalogue {
// The colour input as a premultiplied parameter; transparent when the input holds no colour.
Parameter premultipliedColor(const Filter& filter, const QString& key);
// The vector input's first two components, 0 where missing.
std::vector<double> pointValue(const Filter& filter, const QString& key);
} // namespace catalogue

} // namespace imf
