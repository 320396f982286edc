// The catalogue: the registry against catalogue.json, and the colour effects against their
// references in reference/, pixel by pixel, fused and apart.
#include "ImageFiltersTestSupport.h"
#include "ImageFilterCataloguePixels.h"

#include "ImageFilters/reference/ColorEffects.h"

#include "ImageFilters/CatalogueConventions.h"
#include "ImageFilters/FilterRegistry.h"

#include "GPU/Texture.h"
#include "GPU/TextureDescriptor.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <set>

using namespace imftest;

namespace {

namespace N = imf::names;

// Gives the "filters" array of catalogue.json. The checks are EXPECT, since the fatal ASSERT form
// cannot be used in a function that returns a value. After a failed open or parse the array is
// empty, so the caller has to stop on an empty one.
QJsonArray catalogueFilters()
{
    // TK_FIXTURES_DIR has to be a string literal, because it is joined to the rest of the path
    // while compiling. The path climbs out of the fixtures directory to its sibling ImageFilters.
    QFile file(QStringLiteral(TK_FIXTURES_DIR "/../ImageFilters/catalogue.json"));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    return document.object().value(QStringLiteral("filters")).toArray();
}

// Reads an optional bound. A key that is missing or not a number gives nullopt rather than 0, so
// "no bound" and "a bound of 0" stay different when compared with the attribute's own minimum or
// maximum.
std::optional<double> catalogueBound(const QJsonObject& input, const char* key)
{
    const QJsonValue value = input.value(QLatin1String(key));
    return value.isDouble() ? std::optional<double>(value.toDouble()) : std::nullopt;
}

// An attribute's default as catalogue.json writes it.
QJsonValue catalogueDefault(const imf::Value& value)
{
    // A number stays a bare JSON number; the other kinds below become arrays, whose order of
    // components is part of the comparison.
    if (value.isNumber())
        return value.toDouble();
    // A vector gives as many entries as it has components, a colour four and a transform six. What
    // is none of these gives Undefined, which is also what QJsonObject::value() returns for a
    // missing key, so an input without such a default matches an entry without "default".
    QJsonArray components;
    if (const imf::Vector* vector = value.vector())
        for (double c : vector->components)
            components.append(c);
    else if (const imf::Color* color = value.color())
        components = {color->red, color->green, color->blue, color->alpha};
    else if (const imf::Transform* t = value.transform())
        components = {t->a, t->b, t->c, t->d, t->tx, t->ty};
    else
        return QJsonValue(QJsonValue::Undefined);
    return components;
}

// Compares two defaults by value, going into arrays element by element. Values of different kinds
// are unequal, even a number and an array holding just that number.
bool catalogueValuesEqual(const QJsonValue& a, const QJsonValue& b)
{
    // The tolerance is absolute up to 1 and relative to the first value above it: 1e-12 for 0.5,
    // but 6.5e-9 for 6500. It absorbs the last digits lost when a decimal is written and read
    // back.
    if (a.isDouble() && b.isDouble())
        return std::abs(a.toDouble() - b.toDouble()) <= 1e-12 * std::max(1.0, std::abs(a.toDouble()));
    if (a.isArray() && b.isArray()) {
        const QJsonArray x = a.toArray(), y = b.toArray();
        // Sizes come first, because the loop indexes both arrays by the length of the first.
        if (x.size() != y.size())
            return false;
        for (qsizetype i = 0; i < x.size(); ++i)
            if (!catalogueValuesEqual(x[i], y[i]))
                return false;
        return true;
    }
    // Reached by mixed kinds and by anything neither number nor array. Two missing defaults are
    // equal; a JSON null is not Undefined and so matches nothing.
    return a.isUndefined() && b.isUndefined();
}

} // namespace

