/*
 * Blurs an image with a Gaussian, either within its own bounds or into an output enlarged by a
 * margin. Each execution reads the radius and the size switch, and geometry turns them and the
 * input's size into the output size. The encoding callable works from copies of the same two
 * values and derives the margin again to place the input inside the enlarged output. Both
 * derivations of the margin must therefore stay the same.
 */
#include "TKPatchGausianBlur.h"

#include "TKPortAttributes.h"
#include "TKPortBoolean.h"
#include "TKPortImage.h"
#include "TKPortNumber.h"

#include "GPU/ImageGaussianBlur.h"

#include <cmath>

namespace {

// Built once, on the first call, and shared by all patches of this class.
const TKPortAttributeTables& gausianBlurInputTables()
{
    using C = TKCompositionConstants;
    using P = TKPatchGausianBlur;
    static const TKPortAttributeTables tables{
        TKPortAttributes(P::ImageInputPortKey, C::TKPortTypeImage),
        TKPortAttributes(P::RadiusInputPortKey, C::TKPortTypeNumber).minimum(0.0).defaultValue(0.0),
        TKPortAttributes(P::KeepImageSizeInputPortKey, C::TKPortTypeBoolean).defaultValue(false),
    };
    return tables;
}

} // namespace

std::optional<QStringList> TKPatchGausianBlur::sortedPropertyInputPortKeys() const
{
    return gausianBlurInputTables().keys();
}

TKDictionaryPtr TKPatchGausianBlur::inputPortAttributes(const QString& key) const
{
    return gausianBlurInputTables().find(key);
}

TKDictionaryPtr TKPatchGausianBlur::outputPortAttributes(const QString& key) const
{
    if (key != ImageOutputPortKey)
        return nullptr;
    static const TKDictionaryPtr table = TKPortAttributes(ImageOutputPortKey, TKCompositionConstants::TKPortTypeImage);
    return table;
}

// An input that execute reads needs a binding here as well as a table entry. An unbound radius
// counts as 0 and an unbound switch as off.
void TKPatchGausianBlur::addInputPort(const TKPortPtr& port)
{
    TKPatch::addInputPort(port);
    bindPort(port, ImageInputPortKey, m_imageInputPort);
    bindPort(port, RadiusInputPortKey, m_radiusInputPort);
    bindPort(port, KeepImageSizeInputPortKey, m_keepImageSizeInputPort);
}

void TKPatchGausianBlur::addOutputPort(const TKPortPtr& port)
{
    TKPatch::addOutputPort(port);
    bindPort(port, ImageOutputPortKey, m_imageOutputPort);
}

std::optional<TKPatchGausianBlur::Geometry> TKPatchGausianBlur::geometry(int64_t width, int64_t height, double radius,
                                                                         bool keepImageSize, int64_t limit)
{
    // The margin is computed (and must be sane) whether or not it is used.
    const double margin = std::ceil(radius * 2.0);
    // Written as a negated range test so that NaN, for which both comparisons are false, is
    // refused too. The upper bound also keeps the later conversions to integers in range.
    if (!(margin >= 0.0 && margin <= double(limit)))
        return std::nullopt;
    // The margin is added on both sides of each axis. A 100 x 50 input with radius 2.3 has the
    // margin ceil(4.6) = 5 and gives 110 x 60, or 100 x 50 when the size is kept; the margin
    // returned is 5 either way.
    const double growth = keepImageSize ? 0.0 : 2.0 * margin;
    const std::optional<TKImageFilterSize> size =
        TKImageFilterQualifiedSize(double(width) + growth, double(height) + growth, limit);
    if (!size)
        return std::nullopt;
    return Geometry{*size, int64_t(margin)};
}

bool TKPatchGausianBlur::execute(double, int64_t, const TKFrameArguments& arguments)
{
    const TKPortNumber* radiusPort = m_radiusInputPort.get();
    const TKPortBoolean* keepPort = m_keepImageSizeInputPort.get();
    const double radius = radiusPort ? radiusPort->getDoubleValue() : 0.0;
    const bool keepImageSize = keepPort && keepPort->getBoolValue();
    // Only the size is passed on; the margin that geometry found is dropped here.
    const auto sizeOf = [&](const TKMetalImage* input, int64_t limit) -> std::optional<TKImageFilterSize> {
        const std::optional<Geometry> found =
            input ? geometry(input->width(), input->height(), radius, keepImageSize, limit) : std::nullopt;
        return found ? std::optional<TKImageFilterSize>(found->size) : std::nullopt;
    };
    TKImageFilterExecute("TKPatchGausianBlur", *this, m_failure, TKImageFilterInput(m_imageInputPort.get()),
                         m_imageOutputPort.get(), arguments, sizeOf,
                         [radius, keepImageSize](const TKImageFilterFrame& f, const gpu::TexturePtr& output,
                                                 std::string& error) {
                             gpu::ImageGaussianBlur blur(f.device, float(radius));
                             blur.setLabel("MPSImageGaussianBlur");
                             if (keepImageSize) {
                                 // No offset is set, since output and input cover the same pixels.
                                 blur.setEdgeMode(gpu::ImageEdgeMode::Clamp);
                             } else {
                                 // The margin k, within the side limit: the size function found it so.
                                 blur.setEdgeMode(gpu::ImageEdgeMode::Zero);
                                 const auto k = int32_t(std::ceil(radius * 2.0));
                                 // The output's first pixel corresponds to the position (-k, -k)
                                 // of the input, which puts the input's own first pixel at (k, k).
                                 // With radius 2.3 that is (5, 5), leaving 5 pixels of margin on
                                 // each side.
                                 blur.setOffset({-k, -k, 0});
                             }
                             return blur.encode(f.commandBuffer, f.source, output, &error);
                         });
    return true;
}
