/*
 * Turns map region inputs into a snapshot image without waiting for the drawing. When an input
 * changes, execute empties the image output, cancels the request under way and starts a new one
 * for a rectangle fitted to the image's shape. The provider's answer goes through finished, which
 * stores it under m_mapLock, and the hand-over at the end of execute moves it to the output ports.
 * m_requestGeneration ties the two sides together: it goes up on every stop and on every accepted
 * answer, so an answer carrying an older number is ignored.
 */
#include "TKPatchMapImage.h"

#include "TKPortAttributes.h"
#include "TKPortBoolean.h"
#include "TKPortImage.h"
#include "TKPortIndex.h"
#include "TKPortNumber.h"
#include "TKPortString.h"
#include "TKWorkerPool.h"

#include <QThreadPool>

#include <cmath>

namespace {

using C = TKCompositionConstants;
using P = TKPatchMapImage;

// One table serves the key list, the attribute lookup and the change check in execute. A port
// added here is therefore watched for changes at once, but it still needs a member bound in
// addInputPort and a reader in startMapSnapshotter.
const TKPortAttributeTables& mapImageInputTables()
{
    // A function-local static is built once, on the first call, and C++ makes that initialisation
    // thread-safe. The Map Type maximum of 3 and the order of its menu must stay in step with the
    // types array in startMapSnapshotter.
    static const TKPortAttributeTables tables{
        TKPortAttributes(P::ImageWidthInputPortKey, C::TKPortTypeIndex).defaultValue(int64_t(1920)).minimum(1.0),
        TKPortAttributes(P::ImageHeightInputPortKey, C::TKPortTypeIndex).defaultValue(int64_t(1080)).minimum(1.0),
        TKPortAttributes(P::CenterLatitudeInputPortKey, C::TKPortTypeNumber).defaultValue(48.1351),
        TKPortAttributes(P::CenterLongitudeInputPortKey, C::TKPortTypeNumber).defaultValue(11.582),
        TKPortAttributes(P::LatitudeSpanInputPortKey, C::TKPortTypeNumber).defaultValue(0.3),
        TKPortAttributes(P::LongitudeSpanInputPortKey, C::TKPortTypeNumber).defaultValue(0.3),
        TKPortAttributes(P::MapTypeInputPortKey, C::TKPortTypeIndex)
            .defaultValue(int64_t(0))
            .maximum(int64_t(3))
            .menuItems({QStringLiteral("Standard"), QStringLiteral("Satellite"), QStringLiteral("Hybrid"),
                        QStringLiteral("Muted Standard")}),
        TKPortAttributes(P::AppearanceInputPortKey, C::TKPortTypeIndex)
            .defaultValue(int64_t(0))
            .maximum(int64_t(1))
            .menuItems({QStringLiteral("Light"), QStringLiteral("Dark")}),
        TKPortAttributes(P::PointsOfInterestInputPortKey, C::TKPortTypeBoolean).defaultValue(true),
        TKPortAttributes(P::ShowBuildingsInputPortKey, C::TKPortTypeBoolean).defaultValue(true),
    };
    return tables;
}

const TKPortAttributeTables& mapImageOutputTables()
{
    static const TKPortAttributeTables tables{
        TKPortAttributes(P::ImageOutputPortKey, C::TKPortTypeImage),
        TKPortAttributes(P::LongitudeLeftOutputPortKey, C::TKPortTypeNumber),
        TKPortAttributes(P::LongitudeRightOutputPortKey, C::TKPortTypeNumber),
        TKPortAttributes(P::LatitudeTopOutputPortKey, C::TKPortTypeNumber),
        TKPortAttributes(P::LatitudeBottomOutputPortKey, C::TKPortTypeNumber),
        TKPortAttributes(P::MapLeftOutputPortKey, C::TKPortTypeNumber),
        TKPortAttributes(P::MapRightOutputPortKey, C::TKPortTypeNumber),
        TKPortAttributes(P::MapTopOutputPortKey, C::TKPortTypeNumber),
        TKPortAttributes(P::MapBottomOutputPortKey, C::TKPortTypeNumber),
        TKPortAttributes(P::DoneSignalOutputPortKey, C::TKPortTypeBoolean),
        TKPortAttributes(P::ErrorOutputPortKey, C::TKPortTypeString),
    };
    return tables;
}

// An unbound port reads as 0, which execute then counts as a zero centre or span when it decides
// whether there is a region to ask for.
double mapNumber(const TKPortRef<TKPortNumber>& ref)
{
    const TKPortNumber* port = ref.get();
    return port ? port->getDoubleValue() : 0.0;
}

// The caller supplies the fallback for an unbound port. The values passed in this file repeat the
// defaults of the input table, so change both together.
int64_t mapIndex(const TKPortRef<TKPortIndex>& ref, int64_t fallback)
{
    const TKPortIndex* port = ref.get();
    return port ? port->getIntValue() : fallback;
}

void setMapNumber(const TKPortRef<TKPortNumber>& ref, double value)
{
    if (TKPortNumber* port = ref.get())
        port->setDoubleValue(value);
}

} // namespace

