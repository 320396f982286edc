// Description of a texture to make, and the options of a texture made from an image.
#pragma once

#include "GPU/Types.h"

#include <string>

namespace gpu {

struct TextureDescriptor {
    TextureType textureType = TextureType::Type2D;
    PixelFormat pixelFormat = PixelFormat::RGBA8Unorm;
    uint32_t width = 1;
    uint32_t height = 1;
    uint32_t mipmapLevelCount = 1;
    uint32_t sampleCount = 1;
    uint32_t usage = TextureUsageShaderRead;
    StorageMode storageMode = StorageMode::Shared;
    std::string label;

    // A 2D texture; with mipmapped, a full chain of levels down to 1x1.
    static TextureDescriptor texture2DDescriptor(PixelFormat format, uint32_t width, uint32_t height, bool mipmapped);
    bool operator==(const TextureDescriptor&) const = default;
};

// How a texture is made from a QImage.
struct TextureImageOptions {
    // Invalid: RGBA8Unorm_sRGB when srgb, else RGBA8Unorm.
    PixelFormat pixelFormat = PixelFormat::Invalid;
    bool srgb = false;
    // Convert to premultiplied alpha on the CPU before upload.
    bool premultiply = true;
    uint32_t usage = TextureUsageShaderRead;
    std::string label;
};

} // namespace gpu
