/*
 * Keeps a list of the frame servers whose description files and sockets sit in one private folder,
 * and tells subscribers how it changes. A watch thread wakes on folder events, or after a second,
 * and runs rescan(), which reads the descriptions, probes the sockets and has commitScan() compare
 * the result with the published list. This process's own servers enter and leave through
 * addOwnServer() and removeOwnServer(), which outweigh what a scan saw. m_listMutex guards the
 * list and the own-server records; handlers run after it is released. A published list is
 * replaced, not edited, so a reader's snapshot stays as it was.
 */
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
#include <limits>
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
            // The leading slash of an absolute path gives an empty first part, which becomes the
            // root; empty parts from doubled slashes are skipped.
            if (partial.isEmpty())
                partial = "/";
            continue;
        }
        if (!partial.endsWith('/'))
            partial += '/';
        partial += part;
        // EEXIST passes whatever holds the name, so the checks after the loop decide whether the
        // last part is usable. A folder that was already there keeps its mode.
        if (::mkdir(partial.constData(), 0700) != 0 && errno != EEXIST)
            return QStringLiteral("cannot make %1: %2").arg(QFile::decodeName(partial), QString::fromLocal8Bit(std::strerror(errno)));
    }
    struct stat info {};
    // lstat, not stat: a symbolic link in the folder's place is seen as a link and refused as not
    // a folder.
    if (::lstat(path.constData(), &info) != 0)
        return QStringLiteral("cannot read %1: %2").arg(folder, QString::fromLocal8Bit(std::strerror(errno)));
    if (!S_ISDIR(info.st_mode))
        return QStringLiteral("%1 is not a folder").arg(folder);
    if (info.st_uid != ::getuid())
        return QStringLiteral("%1 belongs to another user").arg(folder);
    // One permission bit for group or others is enough to refuse: 0750 & 0077 leaves 0050, while
    // 0700 leaves 0.
    if ((info.st_mode & 0077) != 0)
        return QStringLiteral("%1 is open to other users").arg(folder);
    return QString();
}

// The description of a server file, or none for a file that is not one of ours.
std::optional<ServerDescription> readDescription(const QString& path, const QString& uuid)
{
    const QByteArray encoded = QFile::encodeName(path);
    // O_NOFOLLOW refuses a symbolic link, and O_NONBLOCK keeps the open from waiting for a writer
    // if the name belongs to a FIFO.
    const int fd = ::open(encoded.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    struct stat info {};
    QByteArray bytes;
    // The checks are made on the open descriptor, so they hold for the very file that is read,
    // even if the name is given to another one meanwhile.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::getuid() &&
        info.st_size <= kMaximumDescriptionBytes) {
        // Room for one byte over the limit: a file that grew after fstat fills it, and the size
        // check below then refuses it instead of parsing a cut-off text.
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
    // The uuid comes from the file's name, not its contents. A missing or non-string name leaves
    // its field as it was made, and rescan() fills in the socket path.
    description.uuid = uuid;
    if (object.value(QStringLiteral("name")).isString())
        description.name = object.value(QStringLiteral("name")).toString();
    if (object.value(QStringLiteral("appName")).isString())
        description.appName = object.value(QStringLiteral("appName")).toString();
    return description;
}

// Refusing alone makes rescan() delete a server's files; Busy and Missing just keep the server out
// of that scan's result.
enum class SocketState { Listening, Busy, Refusing, Missing };

// Whether a server listens at the path, never waiting on it: one whose backlog is full (as it
// stays while its process is stopped) is busy.
SocketState probeSocket(const QString& path)
{
    const QByteArray encoded = QFile::encodeName(path);
    struct stat info {};
    if (::lstat(encoded.constData(), &info) != 0 || !S_ISSOCK(info.st_mode) || info.st_uid != ::getuid())
        return SocketState::Missing;
    int error = 0;
    const int fd = connectWithoutWaiting(path, error);
    if (fd >= 0) {
        ::close(fd);
        return SocketState::Listening;
    }
    switch (error) {
    // ENOENT can still come after the lstat above, when the socket is removed between the two
    // calls.
    case ECONNREFUSED:
    case ENOENT:
        return SocketState::Refusing;
    case EAGAIN:
    case ETIMEDOUT:
        return SocketState::Busy;
    default:
        return SocketState::Listening; // cannot tell (out of descriptors, say): keep it
    }
}

} // namespace

