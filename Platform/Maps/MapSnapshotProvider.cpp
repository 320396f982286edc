#include "MapSnapshotProvider.h"

#include <QPainter>
#include <QPen>

#include <atomic>
#include <cmath>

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
    for (const double step : steps) {
        if (spanDegrees / step <= 10)
            return step;
    }
    return 45;
}

class OfflineTask final : public MapSnapshotTask {
public:
    void cancel() override { cancelled.store(true); }
    std::atomic<bool> cancelled{false};
};

class OfflineProvider final : public MapSnapshotProvider {
public:
    explicit OfflineProvider(Dispatcher dispatcher) : m_dispatcher(std::move(dispatcher)) {}

    std::shared_ptr<MapSnapshotTask> request(const MapSnapshotOptions& options, Completion completion) override
    {
        auto task = std::make_shared<OfflineTask>();
        m_dispatcher([task, options, completion = std::move(completion)] {
            if (task->cancelled.load())
                return;
            QString error;
            QImage image;
            if (!options.rect.isFinite() || options.rect.width <= 0 || options.rect.height <= 0)
                error = QStringLiteral("The map region is empty.");
            else if ((image = drawOffline(options)).isNull())
                error = QStringLiteral("A map of %1 x %2 pixels cannot be drawn.").arg(options.size.width()).arg(options.size.height());
            if (!task->cancelled.load())
                completion(image, error);
        });
        return task;
    }

private:
    Dispatcher m_dispatcher;
};

} // namespace

std::shared_ptr<MapSnapshotProvider> MapSnapshotProvider::makeOffline(Dispatcher dispatcher)
{
    return std::make_shared<OfflineProvider>(std::move(dispatcher));
}

QImage MapSnapshotProvider::drawOffline(const MapSnapshotOptions& options, int maximumSide)
{
    const QSize size = options.size;
    if (size.isEmpty() || size.width() > maximumSide || size.height() > maximumSide)
        return QImage();
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return image;
    image.fill(offlineBackground(options.type, options.dark));
    const MapRect& rect = options.rect;
    if (!rect.isFinite() || rect.width <= 0 || rect.height <= 0)
        return image;

    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(offlineGridColor(options.type, options.dark));
    pen.setWidthF(1.0);
    painter.setPen(pen);
    const double toPixelsX = size.width() / rect.width;
    const double toPixelsY = size.height() / rect.height;

    const Coordinate topLeft = MapProjection::coordinateForMapPoint({rect.x, rect.y});
    const Coordinate bottomRight = MapProjection::coordinateForMapPoint({rect.x + rect.width, rect.y + rect.height});
    const double longitudeStep = graticuleStep(bottomRight.longitude - topLeft.longitude);
    // At most a few dozen lines, whatever the region.
    int lines = 0;
    for (double longitude = std::ceil(topLeft.longitude / longitudeStep) * longitudeStep;
         longitude <= bottomRight.longitude && lines < 64; longitude += longitudeStep, ++lines) {
        const double x = (MapProjection::mapPointForCoordinate({0, longitude}).x - rect.x) * toPixelsX;
        painter.drawLine(QPointF(x, 0), QPointF(x, size.height()));
    }
    const double latitudeStep = graticuleStep(topLeft.latitude - bottomRight.latitude);
    lines = 0;
    for (double latitude = std::ceil(bottomRight.latitude / latitudeStep) * latitudeStep;
         latitude <= topLeft.latitude && lines < 64; latitude += latitudeStep, ++lines) {
        const double y = (MapProjection::mapPointForCoordinate({latitude, 0}).y - rect.y) * toPixelsY;
        painter.drawLine(QPointF(0, y), QPointF(size.width(), y));
    }
    return image;
}

} // namespace maps
