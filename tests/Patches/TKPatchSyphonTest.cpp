// The frame-sharing patches on the software GPU: a server patch's frames at a client patch, pixel
// for pixel, also from an image a filter makes in the same frame; clients counted, nothing queued
// without them; the client's choice of server by names, renames and retired servers; the server
// list; a second process announcing, publishing, dying and coming back; and a second process
// stopped, or out of descriptors, holding up nothing.

#include "TKPatchRenderTestSupport.h"

#include "Patches/Image/TKPatchColorInvert.h"
#include "Patches/Image/TKPatchSyphonClient.h"
#include "Patches/Image/TKPatchSyphonServer.h"
#include "Patches/Image/TKPatchSyphonServerList.h"
#include "TKPortImage.h"
#include "TKPortString.h"
#include "TKPortStructure.h"

#include "FrameSharing/FrameShareClient.h"
#include "FrameSharing/FrameShareServer.h"
#include "GPU/CommandBuffer.h"
#include "GPU/CommandQueue.h"

#include "Support/TKFrameShareTestFolder.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <csignal>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

using namespace tkpatchtest;
using frameshare::ServerDescription;

namespace {

// Polls for up to the time given, two seconds unless said.
bool syphonEventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(2))
{
    // The condition is tested before the deadline, so it runs at least once even with a limit of
    // zero. The steady clock keeps the wait independent of changes to the system time.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// One frame outside a renderer, run as the renderer runs it: compute and render closures, then
// the post-frame closures on the same command buffer, then commit.
struct SyphonFrame {
    // Patches receive the arguments and find the context inside them; the tests keep the same
    // context here to finish the frame.
    TKFrameArguments arguments = TKDictionary::make();
    TKRenderContextPtr context = std::make_shared<TKRenderContext>();

    explicit SyphonFrame(const gpu::DevicePtr& device)
    {
        context->device = device;
        context->commandQueue = device->newCommandQueue();
        context->commandBuffer = context->commandQueue->commandBuffer();
        // Has to come before any patch executes with these arguments: a client patch given
        // arguments without a context publishes no image.
        TKRenderContext::storeInArguments(arguments, context);
    }
    // Runs what the patches queued during execute. Rendering goes first because a filter's output
    // gets its texture there, and the post-frame closures need that texture. The wait at the end
    // means the GPU work is done when this returns. A frame that is not finished leaves its queued
    // closures unrun, which suffices for tests that look only at execute's result.
    void finish()
    {
        context->performRendering(arguments);
        context->runPostFrame(arguments);
        context->commandBuffer->commit();
        context->commandBuffer->waitUntilCompleted();
    }
};

QImage syphonPattern(int width, int height)
{
    QImage image(width, height, QImage::Format_RGBA8888_Premultiplied);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 4; ++c)
                image.scanLine(y)[x * 4 + c] = tkframesharetest::framePatternComponent(x, y, c);
    return image;
}

TKMetalImagePtr syphonTextureImage(const gpu::DevicePtr& device, const QImage& bitmap)
{
    gpu::TextureImageOptions options;
    // Named explicitly so that the texture's channel order is that of the pattern's bytes, which
    // the exact comparison at the receiving end relies on.
    options.pixelFormat = gpu::PixelFormat::RGBA8Unorm;
    auto texture = device->newTexture(bitmap, options);
    EXPECT_TRUE(texture) << texture.error();
    // A failed texture has already been recorded as a test failure, and the caller goes on with a
    // null image.
    return texture ? TKMetalImage::fromTexture(texture.value()) : nullptr;
}

void setString(const TKPatch& patch, const QString& key, const QString& value)
{
    // Sets the value on the port itself, not through the patch, so a const patch is enough.
    patch.inputPortsByKey().at(key)->setValue(TKValue(value));
}

TKMetalImagePtr clientImage(const TKPatchSyphonClient& client)
{
    // The cast is unchecked and relies on the port under this key being an image port. The result
    // is null while the client has nothing to show.
    return static_cast<TKPortImage*>(client.outputPortsByKey().at(TKPatchSyphonClient::ImageOutputPortKey).get())
        ->getImageValue();
}

// Runs the client patch in frames of its own until it publishes, for up to two seconds.
bool clientPublishes(TKPatchSyphonClient& client, const gpu::DevicePtr& device)
{
    // Frames arrive asynchronously, so each try is a new execution with a new frame. Execute
    // returns true only when it publishes something newer, which means the successful try also
    // uses that frame up: the next execution returns false until the server writes again.
    return syphonEventually([&] {
        SyphonFrame frame(device);
        return client.execute(0, 0, frame.arguments);
    });
}

