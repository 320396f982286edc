/*
 * Decodes image bytes under limits on format, work, size, memory and time. decode() sniffs the
 * format and counts scans or frames on the calling thread, then posts the rest to a pool of
 * decoding threads and waits for a result, a stop request or the deadline. The decoding thread
 * checks the size in the header, reserves the pixels in a process-wide budget and only then reads
 * them. Both sides share a reference-counted state, so a caller that gives up can leave while the
 * thread finishes and drops its image. inspect() makes the early checks and reads the size without
 * decoding.
 */
#include "TKImageDecoding.h"

#include "TKFileReading.h"

#include <QBuffer>
#include <QColorSpace>
#include <QImageReader>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <vector>

namespace TKImageDecoding {

namespace {

// --- Reading the bytes -----------------------------------------------------------------------

uint8_t byteAt(const QByteArray& bytes, qsizetype at)
{
    // QByteArray::at() checks its index only by a debug assertion, so the walkers below compare
    // with the size before they read.
    return uint8_t(bytes.at(at));
}

uint32_t bigEndian16(const QByteArray& bytes, qsizetype at)
{
    return uint32_t(byteAt(bytes, at)) << 8 | byteAt(bytes, at + 1);
}

uint32_t bigEndian32(const QByteArray& bytes, qsizetype at)
{
    return bigEndian16(bytes, at) << 16 | bigEndian16(bytes, at + 2);
}

uint32_t littleEndian32(const QByteArray& bytes, qsizetype at)
{
    return uint32_t(byteAt(bytes, at)) | uint32_t(byteAt(bytes, at + 1)) << 8 | uint32_t(byteAt(bytes, at + 2)) << 16 |
           uint32_t(byteAt(bytes, at + 3)) << 24;
}

// The length is passed in because a signature may hold a zero byte, as the TIFF ones do.
bool startsWith(const QByteArray& bytes, const char* magic, qsizetype length, qsizetype at = 0)
{
    return bytes.size() >= at + length && std::equal(magic, magic + length, bytes.constData() + at);
}

QString tooMuchWork(int count, const char* what, int limit)
{
    return QStringLiteral("The image has %1 %2 or more; at most %3 are read.").arg(count).arg(QLatin1String(what)).arg(limit);
}

// --- Counting the work -----------------------------------------------------------------------

// Scans (SOS markers) of a JPEG, walking its segments and the entropy-coded data after each scan.
QString jpegWork(const QByteArray& bytes)
{
    // The empty returns in this and the other counting functions mean "no objection": a broken or
    // truncated file is left for the decoder to judge.
    int scans = 0;
    qsizetype at = 2; // after SOI
    const qsizetype size = bytes.size();
    while (at + 1 < size) {
        if (byteAt(bytes, at) != 0xFF)
            return {}; // not a marker: the decoder says what is wrong
        while (at < size && byteAt(bytes, at) == 0xFF)
            ++at; // fill bytes
        if (at >= size)
            return {};
        const uint8_t marker = byteAt(bytes, at++);
        if (marker == 0xD9)
            return {}; // EOI
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
            continue; // markers without a segment
        if (at + 2 > size)
            return {};
        const uint32_t length = bigEndian16(bytes, at);
        if (length < 2)
            return {};
        // The length counts its own two bytes but not the marker, so adding it lands just past the
        // segment. A value below 2 would leave the position inside the length field.
        at += length;
        if (marker != 0xDA)
            continue;
        // A progressive JPEG may go over the whole picture once per scan, so a small file can ask
        // for a great deal of decoding.
        if (++scans > kMaximumJPEGScans)
            return tooMuchWork(scans, "scans", kMaximumJPEGScans);
        // The entropy-coded data runs to the next marker that is neither a stuffed zero nor a
        // restart marker.
        while (at + 1 < size) {
            if (byteAt(bytes, at) == 0xFF) {
                const uint8_t next = byteAt(bytes, at + 1);
                if (next != 0x00 && next != 0xFF && !(next >= 0xD0 && next <= 0xD7))
                    break;
                // Of a pair FF FF only the first byte is skipped, since the second may begin the
                // marker; stuffed zeros and restart markers are skipped whole.
                at += next == 0xFF ? 1 : 2;
            } else {
                ++at;
            }
        }
    }
    return {};
}

// Frames (image descriptors) of a GIF.
QString gifWork(const QByteArray& bytes)
{
    const qsizetype size = bytes.size();
    if (size < 13)
        return {};
    // The signature takes 6 bytes and the screen descriptor 7.
    qsizetype at = 13;
    const uint8_t screenFlags = byteAt(bytes, 10);
    // Bit 7 announces a colour table and the low three bits give its size, at three bytes an
    // entry: a field of 7 means 2^8 = 256 entries, 768 bytes.
    if (screenFlags & 0x80)
        at += 3 * (qsizetype(1) << ((screenFlags & 0x07) + 1));
    // Data comes in blocks of up to 255 bytes, each led by its length; a length of 0 ends the run.
    const auto skipSubBlocks = [&] {
        while (at < size) {
            const uint8_t length = byteAt(bytes, at++);
            if (length == 0)
                return;
            at += length;
        }
    };
    int frames = 0;
    while (at < size) {
        const uint8_t introducer = byteAt(bytes, at++);
        if (introducer == 0x2C) { // image descriptor
            if (++frames > kMaximumFrames)
                return tooMuchWork(frames, "frames", kMaximumFrames);
            if (at + 9 > size)
                return {};
            // The flags are the last of the nine descriptor bytes that follow the introducer; a
            // local colour table may come next.
            const uint8_t flags = byteAt(bytes, at + 8);
            at += 9;
            if (flags & 0x80)
                at += 3 * (qsizetype(1) << ((flags & 0x07) + 1));
            ++at; // the LZW code size
            skipSubBlocks();
        } else if (introducer == 0x21) { // extension
            ++at; // its label
            skipSubBlocks();
        } else {
            return {}; // the trailer, or something the decoder refuses
        }
    }
    return {};
}

// Frames of an animated PNG: its frame controls, and the count its animation control declares.
QString pngWork(const QByteArray& bytes)
{
    const qsizetype size = bytes.size();
    qsizetype at = 8;
    int frames = 0;
    while (at + 8 <= size) {
        // Kept in 64 bits, so that a length near 2^32 stays positive and the position can only
        // move forward.
        const qint64 length = bigEndian32(bytes, at);
        const QByteArray type = bytes.mid(at + 4, 4);
        // The declared frame count is the first field of the chunk's data, 8 bytes past the
        // chunk's start. It is compared unsigned, and capped at INT32_MAX only to fit the message.
        if (type == "acTL" && length >= 8 && at + 16 <= size && bigEndian32(bytes, at + 8) > uint32_t(kMaximumFrames))
            return tooMuchWork(int(std::min<uint32_t>(bigEndian32(bytes, at + 8), INT32_MAX)), "frames", kMaximumFrames);
        if (type == "fcTL" && ++frames > kMaximumFrames)
            return tooMuchWork(frames, "frames", kMaximumFrames);
        if (type == "IEND")
            return {};
        // The length, type and checksum fields take 12 bytes around the data.
        at += 12 + length;
    }
    return {};
}

// Frames (ANMF chunks) of an animated WebP.
QString webpWork(const QByteArray& bytes)
{
    const qsizetype size = bytes.size();
    // The RIFF tag, the file size and the WEBP tag take 4 bytes each.
    qsizetype at = 12;
    int frames = 0;
    while (at + 8 <= size) {
        const qint64 length = littleEndian32(bytes, at + 4);
        if (startsWith(bytes, "ANMF", 4, at) && ++frames > kMaximumFrames)
            return tooMuchWork(frames, "frames", kMaximumFrames);
        // Chunks are padded to an even length: one of 5 bytes moves the position by 8 + 5 + 1 =
        // 14.
        at += 8 + length + (length & 1);
    }
    return {};
}

// Directories of a TIFF (classic TIFF: BigTIFF is not sniffed), along their chain; a chain that
// comes back to a directory is refused.
QString tiffWork(const QByteArray& bytes)
{
    const qsizetype size = bytes.size();
    if (size < 8)
        return {};
    // The first two bytes, II or MM, set the byte order of every number read through word() and
    // dword().
    const bool little = byteAt(bytes, 0) == 'I';
    const auto word = [&](qsizetype at) {
        return little ? uint32_t(byteAt(bytes, at)) | uint32_t(byteAt(bytes, at + 1)) << 8 : bigEndian16(bytes, at);
    };
    const auto dword = [&](qsizetype at) { return little ? littleEndian32(bytes, at) : bigEndian32(bytes, at); };
    std::unordered_set<uint32_t> seen;
    uint32_t offset = dword(4);
    int directories = 0;
    while (offset != 0 && qsizetype(offset) + 2 <= size) {
        if (!seen.insert(offset).second)
            return QStringLiteral("The image's directories form a loop.");
        if (++directories > kMaximumFrames)
            return tooMuchWork(directories, "directories", kMaximumFrames);
        // A directory is a 2-byte entry count, 12 bytes for each entry and then the offset of the
        // next directory: at offset 8 with 10 entries, that link lies at 8 + 2 + 120 = 130.
        const qsizetype next = qsizetype(offset) + 2 + qsizetype(word(offset)) * 12;
        if (next + 4 > size)
            return {};
        offset = dword(next);
    }
    return {};
}

// --- The budget --------------------------------------------------------------------------------

std::atomic<qint64> pixelBytes{0};
std::atomic<qint64> budget{kDefaultPixelBudget};

// Bytes of pixels counted in the budget until it goes.
class PixelCharge {
public:
    // Adds nothing to the total: reserve() has already counted these bytes, and the destructor
    // takes them off again.
    explicit PixelCharge(qint64 bytes) : m_bytes(bytes) {}
    ~PixelCharge() { pixelBytes.fetch_sub(m_bytes); }
    PixelCharge(const PixelCharge&) = delete;
    PixelCharge& operator=(const PixelCharge&) = delete;

private:
    const qint64 m_bytes;
};

qint64 megabytes(qint64 bytes)
{
    // Rounds up, so that a single byte shows as 1 MB rather than 0.
    return (bytes + (1 << 20) - 1) >> 20;
}

std::unique_ptr<PixelCharge> reserve(qint64 bytes, QString* refusal)
{
    const qint64 limit = budget.load();
    // Several decoding threads may reserve at once, so the check and the addition must act as one
    // step. If the total changed in between, the exchange fails and loads the new total into held,
    // and the check runs again on it.
    qint64 held = pixelBytes.load();
    do {
        // Comparing with the remainder avoids a sum that could overflow. The remainder is negative
        // when the budget was lowered below what is held, and then a new image is refused.
        if (bytes > limit - held) {
            *refusal = QStringLiteral("The image needs %1 MB of pixels: the images of this process already hold %2 MB "
                                      "of pixels, of at most %3 MB.")
                           .arg(megabytes(bytes)).arg(megabytes(held)).arg(megabytes(limit));
            return nullptr;
        }
    } while (!pixelBytes.compare_exchange_weak(held, held + bytes));
    return std::make_unique<PixelCharge>(bytes);
}

// The pixels of a decoded image and their charge, freed together when the last image sharing
// them goes.
struct HeldPixels {
    QImage image;
    std::unique_ptr<PixelCharge> charge;
};

void releaseHeldPixels(void* info)
{
    delete static_cast<HeldPixels*>(info);
}

// The image over the same pixels, which keeps them and the charge until the last copy goes.
QImage chargedImage(QImage image, std::unique_ptr<PixelCharge> charge)
{
    // The image built below does not own its buffer. Qt calls releaseHeldPixels() when the last
    // copy sharing it goes, and that deletes this holder.
    auto* held = new HeldPixels{std::move(image), std::move(charge)};
    QImage& source = held->image;
    uchar* const bits = source.bits(); // the only reference: not copied
    QImage charged(bits, source.width(), source.height(), source.bytesPerLine(), source.format(), releaseHeldPixels, held);
    if (charged.isNull()) {
        delete held;
        return {};
    }
    // The new image was made from the raw pixels alone, so the colour space and resolution have to
    // be copied over.
    charged.setColorSpace(source.colorSpace());
    charged.setDotsPerMeterX(source.dotsPerMeterX());
    charged.setDotsPerMeterY(source.dotsPerMeterY());
    return charged;
}

// --- The decode --------------------------------------------------------------------------------

std::mutex hookLock;
std::function<void()> decodeStartHook;

// Decodes run on threads of their own, never destroyed, so that the process's end waits for none;
// a caller on the core's worker pool waiting for a decode never waits for its own pool. Threads
// start as work needs them, up to one a core (at least two); idle ones block.
class DecodingThreads {
public:
    static DecodingThreads& shared()
    {
        static DecodingThreads* threads = new DecodingThreads();
        return *threads;
    }

