#include "TKPatchRendering.h"

#include "TKLog.h"

#include "GPU/DepthStencilState.h"
#include "GPU/Device.h"
#include "GPU/RenderCommandEncoder.h"
#include "GPU/RenderPipelineState.h"

#include <array>
#include <atomic>

std::optional<TKPatchRendering::StandardBlendingOptions> TKPatchRendering::standardBlendingOption(int64_t rawValue)
{
    switch (rawValue) {
    case 0: return StandardBlendingOptions::replace;
    case 1: return StandardBlendingOptions::over;
    case 2: return StandardBlendingOptions::add;
    default: return std::nullopt;
    }
}

QStringList TKPatchRendering::allBlendingOptions()
{
    // The case names with their first letter in capitals.
    QStringList options;
    for (const char* name : {"replace", "over", "add"}) {
        QString text = QString::fromLatin1(name);
        text[0] = text[0].toUpper();
        options << text;
    }
    return options;
}

const QStringList& TKPatchRendering::standardDepthTestingMenuOptions()
{
    static const QStringList options{QStringLiteral("None"), QStringLiteral("Read / Write"), QStringLiteral("Read-Only")};
    return options;
}

const std::array<gpu::CompareFunction, 3>& TKPatchRendering::standardDepthTestingCompareFunction()
{
    static const std::array<gpu::CompareFunction, 3> functions{gpu::CompareFunction::Always, gpu::CompareFunction::LessEqual,
                                                               gpu::CompareFunction::LessEqual};
    return functions;
}

const std::array<bool, 3>& TKPatchRendering::standardDepthTestingWrite()
{
    static const std::array<bool, 3> writes{false, true, false};
    return writes;
}

const QStringList& TKPatchRendering::standardFaceCullingMenuOptions()
{
    static const QStringList options{QStringLiteral("None"), QStringLiteral("Back Faces"), QStringLiteral("Front Faces")};
    return options;
}

const std::array<gpu::CullMode, 3>& TKPatchRendering::standardFaceCullingCullMode()
{
    static const std::array<gpu::CullMode, 3> modes{gpu::CullMode::None, gpu::CullMode::Back, gpu::CullMode::Front};
    return modes;
}

TKFloat4 TKPatchRendering::generateMetalColor(const std::optional<TKColor>& color)
{
    // Colours are held in sRGB already.
    const TKColor value = color.value_or(TKColor::clear());
    return TKFloat4{static_cast<float>(value.red), static_cast<float>(value.green), static_cast<float>(value.blue),
                    static_cast<float>(value.alpha)};
}

gpu::DepthStencilStatePtr TKPatchRendering::buildDepthStencilState(const gpu::DevicePtr& device,
                                                                   gpu::CompareFunction compareFunction, bool write) const
{
    if (!device)
        return nullptr;
    gpu::DepthStencilDescriptor descriptor;
    descriptor.depthCompareFunction = compareFunction;
    descriptor.depthWriteEnabled = write;
    return device->newDepthStencilState(descriptor);
}

void TKPatchRendering::setBlending(int64_t option, gpu::RenderPipelineColorAttachmentDescriptor& attachment)
{
    switch (option) {
    case int64_t(StandardBlendingOptions::replace):
        attachment.blendingEnabled = false;
        break;
    case int64_t(StandardBlendingOptions::over):
        attachment.blendingEnabled = true;
        attachment.rgbBlendOperation = gpu::BlendOperation::Add;
        attachment.alphaBlendOperation = gpu::BlendOperation::Add;
        attachment.sourceRGBBlendFactor = gpu::BlendFactor::SourceAlpha;
        attachment.destinationRGBBlendFactor = gpu::BlendFactor::OneMinusSourceAlpha;
        attachment.sourceAlphaBlendFactor = gpu::BlendFactor::One;
        attachment.destinationAlphaBlendFactor = gpu::BlendFactor::OneMinusSourceAlpha;
        break;
    case int64_t(StandardBlendingOptions::add):
        attachment.blendingEnabled = true;
        attachment.rgbBlendOperation = gpu::BlendOperation::Add;
        attachment.alphaBlendOperation = gpu::BlendOperation::Add;
        attachment.sourceRGBBlendFactor = gpu::BlendFactor::One;
        attachment.destinationRGBBlendFactor = gpu::BlendFactor::One;
        attachment.sourceAlphaBlendFactor = gpu::BlendFactor::One;
        attachment.destinationAlphaBlendFactor = gpu::BlendFactor::One;
        break;
    default:
        break;
    }
}

