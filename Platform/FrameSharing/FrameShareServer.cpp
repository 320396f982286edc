/*
 * Offers frames to other processes of the same user over a Unix socket and a sealed shared memory.
 * start() opens the socket, writes the description file and runs acceptLoop() on a thread, which
 * takes in peers and their Subscribe messages. publish() has the GPU copy a texture into a
 * readback buffer; the completion handler passes that to writeFrame(), which makes or grows the
 * memory, sends its descriptor to the subscribers and writes the frame. m_mutex guards the peers
 * and the memory between these threads, and stop() is final.
 */
#include "FrameShareServer.h"

#include "FrameShareSocket.h"

#include "GPU/BlitCommandEncoder.h"
#include "GPU/Buffer.h"
#include "GPU/CommandBuffer.h"
#include "GPU/Device.h"
#include "GPU/Texture.h"

#include "Files/AtomicFileWriter.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace frameshare {

namespace {

// Clients are not told whether a texture is sRGB: both variants share a layout.
std::optional<PixelLayout> layoutOf(gpu::PixelFormat format)
{
    switch (format) {
    case gpu::PixelFormat::RGBA8Unorm:
    case gpu::PixelFormat::RGBA8Unorm_sRGB:
        return PixelLayout::RGBA8;
    case gpu::PixelFormat::BGRA8Unorm:
    case gpu::PixelFormat::BGRA8Unorm_sRGB:
        return PixelLayout::BGRA8;
    default:
        return std::nullopt;
    }
}

} // namespace

// A sealed memfd mapped for writing.
struct FrameShareServer::Memory {
    int fd = -1;
    void* base = nullptr;
    size_t size = 0;
    std::optional<MemoryWriter> writer;

    ~Memory()
    {
        if (base)
            ::munmap(base, size);
        if (fd >= 0)
            ::close(fd);
    }
};

std::shared_ptr<FrameShareServer> FrameShareServer::make(const QString& name, FrameShareDirectory& directory)
{
    if (!directory.isValid())
        return nullptr;
    std::shared_ptr<FrameShareServer> server(new FrameShareServer(directory, name));
    if (!server->start())
        return nullptr;
    return server;
}

FrameShareServer::FrameShareServer(FrameShareDirectory& directory, QString name)
    : m_directory(directory), m_name(std::move(name)), m_uuid(QUuid::createUuid().toString(QUuid::WithoutBraces))
{
}

FrameShareServer::~FrameShareServer()
{
    stop();
}

bool FrameShareServer::start()
{
    const QByteArray socketPath = QFile::encodeName(m_directory.socketPath(m_uuid));
    const std::optional<sockaddr_un> address = socketAddress(m_directory.socketPath(m_uuid));
    if (!address)
        return false;
    m_listener = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_listener < 0)
        return false;
    // The mode is narrowed before listen(), as no client can connect until then.
    if (::bind(m_listener, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
        ::chmod(socketPath.constData(), 0600) != 0 || ::listen(m_listener, 16) != 0) {
        ::close(m_listener);
        m_listener = -1;
        ::unlink(socketPath.constData());
        return false;
    }
    m_wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);

    QJsonObject description;
    description.insert(QStringLiteral("uuid"), m_uuid);
    description.insert(QStringLiteral("name"), m_name);
    description.insert(QStringLiteral("appName"), QCoreApplication::applicationName());
    description.insert(QStringLiteral("pid"), qint64(::getpid()));
    const QByteArray json = QJsonDocument(description).toJson(QJsonDocument::Compact);
    // Written only now that the socket listens: a directory scan deletes the files of a server
    // whose socket refuses connections. A description over the limit would not be read, so a name
    // that long fails the start.
    if (json.size() > kMaximumDescriptionBytes || !files::writeAtomically(m_directory.descriptionPath(m_uuid), json, {.mode = 0600, .sync = false})) {
        m_stopped.store(true);
        ::close(m_listener);
        m_listener = -1;
        ::unlink(socketPath.constData());
        return false;
    }
    m_thread = std::thread([this] { acceptLoop(); });
    // This process sees its own server at once.
    m_directory.addOwnServer({m_uuid, m_name, QCoreApplication::applicationName(), m_directory.socketPath(m_uuid)});
    return true;
}

