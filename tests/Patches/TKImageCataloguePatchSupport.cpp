/*
 * Carries test data across the borders of the patch: stored pixels into textures, a run patch back
 * into a picture, and a fixture dictionary through real files into compositions. A typical test
 * imports a composition, sets an image on its patch, runs it and compares the picture. Problems
 * are recorded as non-fatal failures and come back as null values, so callers have to check each
 * result before using it.
 */
#include "TKImageCataloguePatchSupport.h"

#include "Definitions/QCImporter.h"
#include "Import/QCFixtures.h"

#include "GPU/Texture.h"

#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

namespace tkpatchtest {

TKMetalImagePtr cataloguePatchImage(const gpu::DevicePtr& device, int width, int height,
                                    const std::function<Pixel(int x, int y)>& pixel)
{
    // The premultiplied format takes the bytes as they are; colours marked as straight would be
    // open to a second multiplication by alpha.
    QImage bitmap(width, height, QImage::Format_RGBA8888_Premultiplied);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const Pixel p = pixel(x, y);
            uchar* out = bitmap.scanLine(y) + x * 4;
            out[0] = uchar(p.r), out[1] = uchar(p.g), out[2] = uchar(p.b), out[3] = uchar(p.a);
        }
    gpu::TextureImageOptions options;
    options.usage = gpu::TextureUsageShaderRead | gpu::TextureUsageShaderWrite;
    auto texture = device->newTexture(bitmap, options);
    EXPECT_TRUE(texture) << texture.error();
    return texture ? TKMetalImage::fromTexture(texture.value()) : nullptr;
}

QImage runCataloguePatch(TKPatch& patch, const gpu::DevicePtr& device)
{
    const TKMetalImagePtr image = runImageFilterFrame(patch, device);
    if (!image || !image->metalTexture()) {
        ADD_FAILURE() << "the patch made no texture";
        return {};
    }
    auto picture = image->metalTexture()->toImage();
    EXPECT_TRUE(picture) << picture.error();
    // Fixes the byte order and alpha form, so the pixels compare directly with the stored tables.
    return picture ? picture.value().convertToFormat(QImage::Format_RGBA8888_Premultiplied) : QImage();
}

std::vector<ImportedQCFixture> importQCFixtureFiles(const TKDictionaryPtr& top, const QString& stem)
{
    // The folder and its files are deleted when this function returns, so nothing may read a
    // fixture's file afterwards.
    QTemporaryDir dir;
    std::vector<ImportedQCFixture> imported;
    for (const auto& [name, bytes] : {std::pair{stem + QStringLiteral(".qtz"), qcfixtures::binary(top)},
                                      std::pair{stem + QStringLiteral("XML.qtz"), qcfixtures::xml(top)}}) {
        const QString path = dir.filePath(name);
        QFile file(path);
        // A short write counts as a failure too. The null entry keeps the file's name in the list,
        // so the caller's own check fails under that name.
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
            ADD_FAILURE() << "could not write " << path.toStdString();
            imported.push_back({name, nullptr});
            continue;
        }
        // Closing flushes QFile's buffer, so the importer finds the complete file.
        file.close();
        imported.push_back({name, QCImporter::shared().convertUrl(QUrl::fromLocalFile(path))});
    }
    return imported;
}

} // namespace tkpatchtest
