#pragma once

#include "TKMetalImage.h"
#include "TKPatch.h"

#include "Maps/MapProjection.h"
#include "Maps/MapSnapshotProvider.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

class TKPortBoolean;
class TKPortImage;
class TKPortIndex;
class TKPortNumber;
class TKPortString;

// A map of a region (centre and spans in degrees) as an image, from a map snapshot provider.
// An input change starts a request, widened to the image's aspect, and cancels the one under
// way; the result arrives on the provider's thread (the default provider draws on the drawing
// pool, never the main thread, at most one drawing running and one waiting) and is
// published by a later execute: the image, the bounds of the region drawn (degrees and map
// points), a one-evaluation "Done Signal" pulse, or an error text that stays until the next
// request.
//
// Threads: execute on the composition thread; completions on the provider's thread, where the
// snapshot also becomes an image value. The hand-over fields sit under the patch's lock and carry
// the generation of the request they answer: a cancelled or superseded request's completion
// changes nothing.
class TKPatchMapImage : public TKPatch {
    TK_PATCH_CLASS(TKPatchMapImage)
public:
    static inline const QString ImageWidthInputPortKey = QStringLiteral("Image Width");
    static inline const QString ImageHeightInputPortKey = QStringLiteral("Image Height");
    static inline const QString CenterLatitudeInputPortKey = QStringLiteral("Center Latitude");
    static inline const QString CenterLongitudeInputPortKey = QStringLiteral("Center Longitude");
    static inline const QString LatitudeSpanInputPortKey = QStringLiteral("Latitude Span");
    static inline const QString LongitudeSpanInputPortKey = QStringLiteral("Longitude Span");
    static inline const QString MapTypeInputPortKey = QStringLiteral("Map Type");
    static inline const QString AppearanceInputPortKey = QStringLiteral("Appearance");
    static inline const QString PointsOfInterestInputPortKey = QStringLiteral("Points Of Interest");
    static inline const QString ShowBuildingsInputPortKey = QStringLiteral("Show Buildings");
    static inline const QString ImageOutputPortKey = QStringLiteral("Image");
    static inline const QString LongitudeLeftOutputPortKey = QStringLiteral("Longitude Left");
    static inline const QString LongitudeRightOutputPortKey = QStringLiteral("Longitude Right");
    static inline const QString LatitudeTopOutputPortKey = QStringLiteral("Latitude Top");
    static inline const QString LatitudeBottomOutputPortKey = QStringLiteral("Latitude Bottom");
    static inline const QString MapLeftOutputPortKey = QStringLiteral("Map Left");
    static inline const QString MapRightOutputPortKey = QStringLiteral("Map Right");
    static inline const QString MapTopOutputPortKey = QStringLiteral("Map Top");
    static inline const QString MapBottomOutputPortKey = QStringLiteral("Map Bottom");
    static inline const QString DoneSignalOutputPortKey = QStringLiteral("Done Signal");
    static inline const QString ErrorOutputPortKey = QStringLiteral("Error");

    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.mapimage"); }
    static QString localizedName() { return QStringLiteral("Map Image"); }
    static QString localizedDescription()
    {
        return QStringLiteral("Generates an image of a map defiend by global polar coordinates.");
    }
    static TKPlugInExecutionMode defaultExecutionMode() { return TKPlugInExecutionMode::kTKPlugInExecutionModeProvider; }

    TKPlugInExecutionMode executionMode() const override { return defaultExecutionMode(); }
    void setExecutionMode(TKPlugInExecutionMode) override {}
    TKPlugInTimeMode timeMode() const override { return TKPlugInTimeMode::kTKPlugInTimeModeIdle; }
    void setTimeMode(TKPlugInTimeMode) override {}

    ~TKPatchMapImage() override;

    std::optional<QStringList> sortedPropertyInputPortKeys() const override;
    std::optional<QStringList> sortedPropertyOutputPortKeys() const override;
    TKDictionaryPtr inputPortAttributes(const QString& key) const override;
    TKDictionaryPtr outputPortAttributes(const QString& key) const override;
    void addInputPort(const TKPortPtr& port) override;
    void addOutputPort(const TKPortPtr& port) override;

    // Starts a request when an input changed, publishes what arrived; always true.
    bool execute(double time, int64_t iteration, const TKFrameArguments& arguments) override;

    // The provider of the snapshots (by default an offline one of the patch's own, made at the
    // first request); tests give their own.
    void setSnapshotProvider(std::shared_ptr<maps::MapSnapshotProvider> provider);
    // An offline provider drawing on TKDrawingPool(): one drawing at a time, the newest request
    // waiting, a superseded drawing stopped between bands.
    static std::shared_ptr<maps::MapSnapshotProvider> makeDefaultSnapshotProvider();

    // The region requested for a centre and spans (degrees) and an image size: the span region
    // in map points, widened in one direction to the image's aspect, centred on it. None when
    // a value or the result is not finite.
    static std::optional<maps::MapRect> requestedRect(double latitude, double longitude, double latitudeSpan,
                                                      double longitudeSpan, double width, double height);

    // Cancels the request under way, if any.
    void stopMapSnapshotter();

private:
    void startMapSnapshotter();
    void finished(uint64_t generation, const maps::MapRect& rect, const QImage& image, const QString& error);

    TKPortRef<TKPortIndex> m_imageWidthInputPort;
    TKPortRef<TKPortIndex> m_imageHeightInputPort;
    TKPortRef<TKPortNumber> m_centerLatitudeInputPort;
    TKPortRef<TKPortNumber> m_centerLongitudeInputPort;
    TKPortRef<TKPortNumber> m_latitudeSpanInputPort;
    TKPortRef<TKPortNumber> m_longitudeSpanInputPort;
    TKPortRef<TKPortIndex> m_mapTypeInputPort;
    TKPortRef<TKPortIndex> m_appearanceInputPort;
    TKPortRef<TKPortBoolean> m_pointsOfInterestInputPort;
    TKPortRef<TKPortBoolean> m_showBuildingsInputPort;
    TKPortRef<TKPortImage> m_imageOutputPort;
    TKPortRef<TKPortNumber> m_longitudeLeftOutputPort;
    TKPortRef<TKPortNumber> m_longitudeRightOutputPort;
    TKPortRef<TKPortNumber> m_latitudeTopOutputPort;
    TKPortRef<TKPortNumber> m_latitudeBottomOutputPort;
    TKPortRef<TKPortNumber> m_mapLeftOutputPort;
    TKPortRef<TKPortNumber> m_mapRightOutputPort;
    TKPortRef<TKPortNumber> m_mapTopOutputPort;
    TKPortRef<TKPortNumber> m_mapBottomOutputPort;
    TKPortRef<TKPortBoolean> m_doneSignalOutputPort;
    TKPortRef<TKPortString> m_errorOutputPort;

    mutable std::mutex m_mapLock; // guards what follows
    std::shared_ptr<maps::MapSnapshotProvider> m_provider;
    std::shared_ptr<maps::MapSnapshotTask> m_mapSnapshotter;
    uint64_t m_requestGeneration = 0;
    TKMetalImagePtr m_metalImage;
    std::optional<maps::MapRect> m_mapRect;
    std::optional<bool> m_doneSignal;
    std::optional<QString> m_errorObject;
};
