#include "ImageFilters/BuiltInFilters.h"

#include "ImageFilters/CatalogueConventions.h"
#include "ImageFilters/Filter.h"

#include "GPU/CommandBuffer.h"
#include "GPU/ImageGaussianBlur.h"
#include "GPU/ImageLanczosScale.h"

#include <QCoreApplication>

#include <cfloat>
#include <cmath>

namespace imf {

namespace kernels {

namespace {

std::shared_ptr<const PointKernel> builtInPointKernel(const char* name, size_t inputs, size_t parameters,
                                                      const char* declarations, const char* body)
{
    return std::make_shared<const PointKernel>(PointKernel{name, inputs, parameters, declarations, body});
}

const char* const kColorAdjustmentsInclude = "#include \"TKColorAdjustments.glsl\"\n";

} // namespace

const std::shared_ptr<const PointKernel>& colorInvert()
{
    static const auto kernel = builtInPointKernel("imfColorInvert", 1, 0, kColorAdjustmentsInclude,
                                                  "vec4 imfColorInvert(vec2 position, vec4 image)\n"
                                                  "{ return tkColorInvert(image); }\n");
    return kernel;
}

const std::shared_ptr<const PointKernel>& colorControls()
{
    static const auto kernel =
        builtInPointKernel("imfColorControls", 1, 1, kColorAdjustmentsInclude,
                           "vec4 imfColorControls(vec2 position, vec4 image, vec4 controls)\n"
                           "{ return tkColorControls(image, controls.x, controls.y, controls.z); }\n");
    return kernel;
}

const std::shared_ptr<const PointKernel>& sourceOver()
{
    static const auto kernel = builtInPointKernel("imfSourceOver", 2, 0, "",
                                                  "vec4 imfSourceOver(vec2 position, vec4 image, vec4 background)\n"
                                                  "{ return image + background * (1.0 - image.a); }\n");
    return kernel;
}

const std::shared_ptr<const PointKernel>& crop()
{
    static const auto kernel =
        builtInPointKernel("imfCrop", 1, 1, "",
                           "vec4 imfCrop(vec2 position, vec4 image, vec4 rect)\n"
                           "{ return all(greaterThanEqual(position, rect.xy)) && all(lessThan(position, rect.zw))"
                           " ? image : vec4(0.0); }\n");
    return kernel;
}

} // namespace kernels

// ---- neighbourhood kernels

GaussianBlurKernel::GaussianBlurKernel(double sigma, gpu::ImageEdgeMode edges)
    : m_sigma(float(std::clamp(sigma, 0.0, double(FLT_MAX)))), m_edges(edges)
{
}

Image GaussianBlurKernel::blur(const Image& input, double sigma, gpu::ImageEdgeMode edges)
{
    auto kernel = std::make_shared<GaussianBlurKernel>(sigma, edges);
    if (!(kernel->m_sigma > 0.0f))
        return input;
    const Rect extent = input.extent().grown(double(kernel->reach()));
    return Image::withNeighbourhoodKernel(std::move(kernel), {input}, extent);
}

int64_t GaussianBlurKernel::reach() const
{
    return gpu::ImageGaussianBlur::reach(m_sigma);
}

Region GaussianBlurKernel::inputRegion(size_t, const Region& output) const
{
    const int64_t r = reach();
    return {output.x - r, output.y - r, output.width + 2 * r, output.height + 2 * r};
}

bool GaussianBlurKernel::fitsDevice(const gpu::Device& device, std::string& error) const
{
    return reachFitsDevice(reach(), device, error);
}

bool GaussianBlurKernel::encode(const gpu::CommandBufferPtr& commandBuffer, const std::vector<Source>& inputs,
                                const gpu::TexturePtr& destination, const Region& output, std::string& error) const
{
    const Source& source = inputs.front();
    gpu::ImageGaussianBlur blur(commandBuffer->device(), m_sigma);
    blur.setEdgeMode(m_edges);
    blur.setOffset({int32_t(output.x - source.region.x), int32_t(output.y - source.region.y), 0});
    blur.setLabel(name());
    return blur.encode(commandBuffer, source.texture, destination, &error);
}

Region LanczosScaleKernel::inputRegion(size_t, const Region& output) const
{
    // Three lobes, widened by the reduction when shrinking, and a pixel for rounding.
    const double reachX = 3.0 / std::min(m_scaleX, 1.0) + 1.0;
    const double reachY = 3.0 / std::min(m_scaleY, 1.0) + 1.0;
    const Rect source{double(output.x) / m_scaleX - reachX, double(output.y) / m_scaleY - reachY,
                      double(output.x + output.width) / m_scaleX + reachX,
                      double(output.y + output.height) / m_scaleY + reachY};
    return Region::covering(source);
}

bool LanczosScaleKernel::encode(const gpu::CommandBufferPtr& commandBuffer, const std::vector<Source>& inputs,
                                const gpu::TexturePtr& destination, const Region& output, std::string& error) const
{
    const Source& source = inputs.front();
    // Destination texel d is image point d + output origin = (s + source origin) x scale.
    gpu::ImageLanczosScale scale(commandBuffer->device());
    scale.setScaleTransform({m_scaleX, m_scaleY, double(source.region.x) * m_scaleX - double(output.x),
                             double(source.region.y) * m_scaleY - double(output.y)});
    scale.setLabel(name());
    return scale.encode(commandBuffer, source.texture, destination, &error);
}

// ---- the filters

namespace {

// Display names and descriptions are marked with QT_TRANSLATE_NOOP where they are written.
QString builtInText(const char* text)
{
    return QCoreApplication::translate("imf::FilterRegistry", text);
}

Attribute imageAttribute(const QString& key)
{
    Attribute attribute;
    attribute.key = key;
    attribute.className = names::ClassImage;
    attribute.type = names::TypeImage;
    attribute.required = true;
    return attribute;
}

Attribute numberAttribute(const QString& key, const QString& type, std::optional<double> minimum,
                          std::optional<double> maximum, double defaultValue)
{
    Attribute attribute;
    attribute.key = key;
    attribute.className = names::ClassNumber;
    attribute.type = type;
    attribute.minimum = minimum;
    attribute.maximum = maximum;
    attribute.defaultValue = Value(defaultValue);
    return attribute;
}

std::optional<Image> colorInvertOutput(const Filter& filter)
{
    const Image image = *filter.image(QStringLiteral("inputImage"));
    return Image::withPointKernel(kernels::colorInvert(), {image}, {}, image.extent());
}

std::optional<Image> colorControlsOutput(const Filter& filter)
{
    const Image image = *filter.image(QStringLiteral("inputImage"));
    const Parameter controls =
        makeParameter(filter.number(QStringLiteral("inputSaturation")), filter.number(QStringLiteral("inputBrightness")),
                       filter.number(QStringLiteral("inputContrast")), 0.0);
    return Image::withPointKernel(kernels::colorControls(), {image}, {controls}, image.extent());
}

std::optional<Image> sourceOverOutput(const Filter& filter)
{
    const Image image = *filter.image(QStringLiteral("inputImage"));
    const Image background = *filter.image(QStringLiteral("inputBackgroundImage"));
    return Image::withPointKernel(kernels::sourceOver(), {image, background}, {},
                                  image.extent().united(background.extent()));
}

std::optional<Image> cropOutput(const Filter& filter)
{
    const Image image = *filter.image(QStringLiteral("inputImage"));
    const std::vector<double> r = filter.vector(QStringLiteral("inputRectangle"));
    if (r.size() < 4)
        return image;
    // A negative size counts from the other corner.
    const Rect rect{std::min(r[0], r[0] + r[2]), std::min(r[1], r[1] + r[3]), std::max(r[0], r[0] + r[2]),
                    std::max(r[1], r[1] + r[3])};
    const Rect extent = image.extent().intersected(rect);
    if (extent.isEmpty())
        return Image::empty();
    if (extent == image.extent())
        return image;
    return Image::withPointKernel(kernels::crop(), {image}, {makeParameter(rect.x0, rect.y0, rect.x1, rect.y1)},
                                  extent);
}

std::optional<Image> gaussianBlurOutput(const Filter& filter)
{
    return GaussianBlurKernel::blur(*filter.image(QStringLiteral("inputImage")),
                                    filter.number(QStringLiteral("inputRadius")));
}

std::optional<Image> lanczosScaleOutput(const Filter& filter)
{
    const Image image = *filter.image(QStringLiteral("inputImage"));
    const double scale = filter.number(QStringLiteral("inputScale"));
    const double aspectRatio = filter.number(QStringLiteral("inputAspectRatio"));
    const double scaleX = scale * aspectRatio, scaleY = scale;
    if (!(scaleX > 0) || !(scaleY > 0) || !std::isfinite(scaleX))
        return Image::empty();
    if (scaleX == 1 && scaleY == 1)
        return image;
    return Image::withNeighbourhoodKernel(std::make_shared<LanczosScaleKernel>(scaleX, scaleY), {image},
                                          Transform::scale(scaleX, scaleY).map(image.extent()));
}

FilterDescriptor builtInDescriptor(const char* name, const char* displayName, const QString& category,
                                   const char* description, std::vector<Attribute> inputs, FilterOutput output)
{
    FilterDescriptor descriptor;
    descriptor.name = QString::fromLatin1(name);
    descriptor.displayName = builtInText(displayName);
    descriptor.categories = {category};
    descriptor.description = builtInText(description);
    descriptor.inputs = std::move(inputs);
    descriptor.output = std::move(output);
    return descriptor;
}

} // namespace

std::vector<FilterDescriptor> builtInFilterDescriptors()
{
    const Attribute image = imageAttribute(QStringLiteral("inputImage"));
    Attribute rectangle;
    rectangle.key = QStringLiteral("inputRectangle");
    rectangle.className = names::ClassVector;
    rectangle.type = names::TypeRectangle;
    // Unbounded: the largest rectangle whose corners stay finite.
    rectangle.defaultValue = Value(Vector{{-DBL_MAX / 2, -DBL_MAX / 2, DBL_MAX, DBL_MAX}});
    std::vector<FilterDescriptor> descriptors{
        builtInDescriptor("CIGaussianBlur", QT_TRANSLATE_NOOP("imf::FilterRegistry", "Gaussian Blur"),
                          names::CategoryBlur,
                          QT_TRANSLATE_NOOP("imf::FilterRegistry",
                                            "Spreads each pixel over its neighbours with a Gaussian of the radius "
                                            "(its standard deviation, in pixels); the image grows by the blur's "
                                            "reach."),
                          {image, numberAttribute(QStringLiteral("inputRadius"), names::TypeDistance, 0.0,
                                                  std::nullopt, 10.0)},
                          gaussianBlurOutput),
        builtInDescriptor("CIColorControls", QT_TRANSLATE_NOOP("imf::FilterRegistry", "Color Controls"),
                          names::CategoryColorAdjustment,
                          QT_TRANSLATE_NOOP("imf::FilterRegistry", "Adjusts saturation, brightness and contrast."),
                          {image,
                           numberAttribute(QStringLiteral("inputSaturation"), names::TypeScalar, 0.0, std::nullopt, 1.0),
                           numberAttribute(QStringLiteral("inputBrightness"), names::TypeScalar, -1.0, std::nullopt, 0.0),
                           numberAttribute(QStringLiteral("inputContrast"), names::TypeScalar, 0.0, std::nullopt, 1.0)},
                          colorControlsOutput),
        builtInDescriptor("CIColorInvert", QT_TRANSLATE_NOOP("imf::FilterRegistry", "Color Invert"),
                          names::CategoryColorEffect,
                          QT_TRANSLATE_NOOP("imf::FilterRegistry", "Inverts the colours of an image."), {image},
                          colorInvertOutput),
        builtInDescriptor("CISourceOverCompositing",
                          QT_TRANSLATE_NOOP("imf::FilterRegistry", "Source Over Compositing"),
                          names::CategoryCompositeOperation,
                          QT_TRANSLATE_NOOP("imf::FilterRegistry", "Places the image over the background image."),
                          {image, imageAttribute(QStringLiteral("inputBackgroundImage"))}, sourceOverOutput),
        builtInDescriptor("CILanczosScaleTransform",
                          QT_TRANSLATE_NOOP("imf::FilterRegistry", "Lanczos Scale Transform"),
                          names::CategoryGeometryAdjustment,
                          QT_TRANSLATE_NOOP("imf::FilterRegistry",
                                            "Scales an image by the scale, its width also by the aspect ratio, with "
                                            "Lanczos resampling."),
                          {image,
                           numberAttribute(QStringLiteral("inputScale"), names::TypeScalar, 0.0, std::nullopt, 1.0),
                           numberAttribute(QStringLiteral("inputAspectRatio"), names::TypeScalar, 0.0, std::nullopt, 1.0)},
                          lanczosScaleOutput),
        builtInDescriptor("CICrop", QT_TRANSLATE_NOOP("imf::FilterRegistry", "Crop"),
                          names::CategoryGeometryAdjustment,
                          QT_TRANSLATE_NOOP("imf::FilterRegistry",
                                            "Keeps the part of an image inside the rectangle (x, y, width, height)."),
                          {image, rectangle}, cropOutput),
    };
    // The catalogue's categories.
    for (std::vector<FilterDescriptor> (*part)() : {
             catalogue::colorEffectFilters,
             catalogue::colorAdjustmentFilters,
             catalogue::compositeOperationFilters,
             catalogue::generatorFilters,
             catalogue::gradientFilters,
             catalogue::halftoneEffectFilters,
             catalogue::blurFilters,
             catalogue::sharpenFilters,
             catalogue::stylizeFilters,
             catalogue::distortionEffectFilters,
             catalogue::geometryAdjustmentFilters,
             catalogue::tileEffectFilters,
             catalogue::reductionFilters,
             catalogue::transitionFilters,
         })
        for (FilterDescriptor& descriptor : part())
            descriptors.push_back(std::move(descriptor));
    return descriptors;
}

} // namespace imf
