// The filter catalogue on 1920 x 1080 inputs: each filter at its defaults (a second input where
// it takes two) rendered by an imf::Context into a texture, against the library's plain copy of
// the same input in the same run. Each iteration encodes one render into its own command
// buffer, submits it and waits; the wall clock times it. Before each timed loop the destination
// is cleared; after it, sample pixels are checked against the filter's reference
// (tests/ImageFilters/reference): a run that drew nothing or wrong pixels fails. The closing note
// gives every filter's time as a ratio to the copy (medians when repeated).
//
// Each category adds its filters to catalogueBenchFilters().
#include "ImageFilters/reference/ColorAdjustments.h"
#include "ImageFilters/reference/ColorEffects.h"
#include "ImageFilters/reference/CompositeOperations.h"
#include "ImageFilters/reference/Reductions.h"
#include "ImageFilters/reference/Transitions.h"
#include "ImageFilters/reference/Generators.h"
#include "ImageFilters/reference/HalftoneEffects.h"
#include "ImageFilters/reference/Stylize.h"
#include "ImageFilters/reference/DistortionEffects.h"
#include "ImageFilters/reference/TileEffects.h"

#include "ImageFilters/Context.h"
#include "ImageFilters/Filter.h"

#include "GPU/CommandBuffer.h"
#include "GPU/CommandQueue.h"
#include "GPU/Device.h"
#include "GPU/Texture.h"
#include "GPU/TextureDescriptor.h"

#include <benchmark/benchmark.h>

#include <QImage>

#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

// Builds tables of filters, each paired with a function that gives the expected pixel, and has
// main() register one benchmark per entry. Full-size filters go through catalogueRun() and
// reductions through reductionRun(); both render with the one device, queue and context of
// catalogueScene(), which setUp() must make before anything is drawn. A run times its renders,
// then reads the last result back and compares a few pixels with the expected ones.
// CatalogueReporter collects the times by label as the runs end, and main() divides them by the
// time of the matching copy row.
constexpr int kCatalogueWidth = 1920, kCatalogueHeight = 1080;

// Premultiplied pixels with translucent and transparent areas; the second input differs.
QImage catalogueInput(bool second, int width = kCatalogueWidth, int height = kCatalogueHeight)
{
    // The format fixes the byte order to red, green, blue, alpha, which the 4 * x + 0 to 3 writes
    // below and cataloguePixel() both count on.
    QImage image(width, height, QImage::Format_RGBA8888_Premultiplied);
    for (int y = 0; y < image.height(); ++y) {
        uchar* row = image.scanLine(y);
        for (int x = 0; x < image.width(); ++x) {
            // The first input is cut into 64-pixel tiles, and a tile whose column plus row is a
            // multiple of 5 is fully transparent. Elsewhere alpha runs from 95 to 255 in 8-pixel
            // steps: at (70, 3) the tile sum is 1, so alpha is 95 + 8 = 103. The second input is
            // opaque throughout.
            const int a = second ? 255 : ((x / 64 + y / 64) % 5 == 0 ? 0 : 95 + (x / 8 + y / 8) % 161);
            // Each colour is multiplied by alpha before it is stored, so no channel exceeds alpha,
            // as premultiplied data requires. At (70, 3) red is 490 % 256 = 234, and 234 * 103 /
            // 255 gives 94.
            row[4 * x + 0] = uchar(((x * 7) % 256) * a / 255);
            row[4 * x + 1] = uchar(((y * 5 + (second ? 100 : 0)) % 256) * a / 255);
            row[4 * x + 2] = uchar(((x + y) % 256) * a / 255);
            row[4 * x + 3] = uchar(a);
        }
    }
    return image;
}

// Reads four bytes straight from the row, so the image must have the format catalogueInput() makes
// and (x, y) must lie inside it; neither is checked here.
imfref::Pixel cataloguePixel(const QImage& image, int x, int y)
{
    const uchar* p = image.constScanLine(y) + 4 * x;
    return imfref::fromBytes(p[0], p[1], p[2], p[3]);
}

// State shared by every full-size run. The two QImages stay in memory beside the textures made
// from them, so that the expected pixels are computed from the same bytes the filters read.
struct CatalogueScene {
    gpu::DevicePtr device;
    gpu::CommandQueuePtr queue;
    QImage firstPixels = catalogueInput(false), secondPixels = catalogueInput(true);
    gpu::TexturePtr first, second, destination;
    std::shared_ptr<imf::Context> context;

    bool setUp()
    {
        if (device)
            return true;
        device = gpu::Device::systemDefault();
        if (!device)
            return false;
        queue = device->newCommandQueue();
        gpu::TextureImageOptions options;
        options.pixelFormat = gpu::PixelFormat::RGBA8Unorm;
        auto a = device->newTexture(firstPixels, options);
        auto b = device->newTexture(secondPixels, options);
        auto descriptor = gpu::TextureDescriptor::texture2DDescriptor(gpu::PixelFormat::RGBA8Unorm, kCatalogueWidth,
                                                                      kCatalogueHeight, false);
        descriptor.usage = gpu::TextureUsageShaderRead | gpu::TextureUsageShaderWrite;
        auto d = device->newTexture(descriptor);
        if (!a || !b || !d)
            return false;
        first = a.value(), second = b.value(), destination = d.value();
        context = std::make_shared<imf::Context>(device);
        return true;
    }

    bool render(const imf::Image& image) { return renderInto(image, destination); }

    // The image's pixels from (0, 0) into the whole target.
    bool renderInto(const imf::Image& image, const gpu::TexturePtr& target)
    {
        // Each call gets its own command buffer. It is committed and waited for even when render()
        // answers false, and success needs both a true answer and a completed buffer.
        const gpu::CommandBufferPtr commandBuffer = queue->commandBuffer();
        const bool rendered = context->render(image, target, commandBuffer,
                                              imf::Rect::make(0, 0, target->width(), target->height()));
        commandBuffer->commit();
        // The wait puts the device's work inside the measured wall time, and it means the target
        // can be read back as soon as this function returns.
        commandBuffer->waitUntilCompleted();
        return rendered && commandBuffer->status() == gpu::CommandBufferStatus::Completed;
    }
};

