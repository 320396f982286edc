#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

#include <cstdint>
#include <optional>

// The one way files named from outside (a composition, a typed path, a drop) are read.
namespace TKFileReading {

// Largest file read whole.
inline constexpr qint64 kMaximumFileSize = qint64(256) * 1024 * 1024;
// Largest pixel buffer, in megabytes, that an image file may decode to; also QImageReader's
// allocation limit, set for the whole process when the core library loads.
inline constexpr int kMaximumImageAllocationMB = 512;

// The bytes of a regular file of at most `limit` bytes; none for anything else (missing,
// unreadable, a directory, a FIFO, a device, too large). Never blocks on the file: the
// checks are made on the opened descriptor.
std::optional<QByteArray> readRegularFile(const QString& path, qint64 limit = kMaximumFileSize);

// At most `size` bytes read from the open descriptor fd from its offset (fewer where the file
// shrank meanwhile); none on a read error.
std::optional<QByteArray> readDescriptor(int fd, qint64 size);

// What a read of a path a composition names found (readGrantedFile).
struct GrantedRead {
    // The bytes; none when the path lies under no grant or is not a regular file of at most the
    // limit that can be read.
    std::optional<QByteArray> bytes;
    // Whether the path lay under a grant (TKLocalFileAccess).
    bool granted = false;
};
// The bytes of a regular file of at most `limit` bytes that lies under a grant, opened as
// TKLocalFileAccess::openGranted opens it: the file read is the one the grant covers, whatever
// links are put in its path meanwhile. Never blocks on the file.
GrantedRead readGrantedFile(const QString& path, qint64 limit = kMaximumFileSize);

// The longest side an image may have: the default GPU device's largest 2D texture (16384 when
// there is no device). Looked up once.
int maximumImageSide();

// The form every decoded image is given in: the image value's pixels (premultiplied RGBA, 8 bits a
// component), so that nothing converts it again on the way to the GPU.
inline constexpr QImage::Format kDecodedImageFormat = QImage::Format_RGBA8888_Premultiplied;

// The image the bytes hold, in kDecodedImageFormat: TKImageDecoding::decode() with its default
// time limit, both sides at most maximumSide (0: maximumImageSide()). Only PNG, JPEG, GIF, BMP,
// TIFF and WebP are read, sniffed from the bytes; their work, sides and pixels are checked
// before any pixel is decoded, and the pixels are charged to the process's budget while the image
// lives. *error (when given) says why there is none. Meant for threads other than the main one
// (mainThreadDecodeCount() counts the decodes that ran there).
std::optional<QImage> decodeImage(const QByteArray& bytes, int maximumSide = 0, QString* error = nullptr);
// How many decodes ran on the main thread, since the process started.
uint64_t mainThreadDecodeCount();

// The image scaled to fit `side` pixels a side, aspect kept, at least a pixel a side (as it is when
// it fits already). A large image is sampled down before it is smoothed, so that the cost follows
// the thumbnail's size, not the image's.
QImage thumbnailOf(const QImage& image, int side);

// A file read by readRegularFile() whose bytes decodeImage() takes.
struct ImageFile {
    QByteArray bytes;
    QImage image;
};
// None, with why in *error, for a file that cannot be read or holds no image.
std::optional<ImageFile> readImageFile(const QString& path, int maximumSide = 0, QString* error = nullptr);

} // namespace TKFileReading
