#pragma once

#include "TKFileReading.h"
#include "TKPatch.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <mutex>
#include <optional>

class TKPortImage;

// Shows one image file, or image bytes stored with the composition, on its "Image" output.
//
// Where the bytes come from depends on who named the file:
// - a path the user gives (the inspector, "Load Image…", a canvas drop: setImagePath() or
//   takeImageFile()) is read into imageData, which the composition keeps and saves;
// - a path that arrives with a composition (set-up from a file, a paste, an import) without
//   stored "imageData" is read for display only: the bytes are shown, never saved;
// - with stored "imageData" the path is not opened.
// Files are read by TKFileReading (a regular file of at most 256 MB); bytes count as an image only
// when they decode within the device's texture size and the allocation limit.
//
// The bytes are decoded in execute() on the composition thread, once per new bytes; a failed
// decode is remembered for those bytes and not tried again. The image value uploads its pixels
// on first use on the Metal thread, so nothing here waits for the GPU.
//
// Threads: the settings are set on the main thread (under the graph lock while the composition
// plays); execute on the composition thread. The bytes are swapped under the patch's own lock.
class TKPatchImageLoader : public TKPatch {
    TK_PATCH_CLASS(TKPatchImageLoader)
public:
    static inline const QString ImageOutputPortKey = QStringLiteral("Image");

    static inline const QString ImagePathSettingsKey = QStringLiteral("imagePath");
    static inline const QString ColorCorrectionSettingsKey = QStringLiteral("colorCorrection");
    static inline const QString AllImagesSettingsKey = QStringLiteral("allImages");
    static inline const QString ImageDataSettingsKey = QStringLiteral("imageData");

    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.imageloader"); }
    static QString localizedName() { return QStringLiteral("Image Loader"); }
    static QString localizedDescription() { return QString(); }
    static TKPlugInExecutionMode defaultExecutionMode() { return TKPlugInExecutionMode::kTKPlugInExecutionModeProvider; }

    TKPlugInExecutionMode executionMode() const override { return defaultExecutionMode(); }
    void setExecutionMode(TKPlugInExecutionMode) override {}

    std::optional<QStringList> sortedPropertyOutputPortKeys() const override;
    TKDictionaryPtr outputPortAttributes(const QString& key) const override;
    void addOutputPort(const TKPortPtr& port) override;

    // Reads "imagePath", "colorCorrection", "allImages" and "imageData" (each key translated by
    // the importer; a value of another type is ignored), then the base set-up, whose stored display
    // name wins over the one taken from the path. A stored path is opened only without stored bytes,
    // and then for display only.
    void setUp(const TKDictionaryPtr& attributes, TKCompositionImporterProtocol& importer) override;
    // "imagePath", "colorCorrection", "allImages", and "imageData" when the patch holds bytes.
    TKDictionaryPtr stateDictionary() const override;

    // True when the output is empty and there are bytes not yet found undecodable.
    bool needsExecution(double time, int64_t iteration, const TKFrameArguments& arguments) override;
    // Decodes the bytes into the output when it is empty; always true.
    bool execute(double time, int64_t iteration, const TKFrameArguments& arguments) override;

    QString imagePath() const;
    // A path the user named: reads the file; an image's bytes become imageData (the old bytes stay
    // otherwise). The display name follows the path either way. Answers the file's refusal, if any.
    std::optional<QString> setImagePath(const QString& path);
    // The same with the file already read and checked (or refused: none), so that the caller reads
    // before it takes the graph lock.
    void takeImageFile(const QString& path, std::optional<QByteArray> bytes);

    // The bytes the composition keeps and saves.
    std::optional<QByteArray> imageData() const;
    // Replaces the bytes (none: no image) and empties the output until the next execution.
    void setImageData(std::optional<QByteArray> data);
    // The bytes the output is made from: imageData, else the bytes of a composition's path read
    // for display only.
    std::optional<QByteArray> shownBytes() const;

    bool colorCorrection() const;
    void setColorCorrection(bool on);
    bool fillBackground() const;
    void setFillBackground(bool on);
    bool extractAllImages() const;
    void setExtractAllImages(bool on);

    // The last path component without its extension ("Sunset.final.jpg" -> "Sunset.final").
    static QString displayNameOfPath(const QString& path);

private:
    // Sets the bytes (kept or shown only) and empties the output.
    void replaceBytes(std::optional<QByteArray> kept, std::optional<QByteArray> shownOnly);
    void setPathAndName(const QString& path);

    TKPortRef<TKPortImage> m_imageOutputPort;

    mutable std::mutex m_loaderLock; // guards what follows
    QString m_imagePath;
    bool m_colorCorrection = false;
    bool m_fillBackground = false;
    bool m_extractAllImages = false;
    std::optional<QByteArray> m_imageData;
    std::optional<QByteArray> m_displayBytes; // read from a composition's path, never saved
    uint64_t m_bytesGeneration = 0;           // counts byte replacements
    uint64_t m_failedGeneration = UINT64_MAX; // the bytes found undecodable
};