// Checks in both directions. The first loop walks the file and looks up each filter in the
// registry, noting its name and categories on the way; the last loop walks the registry's
// categories and holds them against those notes, so a filter on one side alone is found.
TEST(ImageFilterCatalogueTest, RegistryMatchesTheCatalogueFile)
{
    const auto registry = imf::FilterRegistry::builtIn();
    const QJsonArray filters = catalogueFilters();
    ASSERT_FALSE(filters.isEmpty());
    std::map<QString, QStringList> byCategory;
    std::set<QString> listed;
    for (const QJsonValue& entry : filters) {
        const QJsonObject filter = entry.toObject();
        const QString name = filter.value(QStringLiteral("name")).toString();
        SCOPED_TRACE(name.toStdString());
        listed.insert(name);
        const auto descriptor = registry->descriptor(name);
        // Fatal, since the lines below read through the descriptor.
        ASSERT_TRUE(descriptor);
        EXPECT_EQ(descriptor->displayName, filter.value(QStringLiteral("displayName")).toString());
        // The same name is checked again as derived from the filter's name, so the file, the
        // descriptor and the naming rule must all agree.
        EXPECT_EQ(descriptor->displayName, imf::catalogue::displayName(name));
        QStringList categories;
        for (const QJsonValue& category : filter.value(QStringLiteral("categories")).toArray()) {
            categories.append(category.toString());
            byCategory[category.toString()].append(name);
        }
        EXPECT_EQ(descriptor->categories, categories);
        // An entry without "approximate" counts as exact.
        EXPECT_EQ(descriptor->approximate, filter.value(QStringLiteral("approximate")).toBool(false));
        EXPECT_TRUE(descriptor->description.endsWith(QLatin1Char('.'))) << "one sentence of ours";
        EXPECT_TRUE(descriptor->referenceURL.isEmpty());
        EXPECT_EQ(descriptor->outputKeys, QStringList{N::OutputImageKey});

        const QJsonArray inputs = filter.value(QStringLiteral("inputs")).toArray();
        // Fatal, because the loop uses the file's index on the descriptor's inputs. Pairing by
        // index also makes the order of the inputs count, not just their presence.
        ASSERT_EQ(descriptor->inputs.size(), size_t(inputs.size()));
        for (qsizetype i = 0; i < inputs.size(); ++i) {
            const QJsonObject input = inputs[i].toObject();
            const imf::Attribute& attribute = descriptor->inputs[size_t(i)];
            SCOPED_TRACE(attribute.key.toStdString());
            EXPECT_EQ(attribute.key, input.value(QStringLiteral("key")).toString());
            EXPECT_EQ(attribute.className, input.value(QStringLiteral("class")).toString());
            EXPECT_EQ(attribute.type, input.value(QStringLiteral("type")).toString());
            EXPECT_EQ(attribute.minimum, catalogueBound(input, "min"));
            EXPECT_EQ(attribute.maximum, catalogueBound(input, "max"));
            EXPECT_TRUE(catalogueValuesEqual(catalogueDefault(attribute.defaultValue), input.value(QStringLiteral("default"))));
            EXPECT_TRUE(attribute.name.isEmpty()) << "input names are derived from the keys";
            // Checks both ways: an image input must be required, and an input of another class
            // must not be.
            EXPECT_EQ(attribute.required, attribute.className == N::ClassImage);
        }
    }
    // Nothing beyond the file, and each category by code unit.
    for (const QString& category : imf::FilterRegistry::categories()) {
        // A category that no entry in the file names gives an empty list here, so the registry
        // must have no filters in it either.
        QStringList expected = byCategory[category];
        // QString's operator< compares code units without regard to locale. Only the expected list
        // is sorted, so the registry itself has to return its names in this order.
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(registry->filterNames(category), expected) << category.toStdString();
        for (const QString& name : registry->filterNames(category))
            EXPECT_TRUE(listed.contains(name)) << name.toStdString() << " is not in catalogue.json";
    }
}

