// Catalogue filters that read their input at computed places, through the Image Filter patch:
// the affine transform, whose transform input gets no port, and a twirl imported from a Quartz
// Composer node with its centre's two numbers.
#include "TKImageCataloguePatchSupport.h"

#include "ImageFilters/reference/DistortionEffects.h"
#include "Import/QCFixtures.h"
#include "Patches/Image/TKPatchCoreImageFilter.h"

#include <cmath>

using namespace tkpatchtest;

namespace {

constexpr int kGeometryPatchSize = 32;

// Stored pixels: a coloured ramp with dark lines every 6 pixels and a translucent band.
Pixel geometryPatchPixel(int x, int y)
{
    // Tested first, so the lines cut through the band: row 24 is dark, and the translucent pixels
    // lie in rows 25 to 27.
    if (x % 6 == 0 || y % 6 == 0)
        return {10, 30, 20, 255};
    // The colours stay below the alpha of 121, as premultiplied pixels require: at x = 31 red is
    // 93, and at y = 27 green is 54.
    if (y >= 24 && y < 28)
        return {x * 3, y * 2, 60, 121};
    // Stays within a byte up to the last pixel: 31 * 8 is 248, and blue falls no lower than 255 -
    // 124 = 131.
    return {x * 8, y * 8, 255 - x * 4, 255};
}

// A "QCImageFilter" node "Twirl_1" naming "CITwirlDistortion", its centre stored as the two
// numbers of its ports.
TKDictionaryPtr twirlComposition()
{
    using namespace qcfixtures;
    // The two centre numbers differ from each other and from the middle of the image, so swapped
    // or ignored coordinates would show in the render.
    const TKDictionaryPtr twirl = node(QStringLiteral("Twirl_1"), QStringLiteral("QCImageFilter"),
        TKDictionary::make({{QStringLiteral("customInputPortStates"),
            portStates({{QStringLiteral("inputCenter_X"), 13.5}, {QStringLiteral("inputCenter_Y"), 17.25},
                {QStringLiteral("inputRadius"), 12.0}, {QStringLiteral("inputAngle"), 2.5}})}}),
        QStringLiteral("CITwirlDistortion"));
    return topDictionary(TKDictionary::make(
        {{TKCompositionConstants::TKCompositionPatchNodesKey, std::make_shared<TKArray>(TKArray{TKValue(twirl)})}}));
}

class TKImageCatalogueGeometryPatchTest : public TKPatchRenderTest {};

} // namespace

// An input of a class the patch cannot make a port for is reported once on standard output when
// the filter is named, and the filter then runs without it.
TEST_F(TKImageCatalogueGeometryPatchTest, AffineTransformHasNoTransformPortAndPassesItsImage)
{
    const TKMetalImagePtr input =
        cataloguePatchImage(device, kGeometryPatchSize, kGeometryPatchSize, geometryPatchPixel);
    ASSERT_TRUE(input);
    const auto patch = makePatch<TKPatchCoreImageFilter>();
    // Capturing starts just before the identifier is set and ends right after it. GoogleTest
    // allows one capture of standard output at a time, so this one must end before the second
    // begins.
    testing::internal::CaptureStdout();
    patch->setCoreImageFilterIdentifier(QStringLiteral("CIAffineTransform"));
    const QString printed = QString::fromStdString(testing::internal::GetCapturedStdout());
    // The whole output is compared, line end included, so a second message or a repeated one would
    // also fail.
    EXPECT_EQ(printed, QStringLiteral("inputTransform: Unknown class: NSAffineTransform\n"));
    EXPECT_EQ(patch->filterInputKeys(), QStringList{"inputImage"});

    patch->setValueForInputKey(TKValue(input), "inputImage");
    // Captures again to show that running a frame does not repeat the message.
    testing::internal::CaptureStdout();
    const QImage picture = runCataloguePatch(*patch, device);
    const QString printedByRun = QString::fromStdString(testing::internal::GetCapturedStdout());
    EXPECT_TRUE(printedByRun.isEmpty()) << printedByRun.toStdString();
    ASSERT_EQ(picture.size(), QSize(kGeometryPatchSize, kGeometryPatchSize));
    // Compares without tolerance, since an untransformed image needs no resampling. ASSERT stops
    // at the first wrong pixel instead of reporting up to 1024 of them.
    for (int y = 0; y < kGeometryPatchSize; ++y)
        for (int x = 0; x < kGeometryPatchSize; ++x)
            ASSERT_EQ(pixelAt(picture, x, y), geometryPatchPixel(x, y)) << x << ", " << y;
}

