#include "TKMetalImage.h"

#include "TKLog.h"

#include "GPU/Device.h"
#include "GPU/Texture.h"
#include "GPU/TextureDescriptor.h"

namespace {

// Stored as the file holds it: sampling gives the encoded values, which a plain 8-bit target shows
// unchanged (an sRGB texture drawn into a plain target would come out darker).
constexpr gpu::PixelFormat kImageTexturePixelFormat = gpu::PixelFormat::RGBA8Unorm;
constexpr uint32_t kImageTextureUsage =
    gpu::TextureUsageShaderRead | gpu::TextureUsagePixelFormatView | gpu::TextureUsageShaderWrite;

} // namespace

TKMetalImage::TKMetalImage(int64_t width, int64_t height)
    : m_width(width)
    , m_height(height)
{
}

TKMetalImagePtr TKMetalImage::fromImageData(const QImage& bitmap)
{
    auto image = std::make_shared<TKMetalImage>(0, 0);
    if (bitmap.isNull())
        return image;
    // Qt's conversion multiplies straight alpha in and only reorders components that are already
    // premultiplied (in any order), so no pixel is darkened twice; opaque pixels stay as they are.
    image->m_pixels = bitmap.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    image->m_width = image->m_pixels.width();
    image->m_height = image->m_pixels.height();
    return image;
}

TKMetalImagePtr TKMetalImage::fromImage(const QImage& image)
{
    if (image.isNull())
        return std::make_shared<TKMetalImage>(10, 10);
    return fromImageData(image);
}

TKMetalImagePtr TKMetalImage::fromTexture(gpu::TexturePtr texture, std::shared_ptr<void> textureStorage)
{
    auto image = std::make_shared<TKMetalImage>(0, 0);
    image->m_metalTexture = std::move(texture);
    image->m_textureStorage = std::move(textureStorage);
    image->setSize();
    return image;
}

void TKMetalImage::setSize()
{
    if (!m_metalTexture)
        return;
    m_width = m_metalTexture->width();
    m_height = m_metalTexture->height();
}

gpu::TexturePtr TKMetalImage::metalTexture() const
{
    std::lock_guard lock(m_textureMutex);
    return m_metalTexture;
}

void TKMetalImage::setMetalTexture(gpu::TexturePtr texture)
{
    std::lock_guard lock(m_textureMutex);
    m_metalTexture = std::move(texture);
}

std::shared_ptr<void> TKMetalImage::textureStorage() const
{
    std::lock_guard lock(m_textureMutex);
    return m_textureStorage;
}

void TKMetalImage::setTextureStorage(std::shared_ptr<void> object)
{
    std::lock_guard lock(m_textureMutex);
    m_textureStorage = std::move(object);
}

gpu::TexturePtr TKMetalImage::metalTextureForDevice(const gpu::DevicePtr& device)
{
    if (!device)
        return nullptr;
    std::lock_guard lock(m_textureMutex);
    if (m_metalTexture && m_metalTexture->device() == device)
        return m_metalTexture;
    // A texture of another device cannot be used here; the pixels can be uploaded again.
    if (m_pixels.isNull() || m_uploadFailed)
        return nullptr;
    gpu::TextureImageOptions options;
    options.pixelFormat = kImageTexturePixelFormat;
    options.premultiply = true; // the pixels already are: no conversion happens
    options.usage = kImageTextureUsage;
    options.label = "TKMetalImage";
    auto texture = device->newTexture(m_pixels, options);
    if (!texture) {
        m_uploadFailed = true;
        TKPrintLine(QStringLiteral("Couldn't convert an image to a Metal texture."));
        TKLogVerbose(QString::fromStdString(texture.error()));
        return nullptr;
    }
    m_metalTexture = texture.value();
    return m_metalTexture;
}

double TKMetalImage::aspectRatio() const
{
    if (m_height == 0)
        return 1.0;
    return static_cast<double>(m_width) / static_cast<double>(m_height);
}
