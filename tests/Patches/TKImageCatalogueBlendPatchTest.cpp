// Blend modes and the colour matrix through the Image Filter patch: the ports they get, the
// connections a switch of mode keeps, and a Quartz Composer node naming a blend mode imported
// and rendered.
#include "TKImageCataloguePatchSupport.h"
#include "TKValuePatchTestSupport.h"

#include "ImageFilters/reference/CompositeOperations.h"
#include "Import/QCFixtures.h"
#include "Patches/Image/TKPatchColorInvert.h"
#include "Patches/Image/TKPatchCoreImageFilter.h"
#include "TKConnection.h"

#include <cmath>

using namespace tkpatchtest;

namespace {

using C = TKCompositionConstants;

// Stored pixels of a 4 x 2 source and backdrop: opaque, translucent and transparent.
const Pixel kBlendPatchSource[2][4] = {
    {{255, 0, 0, 255}, {40, 160, 220, 255}, {99, 31, 75, 101}, {0, 0, 0, 0}},
    {{200, 200, 200, 255}, {12, 90, 30, 151}, {0, 0, 0, 0}, {3, 5, 7, 9}},
};
// Read at the same row and column as the source table, so the pairs cover the alpha cases: opaque
// over opaque at [0][0], opaque over translucent at [0][1], translucent over opaque at [0][2],
// transparent over opaque at [0][3], opaque over transparent at [1][0], both transparent at
// [1][2], both translucent at [1][3]. No channel exceeds its alpha, as premultiplied pixels
// require.
const Pixel kBlendPatchBackdrop[2][4] = {
    {{0, 128, 255, 255}, {70, 70, 70, 140}, {10, 220, 90, 255}, {250, 200, 0, 255}},
    {{0, 0, 0, 0}, {255, 255, 255, 255}, {0, 0, 0, 0}, {60, 30, 90, 120}},
};

// Works the expected pixel out on the CPU in doubles and rounds to bytes only at the end, so the
// single rounding adds at most half a step of error.
Pixel screenReference(const Pixel& source, const Pixel& backdrop)
{
    // The source goes first and the backdrop second, matching inputImage and inputBackgroundImage
    // of the patch.
    const imfref::Pixel p =
        imfref::blendMode(imfref::fromBytes(source.r, source.g, source.b, source.a),
                          imfref::fromBytes(backdrop.r, backdrop.g, backdrop.b, backdrop.a),
                          imfref::separable(imfref::blendScreen));
    // Clamping comes before scaling so a result slightly outside 0 to 1 still gives a byte; lround
    // takes halves away from zero, so 0.5 gives 127.5 and then 128.
    const auto byte = [](double v) { return int(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)); };
    return {byte(p[0]), byte(p[1]), byte(p[2]), byte(p[3])};
}

// A Quartz Composer composition of one Image Filter node naming the screen blend mode.
TKDictionaryPtr screenBlendComposition()
{
    // The node's state dictionary is empty: no input values are stored, and the test has to set
    // both images after the import.
    const TKDictionaryPtr screen = qcfixtures::node(QStringLiteral("Screen_1"), QStringLiteral("QCImageFilter"),
                                                    TKDictionary::make(), QStringLiteral("CIScreenBlendMode"));
    // The initializer_list type is spelled out because make_shared cannot deduce a bare braced
    // list; the result is an array of one node.
    return qcfixtures::topDictionary(TKDictionary::make(
        {{C::TKCompositionPatchNodesKey, TKValue(std::make_shared<TKArray>(std::initializer_list<TKValue>{screen}))}}));
}

// Gives the render test a suite name of its own. The port tests use another name because
// GoogleTest does not let TEST and TEST_F share a suite.
class TKImageCatalogueBlendPatchTest : public TKPatchRenderTest {};

} // namespace

// Wires two patches into the filter and one after it, changes the blend mode, and then follows
// each connection from its input port back to where it starts.
TEST(TKImageCatalogueBlendPortsTest, BlendModeSwitchKeepsBothImageConnections)
{
    const auto source = makePatch<TKPatchColorInvert>();
    const auto backdrop = makePatch<TKPatchColorInvert>();
    const auto filter = makePatch<TKPatchCoreImageFilter>();
    const auto sink = makePatch<TKPatchColorInvert>();
    // The mode is chosen before anything is connected, since the connections below name ports by
    // the keys this filter gives.
    filter->setCoreImageFilterIdentifier(QStringLiteral("CIMultiplyBlendMode"));
    EXPECT_EQ(filter->filterInputKeys(), (QStringList{"inputImage", "inputBackgroundImage"}));
    // The three empty values are the minimum, maximum and default: an image input is expected to
    // have none.
    expectInputAttributes(*filter, "inputImage", "Image", C::TKPortTypeImage, {}, {}, {});
    expectInputAttributes(*filter, "inputBackgroundImage", "Background Image", C::TKPortTypeImage, {}, {}, {});

    auto composition = makeComposition({source, backdrop, filter, sink});
    const TKPatchPtr root = composition->rootPatch();
    connect(root, source, TKPatchColorInvert::ImageOutputPortKey, filter, "inputImage");
    connect(root, backdrop, TKPatchColorInvert::ImageOutputPortKey, filter, "inputBackgroundImage");
    connect(root, filter, "outputImage", sink, TKPatchColorInvert::ImageInputPortKey);
    // Fixes the count before the switch; without it the same count afterwards would prove nothing.
    ASSERT_EQ(root->connections().size(), 3u);

    filter->setCoreImageFilterIdentifier(QStringLiteral("CIScreenBlendMode"));
    EXPECT_EQ(filter->displayName(), QStringLiteral("Screen Blend Mode"));
    EXPECT_EQ(filter->filterInputKeys(), (QStringList{"inputImage", "inputBackgroundImage"}));
    EXPECT_EQ(root->connections().size(), 3u);
    // Each connection now runs between the new ports.
    const struct {
        // The expected upstream patch for each key. The count of three would also hold if the two
        // images had changed places, so the owners are compared one by one.
        const char* key;
        TKPatchPtr upstream;
    } inputs[] = {{"inputImage", source}, {"inputBackgroundImage", backdrop}};
    for (const auto& input : inputs) {
        const auto connection = filter->inputPortsByKey().at(QString::fromLatin1(input.key))->upstreamConnection();
        // Fatal, because the next line dereferences the connection.
        ASSERT_TRUE(connection) << input.key;
        EXPECT_EQ(connection->sourcePort()->owner(), input.upstream) << input.key;
    }
    const auto downstream = sink->inputPortsByKey().at(TKPatchColorInvert::ImageInputPortKey)->upstreamConnection();
    ASSERT_TRUE(downstream);
    // Compares the port itself and not just its owner, so a connection still holding an output
    // port the filter no longer lists would fail here.
    EXPECT_EQ(downstream->sourcePort(), filter->outputPortsByKey().at("outputImage"));
}

