#pragma once

#include "TKFileReading.h"
#include "TKPatch.h"

#include <QByteArray>
#include <QImage>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

class TKPortImage;

// Shows one image file, or image bytes stored with the composition, on its "Image" output.
//
// Where the bytes come from depends on who named the file:
// - a path the user gives (the inspector, "Load Image…", a canvas drop: setImagePath() or
//   takeImageFile()) is read into imageData, which the composition keeps and saves;
// - a path that arrives with a composition (set-up from a file, a paste, an import) without
//   stored "imageData" is read for display only, and only once a grant of the user's covers it
//   (TKLocalFileAccess): until then the composition asks for the file through the notice and
//   nothing is shown; the bytes are shown, never saved;
// - with stored "imageData" the path is not opened.
// Files are read by TKFileReading (a regular file of at most 256 MB); bytes count as an image only
// when they decode within the device's texture size and the allocation limit.
//
// Bytes are decoded once, on the core's worker pool (TKWorkerPool), never on the main thread nor
// in an execution: a file the user names is read, checked and decoded there (loadImagePath()), and
// its image and thumbnail are handed on with its bytes; other bytes start their decode from the
// execution that finds the output empty, or from a request for the thumbnail (requestThumbnail()),
// whichever comes first; the output stays empty until the decode lands, and the next execution
// shows it. A failed decode is remembered for those bytes and not tried again. A decode gives
// the pixels in the image value's form (TKFileReading::decodeImage), so the execution that shows
// them converts nothing, and the output port keeps them once, as the value's pixels and its
// platform image alike. The image value uploads its pixels on first use on the Metal thread, so
// nothing here waits for the GPU.
//
// Threads: the settings are set on the main thread (under the graph lock while the composition
// plays); execute on the composition thread; decodes on the worker pool. The bytes, the decoded
// image and the thumbnail are swapped under the patch's own lock.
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
    // and then for display only, once it is granted: executions ask for it, and the read runs on a
    // worker thread.
    void setUp(const TKDictionaryPtr& attributes, TKCompositionImporterProtocol& importer) override;
    // "imagePath", "colorCorrection", "allImages", and "imageData" when the patch holds bytes.
    TKDictionaryPtr stateDictionary() const override;

    // True when the output is empty and there are bytes neither being decoded nor found
    // undecodable, or a stored path waits for a grant made since it was last refused.
    bool needsExecution(double time, int64_t iteration, const TKFrameArguments& arguments) override;
    // Shows the decoded image when the output is empty; starts the decode when nothing decodes the
    // bytes yet (the output stays empty until it lands). Never decodes itself; always true.
    bool execute(double time, int64_t iteration, const TKFrameArguments& arguments) override;

    // The longest side of a thumbnail, in pixels.
    static constexpr int thumbnailSide = 256;
    // A file read and decoded: its bytes, their image and the image's thumbnail.
    struct LoadedFile {
        QByteArray bytes;
        QImage image;
        QImage thumbnail;
    };
    // Reads and decodes an image file on the calling thread (TKFileReading::readImageFile); none,
    // with why in *error, for a file that is refused.
    static std::optional<LoadedFile> readImageFile(const QString& path, QString* error = nullptr);
    // The image scaled to fit thumbnailSide (as it is when it fits already).
    static QImage thumbnailOf(const QImage& image);

    QString imagePath() const;
    // A path the user named, read and decoded on the calling thread: an image's bytes become
    // imageData (the old bytes stay otherwise). The display name follows the path either way.
    // Answers the file's refusal, if any.
    std::optional<QString> setImagePath(const QString& path);
    // The same read and decoded on a worker thread: the path and the name are set at once; then,
    // on the main thread (TKMainQueue), the file is taken as takeImageFile() does and `done` gets
    // the refusal (none when taken). A load overtaken by a later one is dropped without a word.
    using LoadCompletion = std::function<void(const std::optional<QString>& refusal)>;
    void loadImagePath(const QString& path, LoadCompletion done = {});
    // Takes a file read and decoded (or refused: none, with the refusal), so that the caller reads
    // before it takes the graph lock. Sets the path, the name and the refusal; an image's bytes
    // replace imageData, and its image and thumbnail are kept for the output and the body. A load
    // under way is overtaken.
    void takeImageFile(const QString& path, std::optional<LoadedFile> file, const QString& refusal = {});
    // Why the last path named was refused, or why the bytes held show no image (also printed once
    // for those bytes); empty after a file was taken or while the bytes decode.
    QString refusal() const;

    // The bytes the composition keeps and saves.
    std::optional<QByteArray> imageData() const;
    // Replaces the bytes (none: no image) and empties the output until the next execution.
    void setImageData(std::optional<QByteArray> data);
    // The bytes the output is made from: imageData, else the bytes of a composition's path read
    // for display only.
    std::optional<QByteArray> shownBytes() const;

    // The thumbnail of the shown bytes, as far as it is known.
    struct Thumbnail {
        enum class State { noBytes, notDecoded, decoded, undecodable };
        State state = State::noBytes;
        QImage image; // fits thumbnailSide; null unless decoded
    };
    Thumbnail thumbnail() const;
    // Decodes the shown bytes on a worker thread when nothing has decoded them yet; the thumbnail
    // (and the image, for the next execution) then come with a change notification.
    void requestThumbnail();
    // How many times bytes were decoded for this patch, and how many of those on the main thread.
    uint64_t decodeCount() const { return m_decodeCount.load(); }
    uint64_t mainThreadDecodeCount() const { return m_mainThreadDecodeCount.load(); }

    bool colorCorrection() const;
    void setColorCorrection(bool on);
    bool fillBackground() const;
    void setFillBackground(bool on);
    bool extractAllImages() const;
    void setExtractAllImages(bool on);

    // The last path component without its extension ("Sunset.final.jpg" -> "Sunset.final").
    static QString displayNameOfPath(const QString& path);

    // The path stored with the composition that waits for its grant or its read; empty when none.
    QString storedPathWaiting() const;

