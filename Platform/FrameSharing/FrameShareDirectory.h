// The servers of shared frames that this user's processes offer. Each server is a Unix socket
// <uuid>.sock and a description <uuid>.json in a private folder: $XDG_RUNTIME_DIR/teskComposer/
// frameshare, else /tmp/teskComposer-<uid>/frameshare, mode 0700 and owned by the user (a folder
// found otherwise is refused). A thread watches the folder and rescans it every second; it keeps
// a snapshot of the servers and announces the servers that appear, change or go. A description
// whose socket refuses connections is left over from a process that died: its files are removed.
#pragma once

#include "TKSignal.h"

#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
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
    // Reads the folder now and announces what changed (on the calling thread).
    void rescan();

    // Fired on the scanning thread after the snapshot changed.
    TKSignal<ServerDescription> announced;
    TKSignal<ServerDescription> updated;
    TKSignal<ServerDescription> retired;

    // Ends the watching thread (the list then changes only by rescan()). Idempotent.
    void stopWatching();

    // Paths of a server's files in this folder.
    QString socketPath(const QString& uuid) const;
    QString descriptionPath(const QString& uuid) const;

private:
    void watchLoop();

    QString m_folder;
    bool m_valid = false;
    QString m_error;

    mutable std::mutex m_listMutex;
    ServerList m_servers;
    std::mutex m_scanMutex; // one scan at a time

    int m_inotify = -1;
    int m_wake = -1;
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
};

} // namespace frameshare