    void post(std::function<void()> work)
    {
        std::lock_guard lock(m_lock);
        m_queue.push_back(std::move(work));
        // A thread is added only when none is idle and the maximum is not reached. Otherwise the
        // work stays in the queue, where a busy thread finds it after its current decode even if
        // nobody was waiting for the notification.
        if (m_idle == 0 && int(m_threads.size()) < m_maximum) {
            // A QThread, kept: what Qt keeps for the thread stays reachable from it.
            QThread* thread = QThread::create([this] { run(); });
            m_threads.push_back(thread);
            thread->start();
        } else {
            m_wake.notify_one();
        }
    }

    // Until no decode is queued or running, at most until the deadline; whether none is.
    bool waitUntilIdle(std::chrono::steady_clock::time_point deadline)
    {
        std::unique_lock lock(m_lock);
        // The running count is needed as well, since the queue is already empty while the last
        // decode is under way.
        return m_idleChanged.wait_until(lock, deadline, [this] { return m_queue.empty() && m_running == 0; });
    }

private:
    void run()
    {
        std::unique_lock lock(m_lock);
        for (;;) {
            // The queue is tested again after each wait: a wake-up can be spurious, or another
            // thread may have taken the work first.
            while (m_queue.empty()) {
                ++m_idle;
                m_wake.wait(lock);
                --m_idle;
            }
            std::function<void()> work = std::move(m_queue.front());
            m_queue.pop_front();
            ++m_running;
            // The work runs unlocked, so that posting and the other threads go on during a long
            // decode.
            lock.unlock();
            work();
            // The closure holds the bytes and the shared state. It is destroyed here, before the
            // count drops, so this thread's hold on them has ended by the time waitUntilIdle()
            // reports idle.
            work = nullptr;
            lock.lock();
            --m_running;
            if (m_queue.empty() && m_running == 0)
                m_idleChanged.notify_all();
        }
    }

