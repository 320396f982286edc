// A composition file read through the native importer, played through a renderer: a wave
// generator drives a sprite's X Position over a gradient background.

#include "TKPatchRenderTestSupport.h"

#include "Patches/Geometry/TKPatchGradient.h"
#include "Patches/Geometry/TKPatchSprite.h"
#include "Patches/Numeric/TKPatchLFO.h"
#include "TKNativeImporter.h"

#include <algorithm>
#include <cmath>
#include <numbers>

using namespace tkpatchtest;

namespace {

// The mean x of the sprite's white pixels in a row; none when the row has none.
std::optional<double> whiteCentre(const QImage& image, int row)
{
    double sum = 0;
    int count = 0;
    for (int x = 0; x < image.width(); ++x) {
        const Pixel p = pixelAt(image, x, row);
        if (p.r > 200 && p.g > 200 && p.b > 200) {
            sum += x + 0.5;
            ++count;
        }
    }
    if (count == 0)
        return std::nullopt;
    return sum / count;
}

} // namespace

TEST_F(TKPatchRenderTest, WaveDrivenSpriteOverGradientPlaysFromFile)
{
    TKNativeImporter importer;
    const auto composition = importer.convertFile(QStringLiteral(TK_FIXTURES_DIR "/render/wavesprite.xml"));
    ASSERT_TRUE(composition);
    EXPECT_TRUE(importer.errors().empty());

    const TKPatchPtr root = composition->rootPatch();
    ASSERT_EQ(root->subnodes().size(), 3u);
    auto gradient = std::dynamic_pointer_cast<TKPatchGradient>(root->subnodeForId("background"));
    auto sprite = std::dynamic_pointer_cast<TKPatchSprite>(root->subnodeForId("sprite"));
    ASSERT_TRUE(gradient);
    ASSERT_TRUE(sprite);
    ASSERT_TRUE(std::dynamic_pointer_cast<TKPatchLFO>(root->subnodeForId("wave")));
    EXPECT_EQ(gradient->colorCount(), 2);
    EXPECT_FALSE(sprite->antialiasedEdges());
    EXPECT_EQ(sprite->widthInputPort()->getDoubleValue(), 0.25);
    EXPECT_EQ(root->connections().size(), 1u);

    // 96 x 64: x from -1 to 1 is 48 pixels per unit.
    makeLayer(96, 64);
    auto renderer = TKRenderer::make(composition);
    std::vector<double> centres;
    for (int frame = 0; frame < 60; ++frame) {
        SCOPED_TRACE(frame);
        const double time = frame / 60.0;
        const QImage image = renderFrame(renderer, time);
        ASSERT_FALSE(image.isNull());
        const double x = 0.5 * std::sin(time * std::numbers::pi * 2.0);
        const std::optional<double> centre = whiteCentre(image, 32);
        ASSERT_TRUE(centre);
        EXPECT_NEAR(*centre, (x + 1.0) * 48.0, 1.0);
        centres.push_back(*centre);
        // The gradient behind it: dark blue at the top, black at the bottom, nothing white.
        EXPECT_TRUE(near(pixelAt(image, 1, 0), Pixel{0, 0, 101, 255}, 4));
        EXPECT_TRUE(near(pixelAt(image, 1, 63), Pixel{0, 0, 1, 255}, 4));
        EXPECT_FALSE(whiteCentre(image, 4));
    }
    // It went right, back through the middle and left.
    EXPECT_NEAR(*std::max_element(centres.begin(), centres.end()), 72.0, 1.0);
    EXPECT_NEAR(*std::min_element(centres.begin(), centres.end()), 24.0, 1.0);
}
