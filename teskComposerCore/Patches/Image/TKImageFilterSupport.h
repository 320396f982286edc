// Steps shared by the image filter patches: an execution publishes an image of the output size at
// once and queues a compute closure that gives it its texture later in the frame
// (TKImageFilterExecute); the closure finds its frame, makes the output texture and encodes.
#pragma once

#include "TKMetalImage.h"
#include "TKRenderContext.h"

#include "GPU/Types.h"

#include <QString>

#include <functional>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class TKPatch;
class TKPortImage;
class TKRepeatedFailure;

// The image an execution publishes, shared with its closure, which attaches the texture.
struct TKImageOutputHolder {
    TKMetalImagePtr image;
};
using TKImageOutputHolderPtr = std::shared_ptr<TKImageOutputHolder>;

// An output size in pixels.
struct TKImageFilterSize {
    int64_t width = 0;
    int64_t height = 0;
    bool operator==(const TKImageFilterSize&) const = default;
};

// The image on an input port; null without one.
TKMetalImagePtr TKImageFilterInput(const TKPortImage* port);

// The largest side an output may have: the frame device's largest texture, or 2^31 - 1 pixels
// without a device.
int64_t TKImageFilterSideLimit(const TKRenderContext* context);

// An output size that qualifies: both sides whole numbers from 1 to the limit (values that are
// not finite do not qualify).
std::optional<TKImageFilterSize> TKImageFilterQualifiedSize(double width, double height, int64_t limit);

// What a closure needs of its frame: the device, the command buffer, and the input image with its
// texture on that device. None when one of them is missing; without an input image (a generator)
// a frame without a source.
struct TKImageFilterFrame {
    gpu::DevicePtr device;
    gpu::CommandBufferPtr commandBuffer;
    TKMetalImagePtr input;
    gpu::TexturePtr source;
};
std::optional<TKImageFilterFrame> TKImageFilterFrameOf(const TKFrameArguments& arguments, const TKMetalImagePtr& input);

// The output texture of a filter: RGBA8Unorm of the size, read and written by shaders, with the
// label. Null, with the reason in error, when it cannot be made.
gpu::TexturePtr TKImageFilterOutputTexture(const gpu::DevicePtr& device, TKImageFilterSize size, const char* label,
                                           std::string& error);

// What a filter patch's closure does with a filter of the GPU layer, on the Metal thread: makes
// the output texture ("<className>.outputTexture") and, inside the command buffer's debug group
// className, has encode fill it from the frame's source; the texture goes to the holder's image
// when encode succeeded. A failure of encode is reported once per cause; the missing pieces of a
// frame (device, command buffer, input texture) and a texture that cannot be made end the run
// without a word.
using TKImageFilterEncode =
    std::function<bool(const TKImageFilterFrame& frame, const gpu::TexturePtr& output, std::string& error)>;
void TKImageFilterRun(const char* className, const TKFrameArguments& arguments, const TKMetalImagePtr& input,
                      TKImageFilterSize size, const TKImageOutputHolderPtr& holder, TKRepeatedFailure& failure,
                      const TKImageFilterEncode& encode);

// Publishes the holder's image on the port (no value without one).
void TKImageFilterPublish(TKPortImage* port, const TKImageOutputHolderPtr& holder);

// The output size of an execution, from the input image (null without one) and the largest side
// the frame's device allows; none when no output qualifies.
using TKImageFilterSizeFunction =
    std::function<std::optional<TKImageFilterSize>(const TKMetalImage* input, int64_t sideLimit)>;

// The GPU work an execution queues, run on the Metal thread with the frame's arguments: it gives
// the holder's image its texture. It runs only while the patch lives (held for the call), so it
// may use the patch's members.
using TKImageFilterWork = std::function<void(const TKFrameArguments& frame, const TKMetalImagePtr& input,
                                             TKImageFilterSize size, const TKImageOutputHolderPtr& holder)>;

// One execution of an image filter patch, on the composition thread: an image of the size the
// size function gives is published on the output at once (no value without a size), and when the
// frame has a render context the work is queued as a compute closure that holds the patch weakly
// and the input image and the holder strongly. True when the work was queued.
bool TKImageFilterExecute(TKPatch& patch, const TKMetalImagePtr& input, TKPortImage* output,
                          const TKFrameArguments& arguments, const TKImageFilterSizeFunction& sizeOf,
                          TKImageFilterWork work);
// The same with the work of TKImageFilterRun: encode fills the output texture under className,
// its failures reported once per cause in failure (a member of the patch).
bool TKImageFilterExecute(const char* className, TKPatch& patch, TKRepeatedFailure& failure,
                          const TKMetalImagePtr& input, TKPortImage* output, const TKFrameArguments& arguments,
                          const TKImageFilterSizeFunction& sizeOf, TKImageFilterEncode encode);
