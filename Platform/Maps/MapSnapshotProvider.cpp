/*
 * Draws placeholder maps, a plain background with a grid of longitudes and latitudes, and queues
 * the requests for them. request() either dispatches a drawing or parks it in the single waiting
 * slot; when draw() ends, it takes the parked request and dispatches that. The lock guards only
 * this hand-over, while cancellation travels through an atomic flag in the task, which
 * drawOffline() polls between bands.
 */
#include "MapSnapshotProvider.h"

#include <QPainter>
#include <QPen>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <vector>

namespace maps {

namespace {

QColor offlineBackground(MapType type, bool dark)
{
    switch (type) {
    case MapType::satellite:
        return dark ? QColor(18, 30, 24) : QColor(46, 70, 52);
    case MapType::hybrid:
        return dark ? QColor(24, 34, 30) : QColor(58, 82, 62);
    case MapType::mutedStandard:
        return dark ? QColor(44, 44, 46) : QColor(236, 234, 230);
    case MapType::standard:
        break;
    }
    return dark ? QColor(30, 34, 40) : QColor(242, 238, 228);
}

QColor offlineGridColor(MapType type, bool dark)
{
    const bool imagery = type == MapType::satellite || type == MapType::hybrid;
    if (imagery)
        return dark ? QColor(120, 140, 130, 140) : QColor(220, 230, 220, 150);
    return dark ? QColor(90, 96, 108) : QColor(196, 188, 172);
}

// A line spacing in degrees that puts a handful of lines across the span.
double graticuleStep(double spanDegrees)
{
    static const double steps[] = {0.0001, 0.0002, 0.0005, 0.001, 0.002, 0.005, 0.01, 0.02, 0.05,
                                   0.1,    0.2,    0.5,    1,     2,     5,     10,   15,   30};
    // The first step giving at most ten intervals wins: for a span of 25 degrees, 2 would give
    // 12.5, so 5 is taken.
    for (const double step : steps) {
        if (spanDegrees / step <= 10)
            return step;
    }
    // Reached for spans above 300 degrees; the whole world of 360 gets eight intervals.
    return 45;
}

class OfflineTask final : public MapSnapshotTask {
public:
    void cancel() override { cancelled.store(true); }
    // Atomic because cancel() may be called on one thread while the drawing reads the flag on
    // another.
    std::atomic<bool> cancelled{false};
};

class OfflineProvider final : public MapSnapshotProvider, public std::enable_shared_from_this<OfflineProvider> {
public:
    explicit OfflineProvider(Dispatcher dispatcher) : m_dispatcher(std::move(dispatcher)) {}

    std::shared_ptr<MapSnapshotTask> request(const MapSnapshotOptions& options, Completion completion) override
    {
        auto request = std::make_shared<Request>(Request{std::make_shared<OfflineTask>(), options, std::move(completion)});
        {
            std::lock_guard lock(m_lock);
            if (m_drawing) {
                // The task is still returned, so a caller whose request is later replaced holds a
                // valid task but hears nothing from it.
                m_waiting = request; // any request that waited is dropped before it starts
                return request->task;
            }
            m_drawing = true;
        }
        // Called after the lock is released: a dispatcher that ran the work at once would enter
        // draw(), which takes the same non-recursive mutex.
        dispatch(request);
        return request->task;
    }

private:
    struct Request {
        std::shared_ptr<OfflineTask> task;
        MapSnapshotOptions options;
        Completion completion;
    };

    void dispatch(const std::shared_ptr<Request>& request)
    {
        // The work holds the provider: what waits is started when the drawing ends.
        m_dispatcher([provider = shared_from_this(), request] { provider->draw(*request); });
    }

    // Runs one request and then starts the waiting one. The second half must run for cancelled
    // requests too, or m_drawing would stay true and later requests would wait for ever.
    void draw(const Request& request)
    {
        const OfflineTask& task = *request.task;
        if (!task.cancelled.load()) {
            const MapSnapshotOptions& options = request.options;
            QString error;
            QImage image;
            // drawOffline() would answer such a region with a bare background, so the error has to
            // be raised here. A null image counts as an error only if the task was not cancelled,
            // since stopping gives a null image as well.
            if (!options.rect.isFinite() || options.rect.width <= 0 || options.rect.height <= 0)
                error = QStringLiteral("The map region is empty.");
            else if ((image = drawOffline(options, 16384, [&task] { return task.cancelled.load(); })).isNull() &&
                     !task.cancelled.load())
                error = QStringLiteral("A map of %1 x %2 pixels cannot be drawn.").arg(options.size.width()).arg(options.size.height());
            // Checked again because cancel() may have come during the drawing. The completion runs
            // without the lock and with m_drawing still true, so a request it makes is parked and
            // picked up just below.
            if (!task.cancelled.load())
                request.completion(image, error);
        }
        std::shared_ptr<Request> next;
        {
            std::lock_guard lock(m_lock);
            next = std::move(m_waiting);
            m_waiting.reset();
            // Stays true when a request was waiting, so one arriving before that is dispatched
            // cannot start a second drawing.
            m_drawing = next != nullptr;
        }
        if (next)
            dispatch(next);
    }