// The scene is built on the first call and lives until the program ends, so all rows use the same
// textures and context. That first call also fills both input images, which catalogueRun() gets
// done ahead of its timed loop.
CatalogueScene& catalogueScene()
{
    static CatalogueScene scene;
    return scene;
}

// A filter of the bench: its name, the image keys it takes (the first input, then the second),
// and the expected pixel at (x, y) of the scene; numbers set beyond the defaults, and the row's
// label when it is not the name.
struct CatalogueBenchFilter {
    const char* name;
    // The order matters: main() gives the first key the first texture and every later key the
    // second texture. An empty list means the filter takes no image.
    std::vector<const char*> imageKeys;
    // Receives whole pixel coordinates. References that work on positions add 0.5 themselves to
    // reach the pixel's centre.
    std::function<imfref::Pixel(const CatalogueScene&, int x, int y)> expected;
    // Set on the filter by main() after its images. The expected function does not see them, so a
    // value given here has to be written into the reference as well.
    std::vector<std::pair<const char*, double>> numbers = {};
    // Also the key under which the time is stored and looked up, so two rows of the same filter
    // need different labels.
    std::string label = {};
};

// A point-wise filter of the first input.
CatalogueBenchFilter pointFilter(const char* name, std::function<imfref::Pixel(const imfref::Pixel&)> reference)
{
    // The reference sees just the pixel at the same place, so this suits filters whose result
    // depends on no neighbour and no position. It is captured by value because the entry outlives
    // this call.
    return {name, {"inputImage"}, [reference](const CatalogueScene& scene, int x, int y) {
                return reference(cataloguePixel(scene.firstPixels, x, y));
            }};
}

// A filter of the first input (the source) over the second (the backdrop).
CatalogueBenchFilter sourceAndBackdropFilter(const char* name,
                                             std::function<imfref::Pixel(const imfref::Pixel&, const imfref::Pixel&)> reference)
{
    // The key order and the argument order go together: the source is the first input and the
    // backdrop the second. Swapping one without the other would break the check for operations
    // that are not symmetric, such as source-out.
    return {name, {"inputImage", "inputBackgroundImage"}, [reference](const CatalogueScene& scene, int x, int y) {
                return reference(cataloguePixel(scene.firstPixels, x, y), cataloguePixel(scene.secondPixels, x, y));
            }};
}

// The first input as a reference picture, made once.
const imfref::Picture& cataloguePicture(const CatalogueScene& scene)
{
    // The static is filled from the scene of the first call and later arguments are ignored, which
    // holds because catalogueScene() is the one scene there is. Converting about two million
    // pixels once spares each sample point from doing it again.
    static const imfref::Picture picture = imfref::Picture::make(
        kCatalogueWidth, kCatalogueHeight, [&](int x, int y) { return cataloguePixel(scene.firstPixels, x, y); });
    return picture;
}

// The picture's pixels within margin of (x, y), cut to the picture: a reference over it matches
// one over the whole picture at (x, y) when it reads no further than the margin.
imfref::Picture catalogueAround(const imfref::Picture& S, int x, int y, int margin)
{
    // The ranges are half-open and cut at the picture's edges. With margin 8, the point (17, 911)
    // gives x from 9 up to 26 and y from 903 up to 920, a 17 x 17 piece; the point (0, 0) gives 9
    // x 9. The lower cut at 0 assumes that S itself starts at (0, 0).
    const int x0 = std::max(x - margin, 0), y0 = std::max(y - margin, 0);
    const int x1 = std::min(x + margin + 1, S.width), y1 = std::min(y + margin + 1, S.height);
    // Passing x0 and y0 as the origin keeps the coordinates of S, so callers go on using at(x, y)
    // on the small picture with the same x and y.
    return imfref::Picture::make(x1 - x0, y1 - y0, [&](int i, int j) { return S.at(i, j); }, x0, y0);
}

// A filter of the first input that reads a neighbourhood, with its reference at a pixel.
CatalogueBenchFilter neighbourhoodFilter(const char* name,
                                         std::function<imfref::Pixel(const imfref::Picture&, int x, int y)> reference,
                                         std::vector<std::pair<const char*, double>> numbers = {}, std::string label = {})
{
    // The reference is handed the whole picture and asked for one pixel at a time. One that
    // computes a full output picture should cut its input with catalogueAround() first, since it
    // runs again for each sample point.
    return {name,
            {"inputImage"},
            [reference](const CatalogueScene& scene, int x, int y) { return reference(cataloguePicture(scene), x, y); },
            std::move(numbers),
            std::move(label)};
}

// A filter of the first input that reads it at a computed place (none: transparent).
CatalogueBenchFilter placeFilter(const char* name, std::function<std::optional<imfref::Place>(const imfref::Place&)> place)
{
    return {name, {"inputImage"}, [place](const CatalogueScene& scene, int x, int y) {
                // The range is tested on the doubles before the casts: int(-0.5) is 0, so testing
                // afterwards would take a place just outside the picture for its first column.
                // Whatever lies outside reads as transparent.
                const auto texel = [&](double i, double j) {
                    return i >= 0 && j >= 0 && i < kCatalogueWidth && j < kCatalogueHeight
                               ? cataloguePixel(scene.firstPixels, int(i), int(j))
                               : imfref::Pixel{0, 0, 0, 0};
                };
                // The place function gets the centre of the output pixel, (17.5, 911.5) for pixel
                // (17, 911), and answers where in the input to read.
                return imfref::bilinearAt(texel, place({x + 0.5, y + 0.5}));
            }};
}

