#pragma once

#include "TKMetalImage.h"
#include "TKPort.h"

#include <QByteArray>
#include <QImage>

#include <memory>

// Holds an image value (compared by identity). Also takes encoded image bytes or a platform
// image and remembers the platform image it made its value from. The remembered image and the
// value's pixels are one copy.
//
// Bytes (a stored port state read with a composition, a value that arrives as bytes) are never
// decoded on the thread that gives them: the port keeps them, holds no image meanwhile, and the
// checked decoder (TKFileReading::decodeImage: the device's side limit and the allocation limit)
// runs on the core's worker pool. The image lands under the owner's graph lock (the port's own
// value lock for a port without an owner) and counts as a change made from outside the frame.
// A value given meanwhile drops the decode; bytes that hold no image stay kept, with no image.
// Until an image lands the kept bytes are what the port writes back (encodedBytes()). The user
// interface decodes off its thread and hands the image over with setDecodedImage().
class TKPortImage : public TKPort {
    TK_PORT_CLASS(TKPortImage)
public:
    using TKPort::TKPort;
    ~TKPortImage() override;

    static QString portTypeIdentifier();
    static QString localizedName() { return QStringLiteral("Image"); }

    // An image value is taken unless it is the one already held. Bytes clear the image and are
    // kept while they decode on the worker pool (PNG, TIFF and the other formats Qt reads): a
    // change, unless they are the bytes kept already. Anything else clears the port. True when
    // the image or the bytes held changed; the image, when it lands, is a change of its own.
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

    // The bytes the port holds without their image, as they were given: while they decode, and
    // after a decode that found no image in them. None once an image landed or another value came.
    std::optional<QByteArray> encodedBytes() const;
    // Whether bytes given to the port are being decoded.
    bool isDecoding() const;

private:
    struct Decode; // bytes given to the port, shared with their decode on the worker pool

    bool storeImage(const QImage& image); // under the value lock
    bool clearImage();                    // under the value lock
    void assignImage(TKMetalImagePtr image);
    // Under the value lock: forgets the bytes held, answered so that the caller lets their decode
    // go (releaseDecode) once it no longer holds the value lock.
    [[nodiscard]] std::shared_ptr<Decode> dropDecode();
    static void releaseDecode(const std::shared_ptr<Decode>& decode);
    void startDecode(const std::shared_ptr<Decode>& decode);
    static void landDecode(const std::weak_ptr<Decode>& ticket, const std::weak_ptr<TKPatch>& owner, bool owned);

    TKMetalImagePtr m_image;
    std::optional<QImage> m_originalImage;
    std::shared_ptr<Decode> m_decode;
};