std::optional<TKPatchRendering::DrawingTarget> TKPatchRendering::drawingTarget(const TKFrameArguments& arguments)
{
    TKRenderContextPtr context = TKRenderContext::fromArguments(arguments);
    if (!context || !context->device || !context->renderCommandEncoder || !context->pipelineStateDescriptor ||
        !context->fillMode)
        return std::nullopt;
    DrawingTarget target;
    target.device = context->device;
    target.encoder = context->renderCommandEncoder;
    target.pipelineStateDescriptor = *context->pipelineStateDescriptor;
    target.fillMode = *context->fillMode;
    target.context = std::move(context);
    return target;
}

void TKPatchRendering::restoreCurrentRenderPipeline(const TKFrameArguments& arguments, gpu::RenderCommandEncoder& encoder)
{
    const TKValue* entry = arguments ? arguments->find(MTLCurrentRenderPipelineKey) : nullptr;
    if (!entry)
        return;
    if (const auto state = entry->object<gpu::RenderPipelineState>())
        encoder.setRenderPipelineState(state);
}

namespace {

// An id for the content of a base descriptor: equal descriptors get the same id while they stay
// among the few seen last on this thread. Every patch of a frame draws with the frame's base
// descriptor, so a patch checks its pipeline by comparing the descriptor with a warm copy here
// instead of with its own copy, which is cold when thousands of patches draw in turn. The copies
// hold no functions (a thread's copies would keep them, and their device, alive): functions are
// compared by address, which is safe because a patch holding an id also holds its functions.
uint64_t baseDescriptorId(const gpu::RenderPipelineDescriptor& base)
{
    static std::atomic<uint64_t> nextId{1}; // ids are unique across threads
    struct Seen {
        gpu::RenderPipelineDescriptor settings; // without functions
        const gpu::Function* vertexFunction = nullptr;
        const gpu::Function* fragmentFunction = nullptr;
        uint64_t id = 0;
    };
    thread_local std::array<Seen, 4> seen;
    thread_local size_t next = 0;
    for (const Seen& entry : seen) {
        if (entry.id && entry.vertexFunction == base.vertexFunction.get() &&
            entry.fragmentFunction == base.fragmentFunction.get() && entry.settings.sameSettings(base))
            return entry.id;
    }
    Seen& entry = seen[next];
    next = (next + 1) % seen.size();
    entry.settings = base;
    entry.settings.vertexFunction = nullptr;
    entry.settings.fragmentFunction = nullptr;
    entry.vertexFunction = base.vertexFunction.get();
    entry.fragmentFunction = base.fragmentFunction.get();
    entry.id = nextId.fetch_add(1, std::memory_order_relaxed);
    return entry.id;
}

} // namespace

gpu::RenderPipelineStatePtr TKPatchRendering::BlendingPipeline::stateFor(const gpu::DevicePtr& device,
                                                                        const gpu::RenderPipelineDescriptor& base,
                                                                        int64_t blending, const Adjustment& adjustment)
{
    const uint64_t baseId = baseDescriptorId(base);
    if (m_baseDescriptorId != baseId) {
        // A new id can still stand for the descriptor the state was made from.
        if (!m_pipelineStateDescriptor || !(*m_pipelineStateDescriptor == base))
            m_pipelineState.reset();
        m_baseDescriptorId = baseId;
    }
    if (m_blendingState != blending) {
        m_blendingState = blending;
        m_pipelineState.reset();
    }
    if (m_pipelineState)
        return m_pipelineState;
    if (!device)
        return nullptr;

    m_pipelineStateDescriptor = base;
    gpu::RenderPipelineDescriptor descriptor = base;
    setBlending(blending, descriptor.colorAttachments[0]);
    if (adjustment && !adjustment(descriptor, device))
        return nullptr;
    auto made = device->newRenderPipelineState(descriptor);
    ++m_buildCount;
    if (!made) {
        TKPrintLine(QString::fromStdString(made.error()));
        return nullptr;
    }
    m_pipelineState = made.value();
    return m_pipelineState;
}