// The numbers inside the references repeat the filters' own defaults, because main() sets nothing
// but the images and the listed numbers. If a default changes in the library, its copy here must
// change too, or the row ends with the wrong pixels error. The order of the list is the order of
// registration and of the closing note.
std::vector<CatalogueBenchFilter> catalogueBenchFilters()
{
    std::vector<CatalogueBenchFilter> filters;
    // Colour effects.
    filters.push_back(pointFilter("CIColorMonochrome",
                                  [](const imfref::Pixel& S) { return imfref::colorMonochrome(S, {0.6, 0.45, 0.3}, 1); }));
    filters.push_back(pointFilter("CIColorPosterize", [](const imfref::Pixel& S) { return imfref::colorPosterize(S, 6); }));
    filters.push_back(pointFilter("CIFalseColor", [](const imfref::Pixel& S) {
        return imfref::falseColor(S, {0.3, 0, 0}, {1, 0.9, 0.8});
    }));
    filters.push_back(pointFilter("CISepiaTone", [](const imfref::Pixel& S) { return imfref::sepiaTone(S, 1); }));
    filters.push_back(pointFilter("CIMaskToAlpha", imfref::maskToAlpha));
    filters.push_back(pointFilter("CIMaximumComponent", imfref::maximumComponent));
    filters.push_back(pointFilter("CIMinimumComponent", imfref::minimumComponent));
    // The gradient key comes second and so gets the second texture, whose top row supplies the
    // colours. The reference gathers that row of 1920 pixels anew for each sample point.
    filters.push_back({"CIColorMap", {"inputImage", "inputGradientImage"}, [](const CatalogueScene& scene, int x, int y) {
                           std::vector<imfref::Pixel> row;
                           for (int i = 0; i < kCatalogueWidth; ++i)
                               row.push_back(cataloguePixel(scene.secondPixels, i, 0));
                           return imfref::colorMap(cataloguePixel(scene.firstPixels, x, y), row);
                       }});
    // Colour adjustments.
    filters.push_back(pointFilter("CIColorClamp",
                                  [](const imfref::Pixel& S) { return imfref::colorClamp(S, {0, 0, 0, 0}, {1, 1, 1, 1}); }));
    // Unit rows and a zero bias give back the input colour, so the expected pixel is the input
    // pixel up to rounding.
    filters.push_back(pointFilter("CIColorMatrix", [](const imfref::Pixel& S) {
        return imfref::colorMatrix(S, {1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}, {0, 0, 0, 0});
    }));
    // The coefficients run from the constant term to the cubic one, so {0, 1, 0, 0} means 0 + 1 *
    // v + 0 + 0 = v and each channel stays as it was.
    filters.push_back(pointFilter("CIColorPolynomial", [](const imfref::Pixel& S) {
        return imfref::colorPolynomial(S, {0, 1, 0, 0}, {0, 1, 0, 0}, {0, 1, 0, 0}, {0, 1, 0, 0});
    }));
    filters.push_back(pointFilter("CIExposureAdjust", [](const imfref::Pixel& S) { return imfref::exposureAdjust(S, 0.5); }));
    filters.push_back(pointFilter("CIGammaAdjust", [](const imfref::Pixel& S) { return imfref::gammaAdjust(S, 0.75); }));
    filters.push_back(pointFilter("CIHueAdjust", [](const imfref::Pixel& S) { return imfref::hueAdjust(S, 0); }));
    filters.push_back(pointFilter("CITemperatureAndTint", [](const imfref::Pixel& S) {
        return imfref::temperatureAndTint(S, 6500, 0, 6500, 0);
    }));
    filters.push_back(pointFilter("CIVibrance", [](const imfref::Pixel& S) { return imfref::vibrance(S, 0); }));
    filters.push_back(pointFilter("CIWhitePointAdjust", [](const imfref::Pixel& S) {
        return imfref::whitePointAdjust(S, {1, 1, 1});
    }));
    // Compositing operations and blend modes.
    filters.push_back(sourceAndBackdropFilter("CIAdditionCompositing", imfref::addition));
    filters.push_back(sourceAndBackdropFilter("CIMaximumCompositing", imfref::maximumCompositing));
    filters.push_back(sourceAndBackdropFilter("CIMinimumCompositing", imfref::minimumCompositing));
    filters.push_back(sourceAndBackdropFilter("CIMultiplyCompositing", imfref::multiplyCompositing));
    filters.push_back(sourceAndBackdropFilter("CISourceAtopCompositing", imfref::sourceAtop));
    filters.push_back(sourceAndBackdropFilter("CISourceInCompositing", imfref::sourceIn));
    filters.push_back(sourceAndBackdropFilter("CISourceOutCompositing", imfref::sourceOut));
    // The functions wrapped in separable() work on one channel at a time. The colour, hue,
    // luminosity and saturation modes are passed bare because they need all three channels of both
    // pixels together.
    const std::pair<const char*, imfref::BlendFunction> blendModes[] = {
        {"CIColorBlendMode", imfref::blendColor},
        {"CIColorBurnBlendMode", imfref::separable(imfref::blendColorBurn)},
        {"CIColorDodgeBlendMode", imfref::separable(imfref::blendColorDodge)},
        {"CIDarkenBlendMode", imfref::separable(imfref::blendDarken)},
        {"CIDifferenceBlendMode", imfref::separable(imfref::blendDifference)},
        {"CIExclusionBlendMode", imfref::separable(imfref::blendExclusion)},
        {"CIHardLightBlendMode", imfref::separable(imfref::blendHardLight)},
        {"CIHueBlendMode", imfref::blendHue},
        {"CILightenBlendMode", imfref::separable(imfref::blendLighten)},
        {"CILuminosityBlendMode", imfref::blendLuminosity},
        {"CIMultiplyBlendMode", imfref::separable(imfref::blendMultiply)},
        {"CIOverlayBlendMode", imfref::separable(imfref::blendOverlay)},
        {"CISaturationBlendMode", imfref::blendSaturation},
        {"CIScreenBlendMode", imfref::separable(imfref::blendScreen)},
        {"CISoftLightBlendMode", imfref::separable(imfref::blendSoftLight)},
    };
    // The blend function is captured by value: the array is local to this function, while the
    // entries are used long after it has returned.
    for (const auto& [name, blend] : blendModes)
        filters.push_back(sourceAndBackdropFilter(name, [blend](const imfref::Pixel& S, const imfref::Pixel& B) {
            return imfref::blendMode(S, B, blend);
        }));
    // Transitions from the first input to the second (the mask too), at time 0: the image.
    for (const char* name : {"CIDissolveTransition", "CISwipeTransition", "CICopyMachineTransition",
                             "CIBarsSwipeTransition", "CIFlashTransition", "CIModTransition"})
        filters.push_back({name, {"inputImage", "inputTargetImage"}, [](const CatalogueScene& scene, int x, int y) {
                               return cataloguePixel(scene.firstPixels, x, y);
                           }});
    // The mask is the third key and so gets the second texture as well, like the target.
    filters.push_back({"CIDisintegrateWithMaskTransition", {"inputImage", "inputTargetImage", "inputMaskImage"},
                       [](const CatalogueScene& scene, int x, int y) {
                           return imfref::disintegrateWithMaskTransition(cataloguePixel(scene.firstPixels, x, y), {}, false,
                                                                         0.65, 0.0);
                       }});
    // Generators and gradients over the 1920 x 1080 extent, at their defaults.
    const auto generated = [&](const char* name, std::function<imfref::Pixel(imfref::Point)> reference) {
        filters.push_back({name, {}, [reference](const CatalogueScene&, int x, int y) { return reference({x + 0.5, y + 0.5}); }});
    };
    const imfref::Pixel white{1, 1, 1, 1}, black{0, 0, 0, 1}, clear{0, 0, 0, 0};
    generated("CIConstantColorGenerator", [](imfref::Point) { return imfref::constantColor({1, 0, 0, 1}); });
    generated("CICheckerboardGenerator", [=](imfref::Point p) { return imfref::checkerboard(p, {150, 150}, white, black, 80, 1); });
    generated("CIStripesGenerator", [=](imfref::Point p) { return imfref::stripes(p, {150, 150}, white, black, 80, 1); });
    // The noise is defined per whole pixel, so the casts drop the half that generated() added:
    // 17.5 becomes 17 again.
    generated("CIRandomGenerator", [](imfref::Point p) { return imfref::randomPixel(int64_t(p.x), int64_t(p.y)); });
    generated("CIStarShineGenerator", [](imfref::Point p) {
        return imfref::starShine(p, {150, 150}, {1, 0.8, 0.6, 1}, 50, 15, 0.6, -2, 2.5);
    });
    generated("CISunbeamsGenerator", [](imfref::Point p) {
        return imfref::sunbeams(p, {150, 150}, {1, 0.5, 0, 1}, 40, 2.58, 0.5, 1.375, 0);
    });
    generated("CILinearGradient", [=](imfref::Point p) { return imfref::linearGradient(p, {0, 0}, {200, 200}, white, black); });
    generated("CISmoothLinearGradient",
              [=](imfref::Point p) { return imfref::smoothLinearGradient(p, {0, 0}, {200, 200}, white, black); });
    generated("CIRadialGradient", [=](imfref::Point p) { return imfref::radialGradient(p, {150, 150}, 5, 100, white, black); });
    generated("CIGaussianGradient", [=](imfref::Point p) { return imfref::gaussianGradient(p, {150, 150}, white, clear, 300); });
    // Halftone screens of the first input.
    const auto screened = [&](const char* name, imfref::Pixel (*reference)(const imfref::Pixel&, double, double, const imfref::Screen&)) {
        filters.push_back({name, {"inputImage"}, [reference](const CatalogueScene& scene, int x, int y) {
                               return reference(cataloguePixel(scene.firstPixels, x, y), x + 0.5, y + 0.5, imfref::Screen{});
                           }});
    };
    screened("CIDotScreen", imfref::dotScreen);
    screened("CILineScreen", imfref::lineScreen);
    screened("CICircularScreen", imfref::circularScreen);
    screened("CIHatchedScreen", imfref::hatchedScreen);
    // Blurs, sharpening and stylize.
    for (const double r : {8.0, 64.0}) {
        // The cast to int gives a label such as CIBoxBlur/8 and not CIBoxBlur/8.000000. Without a
        // label these rows would share the name of the default row and overwrite its time in the
        // reporter.
        const std::string radius = "/" + std::to_string(int(r));
        filters.push_back(neighbourhoodFilter(
            "CIBoxBlur", [r](auto& S, int x, int y) { return imfref::boxBlur(S, x, y, r); }, {{"inputRadius", r}},
            "CIBoxBlur" + radius));
        filters.push_back(neighbourhoodFilter(
            "CIDiscBlur", [r](auto& S, int x, int y) { return imfref::discBlur(S, x, y, r); }, {{"inputRadius", r}},
            "CIDiscBlur" + radius));
        filters.push_back(neighbourhoodFilter(
            "CIMotionBlur", [r](auto& S, int x, int y) { return imfref::motionBlur(S, x, y, r, 0); },
            {{"inputRadius", r}}, "CIMotionBlur" + radius));
    }
    // No number is set for these rows, so the radii 10, 8 and 20 in the references are the
    // defaults. The disc blur thus expects the same pixels as its /8 row, which sets the radius
    // explicitly.
    filters.push_back(neighbourhoodFilter("CIBoxBlur", [](auto& S, int x, int y) { return imfref::boxBlur(S, x, y, 10); }));
    filters.push_back(neighbourhoodFilter("CIDiscBlur", [](auto& S, int x, int y) { return imfref::discBlur(S, x, y, 8); }));
    filters.push_back(
        neighbourhoodFilter("CIMotionBlur", [](auto& S, int x, int y) { return imfref::motionBlur(S, x, y, 20, 0); }));
    filters.push_back(neighbourhoodFilter(
        "CIZoomBlur", [](auto& S, int x, int y) { return imfref::zoomBlur(S, x, y, 150, 150, 20); }));
    filters.push_back(neighbourhoodFilter("CIMedianFilter", imfref::medianFilter));
    // The reference computes a whole output picture, of which one pixel is used. Cutting to margin
    // 2 leaves at most 5 x 5 pixels to compute instead of 1920 x 1080. The margin must cover
    // everything the reference reads around (x, y), or the cut edge would change the result.
    filters.push_back(neighbourhoodFilter("CINoiseReduction", [](auto& S, int x, int y) {
        return imfref::noiseReduction(catalogueAround(S, x, y, 2), 0.02, 0.4).at(x, y);
    }));
    filters.push_back(neighbourhoodFilter("CIUnsharpMask", [](auto& S, int x, int y) {
        return imfref::unsharpMask(catalogueAround(S, x, y, 8), 2.5, 0.5).at(x, y);
    }));
    filters.push_back(neighbourhoodFilter("CISharpenLuminance", [](auto& S, int x, int y) {
        return imfref::sharpenLuminance(catalogueAround(S, x, y, 6), 0.4, 1.69).at(x, y);
    }));
    // The blurred picture at half strength is screened over the input, alpha included. With a =
    // 0.5 and a blurred value of 0.4, b is 0.2 and the result 0.5 + 0.2 - 0.1 = 0.6. The weights
    // are static, so they are made once for all sample points.
    filters.push_back(neighbourhoodFilter("CIBloom", [](auto& S, int x, int y) {
        static const std::vector<double> weights = imfref::gaussianWeights(10);
        const imfref::Pixel a = S.at(x, y), b = imfref::scaled(imfref::clampedGaussianAt(S, weights, x, y), 0.5);
        return imfref::Pixel{a[0] + b[0] - a[0] * b[0], a[1] + b[1] - a[1] * b[1], a[2] + b[2] - a[2] * b[2],
                             a[3] + b[3] - a[3] * b[3]};
    }));
    // Moves the colour halfway towards its product with the blurred colour and leaves alpha alone.
    // With s = 0.8 and g = 0.5 the result is 0.8 + (0.4 - 0.8) * 0.5 = 0.6. The blurred colour is
    // taken without its alpha, as s already carries its own.
    filters.push_back(neighbourhoodFilter("CIGloom", [](auto& S, int x, int y) {
        static const std::vector<double> weights = imfref::gaussianWeights(10);
        const imfref::Pixel s = S.at(x, y);
        const imfref::RGB g = imfref::straight(imfref::clampedGaussianAt(S, weights, x, y));
        return imfref::Pixel{s[0] + (s[0] * g[0] - s[0]) * 0.5, s[1] + (s[1] * g[1] - s[1]) * 0.5,
                             s[2] + (s[2] * g[2] - s[2]) * 0.5, s[3]};
    }));
    filters.push_back(neighbourhoodFilter(
        "CIPixellate", [](auto& S, int x, int y) { return imfref::pixellate(S, x, y, 150, 150, 8); }));
    filters.push_back(neighbourhoodFilter(
        "CICrystallize", [](auto& S, int x, int y) { return imfref::crystallize(S, x, y, 20, 150, 150); }));
    filters.push_back(neighbourhoodFilter("CIEdges", [](auto& S, int x, int y) { return imfref::edges(S, x, y, 1); }));
    // The cut comes first so that the luma picture and its Gaussian are made for at most 19 x 19
    // pixels. The margin has to hold the reach of that blur as well as what edgeWork() reads
    // around the point.
    filters.push_back(neighbourhoodFilter("CIEdgeWork", [](auto& S, int x, int y) {
        const imfref::Picture around = catalogueAround(S, x, y, 9);
        return imfref::edgeWork(around, imfref::clampedGaussian(imfref::lumaPicture(around), 3), x, y);
    }));
    // Margin 0 leaves a luma picture of the one pixel at (x, y), while the colours are still read
    // from the full picture.
    filters.push_back(neighbourhoodFilter("CIHighlightShadowAdjust", [](auto& S, int x, int y) {
        return imfref::highlightShadowAdjust(S, imfref::lumaPicture(catalogueAround(S, x, y, 0)), x, y, 0, 1);
    }));
    filters.push_back(neighbourhoodFilter("CIComicEffect", imfref::comicEffect));
    filters.push_back(neighbourhoodFilter("CILineOverlay", [](auto& S, int x, int y) {
        return imfref::lineOverlay(catalogueAround(S, x, y, 4), 0.07, 0.71, 1, 0.1, 50).at(x, y);
    }));
    // Distortions, geometry adjustments and tiles, each at its defaults.
    const imfref::Place c{150, 150};
    // Reads each pixel from its own place. It serves the affine transform, the straightening and
    // the affine tile, whose defaults leave the sampled pixels unmoved.
    const auto same = [](const imfref::Place& p) { return std::optional(p); };
    filters.push_back(placeFilter("CIBumpDistortion", [c](auto& p) { return imfref::bumpPlace(p, c, 300, 0.5); }));
    filters.push_back(placeFilter("CICircleSplashDistortion", [c](auto& p) { return imfref::circleSplashPlace(p, c, 150); }));
    filters.push_back(placeFilter("CIHoleDistortion", [c](auto& p) { return imfref::holePlace(p, c, 150); }));
    filters.push_back(placeFilter("CIPinchDistortion", [c](auto& p) { return imfref::pinchPlace(p, c, 300, 0.5); }));
    filters.push_back(
        placeFilter("CITorusLensDistortion", [c](auto& p) { return imfref::torusLensPlace(p, c, 160, 80, 1.7); }));
    // The twirl and the vortex share one reference, told apart by the angle and the last argument.
    // 3.14159 is half a turn and 56.5487 is 18 pi, or nine turns.
    filters.push_back(placeFilter("CITwirlDistortion", [c](auto& p) { return imfref::twirlPlace(p, c, 300, 3.14159, 1); }));
    filters.push_back(
        placeFilter("CIVortexDistortion", [c](auto& p) { return imfref::twirlPlace(p, c, 300, 56.5487, 2); }));
    filters.push_back(placeFilter("CIAffineTransform", same));
    filters.push_back(placeFilter("CIStraightenFilter", same));
    // Maps the full input rectangle onto the four corners that are the filter's defaults. The
    // reference needs the opposite direction, from an output place back to the input, hence
    // H.inverse() below.
    const imfref::Perspective H = imfref::Perspective::through(0, 0, kCatalogueWidth, kCatalogueHeight, {118, 484},
                                                               {646, 507}, {548, 140}, {155, 153});
    filters.push_back(placeFilter("CIPerspectiveTransform", [H](auto& p) -> std::optional<imfref::Place> {
        // These limits are the smallest and largest x and y of the four corners, so they bound the
        // output. A place inside the box but outside the slanted shape still goes through the
        // inverse, lands off the input and reads as transparent.
        if (!(p[0] >= 118 && p[0] < 646 && p[1] >= 140 && p[1] < 507))
            return std::nullopt;
        return H.inverse(p);
    }));
    filters.push_back(placeFilter("CIAffineClamp", [](auto& p) {
        return std::optional(imfref::affineClampPlace(p, {}, kCatalogueWidth, kCatalogueHeight));
    }));
    filters.push_back(placeFilter("CIAffineTile", same));
    filters.push_back(placeFilter("CIKaleidoscope", [c](auto& p) { return std::optional(imfref::kaleidoscopePlace(p, c, 0, 6)); }));
    filters.push_back(placeFilter("CIOpTile", [c](auto& p) { return std::optional(imfref::opTilePlace(p, c, 2.8, 0, 65)); }));
    filters.push_back(
        placeFilter("CITriangleTile", [c](auto& p) { return std::optional(imfref::triangleTilePlace(p, c, 0, 100)); }));
    return filters;
}