// The server of the shared directory with that name, if listed.
std::optional<ServerDescription> listedServer(const QString& name)
{
    for (const ServerDescription& server : *frameshare::FrameShareDirectory::shared().servers())
        if (server.name == name)
            return server;
    return std::nullopt;
}

class TKPatchSyphonTest : public TKPatchRenderTest {
protected:
    void SetUp() override
    {
        // Comes before the rest of the set-up, so that the servers and directories a test uses
        // live in the temporary folder and not in the user's runtime folder.
        tkframesharetest::useTemporaryRuntimeFolder();
        TKPatchRenderTest::SetUp();
    }
};

TEST_F(TKPatchSyphonTest, APublishedPatternArrivesPixelExactWhileAClientListens)
{
    const QImage pattern = syphonPattern(64, 32);
    const auto server = makePatch<TKPatchSyphonServer>();
    setString(*server, TKPatchSyphonServer::NameInputPortKey, QStringLiteral("Pattern"));
    server->inputPortsByKey().at(TKPatchSyphonServer::ImageInputPortKey)->setValue(TKValue(syphonTextureImage(device, pattern)));

    {
        SyphonFrame frame(device);
        // This execution still creates and announces the server; the false result only says that
        // no frame was queued for it.
        EXPECT_FALSE(server->execute(0, 0, frame.arguments)) << "no client: nothing queued";
        frame.finish();
    }
    ASSERT_TRUE(server->server());
    EXPECT_EQ(server->server()->name(), QStringLiteral("Pattern"));
    EXPECT_EQ(server->server()->framesWritten(), 0u);

    const auto client = makePatch<TKPatchSyphonClient>();
    // Servers made in this process are announced under the Qt application's name, so this and the
    // server name together lead the client back to the patch above.
    setString(*client, TKPatchSyphonClient::ApplicationNameInputPortKey, QCoreApplication::applicationName());
    setString(*client, TKPatchSyphonClient::ServerNameInputPortKey, QStringLiteral("Pattern"));
    {
        SyphonFrame frame(device);
        EXPECT_FALSE(client->execute(0, 0, frame.arguments)) << "connected, no frame yet";
    }
    ASSERT_TRUE(client->client());
    // The client counts itself connected at once, but the server learns of it later. Without this
    // wait the next execution could still see no client and queue nothing.
    ASSERT_TRUE(syphonEventually([&] { return server->server()->hasClients(); }));

    {
        SyphonFrame frame(device);
        EXPECT_TRUE(server->execute(0, 0, frame.arguments));
        // Execute only queued the publication; the frame is written while this runs the closures.
        frame.finish();
    }
    ASSERT_TRUE(clientPublishes(*client, device));
    const TKMetalImagePtr received = clientImage(*client);
    ASSERT_TRUE(received);
    // Converted to the pattern's own format first, so that the comparison is about pixels and not
    // about how the received image stores them.
    EXPECT_EQ(received->pixels().convertToFormat(QImage::Format_RGBA8888_Premultiplied), pattern);
    {
        SyphonFrame frame(device);
        EXPECT_FALSE(client->execute(0, 0, frame.arguments)) << "no newer frame";
        // The same image object stays on the port, not an equal copy: an execution without news
        // leaves the output untouched.
        EXPECT_EQ(clientImage(*client), received);
    }

    // The client goes: the server has none, and queues nothing.
    const std::shared_ptr<frameshare::FrameShareServer> shared = server->server();
    // No server has this name, so the next execution drops the connection. The server notices a
    // little later, hence the polling below.
    client->setValueForInputKey(TKValue(QStringLiteral("Elsewhere")), TKPatchSyphonClient::ServerNameInputPortKey);
    {
        SyphonFrame frame(device);
        EXPECT_FALSE(client->execute(0, 0, frame.arguments));
    }
    ASSERT_TRUE(syphonEventually([&] { return !shared->hasClients(); }));
    SyphonFrame frame(device);
    EXPECT_FALSE(server->execute(0, 0, frame.arguments));
    frame.finish();
    // Of the three server executions only the middle one had a client, so exactly one frame was
    // written.
    EXPECT_EQ(shared->framesWritten(), 1u);
}