// One subscription's handler. The flag is atomic because notify() reads it without the list's lock
// while cancel() may clear it on another thread.
struct DirectoryObserver {
    ServerChangeHandler handler;
    std::atomic<bool> active{true};
};

// Held by the directory through a shared pointer and by subscriptions weakly, so cancelling after
// the directory is gone finds nothing to lock and does no harm.
struct DirectoryObservers {
    std::mutex mutex;
    std::vector<std::shared_ptr<DirectoryObserver>> list;
};

DirectorySubscription& DirectorySubscription::operator=(DirectorySubscription&& other) noexcept
{
    if (this != &other) {
        // The subscription held so far ends before the other is taken over. The exchanges leave
        // the other empty, so its own cancel() does nothing.
        cancel();
        m_observers = std::exchange(other.m_observers, {});
        m_observer = std::exchange(other.m_observer, {});
    }
    return *this;
}

void DirectorySubscription::cancel()
{
    const std::shared_ptr<DirectoryObserver> observer = std::exchange(m_observer, {});
    if (!observer)
        return;
    // The flag goes down before the observer leaves the list, since a notify() under way works on
    // a copy that still holds it. A handler call that has already begun is not waited for.
    observer->active.store(false);
    if (const std::shared_ptr<DirectoryObservers> observers = m_observers.lock()) {
        std::lock_guard lock(observers->mutex);
        std::erase(observers->list, observer);
    }
}

struct FrameShareDirectory::Found {
    ServerDescription description;
    // Nanoseconds since the epoch, used just to order new servers: 0 when the file's time cannot
    // be read (sorted first), the largest value for own servers added by commitScan() (sorted
    // last).
    qint64 modified;
};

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
    // A relative value is ignored. The fallback carries the user id, so each user gets a folder of
    // their own under /tmp.
    if (!runtime.isEmpty() && runtime.startsWith('/'))
        return QFile::decodeName(runtime) + QStringLiteral("/teskComposer/frameshare");
    return QStringLiteral("/tmp/teskComposer-%1/frameshare").arg(::getuid());
}

FrameShareDirectory::FrameShareDirectory(const QString& folder, bool watch)
    : m_folder(QDir::cleanPath(folder)), m_servers(std::make_shared<const std::vector<ServerDescription>>()),
      m_observers(std::make_shared<DirectoryObservers>())
{
    m_error = makePrivateFolder(m_folder);
    m_valid = m_error.isEmpty();
    // With an unusable folder no thread starts and rescan() returns at once, so the list can hold
    // just this process's servers. Without watch, the list follows the folder only when rescan()
    // is called.
    if (!m_valid || !watch)
        return;
    m_inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // The watch is set before the thread's first scan, so a change made during that scan is queued
    // and brings another one.
    if (m_inotify >= 0)
        ::inotify_add_watch(m_inotify, QFile::encodeName(m_folder).constData(),
                            IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM | IN_CLOSE_WRITE | IN_ONLYDIR);
    m_wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    m_thread = std::thread([this] { watchLoop(); });
}

FrameShareDirectory::~FrameShareDirectory()
{
    // The thread is joined before the descriptors close, because it polls them.
    stopWatching();
    if (m_inotify >= 0)
        ::close(m_inotify);
    if (m_wake >= 0)
        ::close(m_wake);
}

void FrameShareDirectory::stopWatching()
{
    // The flag is set before the signal, so the woken thread finds it. A second call finds no
    // thread to join. The watch thread, and so a handler running on it, must not call this: it
    // would join itself.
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
    // The lock covers just the copy of the pointer; the caller can go through the list without it.
    std::lock_guard lock(m_listMutex);
    return m_servers;
}

