// The sharpening filters of the catalogue (category Sharpen) and the luma image that the stylize
// filters blur too.
#pragma once

#include "ImageFilters/Image.h"
#include "ImageFilters/ImageStages.h"

#include <memory>

namespace imf {

namespace kernels {
// rgb of S + intensity (S - G) clamped to 0 .. S.a, alpha S.a: input1 G, parameter0.x the
// intensity.
const std::shared_ptr<const PointKernel>& unsharpMask();
// s + sharpness (l - G.r), premultiplied with S.a: input1 G (a blurred luma image),
// parameter0.x the sharpness.
const std::shared_ptr<const PointKernel>& sharpenLuminance();
// Opaque grey of S's luma l.
const std::shared_ptr<const PointKernel>& lumaImage();
} // namespace kernels

namespace catalogue {
// The opaque grey image of each pixel's luma l (0 where transparent), of the image's extent.
Image lumaImage(const Image& image);
} // namespace catalogue

} // namespace imf