// The reductions over a 4096 x 4096 region of an input of that size, against the copy of the
// same region. The output (a pixel, a row or column of the region, the bins) is rendered into a
// texture of its size and checked against the reference over the whole input.
constexpr int kReductionSide = 4096;

struct ReductionBenchScene {
    CatalogueScene* shared = nullptr; // device, queue and context
    imfref::Picture picture;
    gpu::TexturePtr input, copy;

    bool setUp()
    {
        if (shared)
            return true;
        if (!catalogueScene().setUp())
            return false;
        const QImage pixels = catalogueInput(false, kReductionSide, kReductionSide);
        // The picture starts empty at origin (0, 0) and is filled row by row, so pixel (x, y) sits
        // at index y * 4096 + x. The check of the copy in reductionRun() relies on that order.
        // Room for all 16,777,216 pixels is reserved at once to avoid regrowing.
        picture = {0, 0, kReductionSide, kReductionSide, {}};
        picture.pixels.reserve(size_t(kReductionSide) * kReductionSide);
        for (int y = 0; y < kReductionSide; ++y)
            for (int x = 0; x < kReductionSide; ++x)
                picture.pixels.push_back(cataloguePixel(pixels, x, y));
        gpu::TextureImageOptions options;
        options.pixelFormat = gpu::PixelFormat::RGBA8Unorm;
        auto made = catalogueScene().device->newTexture(pixels, options);
        // newTarget() reaches the device through this pointer, so it has to be set before the next
        // line.
        shared = &catalogueScene();
        copy = newTarget(kReductionSide, kReductionSide, gpu::PixelFormat::RGBA8Unorm);
        if (!made || !copy)
            return false;
        input = made.value();
        return true;
    }