// The cases pin down the rule: a leading CI goes, a trailing Filter goes, and a space comes before
// each later capital, hence "C M Y K Halftone". In CIFilterGenerator the word Filter is not at the
// end and stays. A name without the prefix comes through as it is.
TEST(ImageFilterCatalogueTest, DisplayNamesFromFilterNames)
{
    const struct {
        const char* name;
        const char* display;
    } cases[] = {
        {"CIColorMonochrome", "Color Monochrome"}, {"CIMaskToAlpha", "Mask To Alpha"},
        {"CISepiaTone", "Sepia Tone"},             {"CIEdgeWorkFilter", "Edge Work"},
        {"CICMYKHalftone", "C M Y K Halftone"},    {"CIFilterGenerator", "Filter Generator"},
        {"Plain", "Plain"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(imf::catalogue::displayName(QString::fromLatin1(c.name)), QString::fromLatin1(c.display)) << c.name;
}

// Covers numbers that are not finite, a colour with one infinite component, and values of the
// wrong kind. Four numbers in a vector do not pass for a colour, though they would fit one. A
// refusal shows as a true result from setValue(); an accepted value gives false.
TEST(ImageFilterCatalogueTest, ColourEffectInputsRefuseWhatTheyCannotTake)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        const char* filter;
        const char* key;
        imf::Value value;
    } cases[] = {
        {"CIColorMonochrome", "inputIntensity", nan},
        {"CIColorMonochrome", "inputColor", imf::Color{0.5, inf, 0, 1}},
        {"CIColorMonochrome", "inputColor", 0.5},
        {"CIColorPosterize", "inputLevels", inf},
        {"CIFalseColor", "inputColor1", imf::Vector{{1, 0, 0, 1}}},
        {"CISepiaTone", "inputIntensity", -inf},
        {"CIColorMap", "inputGradientImage", imf::Color{1, 1, 1, 1}},
    };
    for (const auto& c : cases) {
        const auto filter = imf::Filter::make(QString::fromLatin1(c.filter));
        ASSERT_TRUE(filter) << c.filter;
        const imf::Value before = filter->value(QString::fromLatin1(c.key));
        EXPECT_TRUE(filter->setValue(QString::fromLatin1(c.key), c.value)) << c.filter << " " << c.key;
        EXPECT_EQ(filter->value(QString::fromLatin1(c.key)).kind(), before.kind()) << "the input is unchanged";
    }
}

namespace {

// 8 x 8 stored pixels: opaque colours (rows 0-1), translucent ones (2-3), transparent (4), a
// grey ramp (5) and noise (6-7). Translucent alphas are odd, so that no straight component
// times a posterize step lies exactly halfway between two levels.
RGBA catalogueFixturePixel(int x, int y)
{
    // Adding 127 before the division rounds to nearest. For x 0, y 2 alpha is 21, and red 30 gives
    // (630 + 127) / 255 = 2, green 200 gives 16 and blue 160 gives 13. With c at most 255 the
    // result cannot exceed alpha, as premultiplied pixels require.
    const auto premultiply = [](int c, int a) { return (c * a + 127) / 255; };
    switch (y) {
    case 0:
    case 1:
        return {(x * 37 + y * 90) % 256, (x * 71 + 40) % 256, (255 - x * 29 - y * 50 + 256) % 256, 255};
    case 2:
    case 3: {
        // The form 2n + 1 keeps alpha odd. It runs from 21 at the left of row 2 to 231 at the
        // right of row 3, so these rows are never opaque or fully transparent.
        const int a = 2 * (10 + x * 14 + (y - 2) * 7) + 1;
        return {premultiply((x * 53 + 30) % 256, a), premultiply((200 - x * 21 + 256) % 256, a),
                premultiply((y * 80 + x * 9) % 256, a), a};
    }
    case 4:
        return {0, 0, 0, 0};
    case 5:
        return {x * 36, x * 36, x * 36, 255};
    default: {
        // A hash of the position instead of a random generator: unsigned arithmetic wraps, so each
        // run gets the same noise and the expected pixel can be computed again from x and y.
        uint32_t h = uint32_t(x * 73856093) ^ uint32_t(y * 19349663);
        h = (h ^ (h >> 13)) * 0x5bd1e995u;
        h ^= h >> 15;
        // Setting the lowest bit makes alpha odd and at least 1, so no noise pixel is fully
        // transparent.
        const int a = int(h & 0xff) | 1;
        return {premultiply(int((h >> 8) & 0xff), a), premultiply(int((h >> 16) & 0xff), a),
                premultiply(int((h >> 24) & 0xff), a), a};
    }
    }
}

// A gradient of 5 x 2 pixels: the first row runs from red through a translucent green to
// white; the second row, never read, is black.
RGBA catalogueGradientPixel(int x, int y)
{
    // Stored premultiplied, like the fixture: {0, 101, 0, 101} is full green at an alpha of 101.
    static const RGBA row[5] = {{255, 0, 0, 255}, {128, 64, 0, 255}, {0, 101, 0, 101}, {0, 0, 255, 255}, {255, 255, 255, 255}};
    return y == 0 ? row[x] : RGBA{0, 0, 0, 255};
}

// Drops the alpha, so the expected pixels do not depend on it. The blue used below has an alpha of
// 0.5, and the filter has to ignore that to match.
imfref::RGB referenceRGB(const imf::Color& c)
{
    return {c.red, c.green, c.blue};
}

using ReferenceFunction = std::function<imfref::Pixel(const imfref::Pixel&)>;

} // namespace