    Dispatcher m_dispatcher;
    std::mutex m_lock; // guards what follows
    bool m_drawing = false;
    std::shared_ptr<Request> m_waiting;
};
} // namespace

std::shared_ptr<MapSnapshotProvider> MapSnapshotProvider::makeOffline(Dispatcher dispatcher)
{
    return std::make_shared<OfflineProvider>(std::move(dispatcher));
}

QImage MapSnapshotProvider::drawOffline(const MapSnapshotOptions& options, int maximumSide, const Stopped& stopped)
{
    const QSize size = options.size;
    if (size.isEmpty() || size.width() > maximumSide || size.height() > maximumSide)
        return QImage();
    if (stopped && stopped())
        return QImage();
    // In the form image values hold their pixels: nothing converts it again.
    QImage image(size, QImage::Format_RGBA8888_Premultiplied);
    if (image.isNull())
        return image;

    // The graticule: at most a few dozen lines, whatever the region.
    std::vector<QLineF> grid;
    const MapRect& rect = options.rect;
    // An unusable region would divide by zero or give NaN; the image then has the background
    // alone.
    if (rect.isFinite() && rect.width > 0 && rect.height > 0) {
        const double toPixelsX = size.width() / rect.width;
        const double toPixelsY = size.height() / rect.height;
        const Coordinate topLeft = MapProjection::coordinateForMapPoint({rect.x, rect.y});
        const Coordinate bottomRight = MapProjection::coordinateForMapPoint({rect.x + rect.width, rect.y + rect.height});
        const double longitudeStep = graticuleStep(bottomRight.longitude - topLeft.longitude);
        int lines = 0;
        // Starts at the first multiple of the step inside the region: from 12.3 with step 5,
        // ceil(2.46) is 3, so the first line is at 15. The cap of 64 bounds the loop for regions
        // far wider than the world.
        for (double longitude = std::ceil(topLeft.longitude / longitudeStep) * longitudeStep;
             longitude <= bottomRight.longitude && lines < 64; longitude += longitudeStep, ++lines) {
            // Longitude alone decides x, so latitude 0 serves for any line.
            const double x = (MapProjection::mapPointForCoordinate({0, longitude}).x - rect.x) * toPixelsX;
            grid.emplace_back(QPointF(x, 0), QPointF(x, size.height()));
        }
        // y grows southward, so the top edge has the larger latitude and the loop climbs from the
        // bottom edge.
        const double latitudeStep = graticuleStep(topLeft.latitude - bottomRight.latitude);
        lines = 0;
        for (double latitude = std::ceil(bottomRight.latitude / latitudeStep) * latitudeStep;
             latitude <= topLeft.latitude && lines < 64; latitude += latitudeStep, ++lines) {
            // Projected line by line, as Mercator spreads equal steps of latitude unevenly.
            const double y = (MapProjection::mapPointForCoordinate({latitude, 0}).y - rect.y) * toPixelsY;
            grid.emplace_back(QPointF(0, y), QPointF(size.width(), y));
        }
    }

    // Band by band, looking between two whether to stop.
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(offlineGridColor(options.type, options.dark));
    pen.setWidthF(1.0);
    painter.setPen(pen);
    const QColor background = offlineBackground(options.type, options.dark);
    for (int top = 0; top < size.height(); top += drawingBandHeight) {
        // The first band needs no look, as one was taken before the image was allocated. A height
        // of 600 gives bands of 256, 256 and 88 rows.
        if (top > 0 && stopped && stopped()) {
            painter.end();
            return QImage();
        }
        const QRect band(0, top, size.width(), std::min(drawingBandHeight, size.height() - top));
        // Every grid line is drawn again for each band; the clip keeps it from blending twice into
        // rows already done.
        painter.setClipRect(band);
        // A new QImage has uninitialised pixels, so the background must replace them, not blend
        // with them. The lines go back to SourceOver for their translucent colours and smoothed
        // edges.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(band, background);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        for (const QLineF& line : grid)
            painter.drawLine(line);
    }
    return image;
}

} // namespace maps
