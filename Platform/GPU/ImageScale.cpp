// ImageLanczosScale and ImageBilinearScale.
#include "GPU/ImageBilinearScale.h"
#include "GPU/ImageLanczosScale.h"

#include "GPU/CommandBuffer.h"
#include "GPU/ComputeCommandEncoder.h"
#include "GPU/Device.h"
#include "GPU/Texture.h"

#include <cmath>

namespace gpu {

namespace {

struct LanczosPassRecord {
    float scale = 1;
    float translate = 0;
    int32_t axis = 0;
    int32_t pad = 0;
};

bool checkScaleTransform(const ScaleTransform& t, std::string& error)
{
    const bool scales = std::isfinite(t.scaleX) && std::isfinite(t.scaleY) && t.scaleX > 0 && t.scaleY > 0;
    if (!scales || !std::isfinite(t.translateX) || !std::isfinite(t.translateY)) {
        error = "a scale transform needs finite scales above 0 and finite translations";
        return false;
    }
    return true;
}

ComputeCommandEncoderPtr labelledEncoder(const CommandBufferPtr& commandBuffer, const std::string& label,
                                         const char* fallback, std::string& error)
{
    ComputeCommandEncoderPtr encoder = commandBuffer->computeCommandEncoder();
    if (!encoder)
        error = "no compute encoder";
    else
        encoder->setLabel(label.empty() ? fallback : label);
    return encoder;
}

} // namespace

bool ImageLanczosScale::encode(const CommandBufferPtr& commandBuffer, const TexturePtr& source,
                               const TexturePtr& destination, std::string* error) const
{
    std::string reason;
    const auto fail = [&] {
        if (error)
            *error = reason;
        return false;
    };
    if (!checkScaleTransform(m_transform, reason) ||
        !imagekernels::checkTextures(commandBuffer, source, destination, reason))
        return fail();
    const ComputePipelineStatePtr pass = imagekernels::pipeline(m_device, "imageLanczosPass", reason);
    if (!pass)
        return fail();
    // Columns of the destination, rows of the source.
    const TexturePtr between = imagekernels::intermediateTexture(m_device, destination->width(), source->height(), reason);
    if (!between)
        return fail();
    const ComputeCommandEncoderPtr encoder = labelledEncoder(commandBuffer, m_label, "ImageLanczosScale", reason);
    if (!encoder)
        return fail();
    const LanczosPassRecord across{float(m_transform.scaleX), float(m_transform.translateX), 0, 0};
    const LanczosPassRecord down{float(m_transform.scaleY), float(m_transform.translateY), 1, 0};
    const bool ok = imagekernels::dispatch(*encoder, pass, source, between, &across, sizeof across, reason) &&
                    imagekernels::dispatch(*encoder, pass, between, destination, &down, sizeof down, reason);
    encoder->endEncoding();
    return ok || fail();
}

bool ImageBilinearScale::encode(const CommandBufferPtr& commandBuffer, const TexturePtr& source,
                                const TexturePtr& destination, std::string* error) const
{
    std::string reason;
    const auto fail = [&] {
        if (error)
            *error = reason;
        return false;
    };
    if (!checkScaleTransform(m_transform, reason) ||
        !imagekernels::checkTextures(commandBuffer, source, destination, reason))
        return fail();
    const ComputePipelineStatePtr kernel = imagekernels::pipeline(m_device, "imageBilinearScale", reason);
    if (!kernel)
        return fail();
    const ComputeCommandEncoderPtr encoder = labelledEncoder(commandBuffer, m_label, "ImageBilinearScale", reason);
    if (!encoder)
        return fail();
    imagekernels::BilinearRecord record;
    record.scaleX = float(m_transform.scaleX);
    record.scaleY = float(m_transform.scaleY);
    record.translateX = float(m_transform.translateX);
    record.translateY = float(m_transform.translateY);
    record.edgeMode = int32_t(m_edgeMode);
    const bool ok = imagekernels::dispatch(*encoder, kernel, source, destination, &record, sizeof record, reason);
    encoder->endEncoding();
    return ok || fail();
}

} // namespace gpu
