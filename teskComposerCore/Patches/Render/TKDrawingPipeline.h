#pragma once

#include "TKRenderContext.h"
#include "TKRepeatedFailure.h"

#include "GPU/RenderPipelineDescriptor.h"
#include "GPU/Types.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// The render pipeline state a drawing patch draws with: the frame's base descriptor with the
// patch's blending option on colour attachment 0 (and any change of the patch's own, such as its
// fragment function), made through the device's pipeline cache, the one cache of pipelines: it
// answers equal descriptors with the same state.
//
// It remembers its last answer with the device, the base descriptor object and the option it was
// for. Frames
// hand out their base as one immutable object for as long as it stays the same (see
// TKPipelineDescriptorPtr), so a frame like the last costs a comparison of two pointers; another
// base or option asks the device again. A state that cannot be made is reported once, and asked
// for again only when the base or the option changes.
//
// Each drawing patch keeps one and uses it only from its render closures (the Metal thread):
//
//   const gpu::RenderPipelineStatePtr state = m_pipeline.stateFor(target->device,
//                                                                 target->pipelineStateDescriptor, blending);
//   if (!state)
//       return; // nothing is drawn; the reason was printed
class TKDrawingPipeline {
public:
    // Changes the patch makes to its copy of the base besides the blending; answers why it cannot
    // (empty when it did).
    using Adjustment = std::function<QString(gpu::RenderPipelineDescriptor& descriptor, const gpu::DevicePtr& device)>;

    // The state for this base and option (none: the base unchanged); null when there is no base
    // or the state cannot be made.
    gpu::RenderPipelineStatePtr stateFor(const gpu::DevicePtr& device, const TKPipelineDescriptorPtr& base,
                                         std::optional<int64_t> blending, const Adjustment& adjustment = {});

    // The function of the core's shader library with that name; null, with why in error, when
    // the library or the function is missing.
    static gpu::FunctionPtr shaderFunction(const gpu::DevicePtr& device, const std::string& name, QString& error);
    // An adjustment that sets the fragment function of that name and the label.
    static Adjustment fragmentFunction(std::string name, std::string label);

    const gpu::RenderPipelineStatePtr& pipelineState() const { return m_pipelineState; }
    // The base the last answer was for.
    const TKPipelineDescriptorPtr& pipelineStateDescriptor() const { return m_base; }
    // The blending option the last answer was for.
    std::optional<int64_t> blendingState() const { return m_blending; }
    // How many times the device was asked.
    uint64_t buildCount() const { return m_buildCount; }

private:
    TKPipelineDescriptorPtr m_base;
    std::optional<int64_t> m_blending;
    gpu::DevicePtr m_device;
    gpu::RenderPipelineStatePtr m_pipelineState;
    // The device was asked for m_base and m_blending on m_device (and answered m_pipelineState, maybe null).
    bool m_answered = false;
    uint64_t m_buildCount = 0;
    TKRepeatedFailure m_failure;
};