    // The default format is floating point because reductionRun() reads the reductions back as
    // floats; the copy target asks for bytes instead. Answers null when the texture cannot be
    // made.
    gpu::TexturePtr newTarget(int width, int height, gpu::PixelFormat format = gpu::PixelFormat::RGBA32Float)
    {
        auto descriptor = gpu::TextureDescriptor::texture2DDescriptor(format, uint32_t(width), uint32_t(height), false);
        descriptor.usage = gpu::TextureUsageShaderRead | gpu::TextureUsageShaderWrite;
        auto made = shared->device->newTexture(descriptor);
        return made ? made.value() : nullptr;
    }
};

ReductionBenchScene& reductionBenchScene()
{
    static ReductionBenchScene scene;
    return scene;
}

// A reduction of the bench: its output size and its reference for output pixel k.
struct ReductionBenchFilter {
    const char* name;
    // reductionRun() makes the target of exactly this size and numbers its pixels from 0 to width
    // * height - 1; that number is the k passed to expected.
    int width, height;
    std::function<imfref::Pixel(const imfref::Picture&, const imfref::PixelSpan&, int64_t)> expected;
};

// A row average has one pixel per row, so its output is 1 x 4096 and k is the row; the column
// average lies the other way. For the histogram k is the bin. Its 64 bins and scale of 1 are not
// set on the filter by reductionRun(), so they have to match its defaults.
std::vector<ReductionBenchFilter> reductionBenchFilters()
{
    const int side = kReductionSide;
    return {
        {"CIAreaAverage", 1, 1, [](auto& p, auto& s, int64_t) { return imfref::areaAverage(p, s); }},
        {"CIAreaMaximum", 1, 1, [](auto& p, auto& s, int64_t) { return imfref::areaMaximum(p, s); }},
        {"CIAreaMinimum", 1, 1, [](auto& p, auto& s, int64_t) { return imfref::areaMinimum(p, s); }},
        {"CIRowAverage", 1, side, [](auto& p, auto& s, int64_t k) { return imfref::rowAverage(p, s, k); }},
        {"CIColumnAverage", side, 1, [](auto& p, auto& s, int64_t k) { return imfref::columnAverage(p, s, k); }},
        {"CIAreaHistogram", 64, 1, [](auto& p, auto& s, int64_t k) { return imfref::areaHistogram(p, s, 64, 1, int(k)); }},
    };
}

