#include "FrameShareClient.h"

#include "FrameShareSocket.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace frameshare {

namespace {

// Closes every descriptor that a message carried.
void closeCarriedDescriptors(msghdr& header)
{
    for (cmsghdr* c = CMSG_FIRSTHDR(&header); c; c = CMSG_NXTHDR(&header, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS)
            continue;
        const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
            int fd = -1;
            std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
            if (fd >= 0)
                ::close(fd);
        }
    }
}

} // namespace

std::shared_ptr<FrameShareClient> FrameShareClient::make(const ServerDescription& description)
{
    // A server that takes no connection now (stopped, say) is one that is not there.
    int error = 0;
    const int fd = connectWithoutWaiting(description.socketPath, error);
    if (fd < 0)
        return nullptr;
    // The server must be a process of this user too.
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || credentials.uid != ::getuid()) {
        ::close(fd);
        return nullptr;
    }
    uint8_t bytes[kMessageSize];
    encodeMessage(Message{MessageType::Subscribe, 0}, bytes);
    if (::send(fd, bytes, sizeof bytes, MSG_DONTWAIT | MSG_NOSIGNAL) != ssize_t(sizeof bytes)) {
        ::close(fd);
        return nullptr;
    }
    return std::shared_ptr<FrameShareClient>(new FrameShareClient(description, fd));
}

FrameShareClient::FrameShareClient(ServerDescription description, int fd) : m_description(std::move(description)), m_fd(fd)
{
}

FrameShareClient::~FrameShareClient()
{
    stop();
}

void FrameShareClient::stop()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    unmap();
}

void FrameShareClient::unmap()
{
    m_reader.reset();
    if (m_mapping)
        ::munmap(m_mapping, m_mappingSize);
    m_mapping = nullptr;
    m_mappingSize = 0;
}

bool FrameShareClient::acceptMemory(int fd, uint64_t announcedSize)
{
    struct stat info {};
    const int seals = ::fcntl(fd, F_GET_SEALS);
    // Sealed against shrinking, the memory cannot be cut short under the mapping.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || seals < 0 || !(seals & F_SEAL_SHRINK) ||
        info.st_size < 0 || uint64_t(info.st_size) < announcedSize || !validMemorySize(announcedSize))
        return false;
    void* mapping = ::mmap(nullptr, size_t(announcedSize), PROT_READ, MAP_SHARED, fd, 0);
    if (mapping == MAP_FAILED)
        return false;
    std::optional<MemoryReader> reader = MemoryReader::make(static_cast<const uint8_t*>(mapping), announcedSize);
    if (!reader) {
        ::munmap(mapping, size_t(announcedSize));
        return false;
    }
    unmap();
    m_mapping = mapping;
    m_mappingSize = size_t(announcedSize);
    m_reader = reader;
    return true;
}

bool FrameShareClient::receive()
{
    for (;;) {
        uint8_t bytes[kMessageSize + 1];
        iovec io{bytes, sizeof bytes};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)];
        msghdr header{};
        header.msg_iov = &io;
        header.msg_iovlen = 1;
        header.msg_control = control;
        header.msg_controllen = sizeof control;
        const ssize_t n = ::recvmsg(m_fd, &header, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
        if (n < 0)
            return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        if (n == 0)
            return false; // the server is gone
        const std::optional<Message> message = decodeMessage(bytes, size_t(n));
        int memoryFd = -1;
        int carried = 0;
        for (cmsghdr* c = CMSG_FIRSTHDR(&header); c; c = CMSG_NXTHDR(&header, c))
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
                carried += int((c->cmsg_len - CMSG_LEN(0)) / sizeof(int));
                std::memcpy(&memoryFd, CMSG_DATA(c), sizeof(int));
            }
        const bool valid = message && message->type == MessageType::Memory && carried == 1 &&
                           !(header.msg_flags & (MSG_CTRUNC | MSG_TRUNC)) && acceptMemory(memoryFd, message->memorySize);
        closeCarriedDescriptors(header); // the mapping keeps the memory
        if (!valid)
            return false;
    }
}

std::shared_ptr<const QImage> FrameShareClient::newFrame(uint32_t maximumSide)
{
    if (m_fd < 0)
        return m_lastFrame;
    if (!receive()) {
        stop();
        return m_lastFrame;
    }
    if (!m_reader)
        return m_lastFrame;
    // A writer that laps the copy spoils it; the next call tries again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const std::optional<SlotFrame> frame = m_reader->newestFrame(m_lastFrameNumber);
        if (!frame || frame->width > maximumSide || frame->height > maximumSide)
            break;
        const QImage::Format format = frame->layout == PixelLayout::RGBA8 ? QImage::Format_RGBA8888_Premultiplied
                                                                          : QImage::Format_ARGB32_Premultiplied;
        const QSize size(int(frame->width), int(frame->height));
        // A bitmap of the same kind that no one holds any more saves allocating and faulting in
        // a new one; a frame handed out is never written again while anyone holds it.
        const auto unheld = [](const std::shared_ptr<QImage>& kept) { return kept.use_count() == 1 && kept->isDetached(); };
        std::shared_ptr<QImage> image;
        for (std::shared_ptr<QImage>& kept : m_recycled)
            if (unheld(kept) && kept->size() == size && kept->format() == format) {
                image = kept;
                break;
            }
        if (!image) {
            // The bitmaps no one holds go before a new one is made: a frame whose size changes
            // at every copy keeps only the bitmaps in use.
            std::erase_if(m_recycled, unheld);
            image = std::make_shared<QImage>(size, format);
            if (image->isNull())
                break;
            m_recycled.push_back(image);
        }
        if (m_reader->copyFrame(*frame, image->bits(), size_t(image->bytesPerLine()))) {
            m_lastFrameNumber = frame->frameNumber;
            m_lastFrame = std::move(image);
            // Of the bitmaps no one holds, two of this frame's kind stay for the next frames;
            // the others are freed here rather than by the last one to let go of them.
            int spare = 0;
            std::erase_if(m_recycled, [&](const std::shared_ptr<QImage>& kept) {
                return unheld(kept) && (kept->size() != size || kept->format() != format || ++spare > 2);
            });
            break;
        }
    }
    return m_lastFrame;
}

