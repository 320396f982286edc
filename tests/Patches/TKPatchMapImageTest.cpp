// The Map Image with a fake snapshot provider: the requested region, the hand-over of results and
// errors, stale completions, and the projection and the offline provider behind it.

#include "TKValuePatchTestSupport.h"

#include "Maps/MapProjection.h"
#include "Maps/MapSnapshotProvider.h"
#include "Patches/Image/TKPatchMapImage.h"
#include "TKMetalImage.h"
#include "TKWorkerPool.h"

#include <QFile>
#include <QThreadPool>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
#include <thread>

using namespace tkvaluetest;

namespace {

using MapImagePatch = TKPatchMapImage;

// Keeps every request; the test answers them when it likes, also after a cancel.
class FakeMapProvider : public maps::MapSnapshotProvider {
public:
    struct Task : maps::MapSnapshotTask {
        void cancel() override { cancelled = true; }
        bool cancelled = false;
    };
    struct Request {
        maps::MapSnapshotOptions options;
        Completion completion;
        std::shared_ptr<Task> task;
    };

    std::shared_ptr<maps::MapSnapshotTask> request(const maps::MapSnapshotOptions& options, Completion completion) override
    {
        requests.push_back({options, std::move(completion), std::make_shared<Task>()});
        return requests.back().task;
    }

    void succeed(size_t index)
    {
        QImage image(requests[index].options.size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::darkGreen);
        requests[index].completion(image, QString());
    }
    void fail(size_t index, const QString& error) { requests[index].completion(QImage(), error); }

    std::vector<Request> requests;
};

class TKPatchMapImageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        h.patchAs<MapImagePatch>().setSnapshotProvider(provider);
        // Small images keep the frames light.
        h.setInput(MapImagePatch::ImageWidthInputPortKey, int64_t(192));
        h.setInput(MapImagePatch::ImageHeightInputPortKey, int64_t(108));
    }

    double number(const QString& key) const { return h.output(key).toDouble(); }

    TKValuePatchHarness h = TKValuePatchHarness::make<MapImagePatch>();
    std::shared_ptr<FakeMapProvider> provider = std::make_shared<FakeMapProvider>();
};

