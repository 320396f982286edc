#pragma once

#include "TKImporterPatch.h"

#include <atomic>
#include <cstdint>

class TKPortImage;

// Imports one image from a file or over HTTP: the bytes are decoded off the composition thread
// and the image is delivered on Image by the first execution after the decode. Loads as the
// structure importers do, except that a 200 response without a usable Content-Length is
// cancelled and a decode reports no progress. Its four settings are kept, saved and edited, and
// no load consults them.
class TKPatchImageImporter : public TKImporterPatch {
    TK_PATCH_CLASS(TKPatchImageImporter)
public:
    static inline const QString ImageLocationInputPortKey = TKImporterPorts::LocationKey;
    static inline const QString ImageOutputPortKey = QStringLiteral("Image");

    static inline const QString ColorCorrectionSettingsKey = QStringLiteral("colorCorrection");
    static inline const QString SynchronousDownloadSettingsKey = QStringLiteral("synchronous");
    static inline const QString UseCacheSettingsKey = QStringLiteral("useCache");
    static inline const QString MaxCacheSizeSettingsKey = QStringLiteral("maxCacheSize");

    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.imageimporter"); }
    static QString localizedName() { return QStringLiteral("Image Importer"); }
    static QString localizedDescription() { return QStringLiteral("Importer for Images"); }

    TKPatchImageImporter();

    // Reads the four settings where the state holds a value of their type, then the base set-up.
    void setUp(const TKDictionaryPtr& attributes, TKCompositionImporterProtocol& importer) override;
    // The four settings; maxCacheSize above the largest signed 64-bit integer is written as that.
    TKDictionaryPtr stateDictionary() const override;

    bool colorCorrection() const { return m_colorCorrection.load(std::memory_order_relaxed); }
    void setColorCorrection(bool on);
    bool synchronousDownload() const { return m_synchronousDownload.load(std::memory_order_relaxed); }
    void setSynchronousDownload(bool on);
    bool useCache() const { return m_useCache.load(std::memory_order_relaxed); }
    void setUseCache(bool on);
    uint64_t maxCacheSize() const { return m_maxCacheSize.load(std::memory_order_relaxed); }
    void setMaxCacheSize(uint64_t bytes);

    // The decode of image file bytes, as the importer runs it off the composition thread: the one
    // decoder of outside images (TKImageDecoding::decode), with its formats, limits, time limit
    // and budget; a stop ends its wait.
    static TKDataLoader::Extraction decodeImage(const QByteArray& data, const TKExtractionStop& stop = {});
    // The work of that decode, in bytes: the pixels the header declares (4 bytes each), read
    // through the same decoder; the bytes' count when the decoder refuses them before decoding.
    static qint64 decodeCost(const QByteArray& data);

    std::shared_ptr<TKPortImage> imageOutputPort() const;

private:
    std::atomic<bool> m_colorCorrection{false};
    std::atomic<bool> m_synchronousDownload{false};
    std::atomic<bool> m_useCache{false};
    std::atomic<uint64_t> m_maxCacheSize{0};
};
