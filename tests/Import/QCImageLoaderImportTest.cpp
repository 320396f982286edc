// A Quartz Composer image loader with stored image data imports into an image loader that keeps
// the bytes and shows the image, without opening the path it names.

#include "Definitions/QCImporter.h"
#include "QCFixtures.h"

#include "Patches/Image/TKPatchImageLoader.h"
#include "TKComposition.h"
#include "TKCompositionConstants.h"
#include "TKEventually.h"
#include "TKLog.h"
#include "TKPortImage.h"
#include "TKPropertyList.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

using namespace qcfixtures;

namespace {

TEST(QCImageLoaderImport, StoredImageDataIsKeptAndShown)
{
    QImage picture(5, 7, QImage::Format_RGB32);
    picture.fill(Qt::green);
    QByteArray png;
    QBuffer buffer(&png);
    ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
    ASSERT_TRUE(picture.save(&buffer, "PNG"));

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The path names a file that is not there (the author's machine); the bytes travel in the file.
    const QString authorPath = dir.filePath(QStringLiteral("Pictures/Leaf.png"));
    const TKDictionaryPtr state = TKDictionary::make({
        {QStringLiteral("imagePath"), authorPath},
        {QStringLiteral("colorCorrection"), true},
        {QStringLiteral("allImages"), false},
        {QStringLiteral("imageData"), png},
    });
    const TKDictionaryPtr top = topDictionary(TKDictionary::make({
        {TKCompositionConstants::TKCompositionPatchNodesKey,
         TKValue(std::make_shared<TKArray>(TKArray{TKValue(node(QStringLiteral("ImageLoader_1"), QStringLiteral("QCImageLoader"), state))}))},
    }));
    const QString path = dir.filePath(QStringLiteral("Leaf.qtz"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(binary(top));
    file.close();

    QCImporter importer;
    TKPrintCapture printed;
    const TKCompositionPtr composition = importer.convertUrl(QUrl::fromLocalFile(path));
    ASSERT_TRUE(composition);
    const auto loader = std::dynamic_pointer_cast<TKPatchImageLoader>(composition->rootPatch()->subnodeForId(QStringLiteral("ImageLoader_1")));
    ASSERT_TRUE(loader);
    EXPECT_EQ(loader->imagePath(), authorPath);
    EXPECT_EQ(loader->imageData(), std::make_optional(png));
    EXPECT_TRUE(loader->colorCorrection());
    EXPECT_EQ(loader->displayName(), std::make_optional(QStringLiteral("Leaf")));

    const TKFrameArguments arguments = TKDictionary::make();
    ASSERT_TRUE(loader->needsExecution(0, 0, arguments));
    // The first execution starts the decode on the worker pool; one after it landed shows the image.
    TKMetalImagePtr image;
    ASSERT_TRUE(tktest::eventually([&] {
        loader->execute(0, 0, arguments);
        image = loader->getValueForOutputKey(TKPatchImageLoader::ImageOutputPortKey).image();
        return image != nullptr;
    }, std::chrono::seconds(60)));
    EXPECT_EQ(image->width(), 5);
    EXPECT_EQ(image->height(), 7);
    EXPECT_FALSE(loader->needsExecution(0, 0, arguments));
}

} // namespace
