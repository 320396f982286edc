#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The one way files named from outside (a composition, a typed path, a drop) are read.
namespace TKFileReading {

// Largest file read whole.
inline constexpr qint64 kMaximumFileSize = qint64(256) * 1024 * 1024;

// The bytes of a regular file of at most `limit` bytes; none for anything else (missing,
// unreadable, a directory, a FIFO, a device, too large). Never blocks on the file: the
// checks are made on the opened descriptor.
std::optional<QByteArray> readRegularFile(const QString& path, qint64 limit = kMaximumFileSize);

} // namespace TKFileReading
