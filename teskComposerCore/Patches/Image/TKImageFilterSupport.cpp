/*
 * Carries an image filter through two moments. During execution the output size is settled and an
 * image that has no texture yet goes onto the output port; later the queued closure makes the
 * texture, has the encode callback fill it and attaches it to that same image through the shared
 * holder. Each moment finds its render context from the arguments it is given. If a step of the
 * closure fails, the published image stays on the port without a texture from this run.
 */
#include "TKImageFilterSupport.h"

#include "TKPatch.h"
#include "TKPortImage.h"
#include "TKRepeatedFailure.h"

#include "GPU/CommandBuffer.h"

#include "GPU/Device.h"
#include "GPU/Texture.h"
#include "GPU/TextureDescriptor.h"

#include <cmath>
#include <limits>

TKMetalImagePtr TKImageFilterInput(const TKPortImage* port)
{
    return port ? port->getImageValue() : nullptr;
}

int64_t TKImageFilterSideLimit(const TKRenderContext* context)
{
    if (context && context->device)
        return int64_t(context->device->maxTextureDimension2D());
    return int64_t(std::numeric_limits<int32_t>::max());
}

std::optional<TKImageFilterSize> TKImageFilterQualifiedSize(double width, double height, int64_t limit)
{
    const double most = double(limit);
    // Written as negated range tests because comparisons with NaN are false, so NaN is refused
    // too. With a limit of 16384, 0.5 and 16384.5 are refused.
    if (!(width >= 1.0 && width <= most) || !(height >= 1.0 && height <= most))
        return std::nullopt;
    // The fraction is cut off, not rounded: 1920.7 becomes 1920. The range test above has to come
    // first, as converting a NaN or an out-of-range double to an integer is undefined.
    return TKImageFilterSize{int64_t(width), int64_t(height)};
}

std::optional<TKImageFilterFrame> TKImageFilterFrameOf(const TKFrameArguments& arguments, const TKMetalImagePtr& input)
{
    const TKRenderContextPtr context = TKRenderContext::fromArguments(arguments);
    if (!context || !context->device || !context->commandBuffer)
        return std::nullopt;
    gpu::TexturePtr source = input ? input->metalTextureForDevice(context->device) : nullptr;
    // An input whose texture is unavailable ends here, so encode can take a null source to mean
    // that there was no input image at all.
    if (input && !source)
        return std::nullopt;
    return TKImageFilterFrame{context->device, context->commandBuffer, input, std::move(source)};
}

gpu::TexturePtr TKImageFilterOutputTexture(const gpu::DevicePtr& device, TKImageFilterSize size, const char* label,
                                           std::string& error)
{
    // The casts to 32 bits rely on a size that has already passed the range check against the side
    // limit.
    gpu::TextureDescriptor descriptor = gpu::TextureDescriptor::texture2DDescriptor(
        gpu::PixelFormat::RGBA8Unorm, uint32_t(size.width), uint32_t(size.height), false);
    descriptor.usage = gpu::TextureUsageShaderWrite | gpu::TextureUsageShaderRead;
    descriptor.label = label;
    auto made = device->newTexture(descriptor);
    if (!made) {
        error = made.error();
        return nullptr;
    }
    return made.value();
}

void TKImageFilterRun(const char* className, const TKFrameArguments& arguments, const TKMetalImagePtr& input,
                      TKImageFilterSize size, const TKImageOutputHolderPtr& holder, TKRepeatedFailure& failure,
                      const TKImageFilterEncode& encode)
{
    const std::optional<TKImageFilterFrame> frame = TKImageFilterFrameOf(arguments, input);
    if (!frame)
        return;
    const std::string name(className);
    std::string error;
    // The temporary label string lives until the end of this statement, so the pointer stays valid
    // throughout the call.
    const gpu::TexturePtr output = TKImageFilterOutputTexture(frame->device, size, (name + ".outputTexture").c_str(), error);
    if (!output)
        return;
    frame->commandBuffer->pushDebugGroup(name);
    const bool encoded = encode(*frame, output, error);
    // Closed before the result is looked at, so the debug groups stay balanced when encode fails.
    frame->commandBuffer->popDebugGroup();
    if (!encoded) {
        // The bare error comes first and the message with the class name second.
        failure.print(QString::fromStdString(error), QStringLiteral("%1: %2").arg(QString::fromLatin1(className),
                                                                                 QString::fromStdString(error)));
        return;
    }
    failure.clear();
    // Attached only after encoding succeeded, so a texture that encode failed to fill does not
    // reach the image. Nothing here waits for the GPU to run the commands.
    if (holder->image)
        holder->image->setMetalTexture(output);
}

void TKImageFilterPublish(TKPortImage* port, const TKImageOutputHolderPtr& holder)
{
    // Without an image an empty value is set, so the result of an earlier execution does not
    // linger on the port.
    if (port)
        port->setValue(holder->image ? TKValue(holder->image) : TKValue());
}

bool TKImageFilterExecute(TKPatch& patch, const TKMetalImagePtr& input, TKPortImage* output,
                          const TKFrameArguments& arguments, const TKImageFilterSizeFunction& sizeOf,
                          TKImageFilterWork work)
{
    // Made anew for each execution, so a closure that runs late attaches its texture to its own
    // image and not to a newer one.
    const auto holder = std::make_shared<TKImageOutputHolder>();
    const TKRenderContextPtr context = TKRenderContext::fromArguments(arguments);
    const std::optional<TKImageFilterSize> size = sizeOf(input.get(), TKImageFilterSideLimit(context.get()));
    bool queued = false;
    if (size) {
        // Made even without a render context: readers of the port still get an image of the right
        // size, though no closure will give it a texture.
        holder->image = std::make_shared<TKMetalImage>(size->width, size->height);
        if (context) {
            const std::weak_ptr<TKPatch> weakPatch = patch.weak_from_this();
            context->addComputing(TKArray{TKValue(input)}, [weakPatch, input, size = *size, holder,
                                                            work = std::move(work)](const TKFrameArguments& frame) {
                // The lock holds the patch for the length of the call; if the patch is gone, the
                // work is dropped.
                if (const TKPatchPtr alive = weakPatch.lock())
                    work(frame, input, size, holder);
            });
            queued = true;
        }
    }
    // Also reached without a size, which clears the port. Otherwise the closure and the port share
    // one image, so the texture set later shows through the port's value.
    TKImageFilterPublish(output, holder);
    return queued;
}

// The closure keeps className as a bare pointer, so it must outlive the queued work, as a string
// literal does.
bool TKImageFilterExecute(const char* className, TKPatch& patch, TKRepeatedFailure& failure,
                          const TKMetalImagePtr& input, TKPortImage* output, const TKFrameArguments& arguments,
                          const TKImageFilterSizeFunction& sizeOf, TKImageFilterEncode encode)
{
    // The failure is the patch's: the work runs only while the patch lives.
    return TKImageFilterExecute(patch, input, output, arguments, sizeOf,
                                [className, failure = &failure, encode = std::move(encode)](
                                    const TKFrameArguments& frame, const TKMetalImagePtr& image, TKImageFilterSize size,
                                    const TKImageOutputHolderPtr& holder) {
                                    TKImageFilterRun(className, frame, image, size, holder, *failure, encode);
                                });
}