// Each case takes the same 8 x 8 input through the filter and a render. The expected value is
// computed apart from that: the stored bytes become doubles, go through the reference and are
// rounded back to bytes.
TEST_F(ImageFilterTest, ColourEffectsMatchTheirReferences)
{
    const gpu::TexturePtr input = makeTexture(8, 8, catalogueFixturePixel);
    const gpu::TexturePtr gradient = makeTexture(5, 2, catalogueGradientPixel);
    std::vector<imfref::Pixel> gradientRow;
    for (int x = 0; x < 5; ++x)
        gradientRow.push_back(imfpixels::toReference(catalogueGradientPixel(x, 0)));

    // Brown is never set on a filter. It is the colour expected when CIColorMonochrome is left at
    // its defaults, so a changed default fails the first case.
    const imf::Color brown{0.6, 0.45, 0.3, 1}, cyan{0.1, 0.8, 0.9, 1};
    // Dark and light play the same part for CIFalseColor with nothing set; dark is also passed
    // explicitly in a later case.
    const imf::Color dark{0.3, 0, 0, 1}, light{1, 0.9, 0.8, 1}, blue{0, 0.2, 1, 0.5}, yellow{1, 1, 0, 1};
    const struct {
        const char* name;
        std::vector<std::pair<QString, imf::Value>> values;
        ReferenceFunction reference;
        // False for the filters that work out an alpha of their own, CIMaskToAlpha and CIColorMap;
        // for the rest the alpha is checked as well.
        bool keepsAlpha = true;
    } cases[] = {
        {"CIColorMonochrome", {}, [&](auto& S) { return imfref::colorMonochrome(S, referenceRGB(brown), 1); }},
        {"CIColorMonochrome", {{"inputColor", cyan}, {"inputIntensity", 0.4}},
         [&](auto& S) { return imfref::colorMonochrome(S, referenceRGB(cyan), 0.4); }},
        {"CIColorMonochrome", {{"inputColor", cyan}, {"inputIntensity", 1.8}},
         [&](auto& S) { return imfref::colorMonochrome(S, referenceRGB(cyan), 1.8); }},
        {"CIColorPosterize", {}, [](auto& S) { return imfref::colorPosterize(S, 6); }},
        {"CIColorPosterize", {{"inputLevels", 3.0}}, [](auto& S) { return imfref::colorPosterize(S, 3); }},
        // Below two levels counts as two.
        {"CIColorPosterize", {{"inputLevels", 1.0}}, [](auto& S) { return imfref::colorPosterize(S, 2); }},
        {"CIFalseColor", {}, [&](auto& S) { return imfref::falseColor(S, referenceRGB(dark), referenceRGB(light)); }},
        {"CIFalseColor", {{"inputColor0", blue}, {"inputColor1", yellow}},
         [&](auto& S) { return imfref::falseColor(S, referenceRGB(blue), referenceRGB(yellow)); }},
        {"CIFalseColor", {{"inputColor0", yellow}, {"inputColor1", dark}},
         [&](auto& S) { return imfref::falseColor(S, referenceRGB(yellow), referenceRGB(dark)); }},
        {"CISepiaTone", {}, [](auto& S) { return imfref::sepiaTone(S, 1); }},
        {"CISepiaTone", {{"inputIntensity", 0.5}}, [](auto& S) { return imfref::sepiaTone(S, 0.5); }},
        {"CISepiaTone", {{"inputIntensity", 1.3}}, [](auto& S) { return imfref::sepiaTone(S, 1.3); }},
        {"CIMaskToAlpha", {}, [](auto& S) { return imfref::maskToAlpha(S); }, false},
        {"CIMaximumComponent", {}, [](auto& S) { return imfref::maximumComponent(S); }},
        {"CIMinimumComponent", {}, [](auto& S) { return imfref::minimumComponent(S); }},
        {"CIColorMap", {{"inputGradientImage", imf::Image::fromTexture(gradient)}},
         [&](auto& S) { return imfref::colorMap(S, gradientRow); }, false},
        // The gradient moved: its own first row, wherever it lies.
        {"CIColorMap",
         {{"inputGradientImage",
           imf::Image::fromTexture(gradient).transformed(imf::Transform::translation(-3, 7))}},
         [&](auto& S) { return imfref::colorMap(S, gradientRow); }, false},
        // Intensity 0 gives the input back.
        {"CIColorMonochrome", {{"inputIntensity", 0.0}}, [](auto& S) { return S; }},
        {"CISepiaTone", {{"inputIntensity", 0.0}}, [](auto& S) { return S; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " with " + std::to_string(c.values.size()) + " values set");
        const std::optional<imf::Image> output = filterOutput(c.name, c.values, input);
        ASSERT_TRUE(output);
        const QImage actual = render(*output, 8, 8);
        ASSERT_FALSE(actual.isNull());
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 8; ++x) {
                const RGBA stored = catalogueFixturePixel(x, y);
                const RGBA got = tkgputest::storedPixel(actual, x, y);
                // Fatal, so that a wrong filter reports its first bad pixel and not up to 64 of
                // them. The tolerance is 2 steps of 255 in a component.
                ASSERT_TRUE(tkgputest::nearPixel(got, imfpixels::toBytes(c.reference(imfpixels::toReference(stored))), 2))
                    << "at " << x << ", " << y;
                // The references premultiply: translucent pixels match them only when the filter does.
                if (c.keepsAlpha) {
                    // Compared exactly, without the tolerance of 2 used above: a filter that only
                    // changes colour has no reason to move alpha by even one step.
                    EXPECT_EQ(got[3], stored[3]) << x << ", " << y;
                }
            }
        }
    }
}

