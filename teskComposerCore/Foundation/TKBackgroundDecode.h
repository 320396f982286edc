#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

#include <functional>
#include <optional>

// The decodes of image bytes that run on the core's worker pool (TKWorkerPool()): stored port
// images, the Image Loader, the editor's wells and thumbnails. Never meant for the main thread
// nor for a thread that reads a document.
namespace TKBackgroundDecode {

// TKFileReading::decodeImage(bytes, maximumSide, error), after the wait tests ask for: the
// seconds in TK_TEST_IMAGE_DECODE_SECONDS (read only by tests), then the hook set below.
std::optional<QImage> decode(const QByteArray& bytes, int maximumSide = 0, QString* error = nullptr);

// Tests: work run on the decoding thread before each decode (none: nothing). It may block.
void setBeforeDecodeForTesting(std::function<void()> hook);

} // namespace TKBackgroundDecode
