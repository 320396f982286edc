#pragma once

#include "TKSignal.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <mutex>

// The local paths a composition may read through its patches: those the user chose (typed or
// dropped into a string input, picked in a file panel, or allowed from the document's notice).
// A grant of a folder covers everything below it. Grants last until the application quits and
// are never written to a file.
//
// Threads: granted and asked on any thread (patches ask on the composition thread).
class TKLocalFileAccess {
public:
    static TKLocalFileAccess& shared();

    // Grants the path (a file or a folder; a relative path is taken from the working directory).
    void grant(const QString& path);
    // Whether the path lies at or below a granted one. Symbolic links are followed on both sides,
    // so a link inside a granted folder does not lead outside it.
    bool isGranted(const QString& path) const;
    // Tells those who show the request (the document's notice) that a composition wants to read
    // the path; a path already asked about is not asked again until it is granted or reset().
    void requestAccess(const QString& path);
    // Counts up with every grant: a reader refused earlier tries again once it changed.
    uint64_t grantCount() const { return m_grantCount.load(std::memory_order_acquire); }
    // Fires with the path of each new request, on the requesting thread.
    TKSignal<QString>& accessRequested() { return m_accessRequested; }

    // Forgets every grant and request (tests).
    void reset();

    // "Reading local files needs your permission: <path>".
    static QString permissionErrorText(const QString& path);
    // The absolute, cleaned form of a path, with symbolic links resolved as far as it exists.
    static QString resolvedPath(const QString& path);

private:
    mutable std::mutex m_lock;
    QStringList m_granted;   // resolved paths
    QStringList m_requested; // resolved paths
    TKSignal<QString> m_accessRequested;
    std::atomic<uint64_t> m_grantCount{0};
};
