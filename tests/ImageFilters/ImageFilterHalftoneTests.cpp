// The halftone screens on a stepped grey ramp: each cell's share of ink follows the image's
// darkness, white and black stay as they are, pixels match the references in reference/, and
// turning a screen turns its lines.
#include "ImageFiltersTestSupport.h"
#include "ImageFilterCataloguePixels.h"

#include "ImageFilters/reference/HalftoneEffects.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace imftest;

namespace {

// Cells of 12 pixels: column i of cells holds grey i / 10, from black to white. Rows 0-11 are
// opaque; rows 12-23 hold the same greys at alpha 129.
constexpr int kHalftoneCell = 12, kHalftoneColumns = 11, kHalftoneRows = 2;

RGBA halftoneRampPixel(int x, int y)
{
    const int grey = int(std::lround(255.0 * (x / kHalftoneCell) / 10.0));
    if (y < kHalftoneCell)
        return {grey, grey, grey, 255};
    const int a = 129, c = (grey * a + 127) / 255;
    return {c, c, c, a};
}

using HalftoneReference = imfref::Pixel (*)(const imfref::Pixel&, double, double, const imfref::Screen&);

} // namespace

TEST_F(ImageFilterTest, HalftonesInkEachCellByItsDarkness)
{
    constexpr int width = kHalftoneCell * kHalftoneColumns, height = kHalftoneCell * kHalftoneRows;
    const gpu::TexturePtr ramp = makeTexture(width, height, halftoneRampPixel);
    const struct {
        const char* name;
        imfref::Screen screen;
        HalftoneReference reference;
        double (*share)(double k);
    } cases[] = {
        {"CIDotScreen", {0, 0, 0, 12, 0.7}, imfref::dotScreen, imfref::dotShare},
        {"CIDotScreen", {0, 0, 0, 12, 0.0}, imfref::dotScreen, imfref::dotShare},
        {"CIDotScreen", {0, 0, 0, 12, 1.0}, imfref::dotScreen, imfref::dotShare},
        {"CILineScreen", {0, 0, 0, 12, 0.7}, imfref::lineScreen, imfref::dotShare},
        {"CILineScreen", {0, 0, 0, 12, 0.0}, imfref::lineScreen, imfref::dotShare},
        // Rings about a far centre run nearly straight through the cells.
        {"CICircularScreen", {-600, 12, 0, 12, 0.7}, imfref::circularScreen, imfref::dotShare},
        {"CIHatchedScreen", {0, 0, 0, 12, 0.7}, imfref::hatchedScreen, imfref::hatchedShare},
        {"CIHatchedScreen", {0, 0, 0, 12, 0.2}, imfref::hatchedScreen, imfref::hatchedShare},
        // Turned screens: the cells no longer follow the ramp's, so the pixels alone are compared.
        {"CIDotScreen", {3, 5, 0.4, 9, 0.7}, imfref::dotScreen, nullptr},
        {"CIHatchedScreen", {7, -2, -1.1, 8, 0.5}, imfref::hatchedScreen, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " at sharpness " + std::to_string(c.screen.sharpness));
        std::vector<std::pair<QString, imf::Value>> values{
            {"inputImage", imf::Image::fromTexture(ramp)},
            {"inputCenter", imf::Vector{{c.screen.cx, c.screen.cy}}},
            {"inputWidth", c.screen.width},
            {"inputSharpness", c.screen.sharpness},
        };
        if (std::string(c.name) != "CICircularScreen")
            values.emplace_back("inputAngle", c.screen.angle);
        const auto filter = makeFilter(QString::fromLatin1(c.name), values);
        ASSERT_TRUE(filter);
        const QImage picture = render(*filter->outputImage(), width, height);
        ASSERT_FALSE(picture.isNull());

        for (int column = 0; c.share && column < kHalftoneColumns; ++column) {
            SCOPED_TRACE("column " + std::to_string(column));
            const RGBA stored = halftoneRampPixel(column * kHalftoneCell, 0);
            const imfref::Pixel S = imfref::fromBytes(stored[0], stored[1], stored[2], stored[3]);
            const double k = imfref::ink(S);
            double inked = 0;
            for (int y = 0; y < kHalftoneCell; ++y)
                for (int x = column * kHalftoneCell; x < (column + 1) * kHalftoneCell; ++x)
                    inked += 1.0 - tkgputest::storedPixel(picture, x, y)[0] / 255.0;
            EXPECT_NEAR(inked / (kHalftoneCell * kHalftoneCell), c.share(k), 0.03);
        }
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const RGBA stored = halftoneRampPixel(x, y);
                const imfref::Pixel S = imfref::fromBytes(stored[0], stored[1], stored[2], stored[3]);
                const RGBA got = tkgputest::storedPixel(picture, x, y);
                ASSERT_TRUE(tkgputest::nearPixel(got, imfpixels::toBytes(c.reference(S, x + 0.5, y + 0.5, c.screen)), 2))
                    << "at " << x << ", " << y;
                // White stays white and black black, exactly.
                if (stored[0] == stored[3] || stored[0] == 0) {
                    const int grey = stored[0] == 0 ? 0 : stored[3];
                    EXPECT_EQ(got, (RGBA{grey, grey, grey, stored[3]})) << "at " << x << ", " << y;
                }
            }
    }
}

TEST_F(ImageFilterTest, TurnedLineScreenIsTheTransposedScreen)
{
    // Greys that vary differently along x and y.
    const auto pixel = [](int x, int y) {
        const int grey = (x * 9 + y * 4) % 256;
        return RGBA{grey, grey, grey, 255};
    };
    const gpu::TexturePtr image = makeTexture(48, 48, pixel);
    const gpu::TexturePtr transposed = makeTexture(48, 48, [&](int x, int y) { return pixel(y, x); });
    const auto screen = [&](const gpu::TexturePtr& input, double angle) {
        const auto filter = makeFilter(QStringLiteral("CILineScreen"), {{"inputImage", imf::Image::fromTexture(input)},
                                                                          {"inputCenter", imf::Vector{{20, 20}}},
                                                                          {"inputWidth", 7.0},
                                                                          {"inputAngle", angle}});
        return render(*filter->outputImage(), 48, 48);
    };
    const QImage straight = screen(image, 0), turned = screen(transposed, M_PI / 2);
    ASSERT_FALSE(straight.isNull());
    ASSERT_FALSE(turned.isNull());
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 48; ++x)
            ASSERT_TRUE(tkgputest::nearPixel(tkgputest::storedPixel(turned, x, y), tkgputest::storedPixel(straight, y, x), 1))
                << "at " << x << ", " << y;
    // And it is not the screen at 0 on the transposed image.
    EXPECT_FALSE(regionsMatch(screen(transposed, 0), 0, 0, turned, 0, 0, 48, 48, 1));
}