TEST_F(ImageFilterTest, ColourMapWithoutAGradientGivesNoImage)
{
    const gpu::TexturePtr input = makeTexture(8, 8, catalogueFixturePixel);
    const auto filter = makeFilter(QStringLiteral("CIColorMap"), {{"inputImage", imf::Image::fromTexture(input)}});
    ASSERT_TRUE(filter);
    // With the gradient never set there is no image at all, unlike the empty gradient below, which
    // gives an image without extent.
    EXPECT_FALSE(filter->outputImage());
    // A gradient that covers no pixels maps everything to transparent.
    ASSERT_FALSE(filter->setValue(QStringLiteral("inputGradientImage"), imf::Image::empty()));
    const std::optional<imf::Image> output = filter->outputImage();
    ASSERT_TRUE(output);
    EXPECT_TRUE(output->extent().isEmpty());
}

TEST_F(ImageFilterTest, ChainedColourEffectsRenderInOnePass)
{
    const gpu::TexturePtr input = makeTexture(8, 8, catalogueFixturePixel);
    // Each step builds its filter only when it is called with an image, so the steps can be
    // chained by feeding one output to the next. All three settings differ from the defaults, and
    // none gives its input back, so a skipped step changes the picture. value() throws if a filter
    // has no output, which fails the test at that step.
    const std::vector<Step> steps = {
        [&](const imf::Image& in) {
            return makeFilter(QStringLiteral("CIColorMonochrome"), {{"inputImage", in}, {"inputIntensity", 0.7}})
                ->outputImage()
                .value();
        },
        [&](const imf::Image& in) {
            return makeFilter(QStringLiteral("CIColorPosterize"), {{"inputImage", in}, {"inputLevels", 4.0}})
                ->outputImage()
                .value();
        },
        [&](const imf::Image& in) {
            return makeFilter(QStringLiteral("CISepiaTone"), {{"inputImage", in}, {"inputIntensity", 0.8}})
                ->outputImage()
                .value();
        },
    };
    renderFused(input, steps, 8, 8);
}