TEST(TKImageCatalogueBlendPortsTest, ColourMatrixGivesAPortPerComponent)
{
    const auto patch = makePatch<TKPatchCoreImageFilter>();
    patch->setCoreImageFilterIdentifier(QStringLiteral("CIColorMatrix"));
    // The list is compared in order: the image first, then five vectors of four components each,
    // 21 keys in all.
    QStringList keys{"inputImage"};
    for (const char* vector : {"inputRVector", "inputGVector", "inputBVector", "inputAVector", "inputBiasVector"})
        for (const char* component : {"_X", "_Y", "_Z", "_W"})
            keys << QString::fromLatin1(vector) + QString::fromLatin1(component);
    EXPECT_EQ(patch->filterInputKeys(), keys);
    // Samples of the identity matrix: a component on the diagonal, such as X of the R vector or W
    // of the A vector, starts at 1, and the others, the bias included, at 0.
    const struct {
        QString key;
        QString name;
        double defaultValue;
    } cases[] = {
        {"inputRVector_X", "R Vector (X)", 1.0},    {"inputRVector_Y", "R Vector (Y)", 0.0},
        {"inputBVector_Z", "B Vector (Z)", 1.0},    {"inputAVector_W", "A Vector (W)", 1.0},
        {"inputAVector_X", "A Vector (X)", 0.0},    {"inputBiasVector_W", "Bias Vector (W)", 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key.toStdString());
        // The empty minimum and maximum say that a component has no limits.
        expectInputAttributes(*patch, c.key, c.name, C::TKPortTypeNumber, {}, {}, c.defaultValue);
    }
    // The filter's own inputs stay recorded under the keys without a suffix, one entry per vector.
    // The recorded type reads "Vector2D" even though four ports stand for each.
    for (const char* vector : {"inputRVector", "inputGVector", "inputBVector", "inputAVector", "inputBiasVector"})
        EXPECT_EQ(patch->originalFilterInputParameter().at(QString::fromLatin1(vector)), QStringLiteral("Vector2D"));
}

TEST_F(TKImageCatalogueBlendPatchTest, ImportedScreenBlendRendersAsTheReference)
{
    const TKDictionaryPtr top = screenBlendComposition();
    // Runs the same checks on the binary and the XML form. A failed ASSERT leaves the whole test,
    // so the second form is not tried once the first has failed fatally.
    for (const auto& [name, composition] : importQCFixtureFiles(top, QStringLiteral("Screen"))) {
        SCOPED_TRACE(name.toStdString());
        ASSERT_TRUE(composition);
        // The cast gives null both for a missing node and for a node of another class, and the
        // assertion after it stops the test in either case.
        const auto patch = std::dynamic_pointer_cast<TKPatchCoreImageFilter>(
            composition->rootPatch()->subnodeForId(QStringLiteral("Screen_1")));
        ASSERT_TRUE(patch);
        EXPECT_EQ(patch->coreImageFilterIdentifier(), QStringLiteral("CIScreenBlendMode"));
        EXPECT_EQ(patch->filterInputKeys(), (QStringList{"inputImage", "inputBackgroundImage"}));

        const TKMetalImagePtr source = cataloguePatchImage(device, kBlendPatchSource);
        const TKMetalImagePtr backdrop = cataloguePatchImage(device, kBlendPatchBackdrop);
        ASSERT_TRUE(source && backdrop);
        // The key decides the role: swapping the two images would pair each pixel with the wrong
        // alpha, although screen itself treats its colours alike.
        patch->setValueForInputKey(TKValue(source), "inputImage");
        patch->setValueForInputKey(TKValue(backdrop), "inputBackgroundImage");
        const QImage picture = runCataloguePatch(*patch, device);
        ASSERT_FALSE(picture.isNull());
        // The size is settled first because the loop reads every pixel of a 4 x 2 picture.
        ASSERT_EQ(picture.size(), QSize(4, 2));
        // The tables are indexed row first, [y][x]. Each channel may differ by 2 steps, which
        // leaves room for 8-bit rounding and shader arithmetic.
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 4; ++x)
                EXPECT_TRUE(near(pixelAt(picture, x, y), screenReference(kBlendPatchSource[y][x], kBlendPatchBackdrop[y][x]), 2))
                    << x << ", " << y;
    }
}
