// The sharpening filters of the catalogue (category Sharpen) and the luma image that the stylize
// filters blur too.
#pragma once

#include "ImageFilters/Image.h"
#include "ImageFilters/ImageStages.h"

#include <memory>

namespace imf {

namespace catalogue {
// The opaque grey image of each pixel's luma l (0 where transparent), of the image's extent.
Image lumaImage(const Image& image);
} // namespace catalogue

} // namespace imf
