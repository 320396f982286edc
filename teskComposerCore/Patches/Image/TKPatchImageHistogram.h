#pragma once

#include "TKPatch.h"
#include "TKRepeatedFailure.h"

#include "GPU/Types.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

class TKPortBoolean;
class TKPortImage;
class TKPortNumber;
class TKPortStructure;

// Image Histogram: 256 counts per channel (red, green, blue, alpha) of the image on Image,
// published as four structures of 256 numbers, with the largest count on Max Value. Counting runs
// on the GPU in a compute closure; the result is handed over when its command buffer has
// completed and published by a later execution, with a one-evaluation true on Done Signal.
//
// The hand-over flag has three states: none (nothing to publish), true (a result to publish),
// false (published once; the next execution lowers Done Signal). An execution without an image or
// a render context raises it, so the last result is published again.
//
// Threads: execute on the composition thread; closures on the Metal thread; completions on the
// device's completion thread; the normalisation is written from the main thread. The result
// buffer and the flag sit under signalLock.
class TKPatchImageHistogram : public TKPatch {
    TK_PATCH_CLASS(TKPatchImageHistogram)
public:
    enum class TKNormalizationType { normalized, none };

    static inline const QString ImageInputPortKey = QStringLiteral("Image");
    static inline const QString RedHistogramOutputPortKey = QStringLiteral("Red");
    static inline const QString GreenHistogramOutputPortKey = QStringLiteral("Green");
    static inline const QString BlueHistogramOutputPortKey = QStringLiteral("Blue");
    static inline const QString AlphaHistogramOutputPortKey = QStringLiteral("Alpha");
    static inline const QString MaxValueOutputPortKey = QStringLiteral("Max Value");
    static inline const QString DoneSignalOutputPortKey = QStringLiteral("Done Signal");
    // Settings key.
    static inline const QString NormalizationTypeSettingsKey = QStringLiteral("normalizationType");

    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.imagehistogram"); }
    static QString localizedName() { return QStringLiteral("Image Histogram"); }
    static QString localizedDescription()
    {
        return QStringLiteral("Calculates a 256 entries histogram for each R, G, B and A channel of a source image. "
                              "The histogram values are normalized in the [0,1] range.");
    }
    static TKPlugInExecutionMode defaultExecutionMode() { return TKPlugInExecutionMode::kTKPlugInExecutionModeProvider; }

    TKPlugInExecutionMode executionMode() const override { return defaultExecutionMode(); }
    void setExecutionMode(TKPlugInExecutionMode) override {}

    // The stored texts of the normalisation types, and the type of a text (none for any other).
    static QString rawValue(TKNormalizationType type);
    static std::optional<TKNormalizationType> normalizationTypeFromRawValue(const QString& text);

    // Every assignment sends the patch's change notification.
    TKNormalizationType normalizationType() const { return m_normalizationType.load(std::memory_order_relaxed); }
    void setNormalizationType(TKNormalizationType type);

    std::optional<QStringList> sortedPropertyInputPortKeys() const override { return QStringList{ImageInputPortKey}; }
    std::optional<QStringList> sortedPropertyOutputPortKeys() const override;
    TKDictionaryPtr inputPortAttributes(const QString& key) const override;
    TKDictionaryPtr outputPortAttributes(const QString& key) const override;
    void addInputPort(const TKPortPtr& port) override;
    void addOutputPort(const TKPortPtr& port) override;

    // Reads "normalizationType" (a missing or unknown text is reported and keeps the type), then
    // the base set-up.
    void setUp(const TKDictionaryPtr& attributes, TKCompositionImporterProtocol& importer) override;
    TKDictionaryPtr stateDictionary() const override;

    // Publishes a completed result, then queues the next counting; always true.
    bool execute(double time, int64_t iteration, const TKFrameArguments& arguments) override;

    std::shared_ptr<TKPortImage> imageInputPort() const { return m_imageInputPort.lock(); }
    std::shared_ptr<TKPortStructure> redHistogramOutputPort() const { return m_redHistogramOutputPort.lock(); }
    std::shared_ptr<TKPortStructure> greenHistogramOutputPort() const { return m_greenHistogramOutputPort.lock(); }
    std::shared_ptr<TKPortStructure> blueHistogramOutputPort() const { return m_blueHistogramOutputPort.lock(); }
    std::shared_ptr<TKPortStructure> alphaHistogramOutputPort() const { return m_alphaHistogramOutputPort.lock(); }
    std::shared_ptr<TKPortNumber> maxValueOutputPort() const { return m_maxValueOutputPort.lock(); }
    std::shared_ptr<TKPortBoolean> doneSignalOutputPort() const { return m_doneSignalOutputPort.lock(); }

private:
    void publish();
    // Metal thread: encodes the counting of the frame's texture of image.
    void encodeHistogram(const TKFrameArguments& arguments, const TKMetalImagePtr& image);
    // Completion thread: the counts in buffer are ready.
    void histogramCompleted(gpu::BufferPtr buffer);

    TKPortRef<TKPortImage> m_imageInputPort;
    TKPortRef<TKPortStructure> m_redHistogramOutputPort;
    TKPortRef<TKPortStructure> m_greenHistogramOutputPort;
    TKPortRef<TKPortStructure> m_blueHistogramOutputPort;
    TKPortRef<TKPortStructure> m_alphaHistogramOutputPort;
    TKPortRef<TKPortNumber> m_maxValueOutputPort;
    TKPortRef<TKPortBoolean> m_doneSignalOutputPort;
    std::atomic<TKNormalizationType> m_normalizationType{TKNormalizationType::normalized};

    std::mutex m_signalLock; // guards what follows
    gpu::BufferPtr m_histogramBuffer;
    std::optional<bool> m_doneSignal;

    TKRepeatedFailure m_failure; // Metal thread only
};