TEST_F(TKImageCatalogueGeometryPatchTest, ImportedTwirlRendersAsTheReference)
{
    const TKDictionaryPtr top = twirlComposition();
    for (const auto& [name, composition] : importQCFixtureFiles(top, QStringLiteral("Twirl"))) {
        SCOPED_TRACE(name.toStdString());
        ASSERT_TRUE(composition);
        const auto patch = std::dynamic_pointer_cast<TKPatchCoreImageFilter>(
            composition->rootPatch()->subnodeForId(QStringLiteral("Twirl_1")));
        ASSERT_TRUE(patch);
        EXPECT_EQ(patch->coreImageFilterIdentifier(), QStringLiteral("CITwirlDistortion"));
        // The centre is read back from two number ports, X and Y, and not as one vector.
        EXPECT_NEAR(patch->getValueForInputKey("inputCenter_X").toDouble(), 13.5, 1e-6);
        EXPECT_NEAR(patch->getValueForInputKey("inputCenter_Y").toDouble(), 17.25, 1e-6);
        EXPECT_NEAR(patch->getValueForInputKey("inputRadius").toDouble(), 12.0, 1e-6);
        EXPECT_NEAR(patch->getValueForInputKey("inputAngle").toDouble(), 2.5, 1e-6);

        const TKMetalImagePtr input =
            cataloguePatchImage(device, kGeometryPatchSize, kGeometryPatchSize, geometryPatchPixel);
        ASSERT_TRUE(input);
        patch->setValueForInputKey(TKValue(input), "inputImage");
        const QImage picture = runCataloguePatch(*patch, device);
        ASSERT_EQ(picture.size(), QSize(kGeometryPatchSize, kGeometryPatchSize));
        // Gives the reference its input pixels, with transparent black outside the image. The
        // negated range test also sends NaN there, before a conversion to int that would be
        // undefined for it.
        const auto stored = [](double i, double j) {
            if (!(i >= 0 && j >= 0 && i < kGeometryPatchSize && j < kGeometryPatchSize))
                return imfref::Pixel{0, 0, 0, 0};
            // Both numbers are known not to be negative here, so dropping the fraction picks the
            // containing pixel: 5.9 gives 5.
            const Pixel p = geometryPatchPixel(int(i), int(j));
            return imfref::fromBytes(p.r, p.g, p.b, p.a);
        };
        for (int y = 0; y < kGeometryPatchSize; ++y)
            for (int x = 0; x < kGeometryPatchSize; ++x) {
                // Works backwards from each output pixel: twirlPlace says where its centre reads
                // from, and the input is sampled there. The half steps matter: pixel (13, 17) has
                // its centre at (13.5, 17.5), only 0.25 from the centre of the twirl.
                const imfref::Pixel e =
                    imfref::bilinearAt(stored, imfref::twirlPlace({x + 0.5, y + 0.5}, {13.5, 17.25}, 12, 2.5, 1));
                const auto byte = [](double v) { return int(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)); };
                ASSERT_TRUE(near(pixelAt(picture, x, y), Pixel{byte(e[0]), byte(e[1]), byte(e[2]), byte(e[3])}, 2))
                    << x << ", " << y;
            }
    }
}
