// A fresh Image Filter patch renders what its filter renders untouched: its ports start at the
// filter's defaults (every vector component, colours, generator centres), so that a colour or
// geometry filter with an identity setting leaves its image as it was.
#include "TKImageCataloguePatchSupport.h"

#include "Patches/Image/TKPatchCoreImageFilter.h"
#include "TKPortColor.h"

#include "GPU/CommandBuffer.h"
#include "GPU/CommandQueue.h"
#include "GPU/Texture.h"
#include "ImageFilters/Context.h"
#include "ImageFilters/Filter.h"
#include "ImageFilters/FilterRegistry.h"

#include <set>

using namespace tkpatchtest;

namespace {

namespace N = imf::names;

// Opaque, translucent and transparent pixels over ramps of each channel, premultiplied.
Pixel freshPatchInputPixel(int x, int y)
{
    const int a = y < 3 ? 255 : y < 6 ? 96 + x * 8 : 0;
    const auto channel = [a](int straight) { return (straight * a + 127) / 255; };
    return {channel(x * 36), channel(y * 30), channel(255 - x * 20), a};
}

class TKImageFilterFreshPatchTest : public TKPatchRenderTest {
protected:
    // The library's filter at its own defaults, with the image when given, rendered over
    // (0, 0, size); transparent where it makes no image.
    QImage libraryDefault(const QString& name, const TKMetalImagePtr& input, QSize size)
    {
        const std::shared_ptr<imf::Filter> filter = imf::Filter::make(name);
        if (!filter) {
            ADD_FAILURE() << "no filter " << name.toStdString();
            return {};
        }
        if (input) {
            EXPECT_EQ(filter->setValue(QStringLiteral("inputImage"), imf::Image::fromTexture(input->metalTexture())),
                      std::nullopt);
        }
        gpu::TextureDescriptor descriptor = gpu::TextureDescriptor::texture2DDescriptor(
            gpu::PixelFormat::RGBA8Unorm, uint32_t(size.width()), uint32_t(size.height()), false);
        descriptor.usage = gpu::TextureUsageShaderRead | gpu::TextureUsageShaderWrite;
        auto texture = device->newTexture(descriptor);
        EXPECT_TRUE(texture) << texture.error();
        if (!texture)
            return {};
        imf::Context context(device);
        const gpu::CommandBufferPtr commands = device->newCommandQueue()->commandBuffer();
        const imf::Rect bounds = imf::Rect::make(0, 0, size.width(), size.height());
        const std::optional<imf::Image> image = filter->outputImage();
        std::string error;
        EXPECT_TRUE(context.render(image ? *image : imf::Image::empty(), texture.value(), commands, bounds, &error)) << error;
        commands->commit();
        commands->waitUntilCompleted();
        return readBack(texture.value()).convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    }

    static ::testing::AssertionResult samePixels(const QImage& actual, const QImage& expected, int tolerance)
    {
        if (actual.size() != expected.size())
            return ::testing::AssertionFailure() << "size " << actual.width() << " x " << actual.height();
        for (int y = 0; y < actual.height(); ++y)
            for (int x = 0; x < actual.width(); ++x)
                if (::testing::AssertionResult same = near(pixelAt(actual, x, y), pixelAt(expected, x, y), tolerance); !same)
                    return same << " at " << x << ", " << y;
        return ::testing::AssertionSuccess();
    }
};

} // namespace

// Every input of every filter of the catalogue: a vector gets one number port per component of
// its default, each at its component; a colour its colour; a number its number.
TEST(TKImageFilterFreshPatchPortsTest, PortsStartAtTheFiltersDefaults)
{
    const std::shared_ptr<const imf::FilterRegistry> registry = imf::FilterRegistry::shared();
    std::set<QString> names;
    for (const QString& category : imf::FilterRegistry::categories())
        for (const QString& name : registry->filterNames(category))
            names.insert(name);
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        const auto patch = makePatch<TKPatchCoreImageFilter>();
        patch->setCoreImageFilterIdentifier(name);
        for (const imf::Attribute& input : registry->descriptor(name)->inputs) {
            SCOPED_TRACE(input.key.toStdString());
            if (const imf::Vector* vector = input.defaultValue.vector(); vector && input.className == N::ClassVector) {
                const QStringList& suffixes = TKPatchCoreImageFilter::vectorComponentSuffixes();
                ASSERT_LE(vector->components.size(), size_t(suffixes.size()));
                for (size_t i = 0; i < vector->components.size(); ++i) {
                    EXPECT_EQ(patch->getValueForInputKey(input.key + suffixes[qsizetype(i)]).toDouble(), vector->components[i])
                        << suffixes[qsizetype(i)].toStdString();
                }
                // No port beyond the vector's components.
                if (vector->components.size() < size_t(suffixes.size())) {
                    EXPECT_FALSE(patch->getPortForInputKey(input.key + suffixes[qsizetype(vector->components.size())]));
                }
            } else if (const imf::Color* color = input.defaultValue.color()) {
                const TKValue value = patch->getValueForInputKey(input.key);
                ASSERT_TRUE(value.isColor());
                EXPECT_EQ(value.color(), TKColor(color->red, color->green, color->blue, color->alpha));
            } else if (input.defaultValue.isNumber() && input.className == N::ClassNumber &&
                       patch->getPortForInputKey(input.key) && input.type != N::TypeTime) {
                EXPECT_NEAR(patch->getValueForInputKey(input.key).toDouble(), input.defaultValue.toDouble(),
                            std::abs(input.defaultValue.toDouble()) * 1e-6);
            }
        }
    }
}