    // hardware_concurrency() may return 0 when the number is unknown; the minimum of two covers
    // that.
    const int m_maximum = std::max(2, int(std::thread::hardware_concurrency()));
    std::mutex m_lock; // guards what follows
    std::condition_variable m_wake;
    std::condition_variable m_idleChanged;
    std::deque<std::function<void()>> m_queue;
    std::vector<QThread*> m_threads;
    int m_idle = 0;
    int m_running = 0;
};

// What the waiting caller and the decoding thread share.
struct DecodeState {
    // Guards the fields below. Whichever flag is set first settles the outcome: after abandoned
    // the thread stores no result, and after done the caller takes what was stored.
    std::mutex lock;
    std::condition_variable finished;
    bool done = false;
    bool abandoned = false; // the caller stopped waiting
    std::optional<QImage> image;
    QString error;
};

// The header check and the decode of sniffed bytes, on the decoding thread.
std::optional<QImage> decodeSniffed(const QByteArray& bytes, Format format, int maximumSide, QString* error,
                                    const std::function<bool()>& abandoned)
{
    const auto fail = [error](const QString& why) -> std::optional<QImage> {
        *error = why;
        return std::nullopt;
    };
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("The file holds no image that can be read."));
    QImageReader reader;
    // With detection off, the reader uses just the decoder of the sniffed format and does not try
    // others on the bytes.
    reader.setAutoDetectImageFormat(false);
    reader.setDecideFormatFromContent(false);
    reader.setFormat(readerFormat(format));
    reader.setDevice(&buffer);
    if (!reader.canRead())
        return fail(QStringLiteral("The file holds no %1 image that can be read.").arg(formatName(format)));
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty())
        return fail(QStringLiteral("The image's size cannot be read from its header."));
    if (size.width() > maximumSide || size.height() > maximumSide)
        return fail(QStringLiteral("The image is %1 x %2 pixels; at most %3 pixels a side can be shown.")
                        .arg(size.width()).arg(size.height()).arg(maximumSide));
    // Widened to 64 bits before multiplying: 50000 x 50000 pixels at 4 bytes each are
    // 10,000,000,000 bytes, too many for an int.
    const qint64 needed = qint64(size.width()) * size.height() * 4;
    if (needed > qint64(TKFileReading::kMaximumImageAllocationMB) * 1024 * 1024)
        return fail(QStringLiteral("The image is %1 x %2 pixels, more than %3 MB of pixels.")
                        .arg(size.width()).arg(size.height()).arg(TKFileReading::kMaximumImageAllocationMB));
    QString refusal;
    // Reserved before the pixels are read, so that decodes running side by side cannot each find
    // room and overrun the budget together. A return before the charge is handed over destroys it
    // and gives the bytes back.
    std::unique_ptr<PixelCharge> charge = reserve(needed, &refusal);
    if (!charge)
        return fail(refusal);
    {
        std::function<void()> hook;
        {
            // The hook is copied under the lock but called outside it, so one that blocks does not
            // hold up other decodes or the setter.
            std::lock_guard lock(hookLock);
            hook = decodeStartHook;
        }
        if (hook)
            hook();
    }
    // This is the last look before the costly step: read() is not interrupted once it has begun.
    // No error is set, since the caller has already left.
    if (abandoned())
        return std::nullopt;
    QImage image;
    if (!reader.read(&image) || image.isNull())
        return fail(QStringLiteral("The image cannot be decoded: %1").arg(reader.errorString()));
    // The side limits and the charge were worked out from the header's size, so an image of
    // another size would not match what was checked and counted.
    if (image.size() != size)
        return fail(QStringLiteral("The image is %1 x %2 pixels, not the %3 x %4 its header declares.")
                        .arg(image.width()).arg(image.height()).arg(size.width()).arg(size.height()));
    // Qt multiplies straight alpha in and only reorders components already premultiplied; opaque
    // pixels stay as they are.
    image.convertTo(TKFileReading::kDecodedImageFormat);
    if (image.isNull())
        return fail(QStringLiteral("The image cannot be converted: too little memory."));
    // From here on the charge belongs to the pixels and no longer to this function; it ends with
    // the last copy of the image.
    QImage charged = chargedImage(std::move(image), std::move(charge));
    if (charged.isNull())
        return fail(QStringLiteral("The image cannot be converted: too little memory."));
    return charged;
}

} // namespace