void FrameShareDirectory::watchLoop()
{
    // Events come in bursts (a description is written, then renamed): each wakes one scan.
    rescan();
    while (!m_stopping.load()) {
        pollfd fds[2] = {{m_inotify, POLLIN, 0}, {m_wake, POLLIN, 0}};
        // The timeout also leads to a scan, which finds what raises no folder event, such as a
        // server whose process died and left its files. poll skips a negative descriptor, so
        // without inotify the scans come once a second.
        const int ready = ::poll(fds, 2, 1000);
        if (m_stopping.load())
            break;
        if (ready > 0 && (fds[0].revents & POLLIN)) {
            alignas(inotify_event) char buffer[4096];
            // The events' contents are not needed, as a scan reads the whole folder; the
            // non-blocking read fails once the queue is empty.
            while (::read(m_inotify, buffer, sizeof buffer) > 0) {
            }
        }
        rescan();
    }
}

// The handler hears of later changes, not of servers already listed. It runs on the thread that
// made the change: the watch thread, or a caller of rescan(), addOwnServer() or removeOwnServer().
DirectorySubscription FrameShareDirectory::subscribe(ServerChangeHandler handler)
{
    auto observer = std::make_shared<DirectoryObserver>();
    observer->handler = std::move(handler);
    {
        std::lock_guard lock(m_observers->mutex);
        m_observers->list.push_back(observer);
    }
    return DirectorySubscription(m_observers, std::move(observer));
}

void FrameShareDirectory::notify(const std::vector<std::pair<ServerChange, ServerDescription>>& changes) const
{
    if (changes.empty())
        return;
    // Handlers are called from a copy, with the observers' lock released, so that a handler can
    // subscribe or cancel without deadlock.
    std::vector<std::shared_ptr<DirectoryObserver>> observers;
    {
        std::lock_guard lock(m_observers->mutex);
        observers = m_observers->list;
    }
    for (const auto& [change, description] : changes)
        for (const std::shared_ptr<DirectoryObserver>& observer : observers)
            if (observer->active.load())
                observer->handler(change, description);
}

void FrameShareDirectory::addOwnServer(const ServerDescription& description)
{
    bool announce = false;
    {
        std::lock_guard lock(m_listMutex);
        m_ownServers.push_back(description);
        const auto listed = [&](const ServerDescription& d) { return d.uuid == description.uuid; };
        // A scan may have found the server's files before this call and announced it already; then
        // it is not announced twice.
        if (std::none_of(m_servers->begin(), m_servers->end(), listed)) {
            auto next = std::make_shared<std::vector<ServerDescription>>(*m_servers);
            next->push_back(description);
            m_servers = std::move(next);
            announce = true;
        }
    }
    if (announce)
        notify({{ServerChange::Announced, description}});
}

void FrameShareDirectory::removeOwnServer(const QString& uuid)
{
    std::optional<ServerDescription> retired;
    {
        std::lock_guard lock(m_listMutex);
        const auto same = [&](const ServerDescription& d) { return d.uuid == uuid; };
        std::erase_if(m_ownServers, same);
        // Stamped with the latest scan begun, so that a scan which read the folder before the
        // removal cannot bring the server back. Removed during scan 7, the entry is (uuid, 7):
        // scan 7 leaves the server out and keeps the entry, scan 8 leaves it out and drops the
        // entry.
        m_ownRetired.emplace_back(uuid, m_scansBegun);
        const auto listed = std::find_if(m_servers->begin(), m_servers->end(), same);
        if (listed != m_servers->end()) {
            retired = *listed;
            auto next = std::make_shared<std::vector<ServerDescription>>(*m_servers);
            std::erase_if(*next, same);
            m_servers = std::move(next);
        }
    }
    if (retired)
        notify({{ServerChange::Retired, *retired}});
}