TEST_F(TKPatchMapImageTest, DefaultInputsRequestAWidenedRegionAndPublishItsBounds)
{
    h.renderFrame();
    ASSERT_EQ(provider->requests.size(), 1u);
    const maps::MapSnapshotOptions& options = provider->requests[0].options;
    EXPECT_EQ(options.size, QSize(192, 108));
    EXPECT_EQ(options.type, maps::MapType::standard);
    EXPECT_FALSE(options.dark);
    EXPECT_TRUE(options.pointsOfInterest);
    EXPECT_TRUE(options.buildings);
    EXPECT_NEAR(options.rect.width / options.rect.height, 16.0 / 9.0, 1e-9);

    // The span region, in map points: the request covers it, widened only sideways.
    const maps::MapPoint topLeft = maps::MapProjection::mapPointForCoordinate({48.1351 + 0.15, 11.582 - 0.15});
    const maps::MapPoint bottomRight = maps::MapProjection::mapPointForCoordinate({48.1351 - 0.15, 11.582 + 0.15});
    EXPECT_NEAR(options.rect.y, topLeft.y, 1e-6);
    EXPECT_NEAR(options.rect.height, bottomRight.y - topLeft.y, 1e-6);
    EXPECT_GT(options.rect.width, bottomRight.x - topLeft.x);
    EXPECT_NEAR(options.rect.x + options.rect.width / 2, (topLeft.x + bottomRight.x) / 2, 1e-6);

    // Nothing until the answer; then one frame of done with the bounds of the region drawn.
    h.renderFrame();
    EXPECT_FALSE(h.output(MapImagePatch::ImageOutputPortKey).image());
    provider->succeed(0);
    h.renderFrame();
    const TKMetalImagePtr image = h.output(MapImagePatch::ImageOutputPortKey).image();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width(), 192);
    EXPECT_TRUE(h.output(MapImagePatch::DoneSignalOutputPortKey).toBool());
    const maps::Coordinate c1 = maps::MapProjection::coordinateForMapPoint({options.rect.x, options.rect.y});
    const maps::Coordinate c2 = maps::MapProjection::coordinateForMapPoint(
        {options.rect.x + options.rect.width, options.rect.y + options.rect.height});
    EXPECT_NEAR(number(MapImagePatch::LongitudeLeftOutputPortKey), c1.longitude, 1e-9);
    EXPECT_NEAR(number(MapImagePatch::LongitudeRightOutputPortKey), c2.longitude, 1e-9);
    EXPECT_NEAR(number(MapImagePatch::LatitudeTopOutputPortKey), 48.1351 + 0.15, 1e-9);
    EXPECT_NEAR(number(MapImagePatch::LatitudeBottomOutputPortKey), 48.1351 - 0.15, 1e-9);
    EXPECT_GT(number(MapImagePatch::LongitudeRightOutputPortKey) - number(MapImagePatch::LongitudeLeftOutputPortKey), 0.3);
    EXPECT_NEAR(number(MapImagePatch::MapLeftOutputPortKey), options.rect.x, 1e-6);
    EXPECT_NEAR(number(MapImagePatch::MapRightOutputPortKey), options.rect.x + options.rect.width, 1e-6);
    EXPECT_NEAR(number(MapImagePatch::MapTopOutputPortKey), options.rect.y, 1e-6);
    EXPECT_NEAR(number(MapImagePatch::MapBottomOutputPortKey), options.rect.y + options.rect.height, 1e-6);
    EXPECT_EQ(h.output(MapImagePatch::ErrorOutputPortKey).toString(), QString());

    // The pulse lasts one evaluation; the image and bounds stay.
    h.renderFrame();
    EXPECT_FALSE(h.output(MapImagePatch::DoneSignalOutputPortKey).toBool());
    EXPECT_EQ(h.output(MapImagePatch::ImageOutputPortKey).image(), image);
    EXPECT_EQ(provider->requests.size(), 1u);
}

TEST_F(TKPatchMapImageTest, AnErrorStaysUntilTheNextRequest)
{
    h.renderFrame();
    ASSERT_EQ(provider->requests.size(), 1u);
    provider->fail(0, QStringLiteral("No map here."));
    for (int frame = 0; frame < 3; ++frame) {
        h.renderFrame();
        EXPECT_EQ(h.output(MapImagePatch::ErrorOutputPortKey).toString(), QStringLiteral("No map here."));
        EXPECT_FALSE(h.output(MapImagePatch::DoneSignalOutputPortKey).toBool());
        EXPECT_FALSE(h.output(MapImagePatch::ImageOutputPortKey).image());
    }
    h.setInput(MapImagePatch::MapTypeInputPortKey, int64_t(2));
    h.renderFrame();
    ASSERT_EQ(provider->requests.size(), 2u);
    EXPECT_EQ(provider->requests[1].options.type, maps::MapType::hybrid);
    EXPECT_EQ(h.output(MapImagePatch::ErrorOutputPortKey).toString(), QString());
}