void FrameShareServer::stop()
{
    if (m_stopped.exchange(true))
        return;
    // The thread may sit in poll() without a timeout and has to be woken to see m_stopped.
    signalEvent(m_wake);
    if (m_thread.joinable()) {
        if (m_thread.get_id() == std::this_thread::get_id())
            m_thread.detach();
        else
            m_thread.join();
    }
    // The files go before removeOwnServer() below, because the directory counts on scans begun
    // after that call not finding them.
    QFile::remove(m_directory.descriptionPath(m_uuid));
    QFile::remove(m_directory.socketPath(m_uuid));
    {
        // Taking the lock waits for a writeFrame() under way; a later one sees m_stopped and makes
        // no new memory.
        std::lock_guard lock(m_mutex);
        for (Peer& peer : m_peers)
            ::close(peer.fd);
        m_peers.clear();
        m_memory.reset();
    }
    m_clientCount.store(0);
    if (m_listener >= 0)
        ::close(m_listener);
    m_listener = -1;
    if (m_wake >= 0)
        ::close(m_wake);
    m_wake = -1;
    m_directory.removeOwnServer(m_uuid);
}

void FrameShareServer::acceptLoop()
{
    // While accepting fails for want of descriptors or memory, the listener rests a while (from
    // 10 ms, doubling up to a second) rather than waking the loop at once again.
    using Clock = std::chrono::steady_clock;
    std::chrono::milliseconds rest{0};
    Clock::time_point restUntil;
    std::vector<pollfd> fds;
    while (!m_stopped.load()) {
        const Clock::time_point now = Clock::now();
        const bool resting = now < restUntil;
        fds.clear();
        fds.push_back({resting ? -1 : m_listener, POLLIN, 0}); // poll skips a negative descriptor
        fds.push_back({m_wake, POLLIN, 0});
        {
            std::lock_guard lock(m_mutex);
            for (const Peer& peer : m_peers)
                fds.push_back({peer.fd, POLLIN, 0});
        }
        // Rounded up: with 0.4 ms left, a timeout cut to 0 would spin the loop until the rest is
        // over. Without a rest, poll() waits until something happens.
        const int timeout =
            resting ? int(std::chrono::ceil<std::chrono::milliseconds>(restUntil - now).count()) : -1;
        if (::poll(fds.data(), nfds_t(fds.size()), timeout) < 0 && errno != EINTR)
            break;
        if (m_stopped.load())
            break;
        if (fds[0].revents & POLLIN) {
            if (acceptPeer()) {
                rest = std::chrono::milliseconds(0);
            } else {
                // Successive failures rest 10, 20, 40 ms and so on up to 640, then 1000; one
                // success starts over.
                rest = std::clamp(rest * 2, std::chrono::milliseconds(10), std::chrono::milliseconds(1000));
                restUntil = Clock::now() + rest;
            }
        }
        std::lock_guard lock(m_mutex);
        // Peers only join on this thread: the first ones are those polled.
        for (size_t i = fds.size(); i-- > 2;) {
            if (!fds[i].revents)
                continue;
            const size_t index = i - 2;
            // Entries 0 and 1 are the listener and the wake event, so peer 0 is entry 2. The lock
            // is not held during poll(), so writeFrame() may have dropped a peer and shifted those
            // after it; a descriptor that no longer matches is left to the next poll. Going
            // backwards, dropPeer() does not move the peers still to be visited.
            if (index >= m_peers.size() || m_peers[index].fd != fds[i].fd)
                continue;
            if (!readFromPeer(m_peers[index]))
                dropPeer(index);
        }
    }
}

bool FrameShareServer::acceptPeer()
{
    const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    // Only a shortage of descriptors or memory counts as failure and makes the loop rest; a client
    // that gave up before it was accepted does not.
    if (fd < 0)
        return errno != EMFILE && errno != ENFILE && errno != ENOBUFS && errno != ENOMEM;
    ucred credentials{};
    socklen_t length = sizeof credentials;
    // A process of another user is turned away. The answer is still true, since accepting worked
    // and no rest is due.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || length != sizeof credentials ||
        credentials.uid != ::getuid()) {
        ::close(fd);
        return true;
    }
    std::lock_guard lock(m_mutex);
    m_peers.push_back({fd, false});
    return true;
}

