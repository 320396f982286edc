/*
 * Turns a shared base descriptor into a pipeline state by copying it, applying the blending, then
 * letting an optional adjustment edit the copy before the device builds from it. The outcome,
 * success or failure, is kept in the members and answers the next call with equal inputs. The
 * static helpers supply such an adjustment, which looks its shader up only when a build runs.
 */
#include "TKDrawingPipeline.h"

#include "TKPatchRendering.h"

#include "GPU/Device.h"
#include "GPU/Library.h"

gpu::RenderPipelineStatePtr TKDrawingPipeline::stateFor(const gpu::DevicePtr& device, const TKPipelineDescriptorPtr& base,
                                                        std::optional<int64_t> blending, const Adjustment& adjustment)
{
    // The adjustment is not compared, so a caller that changes it while base, blending and device
    // stay the same gets the earlier state back.
    if (m_answered && base == m_base && blending == m_blending && device == m_device)
        return m_pipelineState;
    m_pipelineState.reset();
    m_answered = false;
    if (!device || !base)
        return nullptr;

    m_base = base;
    m_blending = blending;
    m_device = device;
    // Set before the attempt, so both failure returns below leave a remembered null that the check
    // above hands out without building again.
    m_answered = true;
    ++m_buildCount;
    gpu::RenderPipelineDescriptor descriptor = *base;
    if (blending)
        TKPatchRendering::setBlending(*blending, descriptor.colorAttachments[0]);
    // Runs after the blending, so it sees those settings and may override them.
    if (adjustment) {
        const QString error = adjustment(descriptor, device);
        if (!error.isEmpty()) {
            m_failure.print(error);
            return nullptr;
        }
    }
    auto made = device->newRenderPipelineState(descriptor);
    if (!made) {
        m_failure.print(QString::fromStdString(made.error()));
        return nullptr;
    }
    m_failure.clear();
    m_pipelineState = made.value();
    return m_pipelineState;
}

gpu::FunctionPtr TKDrawingPipeline::shaderFunction(const gpu::DevicePtr& device, const std::string& name, QString& error)
{
    auto library = device ? device->newDefaultLibrary() : gpu::Result<gpu::LibraryPtr>::failure("no device");
    if (!library) {
        error = QString::fromStdString(library.error());
        return nullptr;
    }
    gpu::FunctionPtr function = library.value()->newFunction(name);
    if (!function)
        error = QStringLiteral("The shader library has no function \"%1\"").arg(QString::fromStdString(name));
    return function;
}

TKDrawingPipeline::Adjustment TKDrawingPipeline::fragmentFunction(std::string name, std::string label)
{
    // Both strings are moved into the closure because it can outlive this call.
    return [name = std::move(name), label = std::move(label)](gpu::RenderPipelineDescriptor& descriptor,
                                                              const gpu::DevicePtr& device) {
        QString error;
        gpu::FunctionPtr function = shaderFunction(device, name, error);
        if (!function)
            return error;
        descriptor.fragmentFunction = std::move(function);
        descriptor.label = label;
        return QString();
    };
}