TEST_F(TKPatchSyphonTest, AServerIsRenamedOnlyWhileItHasAnImage)
{
    const auto server = makePatch<TKPatchSyphonServer>();
    // The frame is left unfinished: this test is about which server exists after execute, not
    // about pixels.
    const auto runFrame = [&] {
        SyphonFrame frame(device);
        return server->execute(0, 0, frame.arguments);
    };
    EXPECT_FALSE(runFrame());
    EXPECT_FALSE(server->server()) << "no image: no server";

    // An image known only by its size is enough to make the server, even though no client is there
    // to receive it.
    server->inputPortsByKey().at(TKPatchSyphonServer::ImageInputPortKey)->setValue(TKValue(std::make_shared<TKMetalImage>(2, 2)));
    EXPECT_FALSE(runFrame());
    ASSERT_TRUE(server->server());
    // If nothing is listed, the empty description stands in, and the comparison fails on the uuid
    // instead of reading an absent value.
    EXPECT_EQ(listedServer(QString()).value_or(ServerDescription{}).uuid, server->server()->uuid())
        << "announced under the empty name";

    // Renamed with an image: the old server goes and the new one is there in the same execution.
    const std::shared_ptr<frameshare::FrameShareServer> first = server->server();
    setString(*server, TKPatchSyphonServer::NameInputPortKey, QStringLiteral("Second Name"));
    runFrame();
    EXPECT_TRUE(first->isStopped());
    EXPECT_TRUE(listedServer(QStringLiteral("Second Name")));
    EXPECT_FALSE(listedServer(QString()));

    // Renamed without an image: the server keeps its name until an image comes.
    server->inputPortsByKey().at(TKPatchSyphonServer::ImageInputPortKey)->setValue(TKValue());
    setString(*server, TKPatchSyphonServer::NameInputPortKey, QStringLiteral("Third Name"));
    // The image is gone, so the execution passes over the new name, and the server already
    // announced stays as it was.
    runFrame();
    EXPECT_TRUE(listedServer(QStringLiteral("Second Name")));
    EXPECT_FALSE(listedServer(QStringLiteral("Third Name")));
}

TEST_F(TKPatchSyphonTest, AnImageAFilterMakesInTheSameFrameIsPublishedWithItsPixels)
{
    const QImage pattern = syphonPattern(8, 4);
    const auto invert = makePatch<TKPatchColorInvert>();
    invert->imageInputPort()->setValue(TKValue(syphonTextureImage(device, pattern)));
    const auto server = makePatch<TKPatchSyphonServer>();
    setString(*server, TKPatchSyphonServer::NameInputPortKey, QStringLiteral("Inverted"));

    // The server is made by a first execution; a client then subscribes.
    server->inputPortsByKey().at(TKPatchSyphonServer::ImageInputPortKey)->setValue(TKValue(std::make_shared<TKMetalImage>(8, 4)));
    {
        SyphonFrame frame(device);
        server->execute(0, 0, frame.arguments);
    }
    const std::optional<ServerDescription> listed = listedServer(QStringLiteral("Inverted"));
    ASSERT_TRUE(listed);
    // A bare client is used here instead of the client patch, so the received frame can be read
    // directly as an image.
    const auto client = frameshare::FrameShareClient::make(*listed);
    ASSERT_TRUE(client);
    // The server must know of its client before the frame under test, or its execution would queue
    // nothing and return false.
    ASSERT_TRUE(syphonEventually([&] { return server->server()->hasClients(); }));

    SyphonFrame frame(device);
    // Filter and server run in the same frame and in this order. The server accepts an image that
    // has no texture yet, because it needs the pixels only after finish has run the filter's
    // closures.
    ASSERT_TRUE(invert->execute(0, 0, frame.arguments));
    const TKMetalImagePtr inverted = invert->imageOutputPort()->getImageValue();
    ASSERT_TRUE(inverted);
    EXPECT_FALSE(inverted->metalTexture()) << "its texture comes with the frame's compute closures";
    server->inputPortsByKey().at(TKPatchSyphonServer::ImageInputPortKey)->setValue(TKValue(inverted));
    ASSERT_TRUE(server->execute(0, 0, frame.arguments));
    frame.finish();

    std::shared_ptr<const QImage> received;
    // The lambda keeps the frame it obtained: newFrame hands out a frame only when there is a new
    // one, so asking again after the wait could give null.
    ASSERT_TRUE(syphonEventually([&] { return (received = client->newFrame()) != nullptr; }));
    ASSERT_EQ(received->size(), QSize(8, 4));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x) {
            const QRgb p = received->pixel(x, y);
            // Each colour channel is subtracted from 255 and alpha is expected opaque; a red of
            // 200, for example, must arrive as 55. The tolerance of 1 allows for rounding on the
            // GPU.
            const Pixel expected{255 - pattern.pixelColor(x, y).red(), 255 - pattern.pixelColor(x, y).green(),
                                 255 - pattern.pixelColor(x, y).blue(), 255};
            EXPECT_TRUE(near({qRed(p), qGreen(p), qBlue(p), qAlpha(p)}, expected, 1)) << x << ", " << y;
        }
}