bool FrameShareServer::readFromPeer(Peer& peer)
{
    // One byte more than a message: a longer datagram would otherwise be cut to 24 bytes and could
    // pass for a valid one.
    uint8_t bytes[kMessageSize + 1];
    const ssize_t n = ::recv(peer.fd, bytes, sizeof bytes, MSG_DONTWAIT);
    if (n < 0)
        return errno == EAGAIN || errno == EINTR;
    if (n == 0)
        return false; // gone
    const std::optional<Message> message = decodeMessage(bytes, size_t(n));
    if (!message || message->type != MessageType::Subscribe || peer.subscribed)
        return false;
    peer.subscribed = true;
    // Counted before the memory is sent: if that fails, dropPeer() takes the count back, as
    // subscribed is already set.
    m_clientCount.fetch_add(1);
    // Before the first frame there is no memory; ensureMemory() sends it to this peer later.
    return !m_memory || sendMemory(peer);
}

bool FrameShareServer::sendMemory(const Peer& peer)
{
    Message message;
    message.type = MessageType::Memory;
    message.memorySize = m_memory->size;
    uint8_t bytes[kMessageSize];
    encodeMessage(message, bytes);
    iovec io{bytes, sizeof bytes};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr header{};
    header.msg_iov = &io;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    cmsghdr* rights = CMSG_FIRSTHDR(&header);
    rights->cmsg_level = SOL_SOCKET;
    rights->cmsg_type = SCM_RIGHTS;
    rights->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(rights), &m_memory->fd, sizeof(int));
    // Must not block, since the callers hold m_mutex: a client whose queue is full fails here and
    // is dropped. MSG_NOSIGNAL turns a vanished client into an error instead of a SIGPIPE.
    return ::sendmsg(peer.fd, &header, MSG_DONTWAIT | MSG_NOSIGNAL) == ssize_t(sizeof bytes);
}

void FrameShareServer::dropPeer(size_t index)
{
    if (m_peers[index].subscribed)
        m_clientCount.fetch_sub(1);
    ::close(m_peers[index].fd);
    m_peers.erase(m_peers.begin() + ptrdiff_t(index));
}

