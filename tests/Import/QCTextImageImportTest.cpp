// A Quartz Composer text image imports with its values and settings and renders its text.

#include "Definitions/QCImporter.h"

#include "QCFixtures.h"
#include "TKTestPrinters.h"

#include "Patches/Image/TKPatchImageWithString.h"
#include "TKComposition.h"
#include "TKImageCache.h"
#include "TKLog.h"
#include "TKPortImage.h"
#include "TKRenderContext.h"

#include "GPU/Device.h"
#include "GPU/Texture.h"

#include <QGuiApplication>

#include <gtest/gtest.h>

using namespace qcfixtures;
using C = TKCompositionConstants;

// Builds a one-node composition dictionary in memory, converts it with QCImporter, reads each
// setting back through the new patch's input ports and then executes that patch on the GPU. The
// import checks come before the device is asked for, so they run on a machine without a GPU too,
// where just the rendering half is skipped.
TEST(QCTextImageImportTest, ImportsWithItsValuesAndRenders)
{
    // Qt allows one application object per process, so this makes one only when none exists yet.
    if (!QCoreApplication::instance()) {
        // QGuiApplication keeps a reference to argc and the argv pointer for its whole life, so
        // all three are static and outlive this block.
        static int argc = 1;
        static char name[] = "test_import";
        static char* argv[] = {name, nullptr};
        new QGuiApplication(argc, argv);
    }
    // The five numbers differ from one another, so a value that landed on the wrong port would
    // fail its check below.
    const TKDictionaryPtr text = node(
        QStringLiteral("TextImage_1"), QStringLiteral("QCTextImage"),
        TKDictionary::make({
            {QStringLiteral("manualLayout"), 1},
            {QStringLiteral("ivarInputPortStates"),
             portStates({{QStringLiteral("inputString"), QStringLiteral("Imported")},
                         {QStringLiteral("inputFontName"), QStringLiteral("Nimbus Sans")},
                         {QStringLiteral("inputGlyphSize"), 32.0},
                         {QStringLiteral("inputLeading"), 2.0},
                         {QStringLiteral("inputKerning"), 1.5},
                         {QStringLiteral("inputWidth"), 240.0},
                         {QStringLiteral("inputHeight"), 48.0}})},
        }));
    const auto nodes = std::make_shared<TKArray>(TKArray{TKValue(text)});
    const TKDictionaryPtr top = topDictionary(TKDictionary::make({{C::TKCompositionPatchNodesKey, TKValue(nodes)}}));

    QCImporter importer;
    TKPrintCapture printed;
    const TKCompositionPtr composition = importer.convertData(binary(top));
    ASSERT_TRUE(composition);
    // The cast gives null both for a missing node and for a node of another class, and the
    // assertion stops either before the patch is used.
    auto patch = std::dynamic_pointer_cast<TKPatchImageWithString>(composition->rootPatch()->subnodeForId(QStringLiteral("TextImage_1")));
    ASSERT_TRUE(patch);
    EXPECT_TRUE(importer.missingQCClasses().isEmpty());
    EXPECT_EQ(patch->fontDimenionsMode(), TKImageWithStringFontSizeMode::fixed);
    // A missing port yields an empty value, so a wrong key shows up as a failed comparison and not
    // as a null dereference.
    const auto input = [&](const QString& key) {
        const TKPortPtr port = patch->getPortForInputKey(key);
        return port ? port->getValue() : TKValue();
    };
    using P = TKPatchImageWithString;
    EXPECT_EQ(input(P::StringInputPortKey).toString(), "Imported");
    EXPECT_EQ(input(P::FontNameInputPortKey).toString(), "Nimbus Sans");
    EXPECT_EQ(input(P::FontSizeInputPortKey).toDouble(), 32.0);
    EXPECT_EQ(input(P::FontLeadingOffsetInputPortKey).toDouble(), 2.0);
    EXPECT_EQ(input(P::FontKerningShiftInputPortKey).toDouble(), 1.5);
    EXPECT_EQ(input(P::ImageWidthInputPortKey).toDouble(), 240.0);
    EXPECT_EQ(input(P::ImageHeightInputPortKey).toDouble(), 48.0);

    const gpu::DevicePtr device = gpu::Device::systemDefault();
    if (!device)
        GTEST_SKIP() << "no GPU device";
    auto context = std::make_shared<TKRenderContext>();
    context->device = device;
    context->renderDestinationDimensions = QSizeF(640, 480);
    const TKFrameArguments arguments = TKDictionary::make();
    TKRenderContext::storeInArguments(arguments, context);
    EXPECT_TRUE(patch->execute(0, 0, arguments));
    const TKMetalImagePtr image = patch->imageOutputPort()->getImageValue();
    ASSERT_TRUE(image);
    // The size comes from the Width and Height inputs, not from the 640 by 480 render destination.
    EXPECT_EQ(image->width(), 240);
    EXPECT_EQ(image->height(), 48);
    ASSERT_TRUE(image->metalTexture());
    auto bytes = image->metalTexture()->readBytes();
    ASSERT_TRUE(bytes);
    // Counts the pixels whose fourth byte is above 128: indices 3, 7, 11 and so on. More than 100
    // out of 240 x 48 = 11520 shows that glyphs were drawn without fixing their exact shapes,
    // which depend on the installed fonts.
    int inked = 0;
    for (size_t i = 3; i < bytes.value().size(); i += 4)
        inked += bytes.value()[i] > 128;
    EXPECT_GT(inked, 100);
}