bool waitUntilIdle(std::chrono::steady_clock::time_point deadline)
{
    return DecodingThreads::shared().waitUntilIdle(deadline);
}

QString svgRefusalText()
{
    return QStringLiteral("SVG images are not read: they can name other files.");
}

QString timeLimitErrorText(int milliseconds)
{
    // The division is done in floating point, so a limit of 2500 reads as 2.5 seconds.
    return QStringLiteral("Decoding the image took longer than %1 seconds.").arg(double(milliseconds) / 1000.0);
}

std::optional<Format> sniffFormat(const QByteArray& bytes, QString* refusal)
{
    const auto refuse = [refusal](const QString& why) -> std::optional<Format> {
        if (refusal)
            *refusal = why;
        return std::nullopt;
    };
    if (bytes.isEmpty())
        return refuse(QStringLiteral("The file is empty."));
    // The leading bytes alone decide the format; a file's name or extension plays no part.
    if (startsWith(bytes, "\x89PNG\r\n\x1a\n", 8))
        return Format::png;
    if (startsWith(bytes, "\xFF\xD8\xFF", 3))
        return Format::jpeg;
    if (startsWith(bytes, "GIF87a", 6) || startsWith(bytes, "GIF89a", 6))
        return Format::gif;
    if (startsWith(bytes, "BM", 2))
        return Format::bmp;
    if (startsWith(bytes, "II*\0", 4) || startsWith(bytes, "MM\0*", 4))
        return Format::tiff;
    // RIFF is a container shared with other kinds of file, so the type tag at offset 8, after the
    // 4-byte size, must match too.
    if (startsWith(bytes, "RIFF", 4) && startsWith(bytes, "WEBP", 4, 8))
        return Format::webp;
    if (startsWith(bytes, "\x1F\x8B", 2))
        return refuse(QStringLiteral("Compressed files are not read as images (an SVG image can hide in one)."));
    // Markup (after a byte order mark and white space) that mentions SVG.
    qsizetype at = startsWith(bytes, "\xEF\xBB\xBF", 3) ? 3 : 0;
    while (at < bytes.size() && QChar::isSpace(uchar(bytes.at(at))))
        ++at;
    // Looks in up to 64 KB from the first '<', ignoring case. This only chooses a clearer message,
    // as the last line would refuse the file anyway.
    if (at < bytes.size() && bytes.at(at) == '<' && bytes.mid(at, 64 * 1024).toLower().contains("svg"))
        return refuse(svgRefusalText());
    return refuse(QStringLiteral("The file holds no image that can be read: only PNG, JPEG, GIF, BMP, TIFF and WebP are read."));
}