// No lock is needed here: completions hold only a weak pointer, which can no longer be locked once
// the last owner is gone, so finished cannot run alongside this.
TKPatchMapImage::~TKPatchMapImage()
{
    if (m_mapSnapshotter)
        m_mapSnapshotter->cancel();
}

std::optional<QStringList> TKPatchMapImage::sortedPropertyInputPortKeys() const
{
    return mapImageInputTables().keys();
}

std::optional<QStringList> TKPatchMapImage::sortedPropertyOutputPortKeys() const
{
    return mapImageOutputTables().keys();
}

TKDictionaryPtr TKPatchMapImage::inputPortAttributes(const QString& key) const
{
    return mapImageInputTables().find(key);
}

TKDictionaryPtr TKPatchMapImage::outputPortAttributes(const QString& key) const
{
    return mapImageOutputTables().find(key);
}

// Ports arrive one per call, so each call offers the port to every key's member in turn. The base
// class gets it first.
void TKPatchMapImage::addInputPort(const TKPortPtr& port)
{
    TKPatch::addInputPort(port);
    bindPort(port, ImageWidthInputPortKey, m_imageWidthInputPort);
    bindPort(port, ImageHeightInputPortKey, m_imageHeightInputPort);
    bindPort(port, CenterLatitudeInputPortKey, m_centerLatitudeInputPort);
    bindPort(port, CenterLongitudeInputPortKey, m_centerLongitudeInputPort);
    bindPort(port, LatitudeSpanInputPortKey, m_latitudeSpanInputPort);
    bindPort(port, LongitudeSpanInputPortKey, m_longitudeSpanInputPort);
    bindPort(port, MapTypeInputPortKey, m_mapTypeInputPort);
    bindPort(port, AppearanceInputPortKey, m_appearanceInputPort);
    bindPort(port, PointsOfInterestInputPortKey, m_pointsOfInterestInputPort);
    bindPort(port, ShowBuildingsInputPortKey, m_showBuildingsInputPort);
}

void TKPatchMapImage::addOutputPort(const TKPortPtr& port)
{
    TKPatch::addOutputPort(port);
    bindPort(port, ImageOutputPortKey, m_imageOutputPort);
    bindPort(port, LongitudeLeftOutputPortKey, m_longitudeLeftOutputPort);
    bindPort(port, LongitudeRightOutputPortKey, m_longitudeRightOutputPort);
    bindPort(port, LatitudeTopOutputPortKey, m_latitudeTopOutputPort);
    bindPort(port, LatitudeBottomOutputPortKey, m_latitudeBottomOutputPort);
    bindPort(port, MapLeftOutputPortKey, m_mapLeftOutputPort);
    bindPort(port, MapRightOutputPortKey, m_mapRightOutputPort);
    bindPort(port, MapTopOutputPortKey, m_mapTopOutputPort);
    bindPort(port, MapBottomOutputPortKey, m_mapBottomOutputPort);
    bindPort(port, DoneSignalOutputPortKey, m_doneSignalOutputPort);
    bindPort(port, ErrorOutputPortKey, m_errorOutputPort);
}

