// A client of one shared-frame server. newFrame() never blocks: it takes what the socket holds
// (the server's shared memory), then copies the newest complete frame into a new bitmap; the same
// bitmap comes back until a newer frame arrives. A client whose server went away, or broke the
// protocol, is no longer valid. A FrameShareReceiver runs a client on the receivers' thread, so that
// no copy takes the time of the thread that wants the frames.
//
// Threads: one thread at a time uses a client.
#pragma once

#include "FrameShareDirectory.h"
#include "FrameShareProtocol.h"

#include <QImage>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace frameshare {

class FrameShareClient {
public:
    // Connects to the server of the description and subscribes, never waiting on the server; null
    // when it cannot connect, or the server takes no connection now (as while it is stopped).
    static std::shared_ptr<FrameShareClient> make(const ServerDescription& description);
    ~FrameShareClient();
    FrameShareClient(const FrameShareClient&) = delete;
    FrameShareClient& operator=(const FrameShareClient&) = delete;

    const ServerDescription& description() const { return m_description; }

    // The newest frame (premultiplied RGBA8888 or ARGB32 in memory order B, G, R, A), or null
    // before the first. A frame wider or higher than maximumSide is not copied (the last frame
    // copied stays).
    std::shared_ptr<const QImage> newFrame(uint32_t maximumSide = kMaximumDimension);
    bool isValid() const { return m_fd >= 0; }
    // Lets go of the server. Idempotent.
    void stop();

    // Takes a memory descriptor as a Memory message delivers it: checked (a sealed memory of at
    // least the announced size that holds a layout) and mapped; false drops it.
    bool acceptMemory(int fd, uint64_t announcedSize);

private:
    explicit FrameShareClient(ServerDescription description, int fd);
    // Handles what the socket holds; false when the server is gone or broke the protocol.
    bool receive();
    void unmap();

    ServerDescription m_description;
    int m_fd = -1;
    void* m_mapping = nullptr;
    size_t m_mappingSize = 0;
    std::optional<MemoryReader> m_reader;
    uint64_t m_lastFrameNumber = 0;
    std::shared_ptr<const QImage> m_lastFrame;
    // Every bitmap handed out, kept until nobody holds it (nor a copy of it) any more: then reused
    // for a frame of its kind or freed by the client, so that whoever lets go of a frame last
    // never frees its pixels.
    std::vector<std::shared_ptr<QImage>> m_recycled;
};

// A client's frames copied on the receivers' thread (one for the process): request() wakes it,
// and it takes what the socket holds and copies the newest frame; latestFrame() hands over the
// last frame copied without waiting. The client is the thread's alone from make() on, and its
// memory is let go there when the receiver goes. The thread copies one receiver's frame after
// another's.
//
// Threads: any; nothing here starts a thread but startThread() (or the first make()), and nothing
// waits for a copy.
class FrameShareReceiver {
public:
    // beforeCopy, when given, runs on the receiver's thread before each look for a frame (tests
    // hold copies with it).
    static std::shared_ptr<FrameShareReceiver> make(std::shared_ptr<FrameShareClient> client,
                                                     std::function<void()> beforeCopy = {});
    // Starts the receivers' thread if it has not started: a thread of the caller's choosing makes
    // it, not the one that later connects (making a thread may wait for the memory map).
    static void startThread();
    ~FrameShareReceiver();
    FrameShareReceiver(const FrameShareReceiver&) = delete;
    FrameShareReceiver& operator=(const FrameShareReceiver&) = delete;

    const ServerDescription& description() const { return m_description; }
    // Asks for the newest frame of at most maximumSide pixels a side (taken once the thread is
    // free, the latest side asked for counting).
    void request(uint32_t maximumSide);
    // The last frame copied, or null before the first.
    std::shared_ptr<const QImage> latestFrame() const;
    // False once the server went away or broke the protocol.
    bool isValid() const;
    // The thread the frames are copied on.
    std::thread::id copyThread() const { return m_copyThread; }

    struct Shared;

private:
    explicit FrameShareReceiver(ServerDescription description, std::shared_ptr<Shared> shared, std::thread::id thread);

    const ServerDescription m_description;
    const std::shared_ptr<Shared> m_shared;
    const std::thread::id m_copyThread;
};

} // namespace frameshare
