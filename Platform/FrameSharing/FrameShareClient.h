// A client of one shared-frame server. newFrame() never blocks: it takes what the socket holds
// (the server's shared memory), then copies the newest complete frame into a new bitmap; the same
// bitmap comes back until a newer frame arrives. A client whose server went away, or broke the
// protocol, is no longer valid.
//
// Threads: one thread at a time uses a client.
#pragma once

#include "FrameShareDirectory.h"
#include "FrameShareProtocol.h"

#include <QImage>

#include <memory>
#include <optional>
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
    // before the first.
    std::shared_ptr<const QImage> newFrame();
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
    // Bitmaps handed out before, reused once nobody holds them (nor a copy of them) any more.
    std::vector<std::shared_ptr<QImage>> m_recycled;
};

} // namespace frameshare