std::shared_ptr<maps::MapSnapshotProvider> TKPatchMapImage::makeDefaultSnapshotProvider()
{
    // Drawn (and turned into an image value) on the drawing pool: a large map never holds up the
    // main thread nor the decodes of the worker pool; the patch publishes it at its next
    // execution. One provider per patch: it draws one request at a time, the newest waiting.
    return maps::MapSnapshotProvider::makeOffline([](std::function<void()> work) { TKDrawingPool().start(std::move(work)); });
}

// Takes effect at the next request; one already under way stays with the provider that took it.
// After a null provider, startMapSnapshotter makes the default one again.
void TKPatchMapImage::setSnapshotProvider(std::shared_ptr<maps::MapSnapshotProvider> provider)
{
    std::lock_guard lock(m_mapLock);
    m_provider = std::move(provider);
}

// Projects the two opposite corners first and fits the aspect in map points, not in degrees. With
// the default centre and spans the corners are latitude 48.2851, longitude 11.432 and latitude
// 47.9851, longitude 11.732.
std::optional<maps::MapRect> TKPatchMapImage::requestedRect(double latitude, double longitude, double latitudeSpan,
                                                            double longitudeSpan, double width, double height)
{
    const double top = latitude + latitudeSpan / 2;
    const double bottom = latitude - latitudeSpan / 2;
    const double left = longitude - longitudeSpan / 2;
    const double right = longitude + longitudeSpan / 2;
    const maps::MapPoint p1 = maps::MapProjection::mapPointForCoordinate({top, left});
    const maps::MapPoint p2 = maps::MapProjection::mapPointForCoordinate({bottom, right});
    const double w = p2.x - p1.x;
    const double h = p2.y - p1.y;
    // Only one side grows, so the requested region is always contained. For w = h = 100 and a 1920
    // x 1080 image, the aspect is about 1.778 and w / aspect is 56.25; h is not below that, so the
    // width becomes about 177.8 and the height stays 100.
    const double aspect = width / height;
    double widened = w;
    double heightened = h;
    if (!(h < w / aspect))
        widened = h * aspect;
    else
        heightened = w / aspect;
    // Half of the growth goes to each side, which keeps the region centred: in the example above x
    // moves left by about 38.9. An image width or height of 0 makes a side infinite for a region
    // with extent, and the check below then rejects it.
    const maps::MapRect rect{p1.x - (widened - w) / 2, p1.y - (heightened - h) / 2, widened, heightened};
    if (!rect.isFinite())
        return std::nullopt;
    return rect;
}

// Drops whatever the last request has delivered but execute has not yet published, both result and
// error. A pending false in m_doneSignal is kept, because execute still has to lower the Done
// Signal output after its pulse.
void TKPatchMapImage::stopMapSnapshotter()
{
    // The task is moved out under the lock and cancelled after it is released. finished takes the
    // same non-recursive mutex, so a completion run from within cancel would deadlock if the lock
    // were still held.
    std::shared_ptr<maps::MapSnapshotTask> task;
    {
        std::lock_guard lock(m_mapLock);
        task = std::move(m_mapSnapshotter);
        m_mapSnapshotter.reset();
        ++m_requestGeneration; // whatever it answers now is stale
        // A result for the inputs before is not shown after them.
        if (m_doneSignal == true) {
            m_doneSignal.reset();
            m_metalImage.reset();
        }
        m_errorObject.reset();
    }
    if (task)
        task->cancel();
}

