// The sharpening and stylize filters against their references on a dot, an edge and noise, and
// the settings under which they give their input back.
#include "NeighbourhoodFilterSupport.h"

#include "ImageFilters/reference/Sharpen.h"
#include "ImageFilters/reference/Stylize.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace imftest;

namespace {

// The reference of a filter over a fixture's picture.
using StylizeReference = std::function<imfref::Picture(const imfref::Picture&)>;

// One row of the table: a filter, the inputs it is given, and a function that computes the
// expected picture on the CPU. The two defaults let most rows leave out the growth and the
// tolerance.
struct StylizeCase {
    const char* name;
    std::vector<std::pair<QString, imf::Value>> values;
    StylizeReference reference;
    // Zero for filters that keep the input's extent. The bloom rows give three times the radius:
    // 30 for a radius of 10, and 6 for 2.
    double grows = 0; // pixels the extent grows by each way
    int tolerance = 2;
};

} // namespace

// Runs every row on every fixture and checks first the exact extent, then the pixels. The
// reference works on the same fixture as the filter but shares none of its GPU work.
TEST_F(NeighbourhoodFilterTest, SharpenAndStylizeMatchTheirReferences)
{
    // A row with an empty list leaves the filter at its defaults, and the numbers passed to its
    // reference then state those defaults. The first row thus expects radius 2.5 and intensity
    // 0.5, and a changed default fails here.
    const StylizeCase cases[] = {
        {"CIUnsharpMask", {}, [](auto& S) { return imfref::unsharpMask(S, 2.5, 0.5); }},
        {"CIUnsharpMask", {{"inputRadius", 1.2}, {"inputIntensity", 2.0}},
         [](auto& S) { return imfref::unsharpMask(S, 1.2, 2.0); }},
        {"CISharpenLuminance", {}, [](auto& S) { return imfref::sharpenLuminance(S, 0.4, 1.69); }},
        {"CISharpenLuminance", {{"inputSharpness", 1.5}, {"inputRadius", 3.0}},
         [](auto& S) { return imfref::sharpenLuminance(S, 1.5, 3); }},
        {"CIBloom", {}, [](auto& S) { return imfref::bloom(S, 10, 0.5); }, 30},
        {"CIBloom", {{"inputRadius", 2.0}, {"inputIntensity", 1.2}},
         [](auto& S) { return imfref::bloom(S, 2, 1.2); }, 6},
        {"CIGloom", {}, [](auto& S) { return imfref::gloom(S, 10, 0.5); }},
        {"CIGloom", {{"inputRadius", 1.5}, {"inputIntensity", 1.0}},
         [](auto& S) { return imfref::gloom(S, 1.5, 1); }},
        {"CIPixellate", {}, [](auto& S) { return S.map([&](auto x, auto y) { return imfref::pixellate(S, x, y, 150, 150, 8); }); }},
        {"CIPixellate", {{"inputCenter", imf::Vector{{1.5, 2}}}, {"inputScale", 3.0}},
         [](auto& S) { return S.map([&](auto x, auto y) { return imfref::pixellate(S, x, y, 1.5, 2, 3); }); }},
        {"CICrystallize", {}, [](auto& S) { return S.map([&](auto x, auto y) { return imfref::crystallize(S, x, y, 20, 150, 150); }); }},
        {"CICrystallize", {{"inputRadius", 3.0}, {"inputCenter", imf::Vector{{2, 1}}}},
         [](auto& S) { return S.map([&](auto x, auto y) { return imfref::crystallize(S, x, y, 3, 2, 1); }); }},
        {"CIEdges", {}, [](auto& S) { return S.map([&](auto x, auto y) { return imfref::edges(S, x, y, 1); }); }},
        {"CIEdges", {{"inputIntensity", 0.3}},
         [](auto& S) { return S.map([&](auto x, auto y) { return imfref::edges(S, x, y, 0.3); }); }},
        // The smoothstep's slope (up to 50) magnifies the rounding of the blurred luma's
        // half-float intermediates (about 2e-4) to a few levels.
        {"CIEdgeWork", {},
         [](auto& S) {
             // Blurred once, before the mapping, since each output pixel reads the same blurred
             // picture. Inside the inner function the blur would be repeated for each pixel.
             const imfref::Picture G = imfref::clampedGaussian(imfref::lumaPicture(S), 3);
             return S.map([&](auto x, auto y) { return imfref::edgeWork(S, G, x, y); });
         },
         0, 8},
        {"CIHighlightShadowAdjust", {{"inputShadowAmount", 0.7}, {"inputHighlightAmount", 0.3}},
         [](auto& S) {
             // No radius is set in this row, so the mask is the luma as it is. The next row sets
             // radius 2, and there the mask is blurred first.
             const imfref::Picture m = imfref::lumaPicture(S);
             return S.map([&](auto x, auto y) { return imfref::highlightShadowAdjust(S, m, x, y, 0.7, 0.3); });
         }},
        {"CIHighlightShadowAdjust", {{"inputRadius", 2.0}, {"inputShadowAmount", -0.6}, {"inputHighlightAmount", 0.5}},
         [](auto& S) {
             const imfref::Picture m = imfref::clampedGaussian(imfref::lumaPicture(S), 2);
             return S.map([&](auto x, auto y) { return imfref::highlightShadowAdjust(S, m, x, y, -0.6, 0.5); });
         }},
        {"CIComicEffect", {}, [](auto& S) { return S.map([&](auto x, auto y) { return imfref::comicEffect(S, x, y); }); }},
        {"CILineOverlay", {}, [](auto& S) { return imfref::lineOverlay(S, 0.07, 0.71, 1, 0.1, 50); }},
        {"CILineOverlay", {{"inputNRSharpness", 0.0}, {"inputEdgeIntensity", 0.5}, {"inputContrast", 2.0}},
         [](auto& S) { return imfref::lineOverlay(S, 0.07, 0, 0.5, 0.1, 2); }},
    };
    for (const NeighbourhoodFixture fixture : kNeighbourhoodFixtures) {
        const gpu::TexturePtr input = fixtureTexture(fixture);
        const imfref::Picture picture = neighbourhoodPicture(fixture);
        for (const StylizeCase& c : cases) {
            // Filters appear in several rows under one name, so the number of values set is part
            // of the trace. It tells the rows of a filter apart: the bloom has one with 0 and one
            // with 2.
            SCOPED_TRACE(std::string(c.name) + " with " + std::to_string(c.values.size()) + " values set on the " +
                         neighbourhoodFixtureName(fixture));
            const std::optional<imf::Image> output = outputOf(c.name, c.values, input);
            ASSERT_TRUE(output);
            const imf::Rect expected = imf::Rect::make(0, 0, kNeighbourhoodFixtureSize, kNeighbourhoodFixtureSize);
            EXPECT_EQ(output->extent(), expected.grown(c.grows));
            // Computed as a whole for the row and looked up per pixel afterwards, because
            // references such as the bloom's need the full picture to blur.
            const imfref::Picture reference = c.reference(picture);
            // Beyond the extent, transparent.
            EXPECT_TRUE(matchesReference(*output, imf::Region::covering(output->extent().grown(1)),
                                         [&](int64_t x, int64_t y) {
                                             // One past the last column and row of the grown
                                             // extent. With a growth of 6 the inside runs from -6
                                             // up to but not including the size plus 6, while the
                                             // compared region reaches one pixel further each way,
                                             // onto the transparent ring.
                                             const int64_t n = kNeighbourhoodFixtureSize + int64_t(c.grows);
                                             const bool inside = x >= -c.grows && y >= -c.grows && x < n && y < n;
                                             return inside ? reference.at(x, y) : imfref::Pixel{0, 0, 0, 0};
                                         },
                                         c.tolerance));
        }
    }
}