private:
    // A stored path's grant: when one covers it, its read on a worker thread; else the request
    // (once per grant made, and only for a file). Composition thread.
    void readStoredPathWhenGranted();
    // A user's path or bytes replace the stored path.
    void forgetStoredPath();
    // Sets the bytes (kept or shown only) and empties the output; with the bytes' image and
    // thumbnail when they were decoded already.
    void replaceBytes(std::optional<QByteArray> kept, std::optional<QByteArray> shownOnly,
                          const LoadedFile* decoded = nullptr);
    void setPathAndName(const QString& path);
    // Decodes bytes for the patch (on the worker pool): the image and its thumbnail, none (and
    // why) when they hold no image that can be shown.
    static std::optional<LoadedFile> decodeBytes(const QByteArray& bytes, int maximumSide, QString* refusal);
    // Under m_loaderLock: the current bytes are being decoded from now; answers their generation.
    uint64_t claimDecodeLocked();
    // Decodes the generation's bytes on the worker pool and keeps what it finds (keepDecoded).
    void decodeInBackground(uint64_t generation, QByteArray bytes, int maximumSide);
    void countDecode();
    // Stores what a decode of the generation's bytes found, or why it found nothing; false when
    // the bytes changed since.
    bool keepDecoded(uint64_t generation, std::optional<LoadedFile> decoded, const QString& refusal);

    TKPortRef<TKPortImage> m_imageOutputPort;

    mutable std::mutex m_loaderLock; // guards what follows
    QString m_imagePath;
    bool m_colorCorrection = false;
    bool m_fillBackground = false;
    bool m_extractAllImages = false;
    std::optional<QByteArray> m_imageData;
    std::optional<QByteArray> m_displayBytes; // read from a composition's path, never saved
    QString m_refusal;
    uint64_t m_bytesGeneration = 0;           // counts byte replacements
    uint64_t m_loadGeneration = 0;            // counts loads asked for
    // The decode of one generation of bytes: claimed by the first to decode them, in progress
    // until it finds the image (kept for the output until an execution takes it) or that there is
    // none.
    uint64_t m_decodedGeneration = UINT64_MAX;
    bool m_decoding = false;
    bool m_undecodable = false;
    QImage m_decodedImage;
    QImage m_thumbnail;
    std::atomic<uint64_t> m_decodeCount{0};
    std::atomic<uint64_t> m_mainThreadDecodeCount{0};
    // The path set-up found without bytes, until it is read or a user's path or bytes replace it.
    QString m_storedPath;
    uint64_t m_storedPathToken = 0; // counts stored paths set and forgotten
    bool m_storedPathReading = false;
    std::atomic<uint64_t> m_storedPathRefusedAt{UINT64_MAX}; // the grant count at the last refusal
};