// A null name stands for the plain copy, which takes the same path as the reductions but without a
// filter, so that the ratios compare like with like.
void reductionRun(benchmark::State& state, const char* name, int width, int height,
                  const std::function<imfref::Pixel(const imfref::Picture&, const imfref::PixelSpan&, int64_t)>& expected)
{
    ReductionBenchScene& scene = reductionBenchScene();
    if (!scene.setUp()) {
        state.SkipWithError("no device or textures");
        return;
    }
    const gpu::TexturePtr target = name ? scene.newTarget(width, height) : scene.copy;
    if (!target) {
        state.SkipWithError("no target");
        return;
    }
    // The region as x, y, width and height, covering the whole input.
    const std::vector<double> region{0, 0, kReductionSide, kReductionSide};
    // Makes the image and the filter anew on each call, so the timed loop includes that cost as
    // catalogueRun() does.
    const auto frame = [&] {
        std::optional<imf::Image> made = imf::Image::fromTexture(scene.input);
        if (name) {
            const auto filter = imf::Filter::make(QString::fromLatin1(name));
            filter->setValue(QStringLiteral("inputImage"), *made);
            filter->setValue(QStringLiteral("inputExtent"), imf::Vector{region});
            made = filter->outputImage();
        }
        return made && scene.shared->renderInto(*made, target);
    };
    // Programs and pipelines are made before the timing.
    if (!frame()) {
        state.SkipWithError("the render failed");
        return;
    }
    for (auto _ : state) {
        if (!frame()) {
            state.SkipWithError("the render failed");
            return;
        }
    }
    // Sample outputs against the reference (a copy: its pixels), within the half float's step.
    const auto bytes = target->readBytes();
    if (!bytes) {
        state.SkipWithError("no pixels read");
        return;
    }
    // The copy in bytes, the reductions in floats.
    const auto component = [&](size_t index) {
        // The index counts components, four to a pixel, which assumes that the rows follow each
        // other without padding. Bytes are brought to the range 0 to 1 to match the reference.
        return name ? double(reinterpret_cast<const float*>(bytes.value().data())[index]) : bytes.value()[index] / 255.0;
    };
    const imfref::PixelSpan span{0, 0, kReductionSide, kReductionSide};
    const int64_t count = int64_t(width) * height;
    // Takes the first, second, middle and last pixel. For a row of 4096 these are 0, 1, 2048 and
    // 4095; for a single pixel std::min() brings the second down to 0 too, so all four are the
    // same valid index.
    for (int64_t k : {int64_t(0), std::min<int64_t>(1, count - 1), count / 2, count - 1}) {
        const imfref::Pixel e = name ? expected(scene.picture, span, k) : scene.picture.pixels[size_t(k)];
        for (size_t c = 0; c < 4; ++c)
            if (std::abs(component(size_t(k) * 4 + c) - e[c]) > 2e-3 * std::max(1.0, std::abs(e[c]))) {
                state.SkipWithError("wrong or no pixels drawn");
                return;
            }
    }
    state.counters["passes"] = double(scene.shared->context->counters().lastRenderPasses);
    // Counts the pixels of the input region and not those of the output, so a reduction to one
    // pixel still reports how fast it got through its 16,777,216 inputs. The library multiplies by
    // the iterations and divides by the time.
    state.counters["pixels"] = benchmark::Counter(double(kReductionSide) * kReductionSide,
                                                  benchmark::Counter::kIsIterationInvariantRate);
}