TEST_F(TKPatchSyphonTest, TheClientChoosesItsServerByExactNames)
{
    // The parameters are application first, then server name, while the description stores the
    // server name first. The uuid and the last field stay empty because the choice goes by names
    // alone.
    const auto described = [](std::optional<QString> app, std::optional<QString> name) {
        return ServerDescription{QString(), std::move(name), std::move(app), QString()};
    };
    // The position in this list is what chooseServer returns. Entries 0 and 4 are identical to
    // show that the first wins, and entries 2 and 3 each lack one name altogether, which differs
    // from having an empty one.
    const std::vector<ServerDescription> servers = {
        described(QStringLiteral("Player"), QStringLiteral("Main")),
        described(QStringLiteral("Player"), QString()),
        described(QStringLiteral("Mixer"), std::nullopt),
        described(std::nullopt, QStringLiteral("Stray")),
        described(QStringLiteral("Player"), QStringLiteral("Main")),
    };
    struct Case {
        const char* what;
        QString app;
        QString name;
        std::optional<size_t> chosen;
    };
    // An empty server name is a wildcard only when the application name is empty too: two empty
    // names choose entry 0, whose name is "Main", while "Player" with an empty name skips it and
    // chooses entry 1.
    const std::vector<Case> cases = {
        {"exact match, the first of two", "Player", "Main", 0},
        {"both names empty: the first listed", "", "", 0},
        {"an empty server name matches only an empty name", "Player", "", 1},
        {"letter case counts", "player", "Main", std::nullopt},
        {"nothing is trimmed", "Player", "Main ", std::nullopt},
        {"a missing name matches nothing", "Mixer", "", std::nullopt},
        {"a missing application name matches nothing", "", "Stray", std::nullopt},
        {"absent", "Player", "Other", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TKPatchSyphonClient::chooseServer(servers, c.app, c.name), c.chosen) << c.what;
    // The rule for two empty names takes the first server listed, so an empty list has to be
    // covered separately.
    EXPECT_EQ(TKPatchSyphonClient::chooseServer({}, QString(), QString()), std::nullopt);
}

TEST_F(TKPatchSyphonTest, RenamesAndRetiredServersStopTheClientAndALaterServerIsFound)
{
    const QString app = QCoreApplication::applicationName();
    // Two red pixels in one row, 8 bytes long, which is the row length passed to writeFrame.
    const std::vector<uint8_t> red = {255, 0, 0, 255, 255, 0, 0, 255};
    auto first = frameshare::FrameShareServer::make(QStringLiteral("Rename A"));
    ASSERT_TRUE(first);
    const auto client = makePatch<TKPatchSyphonClient>();
    setString(*client, TKPatchSyphonClient::ApplicationNameInputPortKey, app);
    setString(*client, TKPatchSyphonClient::ServerNameInputPortKey, QStringLiteral("Rename A"));
    {
        SyphonFrame frame(device);
        client->execute(0, 0, frame.arguments);
    }
    ASSERT_TRUE(syphonEventually([&] { return first->hasClients(); }));
    ASSERT_TRUE(first->writeFrame(red.data(), 2, 1, 8, frameshare::PixelLayout::RGBA8));
    ASSERT_TRUE(clientPublishes(*client, device));

    // Renamed to a server that is not there: no image, the client stopped at once.
    setString(*client, TKPatchSyphonClient::ServerNameInputPortKey, QStringLiteral("Rename B"));
    {
        SyphonFrame frame(device);
        // The old image must not linger under the new name: the same execution that fails to find
        // the server also clears the output and releases the connection.
        EXPECT_FALSE(client->execute(0, 0, frame.arguments));
    }
    EXPECT_FALSE(clientImage(*client));
    EXPECT_FALSE(client->client());
    ASSERT_TRUE(syphonEventually([&] { return !first->hasClients(); }));

    // Once it shows up, the next execution connects.
    auto second = frameshare::FrameShareServer::make(QStringLiteral("Rename B"));
    ASSERT_TRUE(second);
    // Written before the client has connected, and received all the same: a client that joins
    // later still gets the server's latest frame.
    ASSERT_TRUE(second->writeFrame(red.data(), 2, 1, 8, frameshare::PixelLayout::RGBA8));
    ASSERT_TRUE(clientPublishes(*client, device));
    EXPECT_TRUE(second->hasClients());

    // The server retires: the client goes with it; one of the same name later takes its place.
    second->stop();
    {
        SyphonFrame frame(device);
        EXPECT_FALSE(client->execute(0, 0, frame.arguments));
    }
    EXPECT_FALSE(client->client());
    const auto third = frameshare::FrameShareServer::make(QStringLiteral("Rename B"));
    ASSERT_TRUE(third);
    // Green and a single pixel, so that the image checked below can come only from the third
    // server and not from the red frames before it.
    const std::vector<uint8_t> green = {0, 255, 0, 255};
    ASSERT_TRUE(third->writeFrame(green.data(), 1, 1, 4, frameshare::PixelLayout::RGBA8));
    ASSERT_TRUE(clientPublishes(*client, device));
    EXPECT_EQ(clientImage(*client)->pixels().pixelColor(0, 0), QColor(0, 255, 0));

    // Without a render context: no image.
    EXPECT_FALSE(client->execute(0, 0, TKDictionary::make()));
    EXPECT_FALSE(clientImage(*client));
}

// A server's frames 16,384 pixels wide whose height changes every few milliseconds: the client's
// executions publish them without copying them (the receiver's thread does), each far within a
// second (a copy per execution once held the composition thread for a minute).
TEST_F(TKPatchSyphonTest, WideFramesOfChangingSizeAreCopiedOffTheExecutions)
{
    constexpr uint32_t kWidth = frameshare::kMaximumDimension;
    const uint32_t heights[] = {24, 40, 56, 72};
    const auto server = frameshare::FrameShareServer::make(QStringLiteral("Wide"));
    ASSERT_TRUE(server);
    // Large enough for the tallest frame, 16,384 * 4 * 72 = 4,718,592 bytes. The lower heights use
    // only its first rows, so one buffer serves them all, and the writer thread only reads it.
    const std::vector<uint8_t> pixels(size_t(kWidth) * 4 * 72, 0x80);
    // One frame is there before the writer starts, so the client has something to fetch from its
    // first connection on.
    ASSERT_TRUE(server->writeFrame(pixels.data(), kWidth, heights[0], kWidth * 4, frameshare::PixelLayout::RGBA8));
    std::atomic<bool> writing{true};
    // The thread uses the locals above by reference and must be joined before they go. No ASSERT
    // may stand between here and the join: it would return early and destroy a running
    // std::thread, which ends the program.
    std::thread writer([&] {
        // Starts at 1 because height 24 has just been written; the sequence goes on with 40, 56,
        // 72 and then 24 again.
        for (size_t i = 1; writing.load(); ++i) {
            server->writeFrame(pixels.data(), kWidth, heights[i % 4], kWidth * 4, frameshare::PixelLayout::RGBA8);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    const auto client = makePatch<TKPatchSyphonClient>();
    setString(*client, TKPatchSyphonClient::ApplicationNameInputPortKey, QCoreApplication::applicationName());
    setString(*client, TKPatchSyphonClient::ServerNameInputPortKey, QStringLiteral("Wide"));
    std::chrono::steady_clock::duration longest{};
    int published = 0;
    // Stops after ten published frames, or after 200 executions if fewer arrive; with the pause of
    // 10 ms that is at least two seconds of trying.
    for (int execution = 0; execution < 200 && published < 10; ++execution) {
        SyphonFrame frame(device);
        const auto started = std::chrono::steady_clock::now();
        published += client->execute(0, 0, frame.arguments) ? 1 : 0;
        // Only execute is timed, not the making of the frame or the pause, and the slowest call
        // counts: an average could hide a single long stall.
        longest = std::max(longest, std::chrono::steady_clock::now() - started);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    writing.store(false);
    writer.join();
    EXPECT_GE(published, 1);
    const TKMetalImagePtr image = clientImage(*client);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width(), kWidth);
    // The writer may have moved on several times by now, so any of the four heights is right, but
    // no other value is.
    EXPECT_NE(std::find(std::begin(heights), std::end(heights), uint32_t(image->height())), std::end(heights));
    ASSERT_TRUE(client->client());
    // Checks directly that the copy ran elsewhere; the time limit below alone could also be met by
    // a fast copy on this thread.
    EXPECT_NE(client->client()->copyThread(), std::this_thread::get_id());
    EXPECT_LT(longest, std::chrono::seconds(1));
}

// The list's entries as (Name, App Name) pairs, "<null>" for a null value.
std::vector<std::pair<QString, QString>> listedEntries(const TKPatchSyphonServerList& list)
{
    // The cast is unchecked and relies on the list's output being a structure port.
    const auto* port = static_cast<TKPortStructure*>(
        list.outputPortsByKey().at(TKPatchSyphonServerList::ServerListOutputPortKey).get());
    const TKStructurePtr structure = port->getStructureValue();
    std::vector<std::pair<QString, QString>> entries;
    for (int64_t i = 0; i < structure->count(); ++i) {
        const TKDictionaryPtr entry = structure->memberByIndex(i).dictionary();
        const auto text = [&](const QString& key) {
            // Keeps two cases apart that would otherwise look alike: a key that is not in the
            // entry gives "<missing>", a key present with no value gives "<null>".
            const TKValue* value = entry ? entry->find(key) : nullptr;
            return !value ? QStringLiteral("<missing>") : value->isNone() ? QStringLiteral("<null>") : value->toString();
        };
        entries.emplace_back(text(QStringLiteral("Name")), text(QStringLiteral("App Name")));
    }
    return entries;
}

TEST_F(TKPatchSyphonTest, TheServerListFollowsTheDirectory)
{
    const auto list = makePatch<TKPatchSyphonServerList>();
    SyphonFrame frame(device);
    EXPECT_TRUE(list->execute(0, 0, frame.arguments));
    // The directory may already list servers, so the test counts from this number and expects its
    // own entries after it.
    const size_t before = listedEntries(*list).size();

    const QString app = QCoreApplication::applicationName();
    const auto named = frameshare::FrameShareServer::make(QStringLiteral("Listed"));
    const auto nameless = frameshare::FrameShareServer::make(QStringLiteral("Nameless"));
    ASSERT_TRUE(named && nameless);
    // A description without a name.
    QFile description(frameshare::FrameShareDirectory::shared().descriptionPath(nameless->uuid()));
    ASSERT_TRUE(description.open(QIODevice::WriteOnly | QIODevice::Truncate));
    description.write(QJsonDocument(QJsonObject{{QStringLiteral("appName"), app}}).toJson());
    description.close();
    // Reads the changed file now; otherwise the next execution could still list the name announced
    // before.
    frameshare::FrameShareDirectory::shared().rescan();

    EXPECT_TRUE(list->execute(0, 0, frame.arguments));
    auto entries = listedEntries(*list);
    ASSERT_EQ(entries.size(), before + 2);
    EXPECT_EQ(entries[before], std::make_pair(QStringLiteral("Listed"), app));
    EXPECT_EQ(entries[before + 1], std::make_pair(QStringLiteral("<null>"), app));

    named->stop();
    // Stopping a server in this process shows in the very next execution, without a rescan or a
    // wait. The nameless entry moves up into the free place.
    EXPECT_TRUE(list->execute(0, 0, frame.arguments));
    entries = listedEntries(*list);
    ASSERT_EQ(entries.size(), before + 1);
    EXPECT_EQ(entries[before].first, QStringLiteral("<null>"));
}

// The second process, started and stopped by the test.
class SyphonPeer {
public:
    // Starts the process without waiting for it; a test calls ready before relying on its server.
    explicit SyphonPeer(const QStringList& arguments)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Both processes have to use the same runtime folder, or neither would find the other's
        // servers.
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), tkframesharetest::useTemporaryRuntimeFolder());
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process.setProcessEnvironment(environment);
        // Built beside the test executable.
        const QString peer = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
        process.start(QFileInfo(peer).absolutePath() + QStringLiteral("/tk_frameshare_peer"), arguments);
    }
    // Also runs when an ASSERT leaves the test early, so no peer outlives its test, not even one
    // that was stopped by a signal.
    ~SyphonPeer() { kill(); }
    // Waits up to ten seconds for output and accepts only "ready" as the first line. A peer that
    // ends early or prints something else gives false, and the tests then show its error output.
    bool ready() { return process.waitForReadyRead(10000) && process.readLine().trimmed() == "ready"; }
    pid_t pid() const { return pid_t(process.processId()); }
    void kill()
    {
        // Makes a second call do nothing: a test may kill the peer itself, and the destructor
        // calls this again.
        if (process.state() == QProcess::NotRunning)
            return;
        process.kill();
        process.waitForFinished(5000);
    }

    QProcess process;
};

TEST_F(TKPatchSyphonTest, ASecondProcessIsListedReceivedRetiredAndFoundAgain)
{
    const auto list = makePatch<TKPatchSyphonServerList>();
    const auto client = makePatch<TKPatchSyphonClient>();
    setString(*client, TKPatchSyphonClient::ApplicationNameInputPortKey, QStringLiteral("FrameSharePeer"));
    setString(*client, TKPatchSyphonClient::ServerNameInputPortKey, QStringLiteral("Peer"));
    // Returns how many entries match, not just whether one does, so a peer listed twice would fail
    // the comparison with 1.
    const auto peerListed = [&] {
        SyphonFrame frame(device);
        list->execute(0, 0, frame.arguments);
        const auto entries = listedEntries(*list);
        return std::count(entries.begin(), entries.end(), std::make_pair(QStringLiteral("Peer"), QStringLiteral("FrameSharePeer")));
    };

    // Two peers in turn under the same names, with one client patch kept throughout. The different
    // colours prove that the second round shows the new process's frame and not what was left of
    // the first.
    for (const auto& [colour, expected] : {std::make_pair(std::array{"255", "0", "0"}, QColor(255, 0, 0)),
                                           std::make_pair(std::array{"0", "0", "255"}, QColor(0, 0, 255))}) {
        SCOPED_TRACE(expected.name().toStdString());
        SyphonPeer peer({colour[0], colour[1], colour[2]});
        ASSERT_TRUE(peer.ready()) << peer.process.readAllStandardError().toStdString();
        ASSERT_TRUE(syphonEventually([&] { return peerListed() == 1; }));
        ASSERT_TRUE(clientPublishes(*client, device));
        const TKMetalImagePtr image = clientImage(*client);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->pixels().size(), QSize(16, 8));
        // The last pixel of the 16 by 8 frame, so a frame that arrived only in part would show
        // here.
        EXPECT_EQ(image->pixels().pixelColor(15, 7), expected);

        // Killed, it is retired within two seconds, and the client lets it go.
        peer.kill();
        const auto killed = std::chrono::steady_clock::now();
        // Polls a little beyond the two seconds allowed, so that a late retirement is reported by
        // the measurement below with its actual time.
        ASSERT_TRUE(syphonEventually([&] { return peerListed() == 0; }, std::chrono::milliseconds(2500)));
        EXPECT_LE(std::chrono::steady_clock::now() - killed, std::chrono::seconds(2));
        SyphonFrame frame(device);
        client->execute(0, 0, frame.arguments);
        EXPECT_FALSE(client->client());
    }
}