// The colour and geometry filters: a fresh patch renders the filter at its defaults, and where
// those are an identity the image comes out as it went in.
TEST_F(TKImageFilterFreshPatchTest, ColourAndGeometryFiltersAtTheirDefaults)
{
    const struct {
        const char* name;
        bool identity;
    } cases[] = {
        {"CIAffineTransform", true},       {"CIColorClamp", true},         {"CIColorControls", true},
        {"CIColorInvert", false},          {"CIColorMap", false},          {"CIColorMatrix", true},
        {"CIColorMonochrome", false},      {"CIColorPolynomial", true},    {"CIColorPosterize", false},
        {"CICrop", true},                  {"CIExposureAdjust", false},    {"CIFalseColor", false},
        {"CIGammaAdjust", false},          {"CIHueAdjust", true},          {"CILanczosScaleTransform", true},
        {"CIMaskToAlpha", false},          {"CIMaximumComponent", false},  {"CIMinimumComponent", false},
        {"CIPerspectiveTransform", false}, {"CISepiaTone", false},         {"CIStraightenFilter", true},
        {"CITemperatureAndTint", true},    {"CIVibrance", true},           {"CIWhitePointAdjust", true},
    };
    // The table holds every filter of the three categories.
    std::set<QString> listed;
    for (const auto& c : cases)
        listed.insert(QString::fromLatin1(c.name));
    std::set<QString> catalogued;
    for (const QString& category : {N::CategoryColorAdjustment, N::CategoryColorEffect, N::CategoryGeometryAdjustment})
        for (const QString& name : imf::FilterRegistry::shared()->filterNames(category))
            catalogued.insert(name);
    EXPECT_EQ(listed, catalogued);

    const TKMetalImagePtr input = cataloguePatchImage(device, 8, 8, freshPatchInputPixel);
    ASSERT_TRUE(input);
    const QImage original = readBack(input->metalTexture()).convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto patch = makePatch<TKPatchCoreImageFilter>();
        patch->setCoreImageFilterIdentifier(QString::fromLatin1(c.name));
        patch->setValueForInputKey(TKValue(input), QStringLiteral("inputImage"));
        const QImage picture = runCataloguePatch(*patch, device);
        ASSERT_EQ(picture.size(), QSize(8, 8));
        EXPECT_TRUE(samePixels(picture, libraryDefault(QString::fromLatin1(c.name), input, QSize(8, 8)), 1));
        if (c.identity) {
            EXPECT_TRUE(samePixels(picture, original, 1)) << "unchanged";
        }
    }
}

// Generators at their default size: a fresh patch draws what the library draws untouched, centred
// where the catalogue says.
TEST_F(TKImageFilterFreshPatchTest, GeneratorsAtTheirDefaults)
{
    const std::shared_ptr<const imf::FilterRegistry> registry = imf::FilterRegistry::shared();
    for (const QString& name : registry->filterNames(N::CategoryGenerator)) {
        SCOPED_TRACE(name.toStdString());
        const auto patch = makePatch<TKPatchCoreImageFilter>();
        patch->setCoreImageFilterIdentifier(name);
        if (const imf::Attribute* center = registry->descriptor(name)->input(QStringLiteral("inputCenter"))) {
            const std::vector<double> components = center->defaultValue.vector()->components;
            EXPECT_EQ(patch->getValueForInputKey(QStringLiteral("inputCenter_X")).toDouble(), components.at(0));
            EXPECT_EQ(patch->getValueForInputKey(QStringLiteral("inputCenter_Y")).toDouble(), components.at(1));
        }
        // Generators that read an image (none of ours do by default) are left to their own tests.
        if (patch->getPortForInputKey(QStringLiteral("inputImage")))
            continue;
        const QImage picture = runCataloguePatch(*patch, device);
        ASSERT_EQ(picture.size(), QSize(256, 256));
        EXPECT_TRUE(samePixels(picture, libraryDefault(name, nullptr, QSize(256, 256)), 1));
    }
}