// What a receiver and the receivers' thread share.
struct FrameShareReceiver::Shared {
    std::mutex mutex; // guards what follows, up to the client
    bool requested = false;
    bool stopping = false;
    uint32_t maximumSide = kMaximumDimension;
    std::shared_ptr<const QImage> latest;
    std::atomic<bool> valid{true};
    // The receivers' thread's alone.
    std::shared_ptr<FrameShareClient> client;
    std::function<void()> beforeCopy;
    bool queued = false; // guarded by the thread's own lock
};

namespace {

// The one thread that copies the frames of every receiver of the process, one receiver's request
// after another, and lets their servers go. Started once, never stopped.
class FrameShareReceiverThread {
public:
    using Shared = FrameShareReceiver::Shared;

    static FrameShareReceiverThread& shared()
    {
        static FrameShareReceiverThread* thread = new FrameShareReceiverThread();
        return *thread;
    }

    std::thread::id id() const { return m_id; }

    // Asks the thread to see to the receiver (its request, or its end).
    void wake(const std::shared_ptr<Shared>& receiver)
    {
        {
            std::lock_guard lock(m_mutex);
            if (receiver->queued)
                return;
            receiver->queued = true;
            m_queue.push_back(receiver);
        }
        m_wake.notify_one();
    }

private:
    FrameShareReceiverThread()
    {
        std::thread thread([this] { run(); });
        m_id = thread.get_id();
        thread.detach();
    }

    [[noreturn]] void run()
    {
        for (;;) {
            std::shared_ptr<Shared> receiver;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [this] { return !m_queue.empty(); });
                receiver = std::move(m_queue.front());
                m_queue.pop_front();
                receiver->queued = false;
            }
            serve(*receiver);
        }
    }

    static void serve(Shared& receiver)
    {
        uint32_t maximumSide = 0;
        {
            std::lock_guard lock(receiver.mutex);
            if (receiver.stopping) {
                receiver.latest.reset();
            } else if (receiver.requested) {
                receiver.requested = false;
                maximumSide = receiver.maximumSide;
            }
        }
        if (!receiver.client)
            return;
        if (maximumSide == 0) {
            // The receiver went: its server goes, and the memory with it, here.
            std::lock_guard lock(receiver.mutex);
            if (receiver.stopping) {
                receiver.client->stop();
                receiver.client.reset();
            }
            return;
        }
        if (receiver.beforeCopy)
            receiver.beforeCopy();
        std::shared_ptr<const QImage> frame = receiver.client->newFrame(maximumSide);
        receiver.valid.store(receiver.client->isValid());
        std::lock_guard lock(receiver.mutex);
        receiver.latest = std::move(frame);
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::shared_ptr<Shared>> m_queue;
    std::thread::id m_id;
};

} // namespace

void FrameShareReceiver::startThread()
{
    FrameShareReceiverThread::shared();
}

std::shared_ptr<FrameShareReceiver> FrameShareReceiver::make(std::shared_ptr<FrameShareClient> client,
                                                            std::function<void()> beforeCopy)
{
    if (!client)
        return nullptr;
    auto shared = std::make_shared<Shared>();
    ServerDescription description = client->description();
    shared->client = std::move(client);
    shared->beforeCopy = std::move(beforeCopy);
    return std::shared_ptr<FrameShareReceiver>(
        new FrameShareReceiver(std::move(description), std::move(shared), FrameShareReceiverThread::shared().id()));
}

FrameShareReceiver::FrameShareReceiver(ServerDescription description, std::shared_ptr<Shared> shared, std::thread::id thread)
    : m_description(std::move(description)), m_shared(std::move(shared)), m_copyThread(thread)
{
}

FrameShareReceiver::~FrameShareReceiver()
{
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->stopping = true;
    }
    FrameShareReceiverThread::shared().wake(m_shared);
}

void FrameShareReceiver::request(uint32_t maximumSide)
{
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->requested = true;
        m_shared->maximumSide = std::max<uint32_t>(maximumSide, 1);
    }
    FrameShareReceiverThread::shared().wake(m_shared);
}

std::shared_ptr<const QImage> FrameShareReceiver::latestFrame() const
{
    std::lock_guard lock(m_shared->mutex);
    return m_shared->latest;
}

bool FrameShareReceiver::isValid() const
{
    return m_shared->valid.load();
}

} // namespace frameshare
