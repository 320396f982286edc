// A server of shared frames: announced in a directory under a name (possibly empty, possibly that
// of another server), it hands each client that subscribes the shared memory of its frames.
// Clients must be processes of the same user (checked on the socket). Frames go into the memory
// from the CPU (writeFrame) or from a texture, copied on a command buffer and written when that
// completes (publish).
//
// Threads: any thread may publish and ask hasClients; a thread of the server accepts clients.
#pragma once

#include "FrameShareDirectory.h"
#include "FrameShareProtocol.h"

#include "GPU/Types.h"

#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace frameshare {

class FrameShareServer : public std::enable_shared_from_this<FrameShareServer> {
public:
    // Announces a server in the directory; null when the directory's folder is not usable or the
    // socket cannot be made. The application name is QCoreApplication::applicationName().
    static std::shared_ptr<FrameShareServer> make(const QString& name,
                                                  FrameShareDirectory& directory = FrameShareDirectory::shared());
    ~FrameShareServer();
    FrameShareServer(const FrameShareServer&) = delete;
    FrameShareServer& operator=(const FrameShareServer&) = delete;

    const QString& uuid() const { return m_uuid; }
    const QString& name() const { return m_name; }

    // Whether a client is subscribed; how many are.
    bool hasClients() const { return m_clientCount.load() > 0; }
    int clientCount() const { return m_clientCount.load(); }

    // Makes a frame of 4 bytes a pixel the newest one; false when stopped or out of bounds.
    bool writeFrame(const uint8_t* pixels, uint32_t width, uint32_t height, uint32_t stride, PixelLayout layout);
    // Encodes a copy of the texture (2D, RGBA8 or BGRA8, plain or sRGB) into a host-visible buffer
    // on the command buffer; the frame is written when the command buffer completes. False,
    // encoding nothing, for another texture or when stopped.
    bool publish(const gpu::TexturePtr& texture, const gpu::CommandBufferPtr& commandBuffer);
    // Frames written so far.
    uint64_t framesWritten() const;

    // Withdraws the server: its files go, its clients are disconnected. Idempotent.
    void stop();
    bool isStopped() const { return m_stopped.load(); }

private:
    struct Peer {
        int fd = -1;
        bool subscribed = false;
    };
    struct Memory;

    FrameShareServer(FrameShareDirectory& directory, QString name);
    bool start();
    void acceptLoop();
    // Takes one waiting client; false when the process lacks the descriptors or memory for it.
    bool acceptPeer();
    // Reads one message of a peer; false when the peer is to be dropped.
    bool readFromPeer(Peer& peer);
    bool sendMemory(const Peer& peer);
    void dropPeer(size_t index);
    bool ensureMemory(uint64_t bytes);
    gpu::BufferPtr takeBuffer(const gpu::DevicePtr& device, size_t length);
    void giveBackBuffer(gpu::BufferPtr buffer);

    FrameShareDirectory& m_directory;
    QString m_name;
    QString m_uuid;
    int m_listener = -1;
    int m_wake = -1;
    std::thread m_thread;
    std::atomic<bool> m_stopped{false};
    std::atomic<int> m_clientCount{0};

    mutable std::mutex m_mutex; // guards the peers and the memory
    std::vector<Peer> m_peers;
    std::unique_ptr<Memory> m_memory;
    uint64_t m_framesWritten = 0;

    std::mutex m_buffersMutex;
    std::vector<gpu::BufferPtr> m_freeBuffers;
};

} // namespace frameshare
