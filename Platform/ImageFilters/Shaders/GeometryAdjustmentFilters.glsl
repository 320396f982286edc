// The point-wise stages of the geometry adjustments (GeometryAdjustmentFilters.cpp), GLSL 450: each
// a function vec4 imf<Name>(vec2 position, vec4 input0, ..., vec4 parameter0, ...) as PointKernel
// describes.
#ifndef IMF_GEOMETRY_ADJUSTMENT_FILTERS_GLSL
#define IMF_GEOMETRY_ADJUSTMENT_FILTERS_GLSL

#include "TKImageCatalogue.glsl"

vec4 imfCrop(vec2 position, vec4 image, vec4 rect)
{ return all(greaterThanEqual(position, rect.xy)) && all(lessThan(position, rect.zw)) ? image : vec4(0.0); }

#endif
