/*
 * Creates 2D textures on the GPU and moves pixels between them, plain memory and QImage.
 * Texture::make checks a descriptor, then takes storage from the device's pool or allocates an
 * image, memory and views; the destructor offers that storage back to the pool. Pixels from the
 * CPU do not reach the GPU at once: replaceRegion copies them to a staging buffer and queues it in
 * m_pending, and takePendingUploads hands the queue to whoever records the copies. Reading goes
 * the other way and blocks: readBytes submits a copy and waits for it, and toImage turns the
 * result into a QImage.
 */
#include "GPU/Texture.h"

#include "GPU/BlitCommandEncoder.h"
#include "GPU/Buffer.h"
#include "GPU/CommandBuffer.h"
#include "GPU/CommandQueue.h"
#include "GPU/Device.h"
#include "GPU/TexturePool.h"
#include "GPU/VulkanConvert.h"

#include <QImage>

#include <algorithm>
#include <cstring>

namespace gpu {

// Size of one pixel in tightly packed CPU data; Invalid gives 0. Staging sizes and row strides in
// this code are worked out from it, so a new format needs its entry here.
uint32_t bytesPerPixel(PixelFormat format)
{
    switch (format) {
    case PixelFormat::RGBA8Unorm:
    case PixelFormat::RGBA8Unorm_sRGB:
    case PixelFormat::BGRA8Unorm:
    case PixelFormat::BGRA8Unorm_sRGB:
    case PixelFormat::R32Float:
    case PixelFormat::Depth32Float: return 4;
    case PixelFormat::RGBA16Float: return 8;
    case PixelFormat::RGBA32Float: return 16;
    case PixelFormat::Invalid: break;
    }
    return 0;
}

bool isDepthFormat(PixelFormat format) { return format == PixelFormat::Depth32Float; }

bool isSRGBFormat(PixelFormat format)
{
    return format == PixelFormat::RGBA8Unorm_sRGB || format == PixelFormat::BGRA8Unorm_sRGB;
}

// Returns string literals, so the pointer stays valid and the caller frees nothing.
const char* pixelFormatName(PixelFormat format)
{
    switch (format) {
    case PixelFormat::RGBA8Unorm: return "RGBA8Unorm";
    case PixelFormat::RGBA8Unorm_sRGB: return "RGBA8Unorm_sRGB";
    case PixelFormat::BGRA8Unorm: return "BGRA8Unorm";
    case PixelFormat::BGRA8Unorm_sRGB: return "BGRA8Unorm_sRGB";
    case PixelFormat::R32Float: return "R32Float";
    case PixelFormat::RGBA16Float: return "RGBA16Float";
    case PixelFormat::RGBA32Float: return "RGBA32Float";
    case PixelFormat::Depth32Float: return "Depth32Float";
    case PixelFormat::Invalid: break;
    }
    return "Invalid";
}

// With mipmapped set, counts the levels of a full chain by halving the larger side down to 1. For
// 800 x 600 the side runs 800, 400, 200, 100, 50, 25, 12, 6, 3, 1, which is 10 levels. Without it
// the descriptor's default level count stays.
TextureDescriptor TextureDescriptor::texture2DDescriptor(PixelFormat format, uint32_t width, uint32_t height,
                                                         bool mipmapped)
{
    TextureDescriptor d;
    d.pixelFormat = format;
    d.width = width;
    d.height = height;
    if (mipmapped) {
        uint32_t largest = std::max(width, height);
        uint32_t levels = 1;
        while (largest > 1) {
            largest >>= 1;
            ++levels;
        }
        d.mipmapLevelCount = levels;
    }
    return d;
}

// Refuses a bad descriptor with a message before any Vulkan object is made. The general limits
// come first, then the driver is asked about this exact format and usage.
Result<TexturePtr> Texture::make(const DevicePtr& device, const TextureDescriptor& descriptor)
{
    auto fail = [](std::string message) { return Result<TexturePtr>::failure(std::move(message)); };
    if (device->isLost())
        return fail("the GPU device was lost");
    const VkFormat format = toVkFormat(descriptor.pixelFormat);
    if (format == VK_FORMAT_UNDEFINED)
        return fail("invalid pixel format for a texture");
    if (descriptor.width == 0 || descriptor.height == 0)
        return fail("a texture needs a width and a height of at least 1 pixel");
    const uint32_t limit = device->maxTextureDimension2D();
    if (descriptor.width > limit || descriptor.height > limit)
        return fail("texture of " + std::to_string(descriptor.width) + " x " + std::to_string(descriptor.height) +
                    " pixels is larger than the device allows (" + std::to_string(limit) + ")");
    const bool multisample = descriptor.textureType == TextureType::Type2DMultisample;
    // Catches both mismatches: the multisample type with one sample, and several samples with
    // another type.
    if (multisample != (descriptor.sampleCount > 1))
        return fail("a multisample texture needs the 2D multisample type and a sample count above 1");
    if (!device->supportsTextureSampleCount(descriptor.sampleCount))
        return fail("sample count " + std::to_string(descriptor.sampleCount) + " is not supported");
    // Borrows the full-chain count of texture2DDescriptor as the upper limit, so both places agree
    // on how many levels a size can have.
    uint32_t maxLevels = TextureDescriptor::texture2DDescriptor(descriptor.pixelFormat, descriptor.width,
                                                                descriptor.height, true).mipmapLevelCount;
    if (descriptor.mipmapLevelCount == 0 || descriptor.mipmapLevelCount > maxLevels ||
        (multisample && descriptor.mipmapLevelCount != 1))
        return fail("invalid mipmap level count " + std::to_string(descriptor.mipmapLevelCount));

    // From here on the early returns rely on the destructor: each handle is stored as soon as it
    // is made, and the destructor skips the null ones.
    TexturePtr texture(new Texture(device));
    texture->m_descriptor = descriptor;
    texture->m_format = format;
    const bool depth = isDepthFormat(descriptor.pixelFormat);
    texture->m_aspect = depth ? VK_IMAGE_ASPECT_DEPTH_BIT : VK_IMAGE_ASPECT_COLOR_BIT;

    // Sampling and copying in both directions are always allowed, since uploads and readBytes need
    // the copies whatever usage the caller asked for.
    VkImageUsageFlags usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    if (depth)
        usage |= VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
    else if ((descriptor.usage & TextureUsageRenderTarget) || multisample)
        usage |= VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    // Shader writes are not an error when the format cannot be a storage image: the bit is left
    // out, and m_storage stays unset to show it.
    if ((descriptor.usage & TextureUsageShaderWrite) && !multisample && !depth &&
        device->formatSupportsStorage(descriptor.pixelFormat)) {
        usage |= VK_IMAGE_USAGE_STORAGE_BIT;
        texture->m_storage = true;
    }
    // Asked with the final usage flags, because support can differ from one combination to the
    // next.
    VkImageFormatProperties formatProperties;
    if (vkGetPhysicalDeviceImageFormatProperties(device->vkPhysicalDevice(), format, VK_IMAGE_TYPE_2D,
                                                 VK_IMAGE_TILING_OPTIMAL, usage, 0, &formatProperties) != VK_SUCCESS)
        return fail(std::string("pixel format ") + pixelFormatName(descriptor.pixelFormat) +
                    " is not supported for this use");
    if (descriptor.width > formatProperties.maxExtent.width || descriptor.height > formatProperties.maxExtent.height)
        return fail("texture of " + std::to_string(descriptor.width) + " x " + std::to_string(descriptor.height) +
                    " pixels is larger than the device allows");
    // Vulkan's sample bits have the value of the count itself, so the count works as a mask: 4
    // samples against a mask of 5 (1 and 4) gives 4, and 2 samples against it gives 0.
    if (!(formatProperties.sampleCounts & descriptor.sampleCount))
        return fail("sample count not supported for this pixel format");

    // The memory of a released texture of the same description serves when one waits.
    if (const std::optional<TexturePool::Storage> storage = device->texturePool().take(descriptor)) {
        // The pooled views come along with the image, so createViews is not called. Aspect, format
        // and m_storage are not part of the pooled storage, which is why they are set before this
        // point.
        texture->m_image = storage->image;
        texture->m_memory = storage->memory;
        texture->m_allocationSize = storage->size;
        texture->m_view = storage->view;
        texture->m_attachmentView = storage->attachmentView;
        if (!descriptor.label.empty())
            texture->setLabel(descriptor.label);
        return texture;
    }

    VkImageCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
    info.imageType = VK_IMAGE_TYPE_2D;
    info.format = format;
    info.extent = {descriptor.width, descriptor.height, 1};
    info.mipLevels = descriptor.mipmapLevelCount;
    info.arrayLayers = 1;
    info.samples = VkSampleCountFlagBits(descriptor.sampleCount);
    info.tiling = VK_IMAGE_TILING_OPTIMAL;
    info.usage = usage;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    // The handle is set back to null on failure, so the destructor does not destroy an image that
    // was never made.
    if (vkCreateImage(device->vkDevice(), &info, nullptr, &texture->m_image) != VK_SUCCESS) {
        texture->m_image = VK_NULL_HANDLE;
        return fail("could not make a texture");
    }
    VkMemoryRequirements requirements;
    vkGetImageMemoryRequirements(device->vkDevice(), texture->m_image, &requirements);
    std::string error;
    texture->m_memory = device->allocateMemory(requirements, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, error);
    if (!texture->m_memory)
        return fail(error);
    // Keeps the size that was really allocated, which can exceed the pixel data; freeMemory is
    // given the same number later.
    texture->m_allocationSize = requirements.size;
    // The memory has to be bound before createViews, as Vulkan allows no view of an image without
    // memory.
    vkBindImageMemory(device->vkDevice(), texture->m_image, texture->m_memory, 0);
    if (!texture->createViews(error))
        return fail(error);
    if (!descriptor.label.empty())
        texture->setLabel(descriptor.label);
    return texture;
}

// Wraps an image that someone else owns, such as a swapchain's. Only the views belong to the
// texture, so the owner must keep the image alive until the texture is gone. Returns null when a
// view cannot be made.
TexturePtr Texture::wrap(const DevicePtr& device, VkImage image, const TextureDescriptor& descriptor)
{
    TexturePtr texture(new Texture(device));
    texture->m_descriptor = descriptor;
    texture->m_format = toVkFormat(descriptor.pixelFormat);
    texture->m_image = image;
    texture->m_owned = false;
    std::string error;
    if (!texture->createViews(error))
        return nullptr;
    return texture;
}

// Makes m_view over all mipmap levels and m_attachmentView over level 0 alone, because a render
// target view may cover just one level.
bool Texture::createViews(std::string& error)
{
    VkImageViewCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
    info.image = m_image;
    info.viewType = VK_IMAGE_VIEW_TYPE_2D;
    info.format = m_format;
    info.subresourceRange = {m_aspect, 0, m_descriptor.mipmapLevelCount, 0, 1};
    if (vkCreateImageView(m_device->vkDevice(), &info, nullptr, &m_view) != VK_SUCCESS) {
        m_view = VK_NULL_HANDLE;
        error = "could not make a texture view";
        return false;
    }
    // With a single level one view serves both purposes, and both fields then hold the same
    // handle.
    m_attachmentView = m_view;
    if (m_descriptor.mipmapLevelCount > 1) {
        info.subresourceRange.levelCount = 1;
        if (vkCreateImageView(m_device->vkDevice(), &info, nullptr, &m_attachmentView) != VK_SUCCESS) {
            m_attachmentView = VK_NULL_HANDLE;
            error = "could not make a texture view";
            return false;
        }
    }
    return true;
}

Texture::~Texture()
{
    // Nothing uses the texture any more (command buffers hold what they use until they complete):
    // its storage may wait for the next texture of its description.
    if (m_owned && m_image && m_memory && m_view &&
        m_device->texturePool().put(m_descriptor, {m_image, m_memory, m_allocationSize, m_view, m_attachmentView}))
        return;
    // Reached by wrapped textures, by half-made ones and when the pool declines the storage. Views
    // go before the image and the image before its memory.
    VkDevice vkDevice = m_device->vkDevice();
    // The two fields may share one handle, which must be destroyed once only.
    if (m_attachmentView && m_attachmentView != m_view)
        vkDestroyImageView(vkDevice, m_attachmentView, nullptr);
    if (m_view)
        vkDestroyImageView(vkDevice, m_view, nullptr);
    if (m_owned && m_image)
        vkDestroyImage(vkDevice, m_image, nullptr);
    if (m_memory)
        m_device->freeMemory(m_memory, m_allocationSize);
}

// Names the Vulkan image as well, so m_image must be set first; that is why make calls this after
// the storage is in place.
void Texture::setLabel(const std::string& label)
{
    Resource::setLabel(label);
    m_device->setObjectName(VK_OBJECT_TYPE_IMAGE, uint64_t(m_image), label);
}

// Copies the caller's pixels before it returns, so bytes may be freed or changed right after. The
// region counts in pixels of the given level, not of level 0. On failure nothing is queued and
// error, if given, gets the reason.
bool Texture::replaceRegion(const Region& region, uint32_t level, const void* bytes, size_t bytesPerRow,
                            std::string* error)
{
    auto fail = [&](const char* message) {
        if (error)
            *error = message;
        return false;
    };
    if (!bytes)
        return fail("no pixels given");
    if (m_descriptor.sampleCount != 1)
        return fail("a multisample texture cannot take CPU pixels");
    if (level >= m_descriptor.mipmapLevelCount)
        return fail("no such mipmap level");
    // Each level halves the size but never goes below 1: a texture of 800 x 2 has 200 x 1 at level
    // 2, where 2 >> 2 alone would give 0.
    const uint32_t levelWidth = std::max(1u, m_descriptor.width >> level);
    const uint32_t levelHeight = std::max(1u, m_descriptor.height >> level);
    if (region.size.width == 0 || region.size.height == 0 || region.origin.x + region.size.width > levelWidth ||
        region.origin.y + region.size.height > levelHeight)
        return fail("region outside the texture");
    const size_t pixel = bytesPerPixel(m_descriptor.pixelFormat);
    // Rows are packed in the staging buffer without the caller's padding: 100 pixels of 4 bytes
    // take 400 bytes there, even if the source rows lie 512 bytes apart.
    const size_t row = pixel * region.size.width;
    if (bytesPerRow < row)
        return fail("bytes per row too small for the region");
    auto staging = Buffer::make(m_device, row * region.size.height, StorageMode::Shared);
    if (!staging)
        return fail("could not make a staging buffer");
    auto* out = static_cast<uint8_t*>(staging.value()->contents());
    for (uint32_t y = 0; y < region.size.height; ++y)
        std::memcpy(out + y * row, static_cast<const uint8_t*>(bytes) + y * bytesPerRow, row);
    std::lock_guard lock(m_pendingMutex);
    // The entry holds the staging buffer, which keeps it alive until the upload is taken.
    // Appending keeps the order of the calls, so for overlapping regions the later pixels come
    // later in the list.
    m_pending.push_back({staging.value(), region, level});
    // Set after the entry is in the list and under the same lock, so the flag and the list change
    // together.
    m_hasPending.store(true, std::memory_order_release);
    return true;
}

// Empties the queue in one step and gives the entries, with their staging buffers, to the caller.
// An upload that arrives at the same time either is in the returned list or sets the flag again
// afterwards, because both sides hold m_pendingMutex.
std::vector<Texture::PendingUpload> Texture::takePendingUploads()
{
    std::lock_guard lock(m_pendingMutex);
    std::vector<PendingUpload> taken;
    taken.swap(m_pending);
    m_hasPending.store(false, std::memory_order_release);
    return taken;
}

namespace {
struct ImageFormatMap {
    QImage::Format premultiplied;
    QImage::Format straight;
};

// Finds the QImage formats whose memory layout fits a pixel format. False for Depth32Float and
// Invalid, which have no entry; the sRGB variants share the entry of their plain form, as the
// bytes are laid out alike.
bool qtFormatFor(PixelFormat format, ImageFormatMap& map)
{
    switch (format) {
    case PixelFormat::RGBA8Unorm:
    case PixelFormat::RGBA8Unorm_sRGB:
        map = {QImage::Format_RGBA8888_Premultiplied, QImage::Format_RGBA8888};
        return true;
    case PixelFormat::BGRA8Unorm:
    case PixelFormat::BGRA8Unorm_sRGB:
        // QImage keeps ARGB32 as a 32-bit value, whose bytes on a little-endian machine lie in the
        // order B, G, R, A.
        map = {QImage::Format_ARGB32_Premultiplied, QImage::Format_ARGB32};
        return true;
    case PixelFormat::RGBA16Float:
        map = {QImage::Format_RGBA16FPx4_Premultiplied, QImage::Format_RGBA16FPx4};
        return true;
    case PixelFormat::RGBA32Float:
    case PixelFormat::R32Float:
        // R32Float borrows the four-channel float format, so make has to pick out the red values
        // itself.
        map = {QImage::Format_RGBA32FPx4_Premultiplied, QImage::Format_RGBA32FPx4};
        return true;
    default: return false;
    }
}
} // namespace

// Makes a texture with one level and queues the image's pixels for it; they are still waiting in
// m_pending when this returns. Shader reading is added to whatever usage the options ask for.
Result<TexturePtr> Texture::make(const DevicePtr& device, const QImage& image, const TextureImageOptions& options)
{
    if (image.isNull())
        return Result<TexturePtr>::failure("the image is empty");
    PixelFormat format = options.pixelFormat;
    // Invalid in the options means no particular format: the sRGB flag then chooses between the
    // two RGBA8 forms. With a format given, that flag has no effect.
    if (format == PixelFormat::Invalid)
        format = options.srgb ? PixelFormat::RGBA8Unorm_sRGB : PixelFormat::RGBA8Unorm;
    ImageFormatMap map;
    if (!qtFormatFor(format, map))
        return Result<TexturePtr>::failure(std::string("cannot make a ") + pixelFormatName(format) +
                                           " texture from an image");
    TextureDescriptor descriptor = TextureDescriptor::texture2DDescriptor(format, uint32_t(image.width()),
                                                                          uint32_t(image.height()), false);
    descriptor.usage = options.usage | TextureUsageShaderRead;
    descriptor.label = options.label;
    // Done before the conversion, so an image too large for the device is refused without
    // converting it first.
    auto texture = Texture::make(device, descriptor);
    if (!texture)
        return texture;
    // Decides whether colour is multiplied by alpha. For R32Float this also affects the red value
    // that is kept.
    QImage converted = image.convertToFormat(options.premultiply ? map.premultiplied : map.straight);
    if (converted.isNull())
        return Result<TexturePtr>::failure("could not convert the image");
    std::string error;
    bool ok;
    if (format == PixelFormat::R32Float) {
        std::vector<float> red(size_t(converted.width()) * size_t(converted.height()));
        for (int y = 0; y < converted.height(); ++y) {
            auto* line = reinterpret_cast<const float*>(converted.constScanLine(y));
            // A converted pixel has four floats, so pixel x starts at x * 4 with its red: pixel 2
            // reads line[8].
            for (int x = 0; x < converted.width(); ++x)
                red[size_t(y) * size_t(converted.width()) + size_t(x)] = line[x * 4];
        }
        // The red values are packed, so a row is the width times 4 bytes, the size of one float.
        ok = texture.value()->replaceRegion(RegionMake2D(0, 0, descriptor.width, descriptor.height), 0, red.data(),
                                            size_t(converted.width()) * 4, &error);
    } else {
        // Passes QImage's own row length, so replaceRegion steps over any padding between the
        // lines.
        ok = texture.value()->replaceRegion(RegionMake2D(0, 0, descriptor.width, descriptor.height), 0,
                                            converted.constBits(), size_t(converted.bytesPerLine()), &error);
    }
    if (!ok)
        return Result<TexturePtr>::failure(error);
    return texture;
}

// Returns one level as packed rows, top row first as stored, and blocks the calling thread until
// the GPU has copied it. Multisample textures and levels that do not exist are refused before any
// work is submitted.
Result<std::vector<uint8_t>> Texture::readBytes(uint32_t level)
{
    using R = Result<std::vector<uint8_t>>;
    if (m_descriptor.sampleCount != 1)
        return R::failure("a multisample texture cannot be read back");
    if (level >= m_descriptor.mipmapLevelCount)
        return R::failure("no such mipmap level");
    const uint32_t w = std::max(1u, m_descriptor.width >> level);
    const uint32_t h = std::max(1u, m_descriptor.height >> level);
    // The cast makes the product 64 bits wide on 64-bit systems: 16384 x 16384 pixels of 16 bytes
    // are 2^32 bytes, which would wrap to 0 in 32 bits.
    const size_t size = size_t(w) * h * bytesPerPixel(m_descriptor.pixelFormat);
    auto staging = Buffer::make(m_device, size, StorageMode::Shared);
    if (!staging)
        return R::failure(staging.error());
    auto queue = m_device->internalQueue();
    auto commandBuffer = queue ? queue->commandBuffer() : nullptr;
    if (!commandBuffer)
        return R::failure("the GPU device was lost");
    auto blit = commandBuffer->blitCommandEncoder();
    // The row length given here has no padding, so it matches the size computed for the staging
    // buffer.
    blit->copyFromTexture(std::static_pointer_cast<Texture>(shared_from_this()), 0, level, Origin{}, Size{w, h, 1}, staging.value(), 0,
                          size_t(w) * bytesPerPixel(m_descriptor.pixelFormat));
    blit->endEncoding();
    commandBuffer->commit();
    // The staging memory holds the pixels only after the copy has finished, and waiting alone does
    // not tell success from failure, so the status is checked before the bytes are read.
    commandBuffer->waitUntilCompleted();
    if (commandBuffer->status() != CommandBufferStatus::Completed)
        return R::failure("reading the texture failed: " + commandBuffer->error());
    auto* data = static_cast<const uint8_t*>(staging.value()->contents());
    // Copied out because the staging buffer goes away with this function.
    return std::vector<uint8_t>(data, data + size);
}

// Reads level 0 into a QImage of the same size. Errors from readBytes are passed on with their
// text.
Result<QImage> Texture::toImage()
{
    auto bytes = readBytes(0);
    if (!bytes)
        return Result<QImage>::failure(bytes.error());
    const int w = int(width()), h = int(height());
    const PixelFormat format = pixelFormat();
    // Single-channel formats become an opaque grey image. Handled before qtFormatFor, which knows
    // no depth format and would describe R32Float as four channels.
    if (format == PixelFormat::R32Float || format == PixelFormat::Depth32Float) {
        QImage image(w, h, QImage::Format_RGBA32FPx4);
        auto* values = reinterpret_cast<const float*>(bytes->data());
        for (int y = 0; y < h; ++y) {
            auto* line = reinterpret_cast<float*>(image.scanLine(y));
            for (int x = 0; x < w; ++x) {
                // The source has one float per pixel and packed rows: in an image 100 wide, x = 5
                // on row 2 is value 205.
                float v = values[size_t(y) * size_t(w) + size_t(x)];
                line[x * 4 + 0] = v;
                line[x * 4 + 1] = v;
                line[x * 4 + 2] = v;
                line[x * 4 + 3] = 1.0f;
            }
        }
        return image;
    }
    ImageFormatMap map;
    if (!qtFormatFor(format, map))
        return Result<QImage>::failure("no image form for this pixel format");
    // The bytes go in unchanged and are labelled as premultiplied; no alpha conversion takes
    // place.
    QImage image(w, h, map.premultiplied);
    const size_t row = size_t(w) * bytesPerPixel(format);
    // Copied row by row, because a QImage line may be longer than the packed row.
    for (int y = 0; y < h; ++y)
        std::memcpy(image.scanLine(y), bytes->data() + size_t(y) * row, row);
    return image;
}

} // namespace gpu