// These are the lower-case names by which QImageReader picks its decoder, whereas formatName()
// gives the spelling for messages.
QByteArray readerFormat(Format format)
{
    switch (format) {
    case Format::png: return "png";
    case Format::jpeg: return "jpeg";
    case Format::gif: return "gif";
    case Format::bmp: return "bmp";
    case Format::tiff: return "tiff";
    case Format::webp: return "webp";
    }
    return {};
}

QString formatName(Format format)
{
    switch (format) {
    case Format::png: return QStringLiteral("PNG");
    case Format::jpeg: return QStringLiteral("JPEG");
    case Format::gif: return QStringLiteral("GIF");
    case Format::bmp: return QStringLiteral("BMP");
    case Format::tiff: return QStringLiteral("TIFF");
    case Format::webp: return QStringLiteral("WebP");
    }
    return {};
}

QStringList fileExtensions()
{
    return {QStringLiteral("png"), QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("gif"),
            QStringLiteral("bmp"), QStringLiteral("tif"), QStringLiteral("tiff"), QStringLiteral("webp")};
}

QString workRefusal(Format format, const QByteArray& bytes)
{
    switch (format) {
    case Format::png: return pngWork(bytes);
    case Format::jpeg: return jpegWork(bytes);
    case Format::gif: return gifWork(bytes);
    // A BMP has no scans or chained frames to count, so its size limits are enough.
    case Format::bmp: return {};
    case Format::tiff: return tiffWork(bytes);
    case Format::webp: return webpWork(bytes);
    }
    return {};
}