// A field of /proc/<pid>/stat after the command's name: 1 is the state, 12 and 13 the user and
// system time in clock ticks.
QByteArray processStatField(pid_t pid, int field)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return {};
    const QByteArray text = stat.readAll();
    // The command's name stands in parentheses and may itself contain spaces or parentheses, so
    // the split begins after the last one. From "42 (a b) S 1" it leaves "S 1", whose field 1 is
    // "S". A field beyond the end gives an empty array.
    return text.mid(text.lastIndexOf(')') + 2).split(' ').value(field - 1);
}

double processCpuSeconds(pid_t pid)
{
    // Adds user and system time and divides by the ticks per second. If the process is gone both
    // fields are empty and count as 0.
    return (processStatField(pid, 12).toDouble() + processStatField(pid, 13).toDouble()) / double(::sysconf(_SC_CLK_TCK));
}

// Runs the step and checks that it returned within a second.
void withinASecond(const char* what, const std::function<void()>& step)
{
    // The step is timed, not interrupted: the check comes once it has returned.
    const auto started = std::chrono::steady_clock::now();
    step();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1)) << what;
}

// A stopped process whose server takes no more connections blocks no step of another process:
// connecting, listing, making, renaming and closing servers, and a client patch looking for it.
TEST_F(TKPatchSyphonTest, AStoppedPeerFreezesNothingElsewhere)
{
    SyphonPeer peer({"0", "255", "0"});
    ASSERT_TRUE(peer.ready()) << peer.process.readAllStandardError().toStdString();
    std::optional<ServerDescription> frozen;
    // The description is taken while the peer still runs, because the directory drops the server
    // once it no longer answers, and the connects below need it.
    ASSERT_TRUE(syphonEventually([&] { return (frozen = listedServer(QStringLiteral("Peer"))).has_value(); }));
    // SIGSTOP cannot be caught or ignored. The process stays alive and its socket keeps listening,
    // so the system goes on queuing connections that nobody accepts.
    ASSERT_EQ(::kill(peer.pid(), SIGSTOP), 0);
    // The signal takes effect asynchronously; state "T" confirms that the peer has stopped before
    // the timing begins.
    ASSERT_TRUE(syphonEventually([&] { return processStatField(peer.pid(), 1) == "T"; }));

    // Connections pile up unaccepted, as the scans and clients of many processes pile them up,
    // until its backlog is full: then none is made.
    std::vector<std::shared_ptr<frameshare::FrameShareClient>> unaccepted;
    // Each client made is kept, because releasing it would give up its connection. A null result
    // means that no connection was possible, and that too has to come back within the second.
    for (int i = 0; i < 64; ++i)
        withinASecond("a connect", [&] {
            if (auto client = frameshare::FrameShareClient::make(*frozen))
                unaccepted.push_back(std::move(client));
        });
    EXPECT_LT(unaccepted.size(), 64u) << "the backlog never filled";

    const auto client = makePatch<TKPatchSyphonClient>();
    setString(*client, TKPatchSyphonClient::ApplicationNameInputPortKey, QStringLiteral("FrameSharePeer"));
    setString(*client, TKPatchSyphonClient::ServerNameInputPortKey, QStringLiteral("Peer"));
    // With the backlog full the patch cannot connect; it has to give up quickly and return false
    // without an image, as it does for a server that is not there.
    withinASecond("a client patch of the stopped server", [&] {
        SyphonFrame frame(device);
        EXPECT_FALSE(client->execute(0, 0, frame.arguments));
    });
    EXPECT_FALSE(clientImage(*client));

    // The scans go on: the stopped server leaves the list, and one that another directory of the
    // folder announces comes into it.
    frameshare::FrameShareDirectory& directory = frameshare::FrameShareDirectory::shared();
    // Allows three seconds, since the stopped server is dropped by the directory's own scans and
    // not by anything this test calls.
    ASSERT_TRUE(syphonEventually([&] { return !listedServer(QStringLiteral("Peer")); }, std::chrono::seconds(3)));
    frameshare::FrameShareDirectory elsewhere(directory.folder(), false);
    std::shared_ptr<frameshare::FrameShareServer> other;
    withinASecond("making a server", [&] { other = frameshare::FrameShareServer::make(QStringLiteral("Elsewhere"), elsewhere); });
    ASSERT_TRUE(other);
    EXPECT_TRUE(syphonEventually([&] { return listedServer(QStringLiteral("Elsewhere")).has_value(); }));
    withinASecond("closing it", [&] { other->stop(); });

    auto server = makePatch<TKPatchSyphonServer>();
    server->inputPortsByKey().at(TKPatchSyphonServer::ImageInputPortKey)->setValue(TKValue(std::make_shared<TKMetalImage>(2, 2)));
    // The first round makes the patch's server and the second renames it, which stops one server
    // and announces another while the peer is still frozen.
    for (const QString& name : {QStringLiteral("While Stopped"), QStringLiteral("Renamed While Stopped")}) {
        setString(*server, TKPatchSyphonServer::NameInputPortKey, name);
        withinASecond("a server patch's server made or renamed", [&] {
            SyphonFrame frame(device);
            server->execute(0, 0, frame.arguments);
        });
        EXPECT_TRUE(listedServer(name));
    }
    const auto list = makePatch<TKPatchSyphonServerList>();
    withinASecond("listing", [&] {
        SyphonFrame frame(device);
        EXPECT_TRUE(list->execute(0, 0, frame.arguments));
    });
    // This is the only reference to the patch, so its server is closed here as well, and the name
    // is gone from the directory right after.
    withinASecond("releasing the server patch", [&] { server.reset(); });
    EXPECT_FALSE(listedServer(QStringLiteral("Renamed While Stopped")));
}

