#include "GPU/ImageGaussianBlur.h"

#include "GPU/CommandBuffer.h"
#include "GPU/ComputeCommandEncoder.h"
#include "GPU/Device.h"
#include "GPU/Texture.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>

namespace gpu {

namespace {

// The record of imageGaussianPass and the imageGaussianStrip kernels: a 32-byte head, then the half kernel.
struct GaussianPassHead {
    int32_t offsetX = 0;
    int32_t offsetY = 0;
    int32_t axis = 0;
    int32_t edgeMode = 0;
    int32_t radius = 0;
    int32_t pad[3] = {};
};
static_assert(sizeof(GaussianPassHead) == 32);

struct BoxReduceRecord {
    int32_t originX = 0;
    int32_t originY = 0;
    int32_t factor = 1;
    int32_t edgeMode = 0;
};

// Pixels each thread of the imageGaussianStrip kernels writes along the pass's axis (their kStrip).
constexpr uint32_t kGaussianStrip = 8;

// The strip kernels, each for half kernels reaching at most its reach pixels (the widest is
// ImageGaussianBlur::kStripRadiusLimit): a kernel runs in the narrowest that takes it, as each
// thread reads and sums over the whole reach of its kernel.
struct GaussianStripKernel {
    int reach;
    const char* function;
};
constexpr GaussianStripKernel kGaussianStripKernels[] = {{3, "imageGaussianStrip3"},
                                                         {6, "imageGaussianStrip6"},
                                                         {9, "imageGaussianStrip9"},
                                                         {12, "imageGaussianStrip12"},
                                                         {16, "imageGaussianStrip16"}};
static_assert(std::size(kGaussianStripKernels) > 0 &&
              kGaussianStripKernels[std::size(kGaussianStripKernels) - 1].reach == ImageGaussianBlur::kStripRadiusLimit);

// The kernel of a pass of the given radius: a strip kernel up to kStripRadiusLimit, else
// imageGaussianPass with a thread per pixel.
const char* gaussianPassFunction(int radius)
{
    for (const GaussianStripKernel& kernel : kGaussianStripKernels)
        if (radius <= kernel.reach)
            return kernel.function;
    return "imageGaussianPass";
}

// One pass along the axis: a kernel reaching at most kStripRadiusLimit pixels runs in strips (one
// thread per kGaussianStrip pixels), a wider one with a thread per pixel.
bool gaussianPass(ComputeCommandEncoder& encoder, const DevicePtr& device, const TexturePtr& source,
                  const TexturePtr& destination, int axis, ImageOffset offset, ImageEdgeMode edgeMode,
                  const std::vector<float>& weights, std::string& error)
{
    GaussianPassHead head;
    head.offsetX = offset.x;
    head.offsetY = offset.y;
    head.axis = axis;
    head.edgeMode = int32_t(edgeMode);
    head.radius = int32_t(weights.size()) - 1;
    std::vector<unsigned char> record(sizeof head + weights.size() * sizeof(float));
    std::memcpy(record.data(), &head, sizeof head);
    std::memcpy(record.data() + sizeof head, weights.data(), weights.size() * sizeof(float));
    const bool strips = head.radius <= ImageGaussianBlur::kStripRadiusLimit;
    const ComputePipelineStatePtr pipeline = imagekernels::pipeline(device, gaussianPassFunction(head.radius), error);
    if (!pipeline)
        return false;
    if (!strips)
        return imagekernels::dispatch(encoder, pipeline, source, destination, record.data(), record.size(), error);
    const uint64_t skipped = encoder.skippedDispatches();
    const uint32_t width = destination->width(), height = destination->height();
    const Size grid = axis == 0 ? Size{(width + kGaussianStrip - 1) / kGaussianStrip, height, 1}
                                : Size{width, (height + kGaussianStrip - 1) / kGaussianStrip, 1};
    encoder.setComputePipelineState(pipeline);
    encoder.setTexture(source, 0);
    encoder.setTexture(destination, 1);
    encoder.setBytes(record.data(), record.size(), 0);
    encoder.dispatchThreads(grid, imagekernels::kThreadgroupSize);
    if (encoder.skippedDispatches() != skipped) {
        error = "the image kernel could not be dispatched";
        return false;
    }
    return true;
}

} // namespace

ImageGaussianBlur::ImageGaussianBlur(DevicePtr device, float sigma) : m_device(std::move(device)), m_sigma(sigma) {}

int64_t ImageGaussianBlur::reach(float sigma)
{
    if (!(sigma > 0.0f))
        return 0;
    const double radius = std::ceil(3.0 * double(sigma));
    return radius < double(kUnboundedReach) ? int64_t(radius) : kUnboundedReach;
}

std::vector<float> ImageGaussianBlur::halfKernel(float sigma)
{
    if (!(sigma > 0.0f) || !std::isfinite(sigma))
        return {1.0f};
    const int64_t radius = reach(sigma);
    std::vector<double> weights(size_t(radius) + 1);
    double sum = 0;
    for (int64_t k = 0; k <= radius; ++k) {
        weights[size_t(k)] = std::exp(-double(k) * double(k) / (2.0 * double(sigma) * double(sigma)));
        sum += k == 0 ? weights[0] : 2.0 * weights[size_t(k)];
    }
    std::vector<float> normalised(weights.size());
    for (size_t k = 0; k < weights.size(); ++k)
        normalised[k] = float(weights[k] / sum);
    return normalised;
}

bool ImageGaussianBlur::encode(const CommandBufferPtr& commandBuffer, const TexturePtr& source,
                               const TexturePtr& destination, std::string* error) const
{
    std::string reason;
    bool encoded = false;
    if (!std::isfinite(m_sigma) || m_sigma < 0.0f)
        reason = "the sigma of a Gaussian blur must be a finite number of at least 0";
    else if (reach(m_sigma) > kReachLimit)
        reason = "a Gaussian blur of sigma " + std::to_string(m_sigma) + " reaches beyond the device's textures";
    else if (imagekernels::checkTextures(commandBuffer, source, destination, reason))
        encoded = m_sigma > kDirectSigmaLimit ? encodeReduced(commandBuffer, source, destination, reason)
                                              : encodeDirect(commandBuffer, source, destination, reason);
    if (!encoded && error)
        *error = reason;
    return encoded;
}

bool ImageGaussianBlur::encodeDirect(const CommandBufferPtr& commandBuffer, const TexturePtr& source,
                                     const TexturePtr& destination, std::string& error) const
{
    const std::vector<float> weights = halfKernel(m_sigma);
    TexturePtr between;
    if (weights.size() > 1) {
        // Columns of the source, rows of the destination.
        between = imagekernels::intermediateTexture(m_device, source->width(), destination->height(), error);
        if (!between)
            return false;
    }
    const ComputeCommandEncoderPtr encoder = commandBuffer->computeCommandEncoder();
    if (!encoder) {
        error = "no compute encoder";
        return false;
    }
    encoder->setLabel(m_label.empty() ? "ImageGaussianBlur" : m_label);
    bool ok;
    if (!between) {
        ok = gaussianPass(*encoder, m_device, source, destination, 0, m_offset, m_edgeMode, weights, error);
    } else {
        // Columns first: the second pass then reads what the first just wrote along its rows, in
        // memory order (on a CPU driver, reading fresh texels down columns costs far more).
        ok = gaussianPass(*encoder, m_device, source, between, 1, {0, m_offset.y, 0}, m_edgeMode, weights, error) &&
             gaussianPass(*encoder, m_device, between, destination, 0, {m_offset.x, 0, 0}, m_edgeMode, weights, error);
    }
    encoder->endEncoding();
    return ok;
}

bool ImageGaussianBlur::encodeReduced(const CommandBufferPtr& commandBuffer, const TexturePtr& source,
                                      const TexturePtr& destination, std::string& error) const
{
    const ComputePipelineStatePtr reduce = imagekernels::pipeline(m_device, "imageBoxReduce", error);
    const ComputePipelineStatePtr enlarge = reduce ? imagekernels::pipeline(m_device, "imageBilinearScale", error) : nullptr;
    if (!enlarge)
        return false;

    // Reduce by f so that the blur left to do has a sigma of about 8 reduced pixels. The box of f
    // pixels adds a variance of (f^2 - 1) / 12, the bilinear enlargement one of f^2 / 6.
    const double sigma = double(m_sigma);
    // At most kReachLimit / 24: encode refuses larger sigmas.
    const int factor = int(std::ceil(sigma / 8.0));
    const double f = double(factor);
    const double reducedVariance = (sigma * sigma - (f * f - 1.0) / 12.0 - f * f / 6.0) / (f * f);
    const std::vector<float> weights = halfKernel(float(std::sqrt(std::max(reducedVariance, 0.0))));

    // The reduced copy covers what the destination reads, with a margin of the kernel's reach.
    const int64_t margin = reach(m_sigma) + factor;
    const int64_t originX = int64_t(m_offset.x) - margin;
    const int64_t originY = int64_t(m_offset.y) - margin;
    const int64_t reducedWidth = (int64_t(destination->width()) + 2 * margin + factor - 1) / factor;
    const int64_t reducedHeight = (int64_t(destination->height()) + 2 * margin + factor - 1) / factor;
    const auto coordinate = [](int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; };
    if (reducedWidth > m_device->maxTextureDimension2D() || reducedHeight > m_device->maxTextureDimension2D() ||
        !coordinate(originX) || !coordinate(originY)) {
        error = "the blur is too large for this device";
        return false;
    }
    const TexturePtr reduced = imagekernels::intermediateTexture(m_device, uint32_t(reducedWidth), uint32_t(reducedHeight), error);
    const TexturePtr between =
        reduced ? imagekernels::intermediateTexture(m_device, uint32_t(reducedWidth), uint32_t(reducedHeight), error) : nullptr;
    if (!between)
        return false;

    const ComputeCommandEncoderPtr encoder = commandBuffer->computeCommandEncoder();
    if (!encoder) {
        error = "no compute encoder";
        return false;
    }
    encoder->setLabel(m_label.empty() ? "ImageGaussianBlur" : m_label);
    const BoxReduceRecord box{int32_t(originX), int32_t(originY), factor, int32_t(m_edgeMode)};
    // Enlarged by f, the reduced pixel j lands on destination pixels (j f + origin - offset) on.
    imagekernels::BilinearRecord bilinear;
    bilinear.scaleX = bilinear.scaleY = float(factor);
    bilinear.translateX = float(originX - m_offset.x);
    bilinear.translateY = float(originY - m_offset.y);
    bilinear.edgeMode = int32_t(ImageEdgeMode::Clamp);
    const bool ok =
        imagekernels::dispatch(*encoder, reduce, source, reduced, &box, sizeof box, error) &&
        gaussianPass(*encoder, m_device, reduced, between, 0, {}, ImageEdgeMode::Clamp, weights, error) &&
        gaussianPass(*encoder, m_device, between, reduced, 1, {}, ImageEdgeMode::Clamp, weights, error) &&
        imagekernels::dispatch(*encoder, enlarge, reduced, destination, &bilinear, sizeof bilinear, error);
    encoder->endEncoding();
    return ok;
}

} // namespace gpu