void FrameShareDirectory::rescan()
{
    if (!m_valid)
        return;
    // Held until the handlers have run, so one scan's changes are delivered before the next scan
    // starts.
    std::lock_guard scanning(m_scanMutex);
    uint64_t scanNumber = 0;
    {
        std::lock_guard lock(m_listMutex);
        // The number is taken before the folder is read, as removeOwnServer() relies on it to tell
        // which scans may have seen old files.
        scanNumber = ++m_scansBegun;
    }

    std::vector<Found> found;
    const QDir folder(m_folder);
    const QStringList files = folder.entryList({QStringLiteral("*.json")}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& file : files) {
        // Cuts off ".json", five characters.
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
        // A busy server is left out but keeps its files, so it is retired now and announced again
        // once it takes connections.
        if (state != SocketState::Listening)
            continue;
        struct stat info {};
        const qint64 modified = ::stat(QFile::encodeName(descriptionPath(uuid)).constData(), &info) == 0
                                    ? qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec
                                    : 0;
        found.push_back({std::move(*description), modified});
    }

    std::vector<std::pair<ServerChange, ServerDescription>> changes;
    {
        std::lock_guard lock(m_listMutex);
        changes = commitScan(std::move(found), scanNumber);
    }
    notify(changes);
}

// The caller holds m_listMutex. Turns one scan's findings into the new list and the changes that
// lead to it: with A, B, C known and D, A and an altered C found, B is retired, C updated, D
// announced, and the list becomes A, C, D.
std::vector<std::pair<ServerChange, ServerDescription>> FrameShareDirectory::commitScan(std::vector<Found> found,
                                                                                        uint64_t scanNumber)
{
    // This process's servers are as it says, whatever the folder showed while they came or went.
    const auto ownRetired = [&](const QString& uuid) {
        return std::any_of(m_ownRetired.begin(), m_ownRetired.end(), [&](const auto& r) { return r.first == uuid; });
    };
    // Filtered before the old entries are dropped, so each entry counts for at least one commit.
    std::erase_if(found, [&](const Found& f) { return ownRetired(f.description.uuid); });
    std::erase_if(m_ownRetired, [&](const auto& r) { return r.second < scanNumber; });
    for (const ServerDescription& own : m_ownServers)
        if (std::none_of(found.begin(), found.end(), [&](const Found& f) { return f.description.uuid == own.uuid; }))
            found.push_back({own, std::numeric_limits<qint64>::max()});

    // Known servers keep their place; new ones follow, oldest first. Listeners hear of the
    // servers that went first, then of those that changed, then of the new ones.
    std::vector<std::pair<ServerChange, ServerDescription>> changes;
    std::vector<std::pair<ServerChange, ServerDescription>> updates;
    auto next = std::make_shared<std::vector<ServerDescription>>();
    for (const ServerDescription& known : *m_servers) {
        const auto it = std::find_if(found.begin(), found.end(),
                                     [&](const Found& f) { return f.description.uuid == known.uuid; });
        if (it == found.end()) {
            changes.emplace_back(ServerChange::Retired, known);
            continue;
        }
        if (!(it->description == known))
            updates.emplace_back(ServerChange::Updated, it->description);
        next->push_back(std::move(it->description));
        // What is matched leaves found, so that what remains after the loop is new.
        found.erase(it);
    }
    changes.insert(changes.end(), updates.begin(), updates.end());
    // Equal times fall back to the uuid, so the order does not depend on how the folder was
    // listed.
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        return a.modified != b.modified ? a.modified < b.modified : a.description.uuid < b.description.uuid;
    });
    for (Found& f : found) {
        changes.emplace_back(ServerChange::Announced, f.description);
        next->push_back(std::move(f.description));
    }
    // Without changes the published list stays the same object, and the copy built here is
    // dropped.
    if (!changes.empty())
        m_servers = std::move(next);
    return changes;
}

} // namespace frameshare
