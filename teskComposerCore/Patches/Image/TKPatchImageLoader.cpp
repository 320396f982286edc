#include "TKPatchImageLoader.h"

#include "TKCompositionImporterProtocol.h"
#include "TKPathNames.h"
#include "TKPortAttributes.h"
#include "TKPortImage.h"
#include "TKRenderContext.h"

#include "GPU/Device.h"

namespace {

using C = TKCompositionConstants;

const TKPortAttributeTables& imageLoaderOutputTables()
{
    static const TKPortAttributeTables tables{
        TKPortAttributes(TKPatchImageLoader::ImageOutputPortKey, C::TKPortTypeImage),
    };
    return tables;
}

} // namespace

std::optional<QStringList> TKPatchImageLoader::sortedPropertyOutputPortKeys() const
{
    return imageLoaderOutputTables().keys();
}

TKDictionaryPtr TKPatchImageLoader::outputPortAttributes(const QString& key) const
{
    return imageLoaderOutputTables().find(key);
}

void TKPatchImageLoader::addOutputPort(const TKPortPtr& port)
{
    TKPatch::addOutputPort(port);
    bindPort(port, ImageOutputPortKey, m_imageOutputPort);
}

QString TKPatchImageLoader::displayNameOfPath(const QString& path)
{
    return TKDisplayNameOfPath(path);
}

void TKPatchImageLoader::setUp(const TKDictionaryPtr& attributes, TKCompositionImporterProtocol& importer)
{
    const auto stored = [&](const QString& key) -> const TKValue* {
        return attributes ? attributes->find(importer.translateIvarKey(key, this)) : nullptr;
    };
    const TKValue* path = stored(ImagePathSettingsKey);
    const TKValue* colorCorrection = stored(ColorCorrectionSettingsKey);
    const TKValue* allImages = stored(AllImagesSettingsKey);
    const TKValue* data = stored(ImageDataSettingsKey);
    const bool hasStoredBytes = data && data->isBytes();

    if (path && path->isString()) {
        const QString imagePath = path->string();
        setPathAndName(imagePath);
        // The composition named the file: its bytes are shown, never kept.
        if (!hasStoredBytes) {
            std::optional<QByteArray> bytes = TKFileReading::readRegularFile(imagePath);
            if (bytes)
                replaceBytes(imageData(), std::move(bytes));
        }
    }
    if (colorCorrection && colorCorrection->isBoolean())
        setColorCorrection(colorCorrection->toBool());
    if (allImages && allImages->isBoolean())
        setExtractAllImages(allImages->toBool());
    if (hasStoredBytes)
        setImageData(data->bytes());
    TKPatch::setUp(attributes, importer);
}

TKDictionaryPtr TKPatchImageLoader::stateDictionary() const
{
    std::lock_guard lock(m_loaderLock);
    TKDictionaryPtr state = TKDictionary::make({
        {ImagePathSettingsKey, m_imagePath},
        {ColorCorrectionSettingsKey, m_colorCorrection},
        {AllImagesSettingsKey, m_extractAllImages},
    });
    if (m_imageData)
        state->insert(ImageDataSettingsKey, *m_imageData);
    return state;
}

QString TKPatchImageLoader::imagePath() const
{
    std::lock_guard lock(m_loaderLock);
    return m_imagePath;
}

void TKPatchImageLoader::setPathAndName(const QString& path)
{
    {
        std::lock_guard lock(m_loaderLock);
        m_imagePath = path;
    }
    // An emptied path leaves the name as it was.
    if (!path.isEmpty())
        setDisplayName(displayNameOfPath(path));
    notifyChanged(TKPatchProperty::other);
}

std::optional<QString> TKPatchImageLoader::setImagePath(const QString& path)
{
    QString error;
    std::optional<TKFileReading::ImageFile> file = TKFileReading::readImageFile(path, 0, &error);
    takeImageFile(path, file ? std::optional<QByteArray>(std::move(file->bytes)) : std::nullopt);
    return file ? std::nullopt : std::optional<QString>(error);
}