TEST_F(TKPatchMapImageTest, InputsThatNameNoRegionRequestNothing)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        double latitude, longitude, latitudeSpan, longitudeSpan;
        bool requested;
    };
    const Case cases[] = {
        {"all zeros", 0, 0, 0, 0, false},
        {"on the equator with spans", 0, 20, 0.5, 0.5, true},
        {"a centre without spans", 10, 20, 0, 0, true},
        {"one span only, centre on the meridian", 10, 0, 0.5, 0, false},
        {"not a number", nan, 20, 0.5, 0.5, false},
        {"an infinite span", 10, 20, inf, 0.5, false},
        {"a pole is clamped to the edge of the world", 89.75, 20, 0.5, 0.5, true},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.what);
        h.setInput(MapImagePatch::CenterLatitudeInputPortKey, testCase.latitude);
        h.setInput(MapImagePatch::CenterLongitudeInputPortKey, testCase.longitude);
        h.setInput(MapImagePatch::LatitudeSpanInputPortKey, testCase.latitudeSpan);
        h.setInput(MapImagePatch::LongitudeSpanInputPortKey, testCase.longitudeSpan);
        const size_t before = provider->requests.size();
        h.renderFrame();
        EXPECT_EQ(provider->requests.size(), before + (testCase.requested ? 1 : 0));
        EXPECT_FALSE(h.output(MapImagePatch::ImageOutputPortKey).image());
    }
}

TEST_F(TKPatchMapImageTest, AStaleCompletionIsIgnored)
{
    h.renderFrame();
    h.setInput(MapImagePatch::AppearanceInputPortKey, int64_t(5)); // clamped to dark
    h.renderFrame();
    ASSERT_EQ(provider->requests.size(), 2u);
    EXPECT_TRUE(provider->requests[0].task->cancelled);
    EXPECT_TRUE(provider->requests[1].options.dark);

    // The superseded request answers anyway, with an image and then a "cancelled" error.
    provider->succeed(0);
    provider->fail(0, QStringLiteral("cancelled"));
    h.renderFrame();
    EXPECT_FALSE(h.output(MapImagePatch::ImageOutputPortKey).image());
    EXPECT_FALSE(h.output(MapImagePatch::DoneSignalOutputPortKey).toBool());
    EXPECT_EQ(h.output(MapImagePatch::ErrorOutputPortKey).toString(), QString());

    // The newer request still counts.
    provider->succeed(1);
    h.renderFrame();
    EXPECT_TRUE(h.output(MapImagePatch::ImageOutputPortKey).image());
    EXPECT_TRUE(h.output(MapImagePatch::DoneSignalOutputPortKey).toBool());
}

TEST(MapProjectionTest, RoundTripsAndKnownPoints)
{
    const double world = maps::MapProjection::kWorldSize;
    const maps::MapPoint origin = maps::MapProjection::mapPointForCoordinate({0, 0});
    EXPECT_NEAR(origin.x, world / 2, 1e-6);
    EXPECT_NEAR(origin.y, world / 2, 1e-6);
    EXPECT_NEAR(maps::MapProjection::mapPointForCoordinate({0, -180}).x, 0, 1e-6);
    // y grows southward.
    EXPECT_LT(maps::MapProjection::mapPointForCoordinate({10, 0}).y, origin.y);

    for (const double latitude : {-85.0, -45.5, 0.0, 48.1351, 85.0}) {
        for (const double longitude : {-179.5, -11.0, 0.0, 11.582, 179.5}) {
            const maps::MapPoint point = maps::MapProjection::mapPointForCoordinate({latitude, longitude});
            const maps::Coordinate back = maps::MapProjection::coordinateForMapPoint(point);
            EXPECT_NEAR(back.latitude, latitude, 1e-9) << latitude << ", " << longitude;
            EXPECT_NEAR(back.longitude, longitude, 1e-9) << latitude << ", " << longitude;
        }
    }
    // About 85.0511 degrees is the top of the square world.
    EXPECT_NEAR(maps::MapProjection::coordinateForMapPoint({0, 0}).latitude, 85.0511287798, 1e-9);
}

