#include "TKImageCataloguePatchSupport.h"

#include "Patches/Image/TKPatchCoreImageFilter.h"

#include "GPU/CommandBuffer.h"
#include "GPU/CommandQueue.h"
#include "GPU/Texture.h"
#include "ImageFilters/Context.h"

namespace tkpatchtest {

TKMetalImagePtr cataloguePatchImage(const gpu::DevicePtr& device, const Pixel (&pixels)[2][4])
{
    QImage bitmap(4, 2, QImage::Format_RGBA8888_Premultiplied);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) {
            const Pixel& p = pixels[y][x];
            uchar* out = bitmap.scanLine(y) + x * 4;
            out[0] = uchar(p.r), out[1] = uchar(p.g), out[2] = uchar(p.b), out[3] = uchar(p.a);
        }
    gpu::TextureImageOptions options;
    options.usage = gpu::TextureUsageShaderRead | gpu::TextureUsageShaderWrite;
    auto texture = device->newTexture(bitmap, options);
    EXPECT_TRUE(texture) << texture.error();
    return texture ? TKMetalImage::fromTexture(texture.value()) : nullptr;
}

QImage runCataloguePatch(TKPatch& patch, const gpu::DevicePtr& device)
{
    const TKMetalImagePtr image = runImageFilterFrame(patch, device);
    if (!image || !image->metalTexture()) {
        ADD_FAILURE() << "the patch made no texture";
        return {};
    }
    auto picture = image->metalTexture()->toImage();
    EXPECT_TRUE(picture) << picture.error();
    return picture ? picture.value().convertToFormat(QImage::Format_RGBA8888_Premultiplied) : QImage();
}

} // namespace tkpatchtest
