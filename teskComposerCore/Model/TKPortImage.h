#pragma once

#include "TKMetalImage.h"
#include "TKPort.h"

#include <QImage>

// Holds an image value (compared by identity). Also takes encoded image bytes or a platform
// image, decodes it and remembers the platform image it made its value from. Bytes go through the
// checked decoder (TKFileReading::decodeImage: the device's side limit and the allocation limit)
// on the caller's thread; the user interface decodes off its thread and hands the image over with
// setDecodedImage(). The remembered image and the value's pixels are one copy.
class TKPortImage : public TKPort {
    TK_PORT_CLASS(TKPortImage)
public:
    using TKPort::TKPort;

    static QString portTypeIdentifier();
    static QString localizedName() { return QStringLiteral("Image"); }

    // An image value is taken unless it is the one already held; bytes are decoded (PNG, TIFF and
    // the other formats Qt reads). Anything else clears the port: true when an image was held.
    bool setValue(const TKValue& value) override;
    // Takes a platform image as decoded bytes are taken; a null image clears the port.
    bool setImageValue(const QImage& image);
    // Takes an image value made from a decoded bitmap (TKMetalImage::fromImageData, on any thread):
    // its pixels become the remembered image, without a copy. A value without pixels is taken as
    // an image value is; none clears the port.
    bool setDecodedImage(TKMetalImagePtr image);
    TKValue getValue() const override;

    TKMetalImagePtr getImageValue() const;
    // Assigning marks the port for redisplay; it does not stamp a change.
    TKMetalImagePtr image() const { return getImageValue(); }
    void setImage(TKMetalImagePtr image);
    std::optional<QImage> originalImage() const;
    void setOriginalImage(std::optional<QImage> image);

private:
    bool storeImage(const QImage& image); // under the value lock
    bool clearImage();                    // under the value lock
    void assignImage(TKMetalImagePtr image);

    TKMetalImagePtr m_image;
    std::optional<QImage> m_originalImage;
};