std::optional<Header> inspect(const QByteArray& bytes, QString* error)
{
    QString why;
    // The reference to why lets each step fill in its reason before calling this.
    const auto fail = [&]() -> std::optional<Header> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    const std::optional<Format> format = sniffFormat(bytes, &why);
    if (!format)
        return fail();
    // Replaces the sniffing text, and an empty answer means the work is within the limits.
    why = workRefusal(*format, bytes);
    if (!why.isEmpty())
        return fail();
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader;
    reader.setAutoDetectImageFormat(false);
    reader.setDecideFormatFromContent(false);
    reader.setFormat(readerFormat(*format));
    reader.setDevice(&buffer);
    // Asks only for the size in the header, so nothing is charged to the budget. The side and
    // pixel limits are not applied here, and a Header can therefore describe an image that
    // decode() refuses.
    const QSize size = reader.canRead() ? reader.size() : QSize();
    if (!size.isValid() || size.isEmpty()) {
        why = QStringLiteral("The image's size cannot be read from its header.");
        return fail();
    }
    return Header{*format, size};
}

Result decode(const QByteArray& bytes, const Options& options)
{
    Result result;
    const std::optional<Format> format = sniffFormat(bytes, &result.error);
    if (!format)
        return result;
    // Runs on the caller's thread before the deadline is set, so the time it takes does not count
    // against the limit.
    result.error = workRefusal(*format, bytes);
    if (!result.error.isEmpty())
        return result;
    const int maximumSide = options.maximumSide > 0 ? options.maximumSide : TKFileReading::maximumImageSide();

    auto state = std::make_shared<DecodeState>();
    // The state and the bytes are captured by value, not by reference, because decode() may return
    // while this work is still queued or running.
    DecodingThreads::shared().post([state, bytes, format = *format, maximumSide] {
        const auto abandoned = [&state] {
            std::lock_guard lock(state->lock);
            return state->abandoned;
        };
        if (abandoned())
            return; // the caller stopped waiting before the decode began
        QString error;
        std::optional<QImage> image = decodeSniffed(bytes, format, maximumSide, &error, abandoned);
        std::unique_lock lock(state->lock);
        // The caller sets the flag under the same lock, so a finished image is either handed over
        // or dropped here and is not left in a state that nobody reads.
        if (state->abandoned) {
            lock.unlock();
            image.reset(); // dropped, its pixels and their charge freed
            return;
        }
        state->image = std::move(image);
        state->error = std::move(error);
        state->done = true;
        state->finished.notify_all();
    });

    using Clock = std::chrono::steady_clock;
    // A negative limit counts as 0. The clock starts once the work is posted, so time spent
    // waiting in the queue behind other decodes uses up the limit too.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(0, options.timeLimitMilliseconds));
    constexpr auto kStopInterval = std::chrono::milliseconds(20);
    std::unique_lock lock(state->lock);
    while (!state->done) {
        const Clock::time_point now = Clock::now();
        // The loop tests done first, so a result that is already there is taken even when the
        // deadline has passed.
        if (now >= deadline) {
            state->abandoned = true;
            result.outcome = Result::Outcome::timedOut;
            result.error = timeLimitErrorText(options.timeLimitMilliseconds);
            return result;
        }
        if (options.stop) {
            // The callback is the caller's own code and may be slow, and the decoding thread needs
            // this lock to deliver its result.
            lock.unlock();
            const bool stop = options.stop();
            lock.lock();
            // The result may have arrived while the lock was released; it is then used even if a
            // stop was asked for.
            if (state->done)
                break;
            if (stop) {
                state->abandoned = true;
                result.outcome = Result::Outcome::stopped;
                result.error.clear();
                return result;
            }
            // Sleeps for 20 ms at most, so that the stop callback is asked again although nothing
            // signals it. With 5 ms left to the deadline it sleeps for 5.
            state->finished.wait_until(lock, std::min(deadline, now + kStopInterval));
        } else {
            state->finished.wait_until(lock, deadline);
        }
    }
    // The lock is still held and the thread has finished with the state, so its fields can be
    // moved out. No image here means a refusal, with the reason in the error.
    result.image = std::move(state->image);
    result.error = std::move(state->error);
    result.outcome = result.image ? Result::Outcome::decoded : Result::Outcome::refused;
    return result;
}

void setPixelBudget(qint64 bytes)
{
    // A negative budget counts as 0, at which every decode is refused. Images already held keep
    // their pixels, since the budget is looked at only when new ones are reserved.
    budget.store(std::max<qint64>(0, bytes));
}

qint64 pixelBudget()
{
    return budget.load();
}

qint64 pixelBytesHeld()
{
    return pixelBytes.load();
}

void setDecodeStartHookForTesting(std::function<void()> hook)
{
    // A decode that has already copied the earlier hook still runs that one; the new hook applies
    // to decodes that reach that point later.
    std::lock_guard lock(hookLock);
    decodeStartHook = std::move(hook);
}

} // namespace TKImageDecoding