// Expects stopMapSnapshotter to have run first, as execute does: the generation read here is the
// one that call left behind. Without a finite rectangle it returns without asking for anything,
// and the outputs stay as execute left them.
void TKPatchMapImage::startMapSnapshotter()
{
    const double width = double(mapIndex(m_imageWidthInputPort, 1920));
    const double height = double(mapIndex(m_imageHeightInputPort, 1080));
    const double latitude = mapNumber(m_centerLatitudeInputPort);
    const double longitude = mapNumber(m_centerLongitudeInputPort);
    const double latitudeSpan = mapNumber(m_latitudeSpanInputPort);
    const double longitudeSpan = mapNumber(m_longitudeSpanInputPort);
    const std::optional<maps::MapRect> rect = requestedRect(latitude, longitude, latitudeSpan, longitudeSpan, width, height);
    if (!rect)
        return;

    static const maps::MapType types[] = {maps::MapType::standard, maps::MapType::satellite, maps::MapType::hybrid,
                                          maps::MapType::mutedStandard};
    maps::MapSnapshotOptions options;
    options.rect = *rect;
    // The clamp keeps the array access in range whatever the port holds: -1 gives standard and 7
    // gives mutedStandard.
    options.type = types[std::clamp<int64_t>(mapIndex(m_mapTypeInputPort, 0), 0, 3)];
    const TKPortBoolean* buildings = m_showBuildingsInputPort.get();
    options.buildings = buildings ? buildings->getBoolValue() : true;
    const TKPortBoolean* pointsOfInterest = m_pointsOfInterestInputPort.get();
    options.pointsOfInterest = pointsOfInterest ? pointsOfInterest->getBoolValue() : true;
    // The clamp comes before the narrowing to int, so a 64-bit port value cannot wrap around in
    // the QSize.
    options.size = QSize(int(std::clamp<int64_t>(int64_t(width), 1, INT32_MAX)), int(std::clamp<int64_t>(int64_t(height), 1, INT32_MAX)));
    options.dark = mapIndex(m_appearanceInputPort, 0) != 0;

    // Provider and generation are read together under the lock, but the request is made outside
    // it, since an answer may come before request returns and finished needs the lock.
    std::shared_ptr<maps::MapSnapshotProvider> provider;
    uint64_t generation = 0;
    {
        std::lock_guard lock(m_mapLock);
        if (!m_provider)
            m_provider = makeDefaultSnapshotProvider();
        provider = m_provider;
        generation = m_requestGeneration;
    }
    // The weak pointer lets the patch be destroyed while a drawing is under way; the answer is
    // then dropped. shared_from_this requires the patch to be owned by a shared_ptr. The rectangle
    // is captured so that the published bounds belong to this very image, not to later inputs.
    std::shared_ptr<maps::MapSnapshotTask> task = provider->request(
        options, [weakPatch = std::weak_ptr<TKPatchMapImage>(std::static_pointer_cast<TKPatchMapImage>(shared_from_this())), generation, rect = *rect](const QImage& image, const QString& error) {
            if (const auto patch = weakPatch.lock())
                patch->finished(generation, rect, image, error);
        });
    // The task is kept only if its request is still the current one. Had finished already run,
    // storing the task would leave an answered request looking as if it were under way.
    std::lock_guard lock(m_mapLock);
    if (generation == m_requestGeneration)
        m_mapSnapshotter = std::move(task);
    else if (task)
        task->cancel(); // answered already, or stopped meanwhile
}

// Runs on whichever thread the provider answers from, so it touches only the fields under
// m_mapLock and never a port. Execute does the writing to the ports.
void TKPatchMapImage::finished(uint64_t generation, const maps::MapRect& rect, const QImage& image, const QString& error)
{
    // The image value is made before the lock; its pixels upload on first use.
    TKMetalImagePtr metalImage = error.isEmpty() ? TKMetalImage::fromImage(image) : nullptr;
    std::lock_guard lock(m_mapLock);
    if (generation != m_requestGeneration)
        return; // cancelled or superseded
    // An error leaves m_doneSignal alone, so a failed request raises no Done Signal pulse and
    // publishes no bounds.
    if (!error.isEmpty()) {
        m_errorObject = error;
    } else {
        m_metalImage = std::move(metalImage);
        m_mapRect = rect;
        m_doneSignal = true;
    }
    m_mapSnapshotter.reset();
    ++m_requestGeneration; // answered: a late second answer is stale
}

