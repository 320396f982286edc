#include "TKPatchLanczosScale.h"

#include "TKPortAttributes.h"
#include "TKPortImage.h"
#include "TKPortNumber.h"

#include "GPU/ImageLanczosScale.h"

#include <cmath>

namespace {

const TKPortAttributeTables& lanczosScaleInputTables()
{
    using C = TKCompositionConstants;
    using P = TKPatchLanczosScale;
    static const TKPortAttributeTables tables{
        TKPortAttributes(P::ImageInputPortKey, C::TKPortTypeImage),
        TKPortAttributes(P::ScaleInputPortKey, C::TKPortTypeNumber).minimum(0.0).defaultValue(1.0),
        TKPortAttributes(P::AspectRatioInputPortKey, C::TKPortTypeNumber).minimum(0.0).defaultValue(1.0),
    };
    return tables;
}

} // namespace

std::optional<QStringList> TKPatchLanczosScale::sortedPropertyInputPortKeys() const
{
    return lanczosScaleInputTables().keys();
}

TKDictionaryPtr TKPatchLanczosScale::inputPortAttributes(const QString& key) const
{
    return lanczosScaleInputTables().find(key);
}

TKDictionaryPtr TKPatchLanczosScale::outputPortAttributes(const QString& key) const
{
    if (key != ImageOutputPortKey)
        return nullptr;
    static const TKDictionaryPtr table = TKPortAttributes(ImageOutputPortKey, TKCompositionConstants::TKPortTypeImage);
    return table;
}

void TKPatchLanczosScale::addInputPort(const TKPortPtr& port)
{
    TKPatch::addInputPort(port);
    bindPort(port, ImageInputPortKey, m_imageInputPort);
    bindPort(port, ScaleInputPortKey, m_scaleInputPort);
    bindPort(port, AspectRatioInputPortKey, m_aspectRatioInputPort);
}

void TKPatchLanczosScale::addOutputPort(const TKPortPtr& port)
{
    TKPatch::addOutputPort(port);
    bindPort(port, ImageOutputPortKey, m_imageOutputPort);
}

std::optional<TKImageFilterSize> TKPatchLanczosScale::outputSize(int64_t width, int64_t height, double scale,
                                                                 double aspectRatio, int64_t limit)
{
    if (height <= 0)
        return std::nullopt;
    const double w = double(width);
    const double h = double(height);
    // Halves round away from zero; the width follows the rounded height.
    const double outputHeight = std::round(h * scale);
    const double outputWidth = std::ceil((w * (outputHeight / h)) * aspectRatio);
    return TKImageFilterQualifiedSize(outputWidth, outputHeight, limit);
}

gpu::ScaleTransform TKPatchLanczosScale::scaleTransform(TKImageFilterSize output, int64_t width, int64_t height)
{
    gpu::ScaleTransform transform;
    transform.scaleX = double(output.width) / double(width);
    transform.scaleY = double(output.height) / double(height);
    return transform;
}

bool TKPatchLanczosScale::execute(double, int64_t, const TKFrameArguments& arguments)
{
    const TKPortNumber* scalePort = m_scaleInputPort.get();
    const TKPortNumber* aspectPort = m_aspectRatioInputPort.get();
    const double scale = scalePort ? scalePort->getDoubleValue() : 1.0;
    const double aspectRatio = aspectPort ? aspectPort->getDoubleValue() : 1.0;
    const TKMetalImagePtr input = TKImageFilterInput(m_imageInputPort.get());
    const TKRenderContextPtr context = TKRenderContext::fromArguments(arguments);

    const auto holder = std::make_shared<TKImageOutputHolder>();
    const std::optional<TKImageFilterSize> size =
        input ? outputSize(input->width(), input->height(), scale, aspectRatio, TKImageFilterSideLimit(context.get()))
              : std::nullopt;
    if (size) {
        holder->image = std::make_shared<TKMetalImage>(size->width, size->height);
        if (context) {
            const std::weak_ptr<TKPatchLanczosScale> weakPatch =
                std::static_pointer_cast<TKPatchLanczosScale>(shared_from_this());
            const gpu::ScaleTransform transform = scaleTransform(*size, input->width(), input->height());
            context->addComputing(TKArray{TKValue(input)}, [weakPatch, input, size = *size, holder,
                                                            transform](const TKFrameArguments& frame) {
                const auto patch = weakPatch.lock();
                if (!patch)
                    return;
                TKImageFilterRun("TKPatchLanczosScale", frame, input, size, holder, patch->m_failure,
                                 [&](const TKImageFilterFrame& f, const gpu::TexturePtr& output, std::string& error) {
                                     gpu::ImageLanczosScale lanczos(f.device);
                                     lanczos.setLabel("MPSImageLanczosScale");
                                     lanczos.setScaleTransform(transform);
                                     return lanczos.encode(f.commandBuffer, f.source, output, &error);
                                 });
            });
        }
    }
    TKImageFilterPublish(m_imageOutputPort.get(), holder);
    return true;
}