// The memory only grows: after a 1920 x 1080 frame (8294400 bytes a slot, 24883456 in all) a 1280
// x 720 one fits as it is. On failure the old memory and its subscribers stay. The caller holds
// m_mutex.
bool FrameShareServer::ensureMemory(uint64_t bytes)
{
    if (m_memory && m_memory->writer->slotCapacity() >= bytes)
        return true;
    auto memory = std::make_unique<Memory>();
    memory->size = size_t(memorySize(roundedCapacity(bytes)));
    memory->fd = ::memfd_create("teskComposer-frameshare", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    // Sealed against shrinking, so that a client's mapping cannot lose its pages underneath it;
    // the second seal forbids adding others.
    if (memory->fd < 0 || ::ftruncate(memory->fd, off_t(memory->size)) != 0 ||
        ::fcntl(memory->fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_SEAL) != 0)
        return false;
    // Mapped once for the memory's life, its pages made and mapped now: frames never fault them in.
    memory->base = ::mmap(nullptr, memory->size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, memory->fd, 0);
    if (memory->base == MAP_FAILED) {
        memory->base = nullptr;
        return false;
    }
    memory->writer = MemoryWriter::initialize(static_cast<uint8_t*>(memory->base), bytes);
    // Starting again at 1 could repeat the number a client saw last, and newestFrame() would skip
    // the frame as already seen.
    memory->writer->continueNumberingFrom(m_framesWritten);
    m_memory = std::move(memory);
    // Subscribed clients move to the new memory; one that cannot take it is dropped.
    for (size_t i = m_peers.size(); i-- > 0;)
        if (m_peers[i].subscribed && !sendMemory(m_peers[i]))
            dropPeer(i);
    return true;
}

bool FrameShareServer::writeFrame(const uint8_t* pixels, uint32_t width, uint32_t height, uint32_t stride,
                                  PixelLayout layout)
{
    if (!pixels || width == 0 || height == 0 || width > kMaximumDimension || height > kMaximumDimension ||
        uint64_t(stride) < uint64_t(width) * 4)
        return false;
    std::lock_guard lock(m_mutex);
    // m_stopped is read under the lock, since stop() may have released the memory while the GPU
    // was still copying.
    if (m_stopped.load() || !ensureMemory(uint64_t(width) * 4 * height))
        return false;
    if (!m_memory->writer->write(pixels, width, height, stride, layout))
        return false;
    m_framesWritten = m_memory->writer->framesWritten();
    return true;
}

uint64_t FrameShareServer::framesWritten() const
{
    std::lock_guard lock(m_mutex);
    return m_framesWritten;
}

gpu::BufferPtr FrameShareServer::takeBuffer(const gpu::DevicePtr& device, size_t length)
{
    {
        std::lock_guard lock(m_buffersMutex);
        for (size_t i = 0; i < m_freeBuffers.size(); ++i) {
            if (m_freeBuffers[i]->length() == length && m_freeBuffers[i]->device() == device) {
                gpu::BufferPtr buffer = std::move(m_freeBuffers[i]);
                m_freeBuffers.erase(m_freeBuffers.begin() + ptrdiff_t(i));
                return buffer;
            }
        }
    }
    auto made = device->newBuffer(length, gpu::StorageMode::Shared);
    if (!made)
        return nullptr;
    made.value()->setLabel("FrameShareServer.readback");
    return made.value();
}

void FrameShareServer::giveBackBuffer(gpu::BufferPtr buffer)
{
    std::lock_guard lock(m_buffersMutex);
    // As many as frames may be in flight; a size change lets the old ones go.
    std::erase_if(m_freeBuffers, [&](const gpu::BufferPtr& kept) { return kept->length() != buffer->length(); });
    if (m_freeBuffers.size() < 3)
        m_freeBuffers.push_back(std::move(buffer));
}

// True means that the copy is encoded, not that clients have the frame: it is written once the
// command buffer completes, and not at all if that fails or the server stops first.
bool FrameShareServer::publish(const gpu::TexturePtr& texture, const gpu::CommandBufferPtr& commandBuffer)
{
    if (!texture || !commandBuffer || m_stopped.load())
        return false;
    const std::optional<PixelLayout> layout = layoutOf(texture->pixelFormat());
    const uint32_t width = texture->width();
    const uint32_t height = texture->height();
    if (!layout || texture->textureType() != gpu::TextureType::Type2D || width == 0 || height == 0 ||
        width > kMaximumDimension || height > kMaximumDimension || !texture->device())
        return false;
    const size_t stride = size_t(width) * 4;
    gpu::BufferPtr buffer = takeBuffer(texture->device(), stride * height);
    const gpu::BlitCommandEncoderPtr blit = buffer ? commandBuffer->blitCommandEncoder() : nullptr;
    if (!blit)
        return false;
    blit->setLabel("FrameShareServer.publish");
    const bool encoded = blit->copyFromTexture(texture, 0, 0, gpu::Origin{}, gpu::Size{width, height, 1}, buffer, 0, stride);
    blit->endEncoding();
    if (!encoded)
        return false;
    // A weak reference, so that a command buffer in flight does not keep the server alive; the
    // handler holds the readback buffer itself.
    const std::weak_ptr<FrameShareServer> weakSelf = weak_from_this();
    commandBuffer->addCompletedHandler([weakSelf, buffer, width, height, layout](gpu::CommandBuffer& completed) {
        const std::shared_ptr<FrameShareServer> self = weakSelf.lock();
        if (!self)
            return;
        if (completed.status() == gpu::CommandBufferStatus::Completed)
            self->writeFrame(static_cast<const uint8_t*>(buffer->contents()), width, height, width * 4, *layout);
        // Given back only after writeFrame() has read it, or another publish() could have the GPU
        // overwrite it meanwhile. A failed command returns its buffer too.
        self->giveBackBuffer(buffer);
    });
    return true;
}

} // namespace frameshare