// Works in two stages: react to changed inputs, then publish what finished has handed over. The
// second stage runs on every call, which is how an answer gets out when no input has changed. A
// provider that answers within request is published in the same call.
bool TKPatchMapImage::execute(double time, int64_t iteration, const TKFrameArguments&)
{
    const QStringList& keys = mapImageInputTables().keys();
    const bool changed = std::any_of(keys.begin(), keys.end(),
                                     [&](const QString& key) { return didValueForInputKeyChange(key, time, iteration); });
    // The old image is cleared at once, while the bounds outputs keep their values until the next
    // result is published.
    if (changed) {
        if (TKPortImage* image = m_imageOutputPort.get())
            image->setValue(TKValue());
        const double latitude = mapNumber(m_centerLatitudeInputPort);
        const double longitude = mapNumber(m_centerLongitudeInputPort);
        const double latitudeSpan = mapNumber(m_latitudeSpanInputPort);
        const double longitudeSpan = mapNumber(m_longitudeSpanInputPort);
        const bool finite = std::isfinite(latitude) && std::isfinite(longitude) && std::isfinite(latitudeSpan) &&
                            std::isfinite(longitudeSpan);
        // Either pair is enough: a centre at 0, 0 with both spans at 0.3 still asks for a map.
        // Nothing is requested when the centre and the spans each contain a 0.
        const bool region = (latitude != 0 && longitude != 0) || (latitudeSpan != 0 && longitudeSpan != 0);
        // A new input supersedes the request under way, also when it asks for nothing.
        stopMapSnapshotter();
        if (finite && region) {
            if (TKPortString* error = m_errorOutputPort.get())
                error->setValue(TKValue(QString()));
            startMapSnapshotter();
        }
    }

    // The hand-over fields are taken into locals under the lock and the ports are set after it is
    // released, so a completion never waits for port updates.
    std::optional<bool> doneSignal;
    TKMetalImagePtr metalImage;
    std::optional<maps::MapRect> mapRect;
    std::optional<QString> errorObject;
    {
        std::lock_guard lock(m_mapLock);
        doneSignal = m_doneSignal;
        // m_doneSignal steps through the pulse. True is published and becomes false; the next
        // execution publishes false and empties it; after that the output is left alone until
        // another result arrives.
        if (m_doneSignal == true) {
            metalImage = std::move(m_metalImage);
            m_metalImage.reset();
            mapRect = m_mapRect;
            m_doneSignal = false;
        } else if (m_doneSignal == false) {
            m_doneSignal.reset();
        }
        errorObject = std::move(m_errorObject);
        m_errorObject.reset();
    }
    if (doneSignal == true) {
        if (TKPortImage* image = m_imageOutputPort.get())
            image->setValue(TKValue(metalImage));
        if (mapRect) {
            // The rectangle's origin is its top left corner and the opposite corner is its bottom
            // right. Since the rectangle was widened to the image's aspect, these bounds can lie
            // outside the spans that were asked for.
            const maps::Coordinate c1 = maps::MapProjection::coordinateForMapPoint({mapRect->x, mapRect->y});
            const maps::Coordinate c2 =
                maps::MapProjection::coordinateForMapPoint({mapRect->x + mapRect->width, mapRect->y + mapRect->height});
            setMapNumber(m_longitudeLeftOutputPort, c1.longitude);
            setMapNumber(m_longitudeRightOutputPort, c2.longitude);
            setMapNumber(m_latitudeTopOutputPort, c1.latitude);
            setMapNumber(m_latitudeBottomOutputPort, c2.latitude);
            setMapNumber(m_mapLeftOutputPort, mapRect->x);
            setMapNumber(m_mapRightOutputPort, mapRect->x + mapRect->width);
            setMapNumber(m_mapTopOutputPort, mapRect->y);
            setMapNumber(m_mapBottomOutputPort, mapRect->y + mapRect->height);
        }
        if (TKPortBoolean* done = m_doneSignalOutputPort.get())
            done->setValue(TKValue(true));
    } else if (doneSignal == false) {
        if (TKPortBoolean* done = m_doneSignalOutputPort.get())
            done->setValue(TKValue(false));
    }
    // Independent of the done signal: an error is written once, when it arrives, and the port then
    // holds it until execute clears it for a new request.
    if (errorObject) {
        if (TKPortString* error = m_errorOutputPort.get())
            error->setValue(TKValue(*errorObject));
    }
    return true;
}
