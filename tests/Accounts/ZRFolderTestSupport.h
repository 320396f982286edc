/*
 * Takes access to a folder away for the length of a scope, so that a test can watch a program meet
 * a refused read or write, and gives it back afterwards. Both guards note the folder's mode when
 * they are built and put it back on an explicit call or in the destructor, whichever comes first.
 * The read-only guard first probes whether modes bind this process, chooses a mode or the
 * immutable attribute by the answer, then tries to create a file; ask engaged() before relying on
 * it.
 */
#pragma once

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cerrno>
#include <optional>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zrtest {

// Whether file modes stop this process (they do not stop root with its capabilities).
inline bool modesStopThisProcess()
{
    QTemporaryDir probe;
    QFile::setPermissions(probe.path(), QFileDevice::Permissions());
    const int fd = ::open(QFile::encodeName(probe.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool stopped = fd < 0;
    if (fd >= 0)
        ::close(fd);
    // Gives the owner access again, so that QTemporaryDir can remove the folder when it goes out
    // of scope.
    QFile::setPermissions(probe.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return stopped;
}

// A folder that refuses new files while this lives: mode 0500, or immutable where modes do not stop
// this process. engaged() says whether a file made there is refused indeed.
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(const QString& path)
        : m_path(QFile::encodeName(path))
    {
        struct stat node {};
        if (::stat(m_path.constData(), &node) != 0)
            return;
        // Drops the file type and keeps the permission bits: 040755 is noted as 0755.
        m_mode = node.st_mode & 07777;
        if (modesStopThisProcess()) {
            ::chmod(m_path.constData(), 0500);
        } else {
            m_immutable = setImmutable(true);
        }
        const QByteArray probe = m_path + "/.read-only-probe";
        const int fd = ::open(probe.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        m_engaged = fd < 0;
        if (fd >= 0) {
            ::close(fd);
            ::unlink(probe.constData());
        }
    }
    ~ReadOnlyFolder() { release(); }
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

    bool engaged() const { return m_engaged; }

    void release()
    {
        // The immutable case goes first: m_mode is set there too, but the mode was never changed.
        if (m_immutable)
            setImmutable(false);
        else if (m_mode)
            ::chmod(m_path.constData(), *m_mode);
        m_immutable = false;
        m_mode.reset();
        m_engaged = false;
    }

private:
    bool setImmutable(bool on)
    {
        const int fd = ::open(m_path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return false;
        int flags = 0;
        bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (done) {
            // Changes one bit of the flags just read, so the folder's other attributes survive.
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        return done;
    }

    QByteArray m_path;
    std::optional<mode_t> m_mode;
    bool m_immutable = false;
    bool m_engaged = false;
};

// A folder whose mode is 0000 while this lives.
class ClosedFolder {
public:
    explicit ClosedFolder(const QString& path)
        : m_path(QFile::encodeName(path))
    {
        struct stat node {};
        // If either call fails, m_mode stays empty and open() leaves the folder alone.
        if (::stat(m_path.constData(), &node) == 0 && ::chmod(m_path.constData(), 0) == 0)
            m_mode = node.st_mode & 07777;
    }
    ~ClosedFolder() { open(); }
    ClosedFolder(const ClosedFolder&) = delete;
    ClosedFolder& operator=(const ClosedFolder&) = delete;

    void open()
    {
        if (m_mode)
            ::chmod(m_path.constData(), *m_mode);
        m_mode.reset();
    }

private:
    QByteArray m_path;
    std::optional<mode_t> m_mode;
};

} // namespace zrtest