void TKPatchImageLoader::takeImageFile(const QString& path, std::optional<QByteArray> bytes)
{
    GraphLock graph(*this);
    setPathAndName(path);
    if (bytes)
        setImageData(std::move(bytes));
}

std::optional<QByteArray> TKPatchImageLoader::imageData() const
{
    std::lock_guard lock(m_loaderLock);
    return m_imageData;
}

std::optional<QByteArray> TKPatchImageLoader::shownBytes() const
{
    std::lock_guard lock(m_loaderLock);
    return m_imageData ? m_imageData : m_displayBytes;
}

void TKPatchImageLoader::setImageData(std::optional<QByteArray> data)
{
    // Bytes given to the patch replace whatever was shown for display only.
    replaceBytes(std::move(data), std::nullopt);
}

void TKPatchImageLoader::replaceBytes(std::optional<QByteArray> kept, std::optional<QByteArray> shownOnly)
{
    {
        std::lock_guard lock(m_loaderLock);
        m_imageData = std::move(kept);
        m_displayBytes = std::move(shownOnly);
        ++m_bytesGeneration;
        // Emptied under the lock, so that a decode of the old bytes finishing now cannot publish.
        setValueForOutputKey(TKValue(), ImageOutputPortKey);
    }
    notifyChanged(TKPatchProperty::other);
}

#define TK_IMAGE_LOADER_FLAG(getter, setter, member)                                                                   \
    bool TKPatchImageLoader::getter() const                                                                            \
    {                                                                                                                  \
        std::lock_guard lock(m_loaderLock);                                                                            \
        return member;                                                                                                 \
    }                                                                                                                  \
    void TKPatchImageLoader::setter(bool on)                                                                           \
    {                                                                                                                  \
        {                                                                                                              \
            std::lock_guard lock(m_loaderLock);                                                                        \
            member = on;                                                                                               \
        }                                                                                                              \
        notifyChanged(TKPatchProperty::other);                                                                         \
    }
TK_IMAGE_LOADER_FLAG(colorCorrection, setColorCorrection, m_colorCorrection)
TK_IMAGE_LOADER_FLAG(fillBackground, setFillBackground, m_fillBackground)
TK_IMAGE_LOADER_FLAG(extractAllImages, setExtractAllImages, m_extractAllImages)
#undef TK_IMAGE_LOADER_FLAG

bool TKPatchImageLoader::needsExecution(double, int64_t, const TKFrameArguments&)
{
    const TKPortImage* output = m_imageOutputPort.get();
    if (!output || output->getImageValue())
        return false;
    std::lock_guard lock(m_loaderLock);
    return (m_imageData || m_displayBytes) && m_failedGeneration != m_bytesGeneration;
}

bool TKPatchImageLoader::execute(double, int64_t, const TKFrameArguments& arguments)
{
    TKPortImage* output = m_imageOutputPort.get();
    if (!output || output->getImageValue())
        return true;
    std::optional<QByteArray> bytes;
    uint64_t generation = 0;
    {
        std::lock_guard lock(m_loaderLock);
        if (m_failedGeneration == m_bytesGeneration)
            return true;
        bytes = m_imageData ? m_imageData : m_displayBytes;
        generation = m_bytesGeneration;
    }
    if (!bytes)
        return true;

    const TKRenderContextPtr context = TKRenderContext::fromArguments(arguments);
    const int maximumSide = context && context->device ? int(context->device->maxTextureDimension2D()) : 0;
    const std::optional<QImage> image = TKFileReading::decodeImage(*bytes, maximumSide);

    std::lock_guard lock(m_loaderLock);
    if (generation != m_bytesGeneration)
        return true; // new bytes arrived meanwhile: decoded at the next evaluation
    if (!image)
        m_failedGeneration = generation;
    else
        output->setImageValue(*image);
    return true;
}
