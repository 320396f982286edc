#pragma once

#include "GPU/Types.h"

#include <QImage>

#include <cstdint>
#include <memory>
#include <mutex>

class TKMetalImage;
using TKMetalImagePtr = std::shared_ptr<TKMetalImage>;

// The image value of image ports, shared by reference and compared by identity.
//
// An image is made in one of four ways: from a decoded bitmap (fromImageData / fromImage), which
// holds its pixels on the CPU (premultiplied RGBA, 8 bits per component) and makes its texture on
// first use (metalTextureForDevice); around a texture that already exists (fromTexture); or empty
// with only a size, for a maker that renders a texture of its own and assigns it afterwards.
//
// Threads: made on any thread (the composition thread, a loader), then read by later patches and
// by closures on the Metal thread. The texture fields are guarded; the size is written only by the
// maker before the image is shared.
class TKMetalImage {
public:
    // No pixels and no texture, the given size; the maker assigns the texture later (the size is
    // not re-read from it).
    TKMetalImage(int64_t width, int64_t height);

    // From a decoded bitmap: its pixels, premultiplied when the bitmap's alpha is straight (already
    // premultiplied pixels are kept as they are), and their size; a null bitmap gives an empty
    // 0 x 0 image.
    static TKMetalImagePtr fromImageData(const QImage& bitmap);
    // From a platform image: its bitmap as fromImageData() takes it; an image without a bitmap
    // gives an empty 10 x 10 image. Never fails.
    static TKMetalImagePtr fromImage(const QImage& image);
    // Around a texture, with the object that keeps the texture's storage alive (if any); the size
    // is the texture's.
    static TKMetalImagePtr fromTexture(gpu::TexturePtr texture, std::shared_ptr<void> textureStorage = {});

    TKMetalImage(const TKMetalImage&) = delete;
    TKMetalImage& operator=(const TKMetalImage&) = delete;

    // The CPU pixels (null when the image has none).
    const QImage& pixels() const { return m_pixels; }

    // The texture as it stands (null until one is assigned or made).
    gpu::TexturePtr metalTexture() const;
    void setMetalTexture(gpu::TexturePtr texture);
    // The texture on the device, made from the CPU pixels on first use: RGBA8Unorm holding the
    // colours as the file has them (no sRGB decoding when sampled), readable, writable and
    // viewable in another format. The pixels reach the GPU with the first command
    // buffer that uses the texture. Null when there are neither pixels nor a texture of that
    // device, or the texture cannot be made (the reason is printed once).
    gpu::TexturePtr metalTextureForDevice(const gpu::DevicePtr& device);

    // The object kept alive with the texture (pooled or shared storage behind it); may be null.
    std::shared_ptr<void> textureStorage() const;
    void setTextureStorage(std::shared_ptr<void> object);

    int64_t width() const { return m_width; }
    void setWidth(int64_t width) { m_width = width; }
    int64_t height() const { return m_height; }
    void setHeight(int64_t height) { m_height = height; }
    // width / height, 1.0 when the height is 0.
    double aspectRatio() const;

private:
    // Copies the texture's size into width and height when there is a texture.
    void setSize();

    QImage m_pixels;
    int64_t m_width = 0;
    int64_t m_height = 0;

    mutable std::mutex m_textureMutex;
    gpu::TexturePtr m_metalTexture;
    std::shared_ptr<void> m_textureStorage;
    bool m_uploadFailed = false;
};
