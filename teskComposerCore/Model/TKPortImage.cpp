#include "TKPortImage.h"

#include "TKCompositionConstants.h"
#include "TKFileReading.h"

QString TKPortImage::portTypeIdentifier()
{
    return TKCompositionConstants::TKPortTypeImage;
}

void TKPortImage::assignImage(TKMetalImagePtr image)
{
    markNeedsDisplay();
    m_image = std::move(image);
}

bool TKPortImage::setValue(const TKValue& value)
{
    std::lock_guard lock(portValueAccessLock());
    m_originalImage.reset();
    if (value.isImage()) {
        TKMetalImagePtr image = value.image();
        if (image == m_image)
            return false;
        assignImage(std::move(image));
        updateLastUpdateTime();
        return true;
    }
    if (value.isBytes()) {
        if (std::optional<QImage> decoded = TKFileReading::decodeImage(value.bytes()))
            return storeImage(*decoded);
    }
    return clearImage();
}

bool TKPortImage::setDecodedImage(TKMetalImagePtr image)
{
    std::lock_guard lock(portValueAccessLock());
    m_originalImage.reset();
    if (!image)
        return clearImage();
    if (image == m_image)
        return false;
    if (!image->pixels().isNull())
        m_originalImage = image->pixels();
    assignImage(std::move(image));
    updateLastUpdateTime();
    return true;
}

bool TKPortImage::setImageValue(const QImage& image)
{
    std::lock_guard lock(portValueAccessLock());
    m_originalImage.reset();
    if (image.isNull())
        return clearImage();
    return storeImage(image);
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
    std::lock_guard lock(portValueAccessLock());
    assignImage(std::move(image));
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
