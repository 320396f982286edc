#include "FrameShareDirectory.h"

#include "FrameShareSocket.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace frameshare {

namespace {

// Makes the folder and its missing parents 0700; answers why the folder cannot be used, or empty.
QString makePrivateFolder(const QString& folder)
{
    const QByteArray path = QFile::encodeName(folder);
    QByteArray partial;
    for (const QByteArray& part : path.split('/')) {
        if (part.isEmpty()) {
            if (partial.isEmpty())
                partial = "/";
            continue;
        }
        if (!partial.endsWith('/'))
            partial += '/';
        partial += part;
        if (::mkdir(partial.constData(), 0700) != 0 && errno != EEXIST)
            return QStringLiteral("cannot make %1: %2").arg(QFile::decodeName(partial), QString::fromLocal8Bit(std::strerror(errno)));
    }
    struct stat info {};
    if (::lstat(path.constData(), &info) != 0)
        return QStringLiteral("cannot read %1: %2").arg(folder, QString::fromLocal8Bit(std::strerror(errno)));
    if (!S_ISDIR(info.st_mode))
        return QStringLiteral("%1 is not a folder").arg(folder);
    if (info.st_uid != ::getuid())
        return QStringLiteral("%1 belongs to another user").arg(folder);
    if ((info.st_mode & 0077) != 0)
        return QStringLiteral("%1 is open to other users").arg(folder);
    return QString();
}

// The description of a server file, or none for a file that is not one of ours.
std::optional<ServerDescription> readDescription(const QString& path, const QString& uuid)
{
    const QByteArray encoded = QFile::encodeName(path);
    const int fd = ::open(encoded.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    struct stat info {};
    QByteArray bytes;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::getuid() &&
        info.st_size <= kMaximumDescriptionBytes) {
        bytes.resize(qsizetype(kMaximumDescriptionBytes + 1));
        qsizetype total = 0;
        for (;;) {
            const ssize_t n = ::read(fd, bytes.data() + total, size_t(bytes.size() - total));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            total += n;
            if (total == bytes.size())
                break;
        }
        bytes.truncate(total);
    }
    ::close(fd);
    if (bytes.isEmpty() || bytes.size() > kMaximumDescriptionBytes)
        return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    ServerDescription description;
    description.uuid = uuid;
    if (object.value(QStringLiteral("name")).isString())
        description.name = object.value(QStringLiteral("name")).toString();
    if (object.value(QStringLiteral("appName")).isString())
        description.appName = object.value(QStringLiteral("appName")).toString();
    return description;
}

enum class SocketState { Listening, Refusing, Missing };

SocketState probeSocket(const QString& path)
{
    const QByteArray encoded = QFile::encodeName(path);
    struct stat info {};
    if (::lstat(encoded.constData(), &info) != 0 || !S_ISSOCK(info.st_mode) || info.st_uid != ::getuid())
        return SocketState::Missing;
    const std::optional<sockaddr_un> address = socketAddress(path);
    if (!address)
        return SocketState::Missing;
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return SocketState::Listening; // cannot tell: keep it
    const int result = ::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address);
    const int error = errno;
    ::close(fd);
    if (result == 0)
        return SocketState::Listening;
    return error == ECONNREFUSED || error == ENOENT ? SocketState::Refusing : SocketState::Listening;
}

} // namespace

FrameShareDirectory& FrameShareDirectory::shared()
{
    // Never destroyed: servers and clients of static lifetime may still use it at exit. Its
    // thread ends at exit, so that nothing of the thread is left behind.
    static FrameShareDirectory* directory = [] {
        auto* made = new FrameShareDirectory(defaultFolder());
        std::atexit([] { FrameShareDirectory::shared().stopWatching(); });
        return made;
    }();
    return *directory;
}

QString FrameShareDirectory::defaultFolder()
{
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && runtime.startsWith('/'))
        return QFile::decodeName(runtime) + QStringLiteral("/teskComposer/frameshare");
    return QStringLiteral("/tmp/teskComposer-%1/frameshare").arg(::getuid());
}

FrameShareDirectory::FrameShareDirectory(const QString& folder, bool watch)
    : m_folder(QDir::cleanPath(folder)), m_servers(std::make_shared<const std::vector<ServerDescription>>())
{
    m_error = makePrivateFolder(m_folder);
    m_valid = m_error.isEmpty();
    if (!m_valid || !watch)
        return;
    rescan();
    m_inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_inotify >= 0)
        ::inotify_add_watch(m_inotify, QFile::encodeName(m_folder).constData(),
                            IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM | IN_CLOSE_WRITE | IN_ONLYDIR);
    m_wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    m_thread = std::thread([this] { watchLoop(); });
}

