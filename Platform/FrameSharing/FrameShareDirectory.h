// The servers of shared frames that this user's processes offer. Each server is a Unix socket
// <uuid>.sock and a description <uuid>.json in a private folder: $XDG_RUNTIME_DIR/teskComposer/
// frameshare, else /tmp/teskComposer-<uid>/frameshare, mode 0700 and owned by the user (a folder
// found otherwise is refused). A thread watches the folder and rescans it every second; it keeps
// a snapshot of the servers and announces the servers that appear, change or go. A description
// whose socket refuses connections is left over from a process that died: its files are removed.
// A server whose socket takes no connection now (its backlog is full, as when its process is
// stopped) is left out of that scan and keeps its files. Scanning never waits on a server, and
// only the watching thread scans: the servers of this process enter and leave the snapshot at
// once, without a scan.
#pragma once

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace frameshare {

struct ServerDescription {
    QString uuid;
    // The description's "name" and "appName" when they are strings; none otherwise.
    std::optional<QString> name;
    std::optional<QString> appName;
    QString socketPath;
    bool operator==(const ServerDescription&) const = default;
};

using ServerList = std::shared_ptr<const std::vector<ServerDescription>>;

enum class ServerChange { Announced, Updated, Retired };
using ServerChangeHandler = std::function<void(ServerChange, const ServerDescription&)>;

struct DirectoryObserver;
struct DirectoryObservers;

// A handler's subscription to a directory's changes; ends when destroyed or cancelled. Once
// cancel() returns the handler is not called again, unless a call is already running on another
// thread.
class DirectorySubscription {
public:
    DirectorySubscription() = default;
    DirectorySubscription(DirectorySubscription&& other) noexcept { *this = std::move(other); }
    DirectorySubscription& operator=(DirectorySubscription&& other) noexcept;
    DirectorySubscription(const DirectorySubscription&) = delete;
    DirectorySubscription& operator=(const DirectorySubscription&) = delete;
    ~DirectorySubscription() { cancel(); }

    void cancel();

private:
    friend class FrameShareDirectory;
    DirectorySubscription(std::weak_ptr<DirectoryObservers> observers, std::shared_ptr<DirectoryObserver> observer)
        : m_observers(std::move(observers)), m_observer(std::move(observer))
    {
    }

    std::weak_ptr<DirectoryObservers> m_observers;
    std::shared_ptr<DirectoryObserver> m_observer;
};

// Description files larger than this are not read.
constexpr qint64 kMaximumDescriptionBytes = 4096;

class FrameShareDirectory {
public:
    // The directory of the user's folder, made on first use.
    static FrameShareDirectory& shared();
    // $XDG_RUNTIME_DIR/teskComposer/frameshare when XDG_RUNTIME_DIR is set, else
    // /tmp/teskComposer-<uid>/frameshare.
    static QString defaultFolder();

    // A directory of the folder (made, with its missing parents, mode 0700). Watches it when
    // watch is true; otherwise only rescan() updates the list.
    explicit FrameShareDirectory(const QString& folder, bool watch = true);
    ~FrameShareDirectory();
    FrameShareDirectory(const FrameShareDirectory&) = delete;
    FrameShareDirectory& operator=(const FrameShareDirectory&) = delete;

    // Whether the folder is ours: a directory (not a link) of this user with no access for others.
    bool isValid() const { return m_valid; }
    // Why the folder is not usable (empty when it is).
    const QString& error() const { return m_error; }
    const QString& folder() const { return m_folder; }

    // The servers in the order they were found; a snapshot that later scans do not change.
    ServerList servers() const;
    // Reads the folder now and announces what changed, on the calling thread (for a directory that
    // is not watched; a watched one scans on its own thread).
    void rescan();

    // Calls the handler for each server that appears, changes or goes, once the snapshot holds
    // the change: on the scanning thread, or on the thread that starts or stops a server of this
    // process.
    [[nodiscard]] DirectorySubscription subscribe(ServerChangeHandler handler);

    // A server of this process: listed at once, and kept listed (or out of the list) whatever a
    // scan that overlaps the change found in the folder.
    void addOwnServer(const ServerDescription& description);
    void removeOwnServer(const QString& uuid);

    // Ends the watching thread (the list then changes only by rescan()). Idempotent.
    void stopWatching();

    // Paths of a server's files in this folder.
    QString socketPath(const QString& uuid) const;
    QString descriptionPath(const QString& uuid) const;

private:
    struct Found;
    void watchLoop();
    // Makes the snapshot the found servers, with this process's own servers put right, and
    // answers the changes to announce (under the list lock).
    std::vector<std::pair<ServerChange, ServerDescription>> commitScan(std::vector<Found> found, uint64_t scanNumber);
    void notify(const std::vector<std::pair<ServerChange, ServerDescription>>& changes) const;

    QString m_folder;
    bool m_valid = false;
    QString m_error;

    mutable std::mutex m_listMutex; // guards the snapshot and the own servers
    ServerList m_servers;
    std::vector<ServerDescription> m_ownServers;
    // Own servers stopped, with the number of scans begun before: a scan begun later cannot find
    // their files any more, and its end forgets them.
    std::vector<std::pair<QString, uint64_t>> m_ownRetired;
    uint64_t m_scansBegun = 0;
    std::mutex m_scanMutex; // one scan at a time

    std::shared_ptr<DirectoryObservers> m_observers;

    int m_inotify = -1;
    int m_wake = -1;
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
};

} // namespace frameshare
