// The targets of a render pass, with their load and store actions.
#pragma once

#include "GPU/Types.h"

#include <array>

namespace gpu {

struct RenderPassColorAttachmentDescriptor {
    TexturePtr texture;
    TexturePtr resolveTexture;
    uint32_t level = 0;
    LoadAction loadAction = LoadAction::DontCare;
    StoreAction storeAction = StoreAction::Store;
    ClearColor clearColor{0, 0, 0, 1};
};

struct RenderPassDepthAttachmentDescriptor {
    TexturePtr texture;
    TexturePtr resolveTexture;
    uint32_t level = 0;
    LoadAction loadAction = LoadAction::Clear;
    StoreAction storeAction = StoreAction::Store;
    double clearDepth = 1.0;
};

// A value: copying it copies the attachments (the textures are shared).
struct RenderPassDescriptor {
    static constexpr size_t kMaxColorAttachments = 4;
    std::array<RenderPassColorAttachmentDescriptor, kMaxColorAttachments> colorAttachments;
    RenderPassDepthAttachmentDescriptor depthAttachment;
    // Used when there are no attachments at all.
    uint32_t renderTargetWidth = 0;
    uint32_t renderTargetHeight = 0;
};

using RenderPassDescriptorPtr = std::shared_ptr<RenderPassDescriptor>;

} // namespace gpu
