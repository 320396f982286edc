#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

// The one decoder of image bytes that come from outside (stored in a composition, fetched, read
// from a file, dropped).
//
// The format is taken from the bytes' first bytes, never from a name or from the image reader's
// own guess, and only from the raster formats below: the reader is forced to that format's
// plugin. Formats that can name other files or embed other images (SVG above all) are refused
// with the reason. Before anything is decoded, the work that makes a decode long is counted from
// the bytes (scans of a JPEG, frames of a GIF, an animated WebP or PNG, directories of a TIFF) and
// refused past its limit; the header's sides and pixels are checked against the limits. The
// decode itself runs on threads of its own; a caller stops waiting at the time limit (the decode
// is abandoned: its result is dropped and its pixels freed when it ends) or when its stop asks.
// The pixels of every decoded image are charged to a budget of the whole process while the image
// lives; a decode that would go past it is refused.
namespace TKImageDecoding {

enum class Format { png, jpeg, gif, bmp, tiff, webp };

// Most scans a JPEG may have (a progressive one decodes the whole image once per scan).
inline constexpr int kMaximumJPEGScans = 64;
// Most frames an animated GIF, WebP or PNG may have, and most directories a TIFF may have.
inline constexpr int kMaximumFrames = 256;
// How long a caller waits for one decode, by default.
inline constexpr int kDefaultTimeLimitMilliseconds = 10000;
// The decoded pixels all images of the process may hold at once, by default: 1 GiB.
inline constexpr qint64 kDefaultPixelBudget = qint64(1) << 30;

// The refusal of SVG images.
QString svgRefusalText();
// The error of a decode abandoned at the time limit.
QString timeLimitErrorText(int milliseconds);

// The format of the bytes, by their first bytes; none, with why in *refusal, for anything else.
std::optional<Format> sniffFormat(const QByteArray& bytes, QString* refusal = nullptr);
// The format's name as the image reader's plugins know it ("png", "jpeg", ...).
QByteArray readerFormat(Format format);
// The name users see ("PNG", "JPEG", ...).
QString formatName(Format format);
// The file name extensions of the formats read, in lower case.
QStringList fileExtensions();

// Why decoding the bytes of that format would be too much work (its scans, frames or directories
// counted from the bytes, in time linear in their count); empty when it is not. Bytes that end
// early are counted as far as they go: the decoder refuses them itself.
QString workRefusal(Format format, const QByteArray& bytes);

// What the header of the bytes says, read through the format's own plugin after the format and
// work checks; none, with why in *error.
struct Header {
    Format format;
    QSize size;
};
std::optional<Header> inspect(const QByteArray& bytes, QString* error = nullptr);

struct Options {
    // The longest side; 0: TKFileReading::maximumImageSide().
    int maximumSide = 0;
    // How long the caller waits for the decode.
    int timeLimitMilliseconds = kDefaultTimeLimitMilliseconds;
    // Asked now and then while the caller waits: true ends the wait without a result.
    std::function<bool()> stop;
};

struct Result {
    enum class Outcome { decoded, refused, timedOut, stopped };
    Outcome outcome = Outcome::refused;
    // The image, in TKFileReading::kDecodedImageFormat; its pixels are charged to the budget until
    // the last image sharing them goes (a copy that detaches has pixels of its own, uncharged).
    std::optional<QImage> image;
    // Why there is none (empty when decoded or stopped).
    QString error;
};
// Decodes on the decoding threads and waits for it, at most the time limit. Never on the main thread.
Result decode(const QByteArray& bytes, const Options& options = {});

// Waits until no decode is queued or running, at most until the deadline (a decode past its time
// limit still runs to its end); whether none is. The process's end uses it before tearing down
// what a decode may use.
bool waitUntilIdle(std::chrono::steady_clock::time_point deadline);

// The budget of decoded pixels, in bytes (tests lower it).
void setPixelBudget(qint64 bytes);
qint64 pixelBudget();
// The bytes of pixels the decoded images of the process hold now (and decodes under way reserved).
qint64 pixelBytesHeld();

// Run on the decoding thread of every decode before it reads any pixel (none: nothing runs). Tests
// hold a decode there.
void setDecodeStartHookForTesting(std::function<void()> hook);

} // namespace TKImageDecoding
