// What the generating filters (generators, gradients, halftone screens) share.
#pragma once

#include "ImageFilters/ImageStages.h"

#include <QString>

#include <array>
#include <vector>

namespace imf {

class Filter;

namespace catalogue {
// The colour input as a premultiplied parameter; transparent when the input holds no colour.
Parameter premultipliedColor(const Filter& filter, const QString& key);
// The vector input's first two components, 0 where missing.
std::vector<double> pointValue(const Filter& filter, const QString& key);
// The sunbeams' values that stay the same over a pass, as imfCatSunbeams ("TKImageSunbeams.glsl")
// reads them: the sun (centre, radius squared and its base-2 logarithm) and the rays (the
// falloff's exponent, strength, 1 - strength, contrast).
std::array<Parameter, 2> sunbeamParameters(double centreX, double centreY, double sunRadius, double maxStriationRadius,
                                           double strength, double contrast);
} // namespace catalogue

} // namespace imf
