#include "FrameShareClient.h"

#include "FrameShareSocket.h"

#include <QFile>

#include <cerrno>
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

std::shared_ptr<const QImage> FrameShareClient::newFrame()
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
        if (!frame)
            break;
        const QImage::Format format = frame->layout == PixelLayout::RGBA8 ? QImage::Format_RGBA8888_Premultiplied
                                                                          : QImage::Format_ARGB32_Premultiplied;
        const QSize size(int(frame->width), int(frame->height));
        // A bitmap of the same kind that no one holds any more saves allocating and faulting in
        // a new one; a frame handed out is never written again while anyone holds it.
        std::shared_ptr<QImage> image;
        for (std::shared_ptr<QImage>& kept : m_recycled)
            if (kept.use_count() == 1 && kept->isDetached() && kept->size() == size && kept->format() == format) {
                image = kept;
                break;
            }
        if (!image) {
            image = std::make_shared<QImage>(size, format);
            if (image->isNull())
                break;
            std::erase_if(m_recycled, [](const std::shared_ptr<QImage>& kept) { return kept.use_count() == 1; });
            if (m_recycled.size() < 4)
                m_recycled.push_back(image);
        }
        if (m_reader->copyFrame(*frame, image->bits(), size_t(image->bytesPerLine()))) {
            m_lastFrameNumber = frame->frameNumber;
            m_lastFrame = std::move(image);
            break;
        }
    }
    return m_lastFrame;
}

} // namespace frameshare