// With no strength set, the blurs and masks behind these filters must cancel out. The expected
// picture is the input itself, within 1, so no reference function is involved.
TEST_F(NeighbourhoodFilterTest, NeutralSettingsGiveTheInputBack)
{
    // Two rows also set a radius. That makes the blur take part with a strength of zero, and shows
    // that it leaves no trace in the result.
    const struct {
        const char* name;
        std::vector<std::pair<QString, imf::Value>> values;
    } cases[] = {
        {"CIUnsharpMask", {{"inputIntensity", 0.0}}},
        {"CIBloom", {{"inputIntensity", 0.0}, {"inputRadius", 3.0}}},
        {"CIGloom", {{"inputIntensity", 0.0}}},
        {"CISharpenLuminance", {{"inputSharpness", 0.0}}},
        {"CIHighlightShadowAdjust", {}},
        {"CIHighlightShadowAdjust", {{"inputRadius", 4.0}}},
    };
    for (const NeighbourhoodFixture fixture : kNeighbourhoodFixtures) {
        const gpu::TexturePtr input = fixtureTexture(fixture);
        const imfref::Picture picture = neighbourhoodPicture(fixture);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " with " + std::to_string(c.values.size()) + " values set on the " +
                         neighbourhoodFixtureName(fixture));
            const auto output = outputOf(c.name, c.values, input);
            ASSERT_TRUE(output);
            // The region is the input's own area. A filter such as the bloom may spread further,
            // and what it has out there is not judged here.
            EXPECT_TRUE(matchesReference(*output, {0, 0, kNeighbourhoodFixtureSize, kNeighbourhoodFixtureSize},
                                         [&](int64_t x, int64_t y) { return picture.at(x, y); }, 1));
        }
    }
}
