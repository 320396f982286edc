#include "TKFileReading.h"

#include "TKImageDecoding.h"
#include "TKLocalFileAccess.h"
#include "TKMainQueue.h"

#include "GPU/Device.h"

#include <QFile>
#include <QImageReader>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <limits>

namespace {

// Qt's own limit on the pixels of one image, for formats whose header tells no size: set for the
// whole process when the library loads, so every reader decodes under the same limit whichever
// runs first.
void setImageReaderAllocationLimit()
{
    QImageReader::setAllocationLimit(TKFileReading::kMaximumImageAllocationMB);
}
Q_CONSTRUCTOR_FUNCTION(setImageReaderAllocationLimit)

std::atomic<uint64_t> imageDecodesOnTheMainThread{0};

// The bytes of the regular file open on fd, of at most `limit` bytes (checked on the descriptor).
std::optional<QByteArray> readOpenedRegularFile(int fd, qint64 limit)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > limit)
        return std::nullopt;
    return TKFileReading::readDescriptor(fd, info.st_size);
}

} // namespace

namespace TKFileReading {

std::optional<QByteArray> readDescriptor(int fd, qint64 size)
{
    QByteArray data;
    data.resize(static_cast<qsizetype>(size));
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n = ::read(fd, data.data() + done, static_cast<size_t>(data.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break; // the file shrank meanwhile
        done += n;
    }
    data.truncate(done);
    return data;
}

std::optional<QByteArray> readRegularFile(const QString& path, qint64 limit)
{
    const QByteArray name = QFile::encodeName(path);
    if (name.isEmpty())
        return std::nullopt;
    // Look before opening (opening a device may act on it), then check what was opened: a
    // FIFO put in the file's place meanwhile is opened without waiting for a writer, and refused.
    struct stat info {};
    if (::stat(name.constData(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > limit)
        return std::nullopt;
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return std::nullopt;
    std::optional<QByteArray> result = readOpenedRegularFile(fd, limit);
    ::close(fd);
    return result;
}

GrantedRead readGrantedFile(const QString& path, qint64 limit)
{
    const TKLocalFileAccess& access = TKLocalFileAccess::shared();
    // Look first (a descriptor that opens nothing), then open what was looked at for reading.
    const TKGrantedDescriptor looked = access.openGranted(path, O_PATH);
    if (!looked.isGranted())
        return {};
    struct stat info {};
    if (looked.fd() < 0 || ::fstat(looked.fd(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > limit)
        return {std::nullopt, true};
    const TKGrantedDescriptor opened = access.openGranted(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    struct stat openedInfo {};
    if (opened.fd() < 0 || ::fstat(opened.fd(), &openedInfo) != 0 || openedInfo.st_dev != info.st_dev ||
        openedInfo.st_ino != info.st_ino)
        return {std::nullopt, true};
    return {readOpenedRegularFile(opened.fd(), limit), true};
}

int maximumImageSide()
{
    static const int side = [] {
        const gpu::DevicePtr device = gpu::Device::systemDefault();
        const uint32_t limit = device ? device->maxTextureDimension2D() : 0;
        return limit > 0 ? int(std::min<uint32_t>(limit, uint32_t(std::numeric_limits<int>::max()))) : 16384;
    }();
    return side;
}

std::optional<QImage> decodeImage(const QByteArray& bytes, int maximumSide, QString* error)
{
    if (TKMainQueue::isMainThread())
        ++imageDecodesOnTheMainThread;
    TKImageDecoding::Options options;
    options.maximumSide = maximumSide;
    TKImageDecoding::Result result = TKImageDecoding::decode(bytes, options);
    if (!result.image && error)
        *error = std::move(result.error);
    return std::move(result.image);
}

uint64_t mainThreadDecodeCount()
{
    return imageDecodesOnTheMainThread.load();
}

QImage thumbnailOf(const QImage& image, int side)
{
    if (image.isNull() || (image.width() <= side && image.height() <= side))
        return image;
    const QSize fit = image.size().scaled(side, side, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
    // Sampled down to a few times the size first: smoothing reads every pixel.
    const QSize between = fit * 4;
    const QImage sampled = image.width() > between.width() || image.height() > between.height()
                               ? image.scaled(between, Qt::IgnoreAspectRatio, Qt::FastTransformation)
                               : image;
    return sampled.scaled(fit, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

std::optional<ImageFile> readImageFile(const QString& path, int maximumSide, QString* error)
{
    std::optional<QByteArray> bytes = readRegularFile(path);
    if (!bytes) {
        if (error)
            *error = QStringLiteral("\"%1\" is not a readable file of at most %2 MB.")
                         .arg(path).arg(kMaximumFileSize / (1024 * 1024));
        return std::nullopt;
    }
    std::optional<QImage> image = decodeImage(*bytes, maximumSide, error);
    if (!image)
        return std::nullopt;
    return ImageFile{std::move(*bytes), std::move(*image)};
}

} // namespace TKFileReading
