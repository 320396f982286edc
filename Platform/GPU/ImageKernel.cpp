/*
 * Supplies the compute pipelines, the scratch texture, the argument checks and the dispatch step
 * from which the image filters build their encodes. A filter checks its textures, gets its
 * pipeline by name from a per-device cache, then dispatches with an encoder that it opened and
 * must end itself. The cache is the only state kept between calls, and a mutex guards it. Failures
 * come back as null or false with the reason in error.
 */
#include "GPU/ImageKernel.h"

#include "GPU/CommandBuffer.h"
#include "GPU/ComputeCommandEncoder.h"
#include "GPU/ComputePipelineState.h"
#include "GPU/Device.h"
#include "GPU/Function.h"
#include "GPU/Library.h"
#include "GPU/Texture.h"
#include "GPU/TextureDescriptor.h"

#include <map>
#include <mutex>

namespace gpu::imagekernels {

namespace {

struct ImageKernelPipelines {
    std::mutex mutex;
    // Per device (held weakly) and function name.
    std::map<std::pair<const Device*, std::string>, std::pair<std::weak_ptr<Device>, ComputePipelineStatePtr>> states;
};

// Initialised once even when threads race to the first call. Nothing deletes it, so it stays
// usable while other statics are destroyed at exit.
ImageKernelPipelines& imageKernelPipelines()
{
    static ImageKernelPipelines* pipelines = new ImageKernelPipelines; // lives for the process
    return *pipelines;
}

} // namespace

ComputePipelineStatePtr pipeline(const DevicePtr& device, const char* function, std::string& error)
{
    if (!device) {
        error = "no device";
        return nullptr;
    }
    ImageKernelPipelines& cache = imageKernelPipelines();
    const auto key = std::make_pair(device.get(), std::string(function));
    {
        // The lock is dropped before the pipeline is built, so a slow build does not hold up other
        // threads. Two threads may then build the same one; the later store stays in the cache and
        // each caller gets the one it made.
        std::lock_guard lock(cache.mutex);
        const auto it = cache.states.find(key);
        // A new device can be allocated at the address of one that is gone, so a matching key is
        // not enough; the weak pointer must still lead to this very device.
        if (it != cache.states.end() && it->second.first.lock() == device)
            return it->second.second;
    }
    auto library = device->newLibraryNamed(kLibraryName);
    if (!library) {
        error = library.error();
        return nullptr;
    }
    const FunctionPtr kernel = library.value()->newFunction(function);
    if (!kernel) {
        error = std::string("the image kernel library has no function ") + function;
        return nullptr;
    }
    auto made = device->newComputePipelineState(kernel);
    if (!made) {
        error = made.error();
        return nullptr;
    }
    std::lock_guard lock(cache.mutex);
    // Entries of devices that are gone make room.
    std::erase_if(cache.states, [](const auto& entry) { return entry.second.first.expired(); });
    cache.states[key] = {device, made.value()};
    return made.value();
}

TexturePtr intermediateTexture(const DevicePtr& device, uint32_t width, uint32_t height, std::string& error)
{
    TextureDescriptor descriptor = TextureDescriptor::texture2DDescriptor(PixelFormat::RGBA16Float, width, height, false);
    // One pass writes the texture and the next reads it, so both usages are needed.
    descriptor.usage = TextureUsageShaderRead | TextureUsageShaderWrite;
    descriptor.storageMode = StorageMode::Private;
    auto made = device->newTexture(descriptor);
    if (!made) {
        error = made.error();
        return nullptr;
    }
    return made.value();
}

bool dispatch(ComputeCommandEncoder& encoder, const ComputePipelineStatePtr& pipeline, const TexturePtr& source,
              const TexturePtr& destination, const void* record, size_t length, std::string& error)
{
    // A refused dispatch shows only as a rise in the encoder's count of skipped dispatches, so the
    // count is taken beforehand.
    const uint64_t skipped = encoder.skippedDispatches();
    encoder.setComputePipelineState(pipeline);
    encoder.setTexture(source, 0);
    encoder.setTexture(destination, 1);
    encoder.setBytes(record, length, 0);
    // The grid counts threads, not groups: a 100 x 50 destination asks for 100 x 50 threads, one
    // per pixel, without rounding up to 16.
    encoder.dispatchThreads({destination->width(), destination->height(), 1}, kThreadgroupSize);
    if (encoder.skippedDispatches() != skipped) {
        error = "the image kernel could not be dispatched";
        return false;
    }
    return true;
}

// The null tests must stay first, because later ones dereference the command buffer and both
// textures.
bool checkTextures(const CommandBufferPtr& commandBuffer, const TexturePtr& source, const TexturePtr& destination,
                   std::string& error)
{
    if (!commandBuffer) {
        error = "no command buffer";
        return false;
    }
    if (!source || !destination) {
        error = "no source or no destination texture";
        return false;
    }
    if (source->device() != commandBuffer->device() || destination->device() != commandBuffer->device()) {
        error = "the textures belong to another device";
        return false;
    }
    if (source == destination) {
        error = "the destination is the source";
        return false;
    }
    if (source->sampleCount() != 1) {
        error = "a multisample source cannot be filtered";
        return false;
    }
    if (!destination->storageCapable()) {
        error = std::string("kernels cannot write the destination (") + pixelFormatName(destination->pixelFormat()) +
                ", or without shader write usage)";
        return false;
    }
    return true;
}

} // namespace gpu::imagekernels
