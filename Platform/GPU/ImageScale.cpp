// ImageLanczosScale and ImageBilinearScale.
#include "GPU/ImageBilinearScale.h"
#include "GPU/ImageLanczosScale.h"

#include "GPU/CommandBuffer.h"
#include "GPU/ComputeCommandEncoder.h"
#include "GPU/Device.h"
#include "GPU/Texture.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace gpu {

namespace {

// Handed to the kernel as raw bytes, so the order and width of the fields must match the record
// the shader declares. One record describes one axis.
struct LanczosPassRecord {
    float scale = 1;
    float translate = 0;
    int32_t axis = 0;
    int32_t pad = 0;
};

// The kernels take the transform in single precision.
struct NarrowedAxis {
    float scale = 1;
    float translate = 0;
};
struct NarrowedTransform {
    NarrowedAxis x, y;
};

// One axis of the transform as the kernels take it. A translation that moves every destination
// position (0 to destinationSide) beyond the source (0 to sourceSide) by more than the kernels'
// reach shows the same pixels at any larger size, so it is clamped there before it is narrowed,
// and its source positions stay small enough for integers.
NarrowedAxis narrowedAxis(double scale, double translate, uint32_t sourceSide, uint32_t destinationSide)
{
    // For a source side of 100, a destination side of 50 and a scale of 0.5, reach is 50 + 2 + 102
    // x 0.5 = 103. A translation of 1e12 becomes 103, and destination positions 0 to 50 then map
    // to source positions -206 to -106, still wholly outside.
    const double reach = double(destinationSide) + 2.0 + (double(sourceSide) + 2.0) * scale;
    // With a huge scale, reach can exceed what a float holds. Half the float maximum keeps the
    // cast finite and leaves room to add a destination position.
    const double bound = std::min(reach, double(std::numeric_limits<float>::max()) / 2);
    return {float(scale), float(std::clamp(translate, -bound, bound))};
}

// Scales must be finite, above 0 and within single precision; translations finite.
std::optional<NarrowedTransform> narrowedScaleTransform(const ScaleTransform& t, const TexturePtr& source,
                                                        const TexturePtr& destination, std::string& error)
{
    // NaN fails both comparisons, and zero, negative and subnormal values fall below min(), the
    // smallest normal float. The test is made on the double, before a cast could turn the scale
    // into 0 or infinity.
    const auto singleScale = [](double scale) {
        return scale >= double(std::numeric_limits<float>::min()) && scale <= double(std::numeric_limits<float>::max());
    };
    if (!singleScale(t.scaleX) || !singleScale(t.scaleY) || !std::isfinite(t.translateX) || !std::isfinite(t.translateY)) {
        error = "a scale transform needs scales above 0 within single precision and finite translations";
        return std::nullopt;
    }
    return NarrowedTransform{narrowedAxis(t.scaleX, t.translateX, source->width(), destination->width()),
                             narrowedAxis(t.scaleY, t.translateY, source->height(), destination->height())};
}

// Null with error set when the command buffer gives no encoder; otherwise the caller has to call
// endEncoding on the result.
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

// Works in two passes of one axis each: across from the source to an intermediate texture, then
// down from there to the destination. Scaling 1000 x 800 to 250 x 200 goes through a 250 x 800
// texture. The checks, the pipeline and that texture are settled first, so a failure in them
// leaves no encoder opened on the command buffer.
bool ImageLanczosScale::encode(const CommandBufferPtr& commandBuffer, const TexturePtr& source,
                               const TexturePtr& destination, std::string* error) const
{
    std::string reason;
    // The helpers need a string to write to even when the caller passed no error pointer, so they
    // fill reason and fail copies it out.
    const auto fail = [&] {
        if (error)
            *error = reason;
        return false;
    };
    if (!imagekernels::checkTextures(commandBuffer, source, destination, reason))
        return fail();
    const std::optional<NarrowedTransform> transform = narrowedScaleTransform(m_transform, source, destination, reason);
    if (!transform)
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
    const LanczosPassRecord across{transform->x.scale, transform->x.translate, 0, 0};
    const LanczosPassRecord down{transform->y.scale, transform->y.translate, 1, 0};
    // The down pass reads what the across pass wrote, so their order is fixed, and && skips it
    // when the first is refused.
    const bool ok = imagekernels::dispatch(*encoder, pass, source, between, &across, sizeof across, reason) &&
                    imagekernels::dispatch(*encoder, pass, between, destination, &down, sizeof down, reason);
    // Reached after a refused dispatch too, so the encoder is not left open.
    encoder->endEncoding();
    return ok || fail();
}

// One kernel handles both axes, so this goes straight from source to destination with no texture
// between. The checks, the narrowing and the order of steps match the Lanczos encode.
bool ImageBilinearScale::encode(const CommandBufferPtr& commandBuffer, const TexturePtr& source,
                                const TexturePtr& destination, std::string* error) const
{
    std::string reason;
    const auto fail = [&] {
        if (error)
            *error = reason;
        return false;
    };
    if (!imagekernels::checkTextures(commandBuffer, source, destination, reason))
        return fail();
    const std::optional<NarrowedTransform> transform = narrowedScaleTransform(m_transform, source, destination, reason);
    if (!transform)
        return fail();
    const ComputePipelineStatePtr kernel = imagekernels::pipeline(m_device, "imageBilinearScale", reason);
    if (!kernel)
        return fail();
    const ComputeCommandEncoderPtr encoder = labelledEncoder(commandBuffer, m_label, "ImageBilinearScale", reason);
    if (!encoder)
        return fail();
    imagekernels::BilinearRecord record;
    record.scaleX = transform->x.scale;
    record.scaleY = transform->y.scale;
    record.translateX = transform->x.translate;
    record.translateY = transform->y.translate;
    // The kernel sees the enum's number: 0 for Zero, 1 for Clamp.
    record.edgeMode = int32_t(m_edgeMode);
    const bool ok = imagekernels::dispatch(*encoder, kernel, source, destination, &record, sizeof record, reason);
    encoder->endEncoding();
    return ok || fail();
}

} // namespace gpu
