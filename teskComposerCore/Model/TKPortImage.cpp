#include "TKPortImage.h"

#include "TKBackgroundDecode.h"
#include "TKCompositionConstants.h"
#include "TKLog.h"
#include "TKPatch.h"
#include "TKWorkerPool.h"

#include <mutex>

// Bytes given to a port, shared with their decode. The task holds it weakly: a port that drops it
// (another value, its end) lets the decode go. `port` is cleared under `lock` when the port drops
// it, so a landing that holds `lock` and finds the port reaches a live one.
struct TKPortImage::Decode {
    std::mutex lock;
    TKPortImage* port = nullptr; // guarded by lock
    const QByteArray bytes;
    bool decoding = true; // guarded by the port's value lock

    Decode(TKPortImage* owner, QByteArray encoded) : port(owner), bytes(std::move(encoded)) {}
};

QString TKPortImage::portTypeIdentifier()
{
    return TKCompositionConstants::TKPortTypeImage;
}

TKPortImage::~TKPortImage()
{
    releaseDecode(m_decode);
}

void TKPortImage::assignImage(TKMetalImagePtr image)
{
    markNeedsDisplay();
    m_image = std::move(image);
}

std::shared_ptr<TKPortImage::Decode> TKPortImage::dropDecode()
{
    return std::exchange(m_decode, nullptr);
}

void TKPortImage::releaseDecode(const std::shared_ptr<Decode>& decode)
{
    if (!decode)
        return;
    std::lock_guard lock(decode->lock);
    decode->port = nullptr;
}

bool TKPortImage::setValue(const TKValue& value)
{
    std::shared_ptr<Decode> dropped;
    std::shared_ptr<Decode> started;
    bool changed = false;
    {
        std::lock_guard lock(portValueAccessLock());
        if (value.isBytes() && m_decode && m_decode->bytes == value.bytes())
            return false; // kept already, decoding or found without an image
        m_originalImage.reset();
        dropped = dropDecode();
        if (value.isImage()) {
            TKMetalImagePtr image = value.image();
            if (image != m_image) {
                assignImage(std::move(image));
                updateLastUpdateTime();
                changed = true;
            }
        } else {
            // Bytes are no image until their decode lands; other bytes held are a change.
            changed = clearImage() || dropped;
            if (value.isBytes()) {
                started = m_decode = std::make_shared<Decode>(this, value.bytes());
                changed = true;
            }
        }
    }
    releaseDecode(dropped);
    if (started)
        startDecode(started);
    return changed;
}

void TKPortImage::startDecode(const std::shared_ptr<Decode>& decode)
{
    const std::shared_ptr<TKPatch> owner = this->owner();
    TKRunInBackground([ticket = std::weak_ptr<Decode>(decode), weakOwner = weakOwner(), owned = owner != nullptr] {
        landDecode(ticket, weakOwner, owned);
    });
}

void TKPortImage::landDecode(const std::weak_ptr<Decode>& ticket, const std::weak_ptr<TKPatch>& weakOwner, bool owned)
{
    QByteArray bytes;
    {
        const std::shared_ptr<Decode> decode = ticket.lock();
        if (!decode)
            return; // dropped before its turn
        bytes = decode->bytes;
    }
    QString refusal;
    std::optional<QImage> image = TKBackgroundDecode::decode(bytes, 0, &refusal);
    // Made before any lock; its pixels upload on first use.
    TKMetalImagePtr value = image ? TKMetalImage::fromImageData(*image) : nullptr;

    // The owner outlives the locks below: a port it ends ends only after they are let go.
    const std::shared_ptr<TKPatch> owner = weakOwner.lock();
    if (owned && !owner)
        return;
    bool landed = false;
    {
        std::optional<TKPatch::GraphLock> graph;
        if (owner)
            graph.emplace(*owner);
        const std::shared_ptr<Decode> decode = ticket.lock();
        if (!decode)
            return;
        std::lock_guard decodeLock(decode->lock);
        TKPortImage* port = decode->port;
        if (!port)
            return;
        std::lock_guard lock(port->portValueAccessLock());
        if (port->m_decode != decode)
            return;
        decode->decoding = false;
        if (value) {
            port->m_decode.reset(); // the image stands for the bytes now
            port->m_originalImage = value->pixels();
            port->assignImage(std::move(value));
            port->updateLastUpdateTime();
            landed = true;
        }
        // The decode that found no image leaves the port as its bytes were given: no image, the
        // bytes kept for the file.
        if (landed && owner)
            owner->setNeedsExecution(true);
    }
    if (!landed)
        TKLogError(QStringLiteral("An image port's stored image is not shown: %1").arg(refusal));
}

bool TKPortImage::setDecodedImage(TKMetalImagePtr image)
{
    std::shared_ptr<Decode> dropped;
    bool changed = false;
    {
        std::lock_guard lock(portValueAccessLock());
        dropped = dropDecode();
        m_originalImage.reset();
        if (!image) {
            changed = clearImage();
        } else if (image != m_image) {
            if (!image->pixels().isNull())
                m_originalImage = image->pixels();
            assignImage(std::move(image));
            updateLastUpdateTime();
            changed = true;
        }
    }
    releaseDecode(dropped);
    return changed;
}

bool TKPortImage::setImageValue(const QImage& image)
{
    std::shared_ptr<Decode> dropped;
    bool changed = false;
    {
        std::lock_guard lock(portValueAccessLock());
        dropped = dropDecode();
        m_originalImage.reset();
        changed = image.isNull() ? clearImage() : storeImage(image);
    }
    releaseDecode(dropped);
    return changed;
}

bool TKPortImage::storeImage(const QImage& image)
{
    // Converted once (not at all when decoded already): the value's pixels are also the image
    // remembered.
    TKMetalImagePtr value = TKMetalImage::fromImage(image);
    m_originalImage = value->pixels().isNull() ? image : value->pixels();
    assignImage(std::move(value));
    updateLastUpdateTime();
    return true;
}

bool TKPortImage::clearImage()
{
    // Clearing a held image is a change, so that downstream ports drop the old image too.
    const bool hadImage = m_image != nullptr;
    assignImage(nullptr);
    if (hadImage)
        updateLastUpdateTime();
    return hadImage;
}

TKValue TKPortImage::getValue() const
{
    return TKValue(getImageValue());
}

TKMetalImagePtr TKPortImage::getImageValue() const
{
    std::lock_guard lock(portValueAccessLock());
    return m_image;
}

void TKPortImage::setImage(TKMetalImagePtr image)
{
    std::shared_ptr<Decode> dropped;
    {
        std::lock_guard lock(portValueAccessLock());
        dropped = dropDecode();
        assignImage(std::move(image));
    }
    releaseDecode(dropped);
}

std::optional<QImage> TKPortImage::originalImage() const
{
    std::lock_guard lock(portValueAccessLock());
    return m_originalImage;
}

void TKPortImage::setOriginalImage(std::optional<QImage> image)
{
    std::lock_guard lock(portValueAccessLock());
    m_originalImage = std::move(image);
}

std::optional<QByteArray> TKPortImage::encodedBytes() const
{
    std::lock_guard lock(portValueAccessLock());
    return m_decode ? std::optional<QByteArray>(m_decode->bytes) : std::nullopt;
}

bool TKPortImage::isDecoding() const
{
    std::lock_guard lock(portValueAccessLock());
    return m_decode && m_decode->decoding;
}
