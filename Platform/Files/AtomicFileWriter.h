// Files replaced whole or not at all.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <sys/types.h>

namespace files {

struct WriteOptions {
    // The new file's permission bits. Without them a file that exists keeps its own, and a new
    // one gets 0666 less the process's umask.
    std::optional<mode_t> mode;
    // Flushes the file and its folder to the disk before answering. Off only for files that
    // need not outlive the machine's power (sockets' announcements on a runtime folder).
    bool sync = true;
};

// What a write came to: on failure, the system's reason ("No space left on device").
struct WriteResult {
    bool written = false;
    QString error;
    explicit operator bool() const { return written; }
};

// The longest file name of most Linux file systems.
inline constexpr long kDefaultNameMax = 255;

// Puts bytes into the file at path: they go to a temporary file beside it, which is synced and
// renamed over the target only when every byte was written. On any failure the temporary file is
// removed and the target is as it was. A symbolic link at path is followed: its target is
// replaced. A target that exists and that this user may not write is refused, as the system
// would refuse writing it in place; a replaced file keeps its mode, and its owner and group where
// this user may set them. Any name the folder takes can be written (a long name gets a shorter
// temporary one). Thread-safe (each call writes a temporary file of its own).
WriteResult writeAtomically(const QString& path, const QByteArray& bytes, const WriteOptions& options = {});

// Whether a file name is one of writeAtomically's temporary names for a target of that name in a
// folder whose longest name is nameMax bytes: what a write that was killed midway leaves behind.
bool isTemporaryFileFor(const QString& candidateFileName, const QString& targetFileName, long nameMax = kDefaultNameMax);

} // namespace files