FrameShareDirectory::~FrameShareDirectory()
{
    stopWatching();
    if (m_inotify >= 0)
        ::close(m_inotify);
    if (m_wake >= 0)
        ::close(m_wake);
}

void FrameShareDirectory::stopWatching()
{
    m_stopping.store(true);
    signalEvent(m_wake);
    if (m_thread.joinable())
        m_thread.join();
}

QString FrameShareDirectory::socketPath(const QString& uuid) const
{
    return m_folder + QLatin1Char('/') + uuid + QStringLiteral(".sock");
}

QString FrameShareDirectory::descriptionPath(const QString& uuid) const
{
    return m_folder + QLatin1Char('/') + uuid + QStringLiteral(".json");
}

ServerList FrameShareDirectory::servers() const
{
    std::lock_guard lock(m_listMutex);
    return m_servers;
}

void FrameShareDirectory::watchLoop()
{
    // Events come in bursts (a description is written, then renamed): each wakes one scan.
    while (!m_stopping.load()) {
        pollfd fds[2] = {{m_inotify, POLLIN, 0}, {m_wake, POLLIN, 0}};
        const int ready = ::poll(fds, 2, 1000);
        if (m_stopping.load())
            break;
        if (ready > 0 && (fds[0].revents & POLLIN)) {
            alignas(inotify_event) char buffer[4096];
            while (::read(m_inotify, buffer, sizeof buffer) > 0) {
            }
        }
        rescan();
    }
}

void FrameShareDirectory::rescan()
{
    if (!m_valid)
        return;
    std::lock_guard scanning(m_scanMutex);
    const ServerList previous = servers();

    struct Found {
        ServerDescription description;
        qint64 modified;
    };
    std::vector<Found> found;
    const QDir folder(m_folder);
    const QStringList files = folder.entryList({QStringLiteral("*.json")}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& file : files) {
        const QString uuid = file.chopped(5);
        // Only files named after a uuid, in the form servers write it.
        if (QUuid::fromString(uuid).isNull() || QUuid::fromString(uuid).toString(QUuid::WithoutBraces) != uuid)
            continue;
        std::optional<ServerDescription> description = readDescription(descriptionPath(uuid), uuid);
        if (!description)
            continue;
        description->socketPath = socketPath(uuid);
        const SocketState state = probeSocket(description->socketPath);
        if (state == SocketState::Refusing) {
            // Left over from a process that is gone.
            QFile::remove(description->socketPath);
            QFile::remove(descriptionPath(uuid));
            continue;
        }
        if (state == SocketState::Missing)
            continue;
        struct stat info {};
        const qint64 modified = ::stat(QFile::encodeName(descriptionPath(uuid)).constData(), &info) == 0
                                    ? qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec
                                    : 0;
        found.push_back({std::move(*description), modified});
    }

    // Known servers keep their place; new ones follow, oldest first.
    auto next = std::make_shared<std::vector<ServerDescription>>();
    std::vector<ServerDescription> announcedNow;
    std::vector<ServerDescription> updatedNow;
    std::vector<ServerDescription> retiredNow;
    for (const ServerDescription& known : *previous) {
        const auto it = std::find_if(found.begin(), found.end(),
                                     [&](const Found& f) { return f.description.uuid == known.uuid; });
        if (it == found.end()) {
            retiredNow.push_back(known);
            continue;
        }
        if (!(it->description == known))
            updatedNow.push_back(it->description);
        next->push_back(std::move(it->description));
        found.erase(it);
    }
    std::vector<size_t> newest(found.size());
    for (size_t i = 0; i < newest.size(); ++i)
        newest[i] = i;
    std::sort(newest.begin(), newest.end(), [&](size_t a, size_t b) {
        return found[a].modified != found[b].modified ? found[a].modified < found[b].modified
                                                      : found[a].description.uuid < found[b].description.uuid;
    });
    for (const size_t i : newest) {
        announcedNow.push_back(found[i].description);
        next->push_back(std::move(found[i].description));
    }
    if (announcedNow.empty() && updatedNow.empty() && retiredNow.empty())
        return;
    {
        std::lock_guard lock(m_listMutex);
        m_servers = std::move(next);
    }
    for (const ServerDescription& description : retiredNow)
        retired.emit(description);
    for (const ServerDescription& description : updatedNow)
        updated.emit(description);
    for (const ServerDescription& description : announcedNow)
        announced.emit(description);
}

} // namespace frameshare
