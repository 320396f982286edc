// The catalogue filters through the Image Filter patch: small input images from stored pixels,
// and one frame of the patch run with a filter context.
#pragma once

#include "TKPatchRenderTestSupport.h"

#include <QImage>

namespace tkpatchtest {

// A 4 x 2 image of the stored (premultiplied) pixels, rows from the top.
TKMetalImagePtr cataloguePatchImage(const gpu::DevicePtr& device, const Pixel (&pixels)[2][4]);
// Runs the patch for one frame with a filter context; its output's pixels (null, with a
// failure, when it made no texture).
QImage runCataloguePatch(TKPatch& patch, const gpu::DevicePtr& device);

} // namespace tkpatchtest
