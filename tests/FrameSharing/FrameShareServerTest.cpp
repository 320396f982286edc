// The folder of servers, a server and its clients in one process: files and modes, what the
// directory lists and announces, frames from the CPU through the shared memory, clients joining
// and leaving, and memories from a peer that would break the reader.

#include "FrameSharing/FrameShareClient.h"
#include "FrameSharing/FrameShareDirectory.h"
#include "FrameSharing/FrameShareServer.h"
#include "FrameSharing/FrameShareSocket.h"

#include "Support/TKFrameShareTestFolder.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <fcntl.h>
#include <functional>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using namespace frameshare;

namespace {

// Polls the condition for up to two seconds.
bool eventually(const std::function<bool()>& condition)
{
    // A steady clock, so that a change of the system time neither shortens nor stretches the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    // The condition runs at least once, and one that already holds costs no sleep. It may run many
    // times, so conditions with side effects, such as those storing a frame, must bear repetition.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

mode_t modeOf(const QString& path)
{
    // Starts zeroed, so that a failed lstat returns mode 0 and the caller's comparison fails as
    // well. lstat looks at the path itself and does not follow a symbolic link.
    struct stat info {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
    return info.st_mode & 07777;
}

// Tightly packed rows: the stride to pass along with these pixels is width x 4, such as 256 for a
// width of 64.
std::vector<uint8_t> pattern(int width, int height)
{
    std::vector<uint8_t> pixels(size_t(width * height * 4));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 4; ++c)
                pixels[size_t((y * width + x) * 4 + c)] = tkframesharetest::framePatternComponent(x, y, c);
    return pixels;
}

class FrameShareServerTest : public ::testing::Test {
protected:
    // As a member of the fixture it outlives the directories, servers and clients local to a test
    // body, so their files are still in place while those objects close down.
    QTemporaryDir root;
    // Names a path two levels below the temporary folder and creates nothing. Making both levels
    // is left to FrameShareDirectory.
    QString folder() const { return root.path() + QStringLiteral("/teskComposer/frameshare"); }
};

TEST_F(FrameShareServerTest, FolderAndFilesAreTheUsersAlone)
{
    FrameShareDirectory directory(folder(), false);
    ASSERT_TRUE(directory.isValid()) << directory.error().toStdString();
    EXPECT_EQ(modeOf(folder()), 0700u);
    // The level above is created by the same call and must be just as closed, not left to the
    // umask.
    EXPECT_EQ(modeOf(root.path() + QStringLiteral("/teskComposer")), 0700u);

    const auto server = FrameShareServer::make(QStringLiteral("Modes"), directory);
    ASSERT_TRUE(server);
    EXPECT_EQ(modeOf(directory.descriptionPath(server->uuid())), 0600u);
    EXPECT_EQ(modeOf(directory.socketPath(server->uuid())) & 0777, 0600u);
    // Stopping removes both files at once, not when the object is destroyed; the uuid stays
    // readable afterwards.
    server->stop();
    EXPECT_FALSE(QFile::exists(directory.descriptionPath(server->uuid())));
    EXPECT_FALSE(QFile::exists(directory.socketPath(server->uuid())));

    // A folder that others may enter is not used.
    const QString open = root.path() + QStringLiteral("/open");
    ASSERT_TRUE(QDir().mkpath(open));
    // mkpath leaves the mode to the umask, so it is set outright; under a umask of 077 the folder
    // would otherwise come out closed.
    ASSERT_EQ(::chmod(QFile::encodeName(open).constData(), 0755), 0);
    FrameShareDirectory refused(open, false);
    EXPECT_FALSE(refused.isValid());
    EXPECT_FALSE(FrameShareServer::make(QString(), refused));
}

TEST_F(FrameShareServerTest, TheDirectoryListsAnnouncesAndRetires)
{
    FrameShareDirectory directory(folder(), false);
    std::vector<QString> events;
    // Guards events in the callback and in the check at the end, so the callback may run on any
    // thread.
    std::mutex mutex;
    // Declared after events and mutex, which the callback refers to, and therefore destroyed
    // before them.
    const DirectorySubscription subscription = directory.subscribe([&](ServerChange change, const ServerDescription& d) {
        const char* what = change == ServerChange::Announced ? "announce" : change == ServerChange::Updated ? "update" : "retire";
        std::lock_guard lock(mutex);
        // A missing name is written as "-" and an empty one as nothing, so "update -" and "retire
        // " at the end tell the two apart.
        events.push_back(QString::fromLatin1(what) + QLatin1Char(' ') + d.name.value_or(QStringLiteral("-")));
    });

    const auto first = FrameShareServer::make(QStringLiteral("First"), directory);
    const auto second = FrameShareServer::make(QString(), directory);
    ASSERT_TRUE(first && second);
    ServerList servers = directory.servers();
    ASSERT_EQ(servers->size(), 2u);
    EXPECT_EQ((*servers)[0].name, QStringLiteral("First"));
    EXPECT_EQ((*servers)[1].name, QString()) << "an empty name is a name";
    EXPECT_EQ((*servers)[0].appName, QCoreApplication::applicationName());

    // A description rewritten without its name: listed with none.
    QFile description(directory.descriptionPath(first->uuid()));
    ASSERT_TRUE(description.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // Valid JSON with a number where a string belongs. A field of the wrong type counts as missing
    // and does not cost the server its place in the list.
    description.write("{\"appName\": 5}");
    description.close();
    directory.rescan();
    servers = directory.servers();
    ASSERT_EQ(servers->size(), 2u);
    EXPECT_EQ((*servers)[0].name, std::nullopt);
    EXPECT_EQ((*servers)[0].appName, std::nullopt) << "not a string";

    // Takes effect in the list without a rescan.
    second->stop();
    EXPECT_EQ(directory.servers()->size(), 1u);
    // The last local of the test, so it is released first. The servers go after it, and a callback
    // raised by their going can still take the mutex.
    std::lock_guard lock(mutex);
    // One rescan gave one update, for the rewritten description; the server that had not changed
    // gave no event.
    EXPECT_EQ(events, (std::vector<QString>{"announce First", "announce ", "update -", "retire "}));
}

TEST_F(FrameShareServerTest, ForeignAndStaleFilesAreNotListed)
{
    FrameShareDirectory directory(folder(), false);
    const auto server = FrameShareServer::make(QStringLiteral("Real"), directory);
    ASSERT_TRUE(server);
    // A failed ASSERT inside a lambda leaves the lambda, not the test around it.
    const auto write = [&](const QString& name, const QByteArray& bytes) {
        QFile file(folder() + QLatin1Char('/') + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    };
    // Each beside a socket that listens (a second name of the real one), so that only the
    // description is at fault.
    const auto besideListeningSocket = [&](const QString& uuid, const QByteArray& json) {
        // A hard link gives the listening socket a second path, so connecting to the foreign uuid
        // reaches the real server and succeeds.
        ASSERT_EQ(::link(QFile::encodeName(directory.socketPath(server->uuid())).constData(),
                         QFile::encodeName(directory.socketPath(uuid)).constData()),
                  0);
        write(uuid + QStringLiteral(".json"), json);
    };
    // The name is not a uuid, so it cannot belong to a server, whatever it contains.
    write(QStringLiteral("notes.json"), "{\"name\": \"x\"}");
    besideListeningSocket(QStringLiteral("11111111-1111-1111-1111-111111111111"), "not json");
    // Well-formed JSON of 5012 bytes, so it is passed over for its length and not for its syntax.
    besideListeningSocket(QStringLiteral("22222222-2222-2222-2222-222222222222"),
                          "{\"name\": \"" + QByteArray(5000, 'a') + "\"}");
    // This parses as well, but it is an array where a description has to be an object.
    besideListeningSocket(QStringLiteral("33333333-3333-3333-3333-333333333333"), "[1, 2]");
    // A good description beside a socket path that is a plain file.
    const QString stale = QStringLiteral("44444444-4444-4444-4444-444444444444");
    {
        // Lives just long enough to write a genuine description, which is copied under the stale
        // uuid.
        const auto dead = FrameShareServer::make(QStringLiteral("Dead"), directory);
        ASSERT_TRUE(dead);
        ASSERT_TRUE(QFile::copy(directory.descriptionPath(dead->uuid()), directory.descriptionPath(stale)));
    }
    write(stale + QStringLiteral(".sock"), QByteArray());
    directory.rescan();
    const ServerList servers = directory.servers();
    ASSERT_EQ(servers->size(), 1u);
    EXPECT_EQ((*servers)[0].name, QStringLiteral("Real"));
    // Not a socket: neither listed nor taken for a dead server's.
    EXPECT_TRUE(QFile::exists(directory.descriptionPath(stale)));
}

TEST_F(FrameShareServerTest, DescriptionsOfDeadServersAreRemoved)
{
    FrameShareDirectory directory(folder(), false);
    const auto server = FrameShareServer::make(QStringLiteral("Killed"), directory);
    ASSERT_TRUE(server);
    const QString uuid = server->uuid();
    // What a killed process leaves: both files, the socket no longer listening.
    const QString kept = folder() + QStringLiteral("/kept.json");
    // Copied aside first because stop() deletes the description. The rename afterwards puts it
    // back as if the process had never cleaned up.
    ASSERT_TRUE(QFile::copy(directory.descriptionPath(uuid), kept));
    server->stop();
    ASSERT_TRUE(QFile::rename(kept, directory.descriptionPath(uuid)));
    {
        // A socket bound and closed again refuses connections.
        const auto other = FrameShareServer::make(QStringLiteral("Other"), directory);
        ASSERT_TRUE(other);
        // When the other server goes, its own path goes with it, but this second name stays. What
        // remains is a socket file that nothing listens on, and a connection to it is refused
        // rather than left waiting.
        ASSERT_EQ(::link(QFile::encodeName(directory.socketPath(other->uuid())).constData(),
                         QFile::encodeName(directory.socketPath(uuid)).constData()),
                  0);
    }
    directory.rescan();
    EXPECT_TRUE(directory.servers()->empty());
    // A refused connection is the proof of death that lets a scan delete both files, unlike the
    // plain file in the test before, which is left alone.
    EXPECT_FALSE(QFile::exists(directory.descriptionPath(uuid)));
    EXPECT_FALSE(QFile::exists(directory.socketPath(uuid)));
}

TEST_F(FrameShareServerTest, AServerThatTakesNoConnectionIsPassedOverWithoutWaiting)
{
    FrameShareDirectory directory(folder(), false);
    const auto live = FrameShareServer::make(QStringLiteral("Live"), directory);
    ASSERT_TRUE(live);
    // A server whose process is stopped: its socket listens, nothing accepts, its backlog is full.
    const QString uuid = QStringLiteral("55555555-5555-5555-5555-555555555555");
    QFile description(directory.descriptionPath(uuid));
    ASSERT_TRUE(description.open(QIODevice::WriteOnly));
    description.write(R"({"name": "Stopped", "appName": "Elsewhere"})");
    description.close();
    const int listener = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    const sockaddr_un address = *socketAddress(directory.socketPath(uuid));
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    // Even with a backlog of 0 Linux queues some connections, so the loop below fills the queue by
    // trying instead of relying on a count.
    ASSERT_EQ(::listen(listener, 0), 0);
    std::vector<int> queued;
    for (int error = 0;;) {
        // On a full queue a blocking connect would wait until someone accepts, which nobody does
        // here. Without waiting, it fails with EAGAIN, and that ends the loop.
        const int fd = connectWithoutWaiting(directory.socketPath(uuid), error);
        if (fd < 0) {
            EXPECT_EQ(error, EAGAIN);
            break;
        }
        // The ends stay open so that their places in the queue stay taken while the steps below
        // are timed.
        queued.push_back(fd);
        // Ends the test if connections keep succeeding, where the loop would otherwise go on until
        // descriptors ran out.
        ASSERT_LT(queued.size(), 100u);
    }

    // A second is far more than any of these steps needs, so the limit catches waiting and not a
    // slow machine.
    const auto withinASecond = [](const char* what, const std::function<void()>& step) {
        const auto started = std::chrono::steady_clock::now();
        step();
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1)) << what;
    };
    withinASecond("a scan", [&] { directory.rescan(); });
    ASSERT_EQ(directory.servers()->size(), 1u);
    EXPECT_EQ((*directory.servers())[0].name, QStringLiteral("Live"));
    // EAGAIN means that somebody still holds the listening socket, so the files must stay;
    // deleting them would lose a server that is merely paused.
    EXPECT_TRUE(QFile::exists(directory.descriptionPath(uuid))) << "not gone, only not answering";
    withinASecond("a client", [&] {
        // Described by hand, since the directory does not list this server. A client made from an
        // older list could hold the same description.
        EXPECT_FALSE(FrameShareClient::make({uuid, QStringLiteral("Stopped"), QStringLiteral("Elsewhere"),
                                             directory.socketPath(uuid)}));
    });
    // Covers the case where making or closing one server looks at the others in the folder and
    // meets the one that does not answer.
    withinASecond("making and closing a server", [&] {
        const auto other = FrameShareServer::make(QStringLiteral("Other"), directory);
        ASSERT_TRUE(other);
        other->stop();
    });

    // Once it takes connections again, it is listed again.
    for (const int fd : queued) {
        ::close(fd);
        ::close(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
    }
    // Closing the queued ends and accepting once for each has emptied the queue, so a connection
    // fits again and the scan finds two servers. Nobody answers it; being able to connect is
    // enough to be listed.
    directory.rescan();
    EXPECT_EQ(directory.servers()->size(), 2u);
    ::close(listener);
}

TEST_F(FrameShareServerTest, FramesReachAClientExactlyAndClientsAreCounted)
{
    FrameShareDirectory directory(folder(), false);
    const auto server = FrameShareServer::make(QStringLiteral("Pattern"), directory);
    ASSERT_TRUE(server);
    EXPECT_FALSE(server->hasClients());
    const std::vector<uint8_t> pixels = pattern(64, 32);
    // Written while nobody is connected: a client that joins later still gets this frame.
    ASSERT_TRUE(server->writeFrame(pixels.data(), 64, 32, 256, PixelLayout::RGBA8));

    const auto client = FrameShareClient::make((*directory.servers())[0]);
    ASSERT_TRUE(client);
    // The server learns of a client some time after make returns, so the count is polled rather
    // than checked once.
    ASSERT_TRUE(eventually([&] { return server->hasClients(); }));
    std::shared_ptr<const QImage> frame;
    // The condition stores what it received, so the frame that ended the wait is the one examined
    // below.
    ASSERT_TRUE(eventually([&] { return (frame = client->newFrame()) != nullptr; }));
    ASSERT_EQ(frame->size(), QSize(64, 32));
    EXPECT_EQ(frame->format(), QImage::Format_RGBA8888_Premultiplied);
    for (int y = 0; y < 32; ++y)
        ASSERT_EQ(std::memcmp(frame->constScanLine(y), pixels.data() + y * 256, 256), 0) << "row " << y;
    EXPECT_EQ(client->newFrame(), frame) << "the same object until a newer frame";

    // A larger frame moves the clients to a larger memory.
    const std::vector<uint8_t> large = pattern(200, 100);
    // 200 x 100 x 4 is 80,000 bytes against 8192 for the first frame. Until the client has the new
    // memory, newFrame may go on returning the old frame, which is why the wait compares with it.
    ASSERT_TRUE(server->writeFrame(large.data(), 200, 100, 800, PixelLayout::BGRA8));
    std::shared_ptr<const QImage> larger;
    ASSERT_TRUE(eventually([&] { return (larger = client->newFrame()) != frame; }));
    EXPECT_EQ(larger->size(), QSize(200, 100));
    // On a little-endian machine ARGB32 lies in memory as B, G, R, A, so the BGRA8 bytes can be
    // taken over unchanged, as the comparison below expects.
    EXPECT_EQ(larger->format(), QImage::Format_ARGB32_Premultiplied);
    EXPECT_EQ(std::memcmp(larger->constScanLine(99), large.data() + 99 * 800, 800), 0);
    // Frames of one size in turn: one still held keeps its pixels.
    for (uint8_t value = 1; value <= 6; ++value) {
        const std::vector<uint8_t> solid(64 * 32 * 4, value);
        ASSERT_TRUE(server->writeFrame(solid.data(), 64, 32, 256, PixelLayout::RGBA8));
        std::shared_ptr<const QImage> next;
        // newFrame repeats the previous image until the next one arrives, so the wait looks at the
        // pixel value and not merely for an image.
        ASSERT_TRUE(eventually([&] { return (next = client->newFrame())->constBits()[0] == value; }));
        // The last byte of the image, at 8191, has the same value as the first, so the frame is
        // not a mix of two writes.
        EXPECT_EQ(next->constBits()[64 * 32 * 4 - 1], value);
    }
    // Seven frames have been written since this one. Its pixels must be the client's own and not
    // be reused while the test still holds the image.
    EXPECT_EQ(std::memcmp(frame->constScanLine(31), pixels.data() + 31 * 256, 256), 0) << "held frame changed";

    const auto second = FrameShareClient::make((*directory.servers())[0]);
    ASSERT_TRUE(eventually([&] { return server->clientCount() == 2; }));
    second->stop();
    ASSERT_TRUE(eventually([&] { return server->clientCount() == 1; }));
    client->stop();
    // The client knows at once that it has stopped, while the server finds out later, so the next
    // check polls.
    EXPECT_FALSE(client->isValid());
    ASSERT_TRUE(eventually([&] { return !server->hasClients(); }));
}

// A receiver copies on the receivers' thread: while a copy is held there, asking for frames and taking
// the last one return at once; frames wider or higher than asked for are not copied; the frame
// arrives once the copy may go on, and a receiver that goes lets the server go.
TEST_F(FrameShareServerTest, AReceiverCopiesOnTheReceiversThread)
{
    FrameShareDirectory directory(folder(), false);
    const auto server = FrameShareServer::make(QStringLiteral("Receiver"), directory);
    ASSERT_TRUE(server);
    const std::vector<uint8_t> pixels = pattern(64, 32);
    ASSERT_TRUE(server->writeFrame(pixels.data(), 64, 32, 256, PixelLayout::RGBA8));

    // Shared between the test and the receivers' thread; its fields are read and written with the
    // mutex held.
    struct Hold {
        std::mutex mutex;
        std::condition_variable changed;
        bool held = true;
        int copies = 0;
        std::thread::id thread;
    };
    // The callback keeps its own reference, so the state lives as long as the callback does.
    auto hold = std::make_shared<Hold>();
    // Runs on the copying thread: it counts the pass, notes the thread and then blocks until held
    // is cleared. Waiting gives up the mutex, so the test can look at the counters meanwhile. Once
    // held is false, later passes go straight through.
    auto receiver = FrameShareReceiver::make(FrameShareClient::make((*directory.servers())[0]), [hold] {
        std::unique_lock lock(hold->mutex);
        ++hold->copies;
        hold->thread = std::this_thread::get_id();
        hold->changed.notify_all();
        hold->changed.wait(lock, [&] { return !hold->held; });
    });
    ASSERT_TRUE(receiver);
    ASSERT_TRUE(eventually([&] { return server->hasClients(); }));
    receiver->request(kMaximumDimension);
    {
        std::unique_lock lock(hold->mutex);
        ASSERT_TRUE(hold->changed.wait_for(lock, std::chrono::seconds(20), [&] { return hold->copies == 1; }));
        EXPECT_NE(hold->thread, std::this_thread::get_id());
        EXPECT_EQ(hold->thread, receiver->copyThread());
    }
    // Held: nothing waits for it.
    for (int i = 0; i < 100; ++i) {
        // Only this thread can end the hold, so a request or a latestFrame that waited for the
        // copy would never return.
        receiver->request(kMaximumDimension);
        EXPECT_EQ(receiver->latestFrame(), nullptr);
    }
    EXPECT_TRUE(receiver->isValid());
    {
        std::lock_guard lock(hold->mutex);
        // Changed under the mutex, so that the change cannot fall between the waiting thread's
        // check and its sleep, where the notification would be missed.
        hold->held = false;
    }
    hold->changed.notify_all();
    std::shared_ptr<const QImage> frame;
    ASSERT_TRUE(eventually([&] { return (frame = receiver->latestFrame()) != nullptr; }));
    EXPECT_EQ(frame->size(), QSize(64, 32));
    EXPECT_EQ(std::memcmp(frame->constScanLine(31), pixels.data() + 31 * 256, 256), 0);

    // A frame wider than asked for is left where it is: the last frame copied stays.
    const std::vector<uint8_t> wide = pattern(100, 10);
    ASSERT_TRUE(server->writeFrame(wide.data(), 100, 10, 400, PixelLayout::RGBA8));
    // Read afresh, because how many passes the hundred requests led to depends on timing.
    const int before = [&] {
        std::lock_guard lock(hold->mutex);
        return hold->copies;
    }();
    for (int i = 0; i < 3; ++i) {
        receiver->request(64);
        // Waits until the count has passed before + i, so by the third round the callback has run
        // at least three more times. Without that, the unchanged frame below could just mean that
        // the receiver had not looked yet.
        ASSERT_TRUE(eventually([&] {
            std::lock_guard lock(hold->mutex);
            return hold->copies > before + i;
        }));
    }
    EXPECT_EQ(receiver->latestFrame(), frame);
    // The limit is inclusive: a frame 100 wide is copied when 100 is asked for.
    receiver->request(100);
    ASSERT_TRUE(eventually([&] { return receiver->latestFrame() != frame; }));
    EXPECT_EQ(receiver->latestFrame()->size(), QSize(100, 10));

    // Dropping the receiver is enough to disconnect, with no stop() needed; the server's count
    // falls a little later.
    receiver.reset();
    EXPECT_TRUE(eventually([&] { return !server->hasClients(); }));
}

TEST_F(FrameShareServerTest, AClientOfAStoppedServerIsNoLongerValid)
{
    FrameShareDirectory directory(folder(), false);
    auto server = FrameShareServer::make(QString(), directory);
    ASSERT_TRUE(server);
    const auto client = FrameShareClient::make((*directory.servers())[0]);
    ASSERT_TRUE(client);
    server->stop();
    // Not polled: stop() has closed the connection by the time it returns, so the first call must
    // already notice. No frame was ever written, so there is no earlier image to return.
    EXPECT_EQ(client->newFrame(), nullptr);
    EXPECT_FALSE(client->isValid());
    // The stopped server still exists as an object and answers a write with false.
    EXPECT_FALSE(server->writeFrame(pattern(2, 2).data(), 2, 2, 8, PixelLayout::RGBA8));
    EXPECT_FALSE(FrameShareClient::make(ServerDescription{})) << "nowhere to connect";
}

// A memory as a peer would hand it: size, seals and header of the caller's choice.
int makeMemory(uint64_t size, bool seal, const std::function<void(uint8_t*)>& fill = {})
{
    // Sealing has to be allowed at creation; a memfd made without the flag refuses seals later.
    const int fd = ::memfd_create("test", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    EXPECT_GE(fd, 0);
    // A memory grown this way reads as zeros, so without a fill there is no valid header in it.
    EXPECT_EQ(::ftruncate(fd, off_t(size)), 0);
    if (fill) {
        // Shared, so that what fill writes lands in the memory itself and is seen through other
        // mappings of the descriptor.
        void* base = ::mmap(nullptr, size_t(size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        fill(static_cast<uint8_t*>(base));
        ::munmap(base, size_t(size));
    }
    if (seal) {
        // The seal keeps the memory from being cut shorter later. A reader touching mapped pages
        // beyond a shortened end would be killed by SIGBUS, however carefully it had checked the
        // size before.
        EXPECT_EQ(::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK), 0);
    }
    // The caller owns the descriptor and has to close it.
    return fd;
}

TEST_F(FrameShareServerTest, MemoriesThatWouldBreakTheReaderAreRefused)
{
    FrameShareDirectory directory(folder(), false);
    const auto server = FrameShareServer::make(QString(), directory);
    const auto client = FrameShareClient::make((*directory.servers())[0]);
    ASSERT_TRUE(client);
    const uint64_t size = memorySize(roundedCapacity(64));
    const auto laidOut = [](uint8_t* base) { MemoryWriter::initialize(base, 64); };

    struct Case {
        const char* name;
        int fd;
        // What the peer claims in its message, kept apart from the real size so that the two can
        // disagree.
        uint64_t announced;
        bool accepted;
    };
    // The first row is the good one and shows that the setup is acceptable; the others depart from
    // it in one respect each. All the memories are made here, before the first is tried.
    const std::vector<Case> cases = {
        {"whole and sealed", makeMemory(size, true, laidOut), size, true},
        {"truncated below what it announces", makeMemory(size - 64, true, laidOut), size, false},
        {"not sealed against shrinking", makeMemory(size, false, laidOut), size, false},
        {"no layout in it", makeMemory(size, true), size, false},
        {"announces more than any layout", makeMemory(size, true, laidOut), uint64_t(1) << 41, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(client->acceptMemory(c.fd, c.announced), c.accepted);
        ::close(c.fd);
    }
    const int pipeEnds[2] = {-1, -1};
    ASSERT_EQ(::pipe(const_cast<int*>(pipeEnds)), 0);
    // An open descriptor of another sort: a pipe has neither seals nor a size to check, so it must
    // be turned away without being mapped.
    EXPECT_FALSE(client->acceptMemory(pipeEnds[0], size)) << "not a memory";
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
}

} // namespace
