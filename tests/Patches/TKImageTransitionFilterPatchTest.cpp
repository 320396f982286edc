// Transitions and reductions through the Image Filter patch: the ports they get, and a Quartz
// Composer node naming the dissolve imported and rendered.
#include "TKImageCataloguePatchSupport.h"
#include "TKValuePatchTestSupport.h"

#include "ImageFilters/reference/Transitions.h"
#include "Import/QCFixtures.h"
#include "Patches/Image/TKPatchCoreImageFilter.h"

#include <cmath>

using namespace tkpatchtest;

namespace {

using C = TKCompositionConstants;

// Stored pixels of the two 3 x 2 inputs: opaque, translucent and transparent.
const Pixel kTransitionPatchSource[2][3] = {
    {{255, 0, 0, 255}, {40, 160, 220, 255}, {99, 31, 75, 101}},
    {{0, 0, 0, 0}, {12, 90, 30, 151}, {255, 255, 0, 255}},
};
// Paired with the source by position, the cells set opaque against opaque, transparent and
// translucent pixels, and also translucent against opaque and transparent against translucent. The
// bytes are premultiplied, so no colour channel exceeds its alpha.
const Pixel kTransitionPatchTarget[2][3] = {
    {{10, 200, 30, 255}, {0, 0, 0, 0}, {80, 80, 80, 255}},
    {{60, 20, 100, 128}, {255, 255, 255, 255}, {0, 40, 90, 200}},
};

// Adds nothing to the base fixture but a suite name of its own. GoogleTest doesn't let TEST and
// TEST_F share a suite name, so the port test below, which needs no device, goes under another.
class TKImageTransitionFilterPatchTest : public TKPatchRenderTest {};

} // namespace

TEST(TKImageTransitionFilterPortsTest, TimeAndExtentPorts)
{
    const auto dissolve = makePatch<TKPatchCoreImageFilter>();
    dissolve->setCoreImageFilterIdentifier(QStringLiteral("CIDissolveTransition"));
    // The lists are compared whole, so a missing, extra or reordered port fails.
    EXPECT_EQ(dissolve->filterInputKeys(), (QStringList{"inputImage", "inputTargetImage", "inputTime"}));
    // A time is a number from 0 to 1.
    expectInputAttributes(*dissolve, QStringLiteral("inputTime"), QStringLiteral("Time"), C::TKPortTypeNumber, 0.0f, 1.0f,
                          0.0f);
    expectInputAttributes(*dissolve, QStringLiteral("inputTargetImage"), QStringLiteral("Target Image"),
                          C::TKPortTypeImage, {}, {}, {});

    // A region gives the ports of its origin and of its size, at the filter's default region.
    const auto average = makePatch<TKPatchCoreImageFilter>();
    average->setCoreImageFilterIdentifier(QStringLiteral("CIAreaAverage"));
    EXPECT_EQ(average->filterInputKeys(),
              (QStringList{"inputImage", "inputExtent_X", "inputExtent_Y", "inputExtent_Z", "inputExtent_W"}));
    // Z and W carry the region's width and height, X and Y its origin; one vector input of the
    // filter thus becomes four ports.
    EXPECT_EQ(average->getValueForInputKey(QStringLiteral("inputExtent_Z")).toDouble(), 640.0);
    EXPECT_EQ(average->getValueForInputKey(QStringLiteral("inputExtent_W")).toDouble(), 80.0);
    // The filter's own key stays listed with its type, although the patch offers only the four
    // split ports for it.
    EXPECT_EQ(average->originalFilterInputParameter().at(QStringLiteral("inputExtent")), QStringLiteral("Vector2D"));
}

TEST_F(TKImageTransitionFilterPatchTest, ImportedDissolveRendersAsItsReference)
{
    const TKDictionaryPtr top = qcfixtures::dissolveTransitionComposition();
    for (const auto& [name, composition] : importQCFixtureFiles(top, QStringLiteral("Dissolve"))) {
        SCOPED_TRACE(name.toStdString());
        ASSERT_TRUE(composition);
        const auto patch = std::dynamic_pointer_cast<TKPatchCoreImageFilter>(
            composition->rootPatch()->subnodeForId(QStringLiteral("Dissolve_1")));
        ASSERT_TRUE(patch);
        EXPECT_EQ(patch->coreImageFilterIdentifier(), QStringLiteral("CIDissolveTransition"));
        // The time comes from the imported node and is not set again below, so the picture depends
        // on the import having kept it.
        EXPECT_NEAR(patch->getValueForInputKey("inputTime").toDouble(), 0.3, 1e-6);

        const TKMetalImagePtr source = cataloguePatchImage(device, kTransitionPatchSource);
        const TKMetalImagePtr target = cataloguePatchImage(device, kTransitionPatchTarget);
        ASSERT_TRUE(source && target);
        patch->setValueForInputKey(TKValue(source), "inputImage");
        patch->setValueForInputKey(TKValue(target), "inputTargetImage");
        const QImage picture = runCataloguePatch(*patch, device);
        ASSERT_FALSE(picture.isNull());
        ASSERT_EQ(picture.size(), QSize(3, 2));
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x) {
                // The tables are indexed by row first, so y precedes x here while pixelAt takes x
                // first.
                const Pixel& s = kTransitionPatchSource[y][x];
                const Pixel& t = kTransitionPatchTarget[y][x];
                const imfref::Pixel p = imfref::dissolveTransition(imfref::fromBytes(s.r, s.g, s.b, s.a),
                                                                   imfref::fromBytes(t.r, t.g, t.b, t.a), 0.3);
                // Doubles outside 0 to 1 are clamped and the rest rounded to the nearest byte,
                // which leaves small differences between the rendering and the reference to the
                // allowance of 2.
                const auto byte = [](double v) { return int(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)); };
                EXPECT_TRUE(near(pixelAt(picture, x, y), Pixel{byte(p[0]), byte(p[1]), byte(p[2]), byte(p[3])}, 2))
                    << x << ", " << y;
            }
    }
}
