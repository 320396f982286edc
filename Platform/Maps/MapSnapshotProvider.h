#pragma once

#include "Maps/MapProjection.h"

#include <QImage>
#include <QSize>
#include <QString>

#include <functional>
#include <memory>

namespace maps {

enum class MapType { standard, satellite, hybrid, mutedStandard };

// What a snapshot shows.
struct MapSnapshotOptions {
    MapRect rect;         // the region, in map points
    QSize size;           // the image, in pixels
    MapType type = MapType::standard;
    bool dark = false;    // the dark appearance
    bool pointsOfInterest = true;
    bool buildings = true;
};

// A request under way.
class MapSnapshotTask {
public:
    virtual ~MapSnapshotTask() = default;
    // After cancel() the completion is not called (unless it already runs).
    virtual void cancel() = 0;
};

// Makes map images. request() answers at once; the completion runs later, once, where the
// provider's dispatcher runs its work, with the image or with an error text (and a null image).
class MapSnapshotProvider {
public:
    using Completion = std::function<void(const QImage& image, const QString& error)>;
    // Runs work later: on the main thread, or on a worker thread for drawings that must not hold
    // it up.
    using Dispatcher = std::function<void(std::function<void()> work)>;

    virtual ~MapSnapshotProvider() = default;
    virtual std::shared_ptr<MapSnapshotTask> request(const MapSnapshotOptions& options, Completion completion) = 0;

    // The provider that works offline: a background per map type and appearance and a graticule,
    // drawn with QPainter when the dispatcher runs the request. It serves one client and draws
    // one request at a time: a request made while another draws waits, and takes the place of
    // (drops) any request that waited before it, so at most one drawing runs and one waits, the
    // newest. A cancelled request stops between bands of its drawing, or is dropped before it
    // starts; either way its completion is not called.
    static std::shared_ptr<MapSnapshotProvider> makeOffline(Dispatcher dispatcher);

    // Rows drawn between two looks at whether the drawing is to stop.
    static constexpr int drawingBandHeight = 256;
    // Answers whether a drawing under way is to stop.
    using Stopped = std::function<bool()>;
    // The image the offline provider draws (any thread), premultiplied RGBA: a null image for a
    // size that is empty or larger than maximumSide on a side, or when `stopped` answers true
    // between two bands.
    static QImage drawOffline(const MapSnapshotOptions& options, int maximumSide = 16384, const Stopped& stopped = {});
};

} // namespace maps