// All rows draw into the same destination, and several expect the plain input. Without the clear,
// pixels left by the row before could pass the check for a filter that drew nothing.
bool catalogueCleared(CatalogueScene& scene)
{
    return scene.render(imf::Image::empty());
}

// Sample pixels of the destination against the expected ones, within 2/255.
bool catalogueDrew(CatalogueScene& scene, const std::function<imfref::Pixel(const CatalogueScene&, int, int)>& expected)
{
    const auto picture = scene.destination->toImage();
    if (!picture)
        return false;
    // The conversion guarantees the byte order that the pointer arithmetic below reads, whatever
    // format toImage() gives.
    const QImage result = picture.value().convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    // The first and third points, (0, 0) and (1919, 1079), lie in transparent tiles of the first
    // input; the other five have alphas from 103 to 253. Points must stay inside 1920 x 1080, as
    // neither scan lines nor references check them here.
    for (const auto& [x, y] : {std::pair{0, 0}, {17, 911}, {1919, 1079}, {960, 540}, {1203, 64}, {70, 3}, {130, 2}}) {
        const imfref::Pixel e = expected(scene, x, y);
        const uchar* stored = result.constScanLine(y) + 4 * x;
        for (size_t k = 0; k < 4; ++k)
            if (std::abs(stored[k] - std::clamp(e[k], 0.0, 1.0) * 255.0) > 2.0)
                return false;
    }
    return true;
}

void catalogueRun(benchmark::State& state, const std::function<std::optional<imf::Image>(CatalogueScene&)>& image,
                  const std::function<imfref::Pixel(const CatalogueScene&, int, int)>& expected)
{
    CatalogueScene& scene = catalogueScene();
    // The order matters: the clear renders through the queue and context that setUp() makes.
    if (!scene.setUp() || !catalogueCleared(scene)) {
        state.SkipWithError("no device or textures");
        return;
    }
    for (auto _ : state) {
        // The filter is made anew each frame, as the Image Filter patch does.
        const std::optional<imf::Image> made = image(scene);
        if (!made || !scene.render(*made)) {
            state.SkipWithError("the render failed");
            return;
        }
    }
    // Sees the result of the last iteration only, since each render overwrites the one before. It
    // runs after the loop and so adds nothing to the time.
    if (!catalogueDrew(scene, expected)) {
        state.SkipWithError("wrong or no pixels drawn");
        return;
    }
    state.counters["passes"] = double(scene.context->counters().lastRenderPasses);
    state.counters["pixels"] = benchmark::Counter(double(kCatalogueWidth) * kCatalogueHeight,
                                                  benchmark::Counter::kIsIterationInvariantRate);
}