// The default provider draws on a worker thread and the snapshot becomes an image value there:
// the map arrives at a later execution while the main thread runs nothing.
TEST(TKPatchMapImageDefaultProviderTest, DrawsOffTheMainThread)
{
    TKValuePatchHarness h = TKValuePatchHarness::make<MapImagePatch>();
    h.setInput(MapImagePatch::ImageWidthInputPortKey, int64_t(64));
    h.setInput(MapImagePatch::ImageHeightInputPortKey, int64_t(36));
    h.renderFrame();
    EXPECT_FALSE(h.output(MapImagePatch::ImageOutputPortKey).image());
    // Frames only: the main thread's queue (TKMainQueue) is never run here.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!h.output(MapImagePatch::ImageOutputPortKey).image() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        h.renderFrame();
    }
    const TKMetalImagePtr image = h.output(MapImagePatch::ImageOutputPortKey).image();
    ASSERT_TRUE(image) << "no map without the main thread";
    EXPECT_EQ(image->width(), 64);
    EXPECT_EQ(image->height(), 36);
    EXPECT_TRUE(h.output(MapImagePatch::DoneSignalOutputPortKey).toBool());
}

// The patch over the offline provider, with drawings the test runs itself: inputs that change
// every frame while a drawing runs leave one drawing running and one waiting; the running one,
// cancelled, gives nothing, and the waiting one draws the newest inputs, whose map is published.
TEST(TKPatchMapImageProviderTest, InputsChangingWhileADrawingRunsKeepOneRunningAndTheNewestWaiting)
{
    std::vector<std::function<void()>> queued;
    TKValuePatchHarness h = TKValuePatchHarness::make<MapImagePatch>();
    h.patchAs<MapImagePatch>().setSnapshotProvider(
        maps::MapSnapshotProvider::makeOffline([&](std::function<void()> work) { queued.push_back(std::move(work)); }));
    h.setInput(MapImagePatch::ImageWidthInputPortKey, int64_t(320));
    h.setInput(MapImagePatch::ImageHeightInputPortKey, int64_t(180));
    constexpr int kChanges = 20;
    for (int change = 0; change <= kChanges; ++change) {
        h.setInput(MapImagePatch::CenterLatitudeInputPortKey, 40.0 + change * 0.1);
        h.renderFrame();
        ASSERT_EQ(queued.size(), 1u) << "one drawing, whatever the changes";
    }
    // The first drawing was superseded: it ends without an answer and starts the newest request.
    queued[0]();
    ASSERT_EQ(queued.size(), 2u) << "the requests in between were dropped before they started";
    h.renderFrame();
    EXPECT_FALSE(h.output(MapImagePatch::ImageOutputPortKey).image());
    queued[1]();
    EXPECT_EQ(queued.size(), 2u);
    h.renderFrame();
    const TKMetalImagePtr image = h.output(MapImagePatch::ImageOutputPortKey).image();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width(), 320);
    EXPECT_EQ(image->pixels().format(), QImage::Format_RGBA8888_Premultiplied) << "drawn in the value's form";
    EXPECT_TRUE(h.output(MapImagePatch::DoneSignalOutputPortKey).toBool());
    EXPECT_NEAR(h.output(MapImagePatch::LatitudeTopOutputPortKey).toDouble(), 40.0 + kChanges * 0.1 + 0.15, 1e-9)
        << "the newest latitude";
}

// Maps are drawn on a pool of their own: with its threads held, a map waits while work on the
// worker pool (the loaders' decodes) still runs; released, the map arrives.
TEST(TKPatchMapImageDefaultProviderTest, DrawsOnAPoolOfItsOwnBesideTheWorkerPool)
{
    std::mutex gate;
    std::condition_variable opened;
    bool open = false;
    std::atomic<int> held{0};
    const int threads = TKDrawingPool().maxThreadCount();
    for (int thread = 0; thread < threads; ++thread) {
        TKDrawingPool().start([&] {
            ++held;
            std::unique_lock lock(gate);
            opened.wait(lock, [&] { return open; });
        });
    }
    const auto release = [&] {
        {
            std::lock_guard lock(gate);
            open = true;
        }
        opened.notify_all();
        TKDrawingPool().waitForDone(20000);
    };
    if (!eventually([&] { return held.load() == threads; })) {
        release();
        FAIL() << "the drawing threads were not all held";
    }

    TKValuePatchHarness h = TKValuePatchHarness::make<MapImagePatch>();
    h.setInput(MapImagePatch::ImageWidthInputPortKey, int64_t(64));
    h.setInput(MapImagePatch::ImageHeightInputPortKey, int64_t(36));
    h.renderFrame();
    std::atomic<bool> decoded{false};
    TKRunInBackground([&] { decoded.store(true); });
    const bool workerRan = eventually([&] { return decoded.load(); });
    h.renderFrame();
    const bool mapWhileHeld = bool(h.output(MapImagePatch::ImageOutputPortKey).image());
    release();
    EXPECT_TRUE(workerRan) << "the worker pool waited for the drawings";
    EXPECT_FALSE(mapWhileHeld) << "drawn on the worker pool";
    EXPECT_TRUE(eventually([&] {
        h.renderFrame();
        return bool(h.output(MapImagePatch::ImageOutputPortKey).image());
    }));
}

