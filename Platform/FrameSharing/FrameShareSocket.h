// Small pieces of the servers' Unix sockets shared by the directory, servers and clients.
#pragma once

#include <QFile>
#include <QString>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace frameshare {

// How long a connect still in progress is given before the server counts as not answering.
constexpr int kConnectPollMilliseconds = 50;

// The address of a socket path; none when the path is empty or too long for one.
inline std::optional<sockaddr_un> socketAddress(const QString& path)
{
    const QByteArray encoded = QFile::encodeName(path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (encoded.isEmpty() || size_t(encoded.size()) >= sizeof(address.sun_path))
        return std::nullopt;
    std::memcpy(address.sun_path, encoded.constData(), size_t(encoded.size()));
    return address;
}

// A non-blocking socket connected to the server at the path, without ever waiting on the server:
// a Unix socket connects at once while the server's backlog has room and fails with EAGAIN once
// it is full (as it stays while the server is stopped); a connect still in progress gets a short
// poll. Answers the descriptor, or -1 with the reason in error: ECONNREFUSED or ENOENT when
// nothing listens there, EAGAIN or ETIMEDOUT when the server does not take connections now.
inline int connectWithoutWaiting(const QString& path, int& error)
{
    const std::optional<sockaddr_un> address = socketAddress(path);
    if (!address) {
        error = ENOENT;
        return -1;
    }
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        error = errno;
        return -1;
    }
    error = ::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0 ? 0 : errno;
    if (error == EINPROGRESS) {
        pollfd connecting{fd, POLLOUT, 0};
        socklen_t length = sizeof error;
        if (::poll(&connecting, 1, kConnectPollMilliseconds) <= 0 ||
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
            error = ETIMEDOUT;
    }
    if (error == 0)
        return fd;
    ::close(fd);
    return -1;
}

// Wakes a thread polling the event descriptor.
inline void signalEvent(int eventFd)
{
    if (eventFd < 0)
        return;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(eventFd, &one, sizeof one);
}

} // namespace frameshare
