#pragma once

#include "TKSignal.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

// Who asks to read a path: the composition (its root patch) whose patch wants it. Held weakly;
// compared by owner, so a composition gone meanwhile matches nothing.
using TKFileAccessRequester = std::weak_ptr<const void>;

// A composition's wish to read a local path the user has not chosen.
struct TKFileAccessRequest {
    QString path; // resolved
    TKFileAccessRequester requester;

    // Whether the composition whose root is `root` made the request.
    bool isFrom(const std::shared_ptr<const void>& root) const;
};

// A descriptor opened under a grant (TKLocalFileAccess::openGranted); closed with the object.
class TKGrantedDescriptor {
public:
    TKGrantedDescriptor() = default;
    TKGrantedDescriptor(int fd, bool granted) : m_fd(fd), m_granted(granted) {}
    TKGrantedDescriptor(TKGrantedDescriptor&& other) noexcept;
    TKGrantedDescriptor& operator=(TKGrantedDescriptor&& other) noexcept;
    ~TKGrantedDescriptor();

    // The descriptor; -1 when the path was not granted or could not be opened.
    int fd() const { return m_fd; }
    // Whether the path lay under a grant (it may still have failed to open).
    bool isGranted() const { return m_granted; }
    // Hands the descriptor over: the caller closes it; this object holds none after.
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd = -1;
    bool m_granted = false;
};

// A regular file opened for reading (TKLocalFileAccess::openGrantedRegularFile), or why it was not.
struct TKOpenedFile {
    enum class Outcome {
        opened,
        notGranted,     // the path lies under no grant
        cannotOpen,     // missing, unreadable, or a link in its path (error: the errno)
        notRegularFile, // a folder, a FIFO, a device, a socket, a link
        tooLarge,       // more than the limit's bytes
        changed,        // another file took its place while it was opened
    };
    Outcome outcome = Outcome::cannotOpen;
    // Open for reading (without blocking) when opened; else -1.
    TKGrantedDescriptor descriptor;
    int error = 0;
    qint64 size = 0;  // when opened, its size then
    qint64 limit = 0; // the largest size allowed

    bool isOpened() const { return outcome == Outcome::opened; }
    // Why it was not opened, naming the path as given: "Reading local files needs your
    // permission: <path>", "“<path>” cannot be read: <reason>.", "“<path>” is not a regular
    // file.", "“<path>” is larger than 64 MiB.", "“<path>” changed while it was opened.".
    QString errorText(const QString& path) const;
    // Its bytes, read from the descriptor: at most the size it had when opened (fewer when it
    // shrank since); none when it is not open or a read fails.
    std::optional<QByteArray> readAll() const;
};

// The local paths a composition may read through its patches: those the user chose (a path
// typed or dropped into a string input once its editing ended, picked in a file panel, or
// allowed from the requesting document's notice). A grant of a folder covers everything below
// it. Grants last until the application quits and are never written to a file.
//
// Threads: granted and asked on any thread (patches ask on the composition thread).
class TKLocalFileAccess {
public:
    // Longest path, in bytes of its file-system encoding, that is resolved or read (one less
    // than the system's PATH_MAX).
    static constexpr qsizetype kMaximumPathLength = 4095;
    // Requests remembered at most for one composition; its oldest is forgotten first.
    static constexpr size_t kMaximumRememberedRequests = 64;

    static TKLocalFileAccess& shared();

    // Grants the path (a file or a folder; a relative path is taken from the working directory).
    void grant(const QString& path);
    // Whether the path lies at or below a granted one. Symbolic links are followed on both sides,
    // so a link inside a granted folder does not lead outside it.
    bool isGranted(const QString& path) const;
    // Opens the path (flags as open(2) takes them) when it lies under a grant, resolving it from
    // the grant's folder without following a symbolic link (openat2 with RESOLVE_BENEATH and
    // RESOLVE_NO_SYMLINKS where the kernel has it, else one component at a time with O_NOFOLLOW):
    // a link put in the path's place after its check is refused, not followed.
    TKGrantedDescriptor openGranted(const QString& path, int flags) const;
    // The same for a path resolvedPath() gave: it is compared with the grants as it stands and
    // opened without following any link, so that what is opened is what was compared (a link
    // that took the place of one of its components since it was resolved is refused).
    TKGrantedDescriptor openGrantedResolved(const QString& resolved, int flags) const;
    // Opens for reading, under a grant and as openGranted does, the regular file of at most
    // `limit` bytes at the path: checked first on a descriptor that opens nothing (so a device is
    // never opened and a FIFO never waited for), then opened without blocking and checked to be
    // the file looked at. The read is then made from the descriptor, never by the path again.
    TKOpenedFile openGrantedRegularFile(const QString& path, qint64 limit) const;
    // The same for a path the user named, which needs no grant: links in it are followed.
    static TKOpenedFile openRegularFile(const QString& path, qint64 limit);
    // Tells those who show requests (the requesting document's notice) that a composition wants
    // to read the path; a path already asked about by that composition is not asked again until
    // it is granted or reset(). A path that may not be granted (isTooBroadToGrant) is not asked
    // for. Each composition's last kMaximumRememberedRequests requests are remembered.
    void requestAccess(const QString& path, const TKFileAccessRequester& requester);
    // Counts up with every grant: a reader refused earlier tries again once it changed.
    uint64_t grantCount() const { return m_grantCount.load(std::memory_order_acquire); }
    // Fires with each new request, on the requesting thread.
    TKSignal<TKFileAccessRequest>& accessRequested() { return m_accessRequested; }

    // Forgets every grant and request (tests).
    void reset();

    // "Reading local files needs your permission: <path>".
    static QString permissionErrorText(const QString& path);
    // "The path is longer than 4095 bytes."
    static QString pathTooLongErrorText();
    // "Compositions may not read “/”, the home folder or a folder holding it: <path>".
    static QString tooBroadErrorText(const QString& path);
    // Whether the path is longer than kMaximumPathLength bytes once encoded.
    static bool isTooLong(const QString& path);
    // Whether the path, resolved, is "/", the home folder or a folder holding it: paths that hold
    // everything of the user's, which no notice or typed text grants.
    static bool isTooBroadToGrant(const QString& path);
    // Whether openGranted() uses openat2 (tests turn it off to try the walk a component at a time;
    // it is off by itself where the kernel has no openat2).
    static void setOpenat2Enabled(bool enabled);
    // The absolute, cleaned form of a path, with symbolic links resolved in its longest existing
    // part; empty for an empty path or one longer than kMaximumPathLength. Takes time linear in
    // the path's length.
    static QString resolvedPath(const QString& path);

private:
    struct Request {
        QString path;
        TKFileAccessRequester requester;
    };

    mutable std::mutex m_lock;
    QStringList m_granted;          // resolved paths
    std::vector<Request> m_requested; // resolved paths
    TKSignal<TKFileAccessRequest> m_accessRequested;
    std::atomic<uint64_t> m_grantCount{0};
};
