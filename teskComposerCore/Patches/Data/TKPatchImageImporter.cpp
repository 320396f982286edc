/*
 * Supplies the image side of an importer patch: the decode of loaded bytes, an estimate of what
 * that decode costs, and four stored settings. The constructor gives decodeImage and decodeCost to
 * the loader as static functions, so neither can reach into the patch. The settings live apart
 * from that path: setUp passes stored values through the setters, which notify only on a real
 * change, and stateDictionary writes them back under the same keys.
 */
#include "TKPatchImageImporter.h"

#include "TKCompositionImporterProtocol.h"
#include "TKImageDecoding.h"
#include "TKMetalImage.h"
#include "TKPortImage.h"

#include <algorithm>

TKPatchImageImporter::TKPatchImageImporter()
    : TKImporterPatch(ImageOutputPortKey, TKCompositionConstants::TKPortTypeImage,
                      TKDataLoader::make(&TKPatchImageImporter::decodeImage,
                                         TKDataLoader::Options{.requiresContentLength = true, .extractionCost = &decodeCost}))
{
}

qint64 TKPatchImageImporter::decodeCost(const QByteArray& data)
{
    const std::optional<TKImageDecoding::Header> header = TKImageDecoding::inspect(data);
    if (!header)
        return data.size(); // refused before any decode
    // The pixels usually outweigh the file: a header of 4000 by 3000 costs 4000 * 3000 * 4 =
    // 48,000,000 bytes, even for a 2 MB file. The width is widened first so that the product is
    // computed in 64 bits; 30000 * 30000 * 4 would not fit in 32.
    return std::max<qint64>(data.size(), qint64(header->size.width()) * header->size.height() * 4);
}

TKDataLoader::Extraction TKPatchImageImporter::decodeImage(const QByteArray& data, const TKExtractionStop& stop)
{
    TKDataLoader::Extraction extraction;
    // Set before the first return, so that the stopped, failed and successful results all carry
    // it.
    extraction.settlesLoad = false;
    TKImageDecoding::Options options;
    options.stop = stop;
    TKImageDecoding::Result decoded = TKImageDecoding::decode(data, options);
    // Tested before the missing image, so that a stop is reported as such and not as a decode
    // error.
    if (decoded.outcome == TKImageDecoding::Result::Outcome::stopped) {
        extraction.stopped = true;
        return extraction;
    }
    if (!decoded.image) {
        extraction.error = std::move(decoded.error);
        return extraction;
    }
    extraction.result = TKValue(TKMetalImage::fromImageData(std::move(*decoded.image)));
    extraction.success = true;
    return extraction;
}

void TKPatchImageImporter::setColorCorrection(bool on)
{
    // The exchange stores the value and returns the old one in a single step, so when two threads
    // set the same new value only one of them notifies.
    if (m_colorCorrection.exchange(on, std::memory_order_relaxed) != on)
        notifyChanged(TKPatchProperty::other);
}

void TKPatchImageImporter::setSynchronousDownload(bool on)
{
    if (m_synchronousDownload.exchange(on, std::memory_order_relaxed) != on)
        notifyChanged(TKPatchProperty::other);
}

void TKPatchImageImporter::setUseCache(bool on)
{
    if (m_useCache.exchange(on, std::memory_order_relaxed) != on)
        notifyChanged(TKPatchProperty::other);
}

void TKPatchImageImporter::setMaxCacheSize(uint64_t bytes)
{
    if (m_maxCacheSize.exchange(bytes, std::memory_order_relaxed) != bytes)
        notifyChanged(TKPatchProperty::other);
}

void TKPatchImageImporter::setUp(const TKDictionaryPtr& attributes, TKCompositionImporterProtocol& importer)
{
    // Null attributes make each lookup null, which leaves the current settings as they are.
    const auto stored = [&](const QString& key) -> const TKValue* {
        return attributes ? attributes->find(importer.translateIvarKey(key, this)) : nullptr;
    };
    if (const TKValue* value = stored(ColorCorrectionSettingsKey); value && value->isBoolean())
        setColorCorrection(value->toBool());
    if (const TKValue* value = stored(SynchronousDownloadSettingsKey); value && value->isBoolean())
        setSynchronousDownload(value->toBool());
    if (const TKValue* value = stored(UseCacheSettingsKey); value && value->isBoolean())
        setUseCache(value->toBool());
    // A negative number is skipped, since the cast would turn -1 into the largest unsigned value.
    if (const TKValue* value = stored(MaxCacheSizeSettingsKey); value && value->isInteger() && value->toInt64() >= 0)
        setMaxCacheSize(static_cast<uint64_t>(value->toInt64()));
    TKPatch::setUp(attributes, importer);
}

TKDictionaryPtr TKPatchImageImporter::stateDictionary() const
{
    // Without the cap, a larger size would turn negative in the cast below and setUp would then
    // ignore it.
    const uint64_t cacheSize = std::min<uint64_t>(maxCacheSize(), uint64_t(INT64_MAX));
    return TKDictionary::make({
        {ColorCorrectionSettingsKey, colorCorrection()},
        {SynchronousDownloadSettingsKey, synchronousDownload()},
        {UseCacheSettingsKey, useCache()},
        {MaxCacheSizeSettingsKey, static_cast<int64_t>(cacheSize)},
    });
}

std::shared_ptr<TKPortImage> TKPatchImageImporter::imageOutputPort() const
{
    return resultPort<TKPortImage>();
}
