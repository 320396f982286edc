// The catalogue filters through the Image Filter patch: small input images from stored pixels,
// one frame of the patch run with a filter context, and Quartz Composer fixtures imported from
// files.
#pragma once

#include "TKPatchRenderTestSupport.h"

#include <QImage>
#include <QString>

#include <cstddef>
#include <functional>
#include <vector>

namespace tkpatchtest {

// A width x height image of the stored (premultiplied) pixels pixel(x, y), rows from the top.
TKMetalImagePtr cataloguePatchImage(const gpu::DevicePtr& device, int width, int height,
                                    const std::function<Pixel(int x, int y)>& pixel);
// An image of the table of stored pixels, rows from the top.
template <std::size_t Rows, std::size_t Columns>
TKMetalImagePtr cataloguePatchImage(const gpu::DevicePtr& device, const Pixel (&pixels)[Rows][Columns])
{
    return cataloguePatchImage(device, int(Columns), int(Rows), [&](int x, int y) { return pixels[y][x]; });
}

// Runs the patch for one frame with a filter context; its output's pixels (null, with a
// failure, when it made no texture).
QImage runCataloguePatch(TKPatch& patch, const gpu::DevicePtr& device);

// A composition imported from a file of the given name.
struct ImportedQCFixture {
    QString name;
    TKCompositionPtr composition;
};
// The fixture written as a binary ("<stem>.qtz") and as an XML ("<stem>XML.qtz") file, each
// imported (null composition, with a failure, when the file could not be written).
std::vector<ImportedQCFixture> importQCFixtureFiles(const TKDictionaryPtr& top, const QString& stem);

} // namespace tkpatchtest
