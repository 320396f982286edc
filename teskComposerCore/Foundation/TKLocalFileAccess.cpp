#include "TKLocalFileAccess.h"

#include "TKFileReading.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

namespace {

bool localPathLiesBelow(const QString& path, const QString& folder)
{
    if (path == folder)
        return true;
    if (folder == QLatin1String("/"))
        return path.startsWith(QLatin1Char('/'));
    return path.size() > folder.size() && path.startsWith(folder) && path.at(folder.size()) == QLatin1Char('/');
}

bool sameRequester(const TKFileAccessRequester& a, const TKFileAccessRequester& b)
{
    return !a.owner_before(b) && !b.owner_before(a);
}

// The canonical form of an existing path, or an empty one.
QByteArray canonicalLocalPath(const QByteArray& encoded)
{
    const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(encoded.constData(), nullptr), &std::free);
    return resolved ? QByteArray(resolved.get()) : QByteArray();
}

// The length of the longest existing prefix of an absolute, cleaned path (in bytes, ending
// before a slash or at the end): one walk, a component at a time, following links as a read
// would.
qsizetype existingLocalPrefix(const QByteArray& encoded)
{
    int directory = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0)
        return 0;
    qsizetype existing = 1;
    qsizetype start = 1;
    std::string name;
    while (start < encoded.size()) {
        qsizetype end = encoded.indexOf('/', start);
        if (end < 0)
            end = encoded.size();
        name.assign(encoded.constData() + start, size_t(end - start));
        const int next = ::openat(directory, name.c_str(), O_PATH | O_CLOEXEC);
        if (next < 0)
            break;
        ::close(directory);
        directory = next;
        existing = end;
        start = end + 1;
    }
    ::close(directory);
    return existing;
}

std::atomic<bool> localFileOpenat2Enabled{true};

// openat2 from the folder, refusing every symbolic link and any way out of the folder; -1 with
// errno ENOSYS where the kernel (or its filter) has no openat2.
int openat2Beneath(int folder, const char* relative, int flags, uint64_t resolve)
{
    open_how how{};
    how.flags = uint64_t(flags | O_CLOEXEC);
    how.resolve = resolve;
    for (;;) {
        const long fd = ::syscall(SYS_openat2, folder, relative, &how, sizeof how);
        if (fd >= 0 || errno != EINTR)
            return int(fd);
    }
}