// A server whose process has no descriptor left for a client rests between its tries to accept
// one, instead of trying again at once without end.
TEST_F(TKPatchSyphonTest, AServerOutOfDescriptorsRestsBetweenAccepts)
{
    // The fourth argument puts the peer into the state under test; the first three are its colour,
    // as in the other tests.
    SyphonPeer peer({"0", "0", "255", "no-descriptors"});
    ASSERT_TRUE(peer.ready()) << peer.process.readAllStandardError().toStdString();
    std::optional<ServerDescription> listed;
    ASSERT_TRUE(syphonEventually([&] { return (listed = listedServer(QStringLiteral("Peer"))).has_value(); }));
    // Connecting succeeds without the peer's help, since the system queues the connection on the
    // listening socket. The client must stay alive through the measurement, or nothing would be
    // waiting to be accepted.
    const auto client = frameshare::FrameShareClient::make(*listed);
    ASSERT_TRUE(client) << "queued until the peer can accept it";

    // The window measured: a second of the peer's time while the client waits.
    const double before = processCpuSeconds(peer.pid());
    std::this_thread::sleep_for(std::chrono::seconds(1));
    // A loop without rest would use close to a full second of processor time in this window; a
    // quarter leaves room for the peer's ordinary work.
    EXPECT_LT(processCpuSeconds(peer.pid()) - before, 0.25) << "the peer spends its time accepting";
    // Guards the measurement: a peer that has gone would read as 0 seconds and pass the check
    // above. Sleeping or running are the states of a live one.
    const QByteArray state = processStatField(peer.pid(), 1);
    EXPECT_TRUE(state == "S" || state == "R") << "the peer ended: " << state.toStdString();
    // Shows that the client was still waiting at the end. Had it been accepted, the window would
    // have measured an idle server.
    EXPECT_FALSE(client->newFrame()) << "the peer could accept the client after all";
}

} // namespace