// Remembers each benchmark's time (the median of repetitions, when repeated) for the closing note.
class CatalogueReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> times;

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            // A row that was skipped with an error leaves no time behind, and the closing note
            // then lists it as not run.
            if (run.error_occurred)
                continue;
            // With repetitions the library reports each one and then the aggregates, and only the
            // median is kept. Without them there is no aggregate, and the single run counts. The
            // two conditions cannot both hold for one run.
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
            // The function name is the bare registered label; the full name would also carry
            // suffixes for the minimum time and real time, and main() would not find it. Times
            // come in the row's unit, so the ratios need every row to use the same one, here
            // milliseconds.
            if (median || single)
                times[run.run_name.function_name] = run.GetAdjustedRealTime();
        }
        // The base class still prints the usual table.
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char** argv)
{
    // Real time is used because the calling thread mostly waits for the device, and CPU time would
    // miss that work. The same settings on every row keep the ratios comparable.
    benchmark::RegisterBenchmark("Copy", [](benchmark::State& state) {
        catalogueRun(state, [](CatalogueScene& scene) { return std::optional(imf::Image::fromTexture(scene.first)); },
                     [](const CatalogueScene& scene, int x, int y) { return cataloguePixel(scene.firstPixels, x, y); });
    })->Unit(benchmark::kMillisecond)->MinTime(0.5)->UseRealTime();
    const std::vector<CatalogueBenchFilter> filters = catalogueBenchFilters();
    // The reductions against the copy of their 4096 x 4096 region.
    benchmark::RegisterBenchmark("Copy4096", [](benchmark::State& state) {
        // The empty function is never called, since reductionRun() uses expected only when there
        // is a name.
        reductionRun(state, nullptr, kReductionSide, kReductionSide, {});
    })->Unit(benchmark::kMillisecond)->MinTime(0.5)->UseRealTime();
    const std::vector<ReductionBenchFilter> reductions = reductionBenchFilters();
    // The entry is captured by value, so the registered function does not depend on the list. The
    // temporary string lives through the call, and the library keeps its own copy of the name.
    for (const ReductionBenchFilter& filter : reductions)
        benchmark::RegisterBenchmark((std::string(filter.name) + "/4096").c_str(), [filter](benchmark::State& state) {
            reductionRun(state, filter.name, filter.width, filter.height, filter.expected);
        })->Unit(benchmark::kMillisecond)->MinTime(0.5)->UseRealTime();
    for (const CatalogueBenchFilter& filter : filters) {
        // Must be formed in the same way as in the closing note, where it is the key for finding
        // the time.
        const std::string label = filter.label.empty() ? std::string(filter.name) : filter.label;
        benchmark::RegisterBenchmark(label.c_str(), [filter](benchmark::State& state) {
            catalogueRun(
                state,
                [&filter](CatalogueScene& scene) -> std::optional<imf::Image> {
                    const auto made = imf::Filter::make(QString::fromLatin1(filter.name));
                    // An unknown name gives no filter; the empty answer makes catalogueRun() stop
                    // the row with an error instead of timing it.
                    if (!made)
                        return std::nullopt;
                    for (size_t i = 0; i < filter.imageKeys.size(); ++i)
                        made->setValue(QString::fromLatin1(filter.imageKeys[i]),
                                       imf::Image::fromTexture(i == 0 ? scene.first : scene.second));
                    for (const auto& [key, number] : filter.numbers)
                        made->setValue(QString::fromLatin1(key), number);
                    return made->outputImage();
                },
                filter.expected);
        })->Unit(benchmark::kMillisecond)->MinTime(0.5)->UseRealTime();
    }

    benchmark::Initialize(&argc, argv);
    // Initialize() removes the options it knows from argv, so anything left over is a mistyped one
    // and the program ends before any run.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    CatalogueReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto copy = reporter.times.find("Copy");
    // The copy has no time when the command line filters it out or its run failed. There is then
    // nothing to divide by, and the whole note is left out.
    if (copy != reporter.times.end() && copy->second > 0) {
        std::printf("\nTime as a ratio to the plain copy (%.3f ms):\n", copy->second);
        for (const CatalogueBenchFilter& filter : filters) {
            const std::string label = filter.label.empty() ? std::string(filter.name) : filter.label;
            const auto found = reporter.times.find(label);
            // With a copy of 2 ms, a filter that took 5 ms is printed as 2.50.
            if (found != reporter.times.end())
                std::printf("  %-28s %.2f\n", label.c_str(), found->second / copy->second);
            else
                std::printf("  %-28s not run\n", label.c_str());
        }
    }
    // The reductions have a larger input, so they are measured against their own copy and not the
    // 1920 x 1080 one.
    const auto copy4096 = reporter.times.find("Copy4096");
    if (copy4096 != reporter.times.end() && copy4096->second > 0) {
        std::printf("\nReductions as a ratio to the copy of their region (%.3f ms):\n", copy4096->second);
        for (const ReductionBenchFilter& filter : reductions) {
            // Has to repeat the /4096 suffix used at registration, or the row would be listed as
            // not run.
            const auto found = reporter.times.find(std::string(filter.name) + "/4096");
            if (found != reporter.times.end())
                std::printf("  %-28s %.2f\n", filter.name, found->second / copy4096->second);
            else
                std::printf("  %-28s not run\n", filter.name);
        }
    }
    benchmark::Shutdown();
    return 0;
}