// The same a component at a time: each folder opened with O_NOFOLLOW and checked to be a folder,
// the last component opened with O_NOFOLLOW. The path is absolute and cleaned (no "." or "..").
int openWithoutLinks(const QByteArray& path, int flags)
{
    int folder = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return -1;
    qsizetype start = 1;
    std::string name;
    for (;;) {
        qsizetype end = path.indexOf('/', start);
        const bool last = end < 0;
        if (last)
            end = path.size();
        name.assign(path.constData() + start, size_t(end - start));
        if (last) {
            const int fd = name.empty() ? ::openat(folder, ".", flags | O_CLOEXEC)
                                        : ::openat(folder, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
            const int saved = errno;
            ::close(folder);
            errno = saved;
            return fd;
        }
        const int next = ::openat(folder, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat info {};
        const bool isFolder = next >= 0 && ::fstat(next, &info) == 0 && S_ISDIR(info.st_mode);
        const int saved = next < 0 ? errno : ELOOP;
        ::close(folder);
        if (!isFolder) {
            if (next >= 0)
                ::close(next);
            errno = saved;
            return -1;
        }
        folder = next;
        start = end + 1;
    }
}

// Opens the resolved path below the granted folder (or the granted file itself) without following
// a link anywhere on the way.
int openBelowGrant(const QByteArray& granted, const QByteArray& resolved, int flags)
{
    if (localFileOpenat2Enabled.load(std::memory_order_relaxed)) {
        const uint64_t noLinks = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
        const int root = openat2Beneath(AT_FDCWD, granted.constData(), resolved == granted ? flags : O_PATH | O_DIRECTORY, noLinks);
        if (root >= 0 && resolved == granted)
            return root;
        if (root >= 0) {
            const QByteArray relative = resolved.mid(granted == "/" ? 1 : granted.size() + 1);
            const int fd = openat2Beneath(root, relative.constData(), flags, noLinks | RESOLVE_BENEATH);
            const int saved = errno;
            ::close(root);
            errno = saved;
            return fd;
        }
        // No openat2 in this kernel (the walk from now on), or one a filter refuses.
        if (errno == ENOSYS)
            localFileOpenat2Enabled.store(false, std::memory_order_relaxed);
        else if (errno != EPERM && errno != E2BIG)
            return -1;
    }
    return openWithoutLinks(resolved, flags);
}

// Looks at what `open` opens with O_PATH (a descriptor that opens nothing: no device acts, no FIFO
// waits), then opens it for reading without blocking and checks that it is the same file. `open`
// takes open(2)'s flags and answers a TKGrantedDescriptor, with errno set when it failed.
template <typename Open>
TKOpenedFile openRegular(const Open& open, qint64 limit)
{
    using Outcome = TKOpenedFile::Outcome;
    TKOpenedFile file;
    file.limit = limit;
    const auto fail = [&](Outcome outcome, int error = 0) {
        file.outcome = outcome;
        file.error = error;
        file.descriptor = TKGrantedDescriptor();
        return std::move(file);
    };
    const TKGrantedDescriptor looked = open(O_PATH);
    if (!looked.isGranted())
        return fail(Outcome::notGranted);
    if (looked.fd() < 0)
        return fail(Outcome::cannotOpen, errno);
    struct stat info {};
    if (::fstat(looked.fd(), &info) != 0)
        return fail(Outcome::cannotOpen, errno);
    if (!S_ISREG(info.st_mode))
        return fail(Outcome::notRegularFile);
    if (info.st_size > limit)
        return fail(Outcome::tooLarge);
    TKGrantedDescriptor opened = open(O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (!opened.isGranted())
        return fail(Outcome::notGranted);
    if (opened.fd() < 0)
        return fail(Outcome::cannotOpen, errno);
    struct stat openedInfo {};
    if (::fstat(opened.fd(), &openedInfo) != 0)
        return fail(Outcome::cannotOpen, errno);
    if (openedInfo.st_dev != info.st_dev || openedInfo.st_ino != info.st_ino)
        return fail(Outcome::changed);
    if (openedInfo.st_size > limit)
        return fail(Outcome::tooLarge);
    file.outcome = Outcome::opened;
    file.size = openedInfo.st_size;
    file.descriptor = std::move(opened);
    return file;
}

// "64 MiB" for whole mebibytes, else the bytes.
QString sizeLimitText(qint64 limit)
{
    constexpr qint64 mebibyte = qint64(1) << 20;
    if (limit >= mebibyte && limit % mebibyte == 0)
        return QStringLiteral("%1 MiB").arg(limit / mebibyte);
    return QStringLiteral("%1 bytes").arg(limit);
}

} // namespace

QString TKOpenedFile::errorText(const QString& path) const
{
    switch (outcome) {
    case Outcome::opened:
        return QString();
    case Outcome::notGranted:
        return TKLocalFileAccess::permissionErrorText(path);
    case Outcome::cannotOpen:
        return QStringLiteral("“%1” cannot be read: %2.").arg(path, QString::fromLocal8Bit(std::strerror(error)));
    case Outcome::notRegularFile:
        return QStringLiteral("“%1” is not a regular file.").arg(path);
    case Outcome::tooLarge:
        return QStringLiteral("“%1” is larger than %2.").arg(path, sizeLimitText(limit));
    case Outcome::changed:
        return QStringLiteral("“%1” changed while it was opened.").arg(path);
    }
    return QString();
}

std::optional<QByteArray> TKOpenedFile::readAll() const
{
    if (outcome != Outcome::opened || descriptor.fd() < 0 || size < 0)
        return std::nullopt;
    return TKFileReading::readDescriptor(descriptor.fd(), size);
}

TKGrantedDescriptor::TKGrantedDescriptor(TKGrantedDescriptor&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_granted(other.m_granted)
{
}

TKGrantedDescriptor& TKGrantedDescriptor::operator=(TKGrantedDescriptor&& other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
        m_granted = other.m_granted;
    }
    return *this;
}

TKGrantedDescriptor::~TKGrantedDescriptor()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool TKFileAccessRequest::isFrom(const std::shared_ptr<const void>& root) const
{
    return root && sameRequester(requester, root);
}

TKLocalFileAccess& TKLocalFileAccess::shared()
{
    static TKLocalFileAccess instance;
    return instance;
}

bool TKLocalFileAccess::isTooLong(const QString& path)
{
    // At most three bytes a UTF-16 unit: only a long path needs encoding to tell.
    return path.size() * 3 > kMaximumPathLength && QFile::encodeName(path).size() > kMaximumPathLength;
}

QString TKLocalFileAccess::resolvedPath(const QString& path)
{
    if (path.isEmpty() || isTooLong(path))
        return QString();
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    const QByteArray encoded = QFile::encodeName(absolute);
    if (encoded.size() > kMaximumPathLength || !encoded.startsWith('/'))
        return QString();
    // The whole path when it exists; else its longest existing prefix, resolved once, with the
    // rest as written, so a path that does not exist yet still compares with the real location
    // of its folder.
    if (const QByteArray whole = canonicalLocalPath(encoded); !whole.isEmpty())
        return QFile::decodeName(whole);
    const qsizetype existing = existingLocalPrefix(encoded);
    const QByteArray prefix = canonicalLocalPath(encoded.left(existing));
    if (prefix.isEmpty())
        return absolute;
    const QString head = QFile::decodeName(prefix);
    // The rest after the slash that ends the prefix (the root's own slash ends it).
    const QString tail = QFile::decodeName(encoded.mid(existing == 1 ? 1 : existing + 1));
    if (existing >= encoded.size() || tail.isEmpty())
        return head;
    return head.endsWith(QLatin1Char('/')) ? head + tail : head + QLatin1Char('/') + tail;
}

void TKLocalFileAccess::grant(const QString& path)
{
    const QString resolved = resolvedPath(path);
    if (resolved.isEmpty())
        return;
    std::lock_guard lock(m_lock);
    if (!m_granted.contains(resolved))
        m_granted.append(resolved);
    std::erase_if(m_requested, [&](const Request& requested) { return localPathLiesBelow(requested.path, resolved); });
    m_grantCount.fetch_add(1, std::memory_order_release);
}

bool TKLocalFileAccess::isGranted(const QString& path) const
{
    const QString resolved = resolvedPath(path);
    if (resolved.isEmpty())
        return false;
    std::lock_guard lock(m_lock);
    for (const QString& granted : m_granted) {
        if (localPathLiesBelow(resolved, granted))
            return true;
    }
    return false;
}

TKGrantedDescriptor TKLocalFileAccess::openGranted(const QString& path, int flags) const
{
    return openGrantedResolved(resolvedPath(path), flags);
}

TKGrantedDescriptor TKLocalFileAccess::openGrantedResolved(const QString& resolved, int flags) const
{
    // Absolute and clean: no "." or ".." that the comparison would take as a name.
    if (resolved.isEmpty() || !resolved.startsWith(QLatin1Char('/')) || QDir::cleanPath(resolved) != resolved ||
        isTooLong(resolved))
        return {};
    QString folder;
    {
        std::lock_guard lock(m_lock);
        for (const QString& granted : m_granted) {
            if (localPathLiesBelow(resolved, granted) && granted.size() > folder.size())
                folder = granted;
        }
    }
    if (folder.isEmpty())
        return {};
    return TKGrantedDescriptor(openBelowGrant(QFile::encodeName(folder), QFile::encodeName(resolved), flags), true);
}

TKOpenedFile TKLocalFileAccess::openGrantedRegularFile(const QString& path, qint64 limit) const
{
    // Resolved once: both opens reach the same name, and a link put in its path since is refused.
    const QString resolved = resolvedPath(path);
    return openRegular([&](int flags) { return openGrantedResolved(resolved, flags); }, limit);
}

TKOpenedFile TKLocalFileAccess::openRegularFile(const QString& path, qint64 limit)
{
    const QByteArray name = QFile::encodeName(path);
    if (name.isEmpty() || isTooLong(path)) {
        TKOpenedFile file;
        file.limit = limit;
        file.error = name.isEmpty() ? ENOENT : ENAMETOOLONG;
        return file;
    }
    return openRegular([&](int flags) { return TKGrantedDescriptor(::open(name.constData(), flags | O_CLOEXEC), true); },
                       limit);
}

void TKLocalFileAccess::setOpenat2Enabled(bool enabled)
{
    localFileOpenat2Enabled.store(enabled, std::memory_order_relaxed);
}

void TKLocalFileAccess::requestAccess(const QString& path, const TKFileAccessRequester& requester)
{
    const QString resolved = resolvedPath(path);
    if (resolved.isEmpty() || isTooBroadToGrant(resolved))
        return;
    {
        std::lock_guard lock(m_lock);
        // Requests of compositions gone are forgotten; each composition keeps its own latest ones,
        // so one that asks without end pushes out only its own.
        std::erase_if(m_requested, [](const Request& requested) { return requested.requester.expired(); });
        size_t asked = 0;
        for (const Request& requested : m_requested) {
            if (!sameRequester(requested.requester, requester))
                continue;
            if (requested.path == resolved)
                return;
            ++asked;
        }
        if (asked >= kMaximumRememberedRequests) {
            m_requested.erase(std::find_if(m_requested.begin(), m_requested.end(), [&](const Request& requested) {
                return sameRequester(requested.requester, requester);
            }));
        }
        m_requested.push_back({resolved, requester});
    }
    m_accessRequested.emit(TKFileAccessRequest{resolved, requester});
}

bool TKLocalFileAccess::isTooBroadToGrant(const QString& path)
{
    const QString resolved = resolvedPath(path);
    if (resolved.isEmpty())
        return false;
    if (resolved == QLatin1String("/"))
        return true;
    const QString home = resolvedPath(QDir::homePath());
    return !home.isEmpty() && localPathLiesBelow(home, resolved);
}

QString TKLocalFileAccess::tooBroadErrorText(const QString& path)
{
    return QStringLiteral("Compositions may not read “/”, the home folder or a folder holding it: %1").arg(path);
}

void TKLocalFileAccess::reset()
{
    std::lock_guard lock(m_lock);
    m_granted.clear();
    m_requested.clear();
}

QString TKLocalFileAccess::permissionErrorText(const QString& path)
{
    return QStringLiteral("Reading local files needs your permission: %1").arg(path);
}

QString TKLocalFileAccess::pathTooLongErrorText()
{
    return QStringLiteral("The path is longer than %1 bytes.").arg(kMaximumPathLength);
}