// The real drawing pool at 8192 x 8192 with the latitude changed every 100 ms: the last map
// arrives, and the memory stays far from what a drawing per change would take (each image is
// 256 MiB). The bound is loose (the sanitizer's quarantine keeps freed memory); the benchmark
// measures the real figure.
TEST(TKPatchMapImageDefaultProviderTest, ALargeMapChangingEvery100MillisecondsKeepsItsMemory)
{
    const auto residentKiB = [](const char* field) {
        long value = 0;
        QFile status(QStringLiteral("/proc/self/status"));
        if (status.open(QIODevice::ReadOnly)) {
            for (const QByteArray& line : status.readAll().split('\n'))
                if (line.startsWith(field))
                    value = line.mid(int(std::strlen(field))).trimmed().split(' ').value(0).toLong();
        }
        return value;
    };
    TKValuePatchHarness h = TKValuePatchHarness::make<MapImagePatch>();
    h.setInput(MapImagePatch::ImageWidthInputPortKey, int64_t(8192));
    h.setInput(MapImagePatch::ImageHeightInputPortKey, int64_t(8192));
    const long before = residentKiB("VmRSS:");
    std::atomic<long> peak{before};
    std::atomic<bool> sampling{true};
    std::thread sampler([&] {
        while (sampling.load()) {
            peak.store(std::max(peak.load(), residentKiB("VmRSS:")));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    constexpr int kChanges = 20;
    const double lastLatitude = 40.0 + kChanges * 0.01;
    for (int change = 0; change <= kChanges; ++change) {
        h.setInput(MapImagePatch::CenterLatitudeInputPortKey, 40.0 + change * 0.01);
        h.renderFrame();
        const auto next = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
        while (std::chrono::steady_clock::now() < next) {
            std::this_thread::sleep_for(std::chrono::milliseconds(16));
            h.renderFrame();
        }
    }
    const bool arrived = eventually([&] {
        h.renderFrame();
        return h.output(MapImagePatch::ImageOutputPortKey).image() &&
               std::abs(h.output(MapImagePatch::LatitudeTopOutputPortKey).toDouble() - (lastLatitude + 0.15)) < 1e-9;
    }, std::chrono::seconds(120));
    sampling.store(false);
    sampler.join();
    ASSERT_TRUE(arrived) << "the newest map arrives";
    EXPECT_EQ(h.output(MapImagePatch::ImageOutputPortKey).image()->width(), 8192);
    const double grownMiB = double(peak.load() - before) / 1024.0;
    EXPECT_LT(grownMiB, 3072.0) << "peak growth of the resident size";
}

TEST(MapSnapshotProviderTest, OfflineProviderDrawsOneRequestAtATimeTheNewestWaiting)
{
    std::vector<std::function<void()>> queued;
    const auto provider = maps::MapSnapshotProvider::makeOffline([&](std::function<void()> work) { queued.push_back(std::move(work)); });
    maps::MapSnapshotOptions options;
    options.rect = *TKPatchMapImage::requestedRect(48.1351, 11.582, 0.3, 0.3, 64, 36);
    options.size = QSize(64, 36);

    QStringList answers;
    const auto record = [&](const char* name) {
        return [&answers, name](const QImage& image, const QString& error) {
            answers << QStringLiteral("%1 %2x%3 %4").arg(QLatin1String(name)).arg(image.width()).arg(image.height()).arg(error);
        };
    };
    maps::MapSnapshotOptions empty = options;
    empty.rect.width = 0;
    provider->request(options, record("first"));
    provider->request(options, record("dropped"));           // waits ...
    provider->request(empty, record("empty"));               // ... and makes way for this one
    // Nothing before the dispatcher runs the work; one drawing at a time.
    EXPECT_TRUE(answers.empty());
    ASSERT_EQ(queued.size(), 1u);
    for (size_t i = 0; i < queued.size(); ++i) // a drawing that ends starts the one waiting
        queued[i]();
    EXPECT_EQ(answers, (QStringList{QStringLiteral("first 64x36 "), QStringLiteral("empty 0x0 The map region is empty.")}));
    EXPECT_EQ(queued.size(), 2u);

    // A cancelled request is dropped, waiting or not; the provider goes on with the next.
    answers.clear();
    queued.clear();
    provider->request(options, record("cancelled while drawing"))->cancel();
    provider->request(options, record("cancelled while waiting"))->cancel();
    for (size_t i = 0; i < queued.size(); ++i)
        queued[i]();
    EXPECT_TRUE(answers.empty());
    provider->request(options, record("after"));
    for (size_t i = 0; i < queued.size(); ++i)
        queued[i]();
    EXPECT_EQ(answers, QStringList{QStringLiteral("after 64x36 ")});
}

// A drawing looks between bands whether to stop; stopped, it gives no image. The image is in the
// form image values keep: nothing converts it again.
TEST(MapSnapshotProviderTest, DrawingStopsBetweenBands)
{
    maps::MapSnapshotOptions options;
    options.size = QSize(300, 5 * maps::MapSnapshotProvider::drawingBandHeight);
    options.rect = *TKPatchMapImage::requestedRect(48.1351, 11.582, 0.3, 0.3, options.size.width(), options.size.height());
    int looks = 0;
    const QImage whole = maps::MapSnapshotProvider::drawOffline(options, 16384, [&] { return ++looks < 0; });
    ASSERT_FALSE(whole.isNull());
    EXPECT_EQ(whole.format(), QImage::Format_RGBA8888_Premultiplied);
    EXPECT_EQ(looks, 5) << "once before drawing, then between every two bands";
    looks = 0;
    EXPECT_TRUE(maps::MapSnapshotProvider::drawOffline(options, 16384, [&] { return ++looks >= 3; }).isNull());
    EXPECT_EQ(looks, 3);

    maps::MapSnapshotOptions single = options;
    single.size = QSize(300, maps::MapSnapshotProvider::drawingBandHeight);
    const QImage band = maps::MapSnapshotProvider::drawOffline(single);
    int differing = 0;
    for (int x = 0; x < band.width(); ++x)
        differing += band.pixel(x, band.height() / 2) != band.pixel(1, 1) ? 1 : 0;
    EXPECT_GT(differing, 0) << "the graticule crosses the band";

    // Map type and appearance change the background.
    const QImage light = maps::MapSnapshotProvider::drawOffline(single);
    maps::MapSnapshotOptions dark = single;
    dark.dark = true;
    EXPECT_NE(light.pixel(1, 1), maps::MapSnapshotProvider::drawOffline(dark).pixel(1, 1));
    maps::MapSnapshotOptions satellite = single;
    satellite.type = maps::MapType::satellite;
    EXPECT_NE(light.pixel(1, 1), maps::MapSnapshotProvider::drawOffline(satellite).pixel(1, 1));
}

} // namespace
