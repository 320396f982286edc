/*
 * Turns stored bytes or a file path into an image on the output, with three counters deciding
 * whether background work still matters when it lands. A byte replacement raises
 * m_bytesGeneration, a user's load raises m_loadGeneration, and a stored path set or forgotten
 * raises m_storedPathToken; a job carries the number it started with and is dropped when that no
 * longer matches. Bytes enter through replaceBytes(), a decode is claimed by claimDecodeLocked(),
 * run by decodeInBackground() and stored by keepDecoded(), and execute() moves the image to the
 * output. Worker jobs hold the patch weakly, so they may outlive it.
 */
#include "TKPatchImageLoader.h"

#include "TKBackgroundDecode.h"
#include "TKCompositionImporterProtocol.h"
#include "TKLocalFileAccess.h"
#include "TKLog.h"
#include "TKMainQueue.h"
#include "TKPathNames.h"
#include "TKPortAttributes.h"
#include "TKPortImage.h"
#include "TKRenderContext.h"
#include "TKWorkerPool.h"

#include "GPU/Device.h"

#include <QFileInfo>

#include <utility>

namespace {

using C = TKCompositionConstants;

const TKPortAttributeTables& imageLoaderOutputTables()
{
    // Built on the first call and kept for the life of the program, so the callers below can share
    // one table by reference.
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
    // needsExecution() and execute() reach the output through m_imageOutputPort and do nothing
    // while it holds no port.
    bindPort(port, ImageOutputPortKey, m_imageOutputPort);
}

QString TKPatchImageLoader::displayNameOfPath(const QString& path)
{
    return TKDisplayNameOfPath(path);
}

void TKPatchImageLoader::setUp(const TKDictionaryPtr& attributes, TKCompositionImporterProtocol& importer)
{
    // Answers null for a missing dictionary as for a missing key, so each value below needs its
    // own null and type check.
    const auto stored = [&](const QString& key) -> const TKValue* {
        return attributes ? attributes->find(importer.translateIvarKey(key, this)) : nullptr;
    };
    const TKValue* path = stored(ImagePathSettingsKey);
    const TKValue* colorCorrection = stored(ColorCorrectionSettingsKey);
    const TKValue* allImages = stored(AllImagesSettingsKey);
    const TKValue* data = stored(ImageDataSettingsKey);
    // The type alone decides: bytes of length zero still count as stored and keep the path from
    // being opened.
    const bool hasStoredBytes = data && data->isBytes();

    if (path && path->isString()) {
        const QString imagePath = path->string();
        setPathAndName(imagePath);
        // The composition named the file: its bytes are shown, never kept, and read only once a
        // grant covers it (executions see to that).
        if (!hasStoredBytes && !imagePath.isEmpty()) {
            std::lock_guard lock(m_loaderLock);
            m_storedPath = imagePath;
            // A read of an earlier stored path that is still running holds the old token and drops
            // its result when it compares.
            ++m_storedPathToken;
            m_storedPathReading = false;
            // A value no grant count is expected to reach, so the next execution checks the new
            // path even if the previous one was refused at the current count.
            m_storedPathRefusedAt = UINT64_MAX;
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

// The lock covers the assignment only. m_loaderLock is not recursive, so a listener that calls
// imagePath() or another getter from the notification would deadlock if it were still held.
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

QImage TKPatchImageLoader::thumbnailOf(const QImage& image)
{
    return TKFileReading::thumbnailOf(image, thumbnailSide);
}

std::optional<TKPatchImageLoader::LoadedFile> TKPatchImageLoader::readImageFile(const QString& path, QString* error)
{
    std::optional<TKFileReading::ImageFile> file = TKFileReading::readImageFile(path, 0, error);
    if (!file)
        return std::nullopt;
    // Must come before the return statement, which moves the image out of the file and would leave
    // nothing to scale.
    QImage thumbnail = thumbnailOf(file->image);
    return LoadedFile{std::move(file->bytes), std::move(file->image), std::move(thumbnail)};
}

// Runs on the thread that does the decoding, since that thread decides whether the second counter
// rises too. Attempts are counted, so a refused file counts as well.
void TKPatchImageLoader::countDecode()
{
    ++m_decodeCount;
    if (TKMainQueue::isMainThread())
        ++m_mainThreadDecodeCount;
}

// The slow read comes first and without a lock; takeImageFile() takes the graph lock only for the
// exchange.
std::optional<QString> TKPatchImageLoader::setImagePath(const QString& path)
{
    QString error;
    std::optional<LoadedFile> file = readImageFile(path, &error);
    countDecode();
    const bool taken = file.has_value();
    takeImageFile(path, std::move(file), error);
    return taken ? std::nullopt : std::optional<QString>(error);
}

QString TKPatchImageLoader::storedPathWaiting() const
{
    std::lock_guard lock(m_loaderLock);
    return m_storedPath;
}

// Raising the token makes a read under way discard its bytes. With no stored path there is no such
// read to stop, because the path stays set until its read lands, so the early return can leave the
// token alone.
void TKPatchImageLoader::forgetStoredPath()
{
    std::lock_guard lock(m_loaderLock);
    if (m_storedPath.isEmpty())
        return;
    m_storedPath.clear();
    ++m_storedPathToken;
    m_storedPathReading = false;
}

// Checks the grant without holding m_loaderLock, then takes the lock again to mark the read as
// started. A path already being read, or refused at the present grant count, ends the call early,
// which keeps repeated executions cheap.
void TKPatchImageLoader::readStoredPathWhenGranted()
{
    QString path;
    uint64_t token = 0;
    {
        std::lock_guard lock(m_loaderLock);
        if (m_storedPath.isEmpty() || m_storedPathReading)
            return;
        path = m_storedPath;
        token = m_storedPathToken;
    }
    TKLocalFileAccess& access = TKLocalFileAccess::shared();
    // Read before the check: a grant made meanwhile still brings a new look.
    const uint64_t grants = access.grantCount();
    if (m_storedPathRefusedAt.load() == grants)
        return;
    if (!access.isGranted(path)) {
        // Remembers the count at which the path was refused: refused at 3, later executions return
        // at the comparison above until the count becomes 4. The request below is therefore not
        // repeated by every execution.
        m_storedPathRefusedAt.store(grants);
        // A path with no regular file behind it asks the user for nothing; it is looked at again
        // after the next grant.
        if (QFileInfo(TKLocalFileAccess::resolvedPath(path)).isFile())
            access.requestAccess(path, rootPatch());
        return;
    }
    {
        std::lock_guard lock(m_loaderLock);
        // The path may have been replaced or forgotten while the lock was released for the grant
        // check; the copy taken earlier is then out of date.
        if (token != m_storedPathToken)
            return;
        m_storedPathReading = true;
    }
    const std::weak_ptr<TKPatch> weakPatch = weak_from_this();
    TKRunInBackground([weakPatch, path, token] {
        // Read before the patch is locked into a shared pointer, so a slow file neither keeps a
        // deleted patch alive nor holds the graph lock.
        std::optional<QByteArray> bytes = TKFileReading::readGrantedFile(path).bytes;
        const auto patch = std::static_pointer_cast<TKPatchImageLoader>(weakPatch.lock());
        if (!patch)
            return;
        // Under the graph lock, as every change of the patch's bytes: a user's path or bytes that
        // came meanwhile win.
        GraphLock graph(*patch);
        {
            std::lock_guard lock(patch->m_loaderLock);
            if (token != patch->m_storedPathToken)
                return;
            // Cleared whether or not the read succeeded, so a file that failed to read is not
            // tried again by every execution.
            patch->m_storedPath.clear();
            patch->m_storedPathReading = false;
        }
        // Passes the kept bytes back unchanged and sets only the display bytes. The block above
        // has to end first, because imageData() and replaceBytes() both take m_loaderLock.
        if (bytes)
            patch->replaceBytes(patch->imageData(), std::move(bytes));
    });
}

void TKPatchImageLoader::loadImagePath(const QString& path, LoadCompletion done)
{
    uint64_t load = 0;
    {
        GraphLock graph(*this);
        forgetStoredPath();
        {
            std::lock_guard lock(m_loaderLock);
            // Numbers this load. If load 7 is still reading when load 8 is asked for, 7 no longer
            // equals m_loadGeneration when it reaches the main thread, and its file is dropped.
            load = ++m_loadGeneration;
            m_refusal.clear();
        }
        // The path and the name follow at once; the bytes when they are read.
        setPathAndName(path);
    }
    const std::weak_ptr<TKPatch> weakPatch = weak_from_this();
    TKRunInBackground([weakPatch, path, load, done = std::move(done)]() mutable {
        QString error;
        std::optional<LoadedFile> file = readImageFile(path, &error);
        const auto patch = std::static_pointer_cast<TKPatchImageLoader>(weakPatch.lock());
        if (!patch)
            return;
        // Counted here on the worker; inside the dispatched function below it would be counted as
        // a main-thread decode.
        patch->countDecode();
        // The patch is looked up again in the queued function because it can be destroyed before
        // its turn. In that case, as for an overtaken load, done is not called.
        TKMainQueue::dispatch([weakPatch, path, load, done = std::move(done), file = std::move(file), error]() mutable {
            const auto loader = std::static_pointer_cast<TKPatchImageLoader>(weakPatch.lock());
            if (!loader)
                return;
            {
                std::lock_guard lock(loader->m_loaderLock);
                // Has to be compared before takeImageFile(), which raises m_loadGeneration itself.
                if (load != loader->m_loadGeneration)
                    return;
            }
            const bool taken = file.has_value();
            loader->takeImageFile(path, std::move(file), error);
            if (done)
                done(taken ? std::nullopt : std::optional<QString>(error));
        });
    });
}

void TKPatchImageLoader::takeImageFile(const QString& path, std::optional<LoadedFile> file, const QString& refusal)
{
    // The graph lock is taken first and m_loaderLock inside it, as in the other methods that need
    // both; the opposite order could deadlock against them.
    GraphLock graph(*this);
    forgetStoredPath();
    {
        std::lock_guard lock(m_loaderLock);
        ++m_loadGeneration; // a load under way is overtaken
        // Lasts only for a refused file: when there is one to take, replaceBytes() below clears
        // the refusal again. A refused file never gets there, so the old bytes and their image
        // stay.
        m_refusal = file ? QString() : refusal;
    }
    setPathAndName(path);
    // The bytes are moved out while the same struct is passed as the decoded result; that works
    // because replaceBytes() reads only its image and thumbnail.
    if (file)
        replaceBytes(std::move(file->bytes), std::nullopt, &*file);
    else if (!refusal.isEmpty())
        TKPrintLine(localizedName() + QStringLiteral(": ") + refusal);
}

QString TKPatchImageLoader::refusal() const
{
    std::lock_guard lock(m_loaderLock);
    return m_refusal;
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
    forgetStoredPath();
    // Bytes given to the patch replace whatever was shown for display only.
    replaceBytes(std::move(data), std::nullopt);
}

// Central point for changing the bytes. Without a decoded image the new generation is left
// unclaimed, so the next execution or thumbnail request starts its decode; with one, the
// generation is marked as finished at once.
void TKPatchImageLoader::replaceBytes(std::optional<QByteArray> kept, std::optional<QByteArray> shownOnly,
                                      const LoadedFile* decoded)
{
    {
        std::lock_guard lock(m_loaderLock);
        m_imageData = std::move(kept);
        m_displayBytes = std::move(shownOnly);
        // Makes the earlier decode stale: with m_decodedGeneration at 4 and this at 5, thumbnail()
        // answers notDecoded and execute() claims a new decode.
        const uint64_t generation = ++m_bytesGeneration;
        m_refusal.clear();
        m_decodedImage = QImage();
        m_thumbnail = QImage();
        if (decoded && !decoded->image.isNull()) {
            // Decoded already: handed on, not decoded again.
            m_decodedGeneration = generation;
            // A decode of older bytes may still be running. keepDecoded() clears this flag only
            // for the generation in m_decodedGeneration, so that decode would not clear it later
            // and the image would never be shown.
            m_decoding = false;
            m_undecodable = false;
            m_decodedImage = decoded->image;
            m_thumbnail = decoded->thumbnail;
        }
        // Emptied under the lock, so that a decode of the old bytes finishing now cannot publish.
        setValueForOutputKey(TKValue(), ImageOutputPortKey);
    }
    notifyChanged(TKPatchProperty::other);
}

std::optional<TKPatchImageLoader::LoadedFile> TKPatchImageLoader::decodeBytes(const QByteArray& bytes, int maximumSide,
                                                                             QString* refusal)
{
    std::optional<QImage> image = TKBackgroundDecode::decode(bytes, maximumSide, refusal);
    if (!image)
        return std::nullopt;
    QImage thumbnail = thumbnailOf(*image);
    // The bytes field stays empty, since the patch holds the bytes already and keepDecoded() uses
    // only the image and the thumbnail.
    return LoadedFile{QByteArray(), std::move(*image), std::move(thumbnail)};
}

bool TKPatchImageLoader::keepDecoded(uint64_t generation, std::optional<LoadedFile> decoded, const QString& refusal)
{
    {
        std::lock_guard lock(m_loaderLock);
        // Suppose the decode of generation 5 ends after the bytes became 6. If 6 is unclaimed, the
        // flag is cleared and the next test rejects the result; if 6 is claimed, the flag belongs
        // to that decode and stays set.
        if (m_decodedGeneration == generation)
            m_decoding = false;
        if (generation != m_bytesGeneration || m_decodedGeneration != generation)
            return false;
        m_undecodable = !decoded;
        if (decoded) {
            m_decodedImage = std::move(decoded->image);
            m_thumbnail = std::move(decoded->thumbnail);
        } else {
            m_refusal = refusal;
        }
    }
    // Once for these bytes: each generation is decoded once.
    if (!decoded)
        TKPrintLine(localizedName() + QStringLiteral(": ") + refusal);
    notifyChanged(TKPatchProperty::other);
    return true;
}

TKPatchImageLoader::Thumbnail TKPatchImageLoader::thumbnail() const
{
    using State = Thumbnail::State;
    std::lock_guard lock(m_loaderLock);
    if (!m_imageData && !m_displayBytes)
        return {State::noBytes, QImage()};
    // Tested before m_undecodable, which replaceBytes() may leave over from the previous bytes and
    // which means something only once the generations match.
    if (m_decodedGeneration != m_bytesGeneration || m_decoding)
        return {State::notDecoded, QImage()};
    if (m_undecodable)
        return {State::undecodable, QImage()};
    return {State::decoded, m_thumbnail};
}

void TKPatchImageLoader::requestThumbnail()
{
    std::optional<QByteArray> bytes;
    uint64_t generation = 0;
    {
        std::lock_guard lock(m_loaderLock);
        if ((!m_imageData && !m_displayBytes) || m_decodedGeneration == m_bytesGeneration)
            return; // nothing to decode, or decoded (or being decoded) already
        // Claimed under the same lock as the check, so an execution arriving now sees a decode in
        // progress and does not start a second one.
        generation = claimDecodeLocked();
        bytes = m_imageData ? m_imageData : m_displayBytes;
    }
    // There is no render context here to give a texture limit, so 0 is passed, as execute() does
    // when it has no device.
    decodeInBackground(generation, std::move(*bytes), 0);
}

// Also used to claim the same generation a second time, when execute() has given the image away
// and the output was emptied since. The number returned travels with the job to keepDecoded().
uint64_t TKPatchImageLoader::claimDecodeLocked()
{
    m_decodedGeneration = m_bytesGeneration;
    m_decoding = true;
    m_undecodable = false;
    return m_bytesGeneration;
}

void TKPatchImageLoader::decodeInBackground(uint64_t generation, QByteArray bytes, int maximumSide)
{
    const std::weak_ptr<TKPatch> weakPatch = weak_from_this();
    TKRunInBackground([weakPatch, bytes = std::move(bytes), generation, maximumSide] {
        // Bytes replaced before their turn are not decoded; the patch is not held meanwhile.
        bool current = false;
        if (const auto patch = std::static_pointer_cast<TKPatchImageLoader>(weakPatch.lock())) {
            {
                std::lock_guard lock(patch->m_loaderLock);
                current = generation == patch->m_bytesGeneration;
            }
            if (current)
                patch->countDecode();
        }
        QString refusal;
        std::optional<LoadedFile> decoded;
        if (current)
            decoded = decodeBytes(bytes, maximumSide, &refusal);
        // Called even when the decode was skipped, so that a claim on replaced bytes is released.
        // The generation no longer matches then, so keepDecoded() returns before it records or
        // prints a failure.
        if (const auto patch = std::static_pointer_cast<TKPatchImageLoader>(weakPatch.lock()))
            patch->keepDecoded(generation, std::move(decoded), refusal);
    });
}

// Defines one locked getter and setter per flag. The setter's inner block ends before the
// notification, so a listener may call the getter without deadlocking.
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
    // Mirrors the early returns of execute() and readStoredPathWhenGranted(); a condition changed
    // there has to change here too, or the patch is run for nothing or not run when it has work.
    const TKPortImage* output = m_imageOutputPort.get();
    if (!output || output->getImageValue())
        return false;
    std::lock_guard lock(m_loaderLock);
    if (!m_storedPath.isEmpty() && !m_storedPathReading &&
        m_storedPathRefusedAt.load() != TKLocalFileAccess::shared().grantCount())
        return true;
    if (!m_imageData && !m_displayBytes)
        return false;
    // Decoding: the execution after it lands shows the image.
    const bool claimed = m_decodedGeneration == m_bytesGeneration;
    // True for unclaimed bytes and for a finished decode whose image waits; false while decoding
    // or after a failure. Once keepDecoded() clears m_decoding, a successful decode turns this
    // true.
    return !(claimed && (m_undecodable || m_decoding));
}

bool TKPatchImageLoader::execute(double, int64_t, const TKFrameArguments& arguments)
{
    readStoredPathWhenGranted();
    TKPortImage* output = m_imageOutputPort.get();
    if (!output || output->getImageValue())
        return true;
    std::optional<QByteArray> bytes;
    uint64_t generation = 0;
    {
        std::lock_guard lock(m_loaderLock);
        if (!m_imageData && !m_displayBytes)
            return true;
        const bool claimed = m_decodedGeneration == m_bytesGeneration;
        // Another thread decodes these bytes, or found no image in them: nothing to do here.
        if (claimed && (m_decoding || m_undecodable))
            return true;
        // Not decoded yet, or shown before and emptied since: decoded on the worker pool, the
        // output empty until then.
        if (!claimed || m_decodedImage.isNull()) {
            // Reached for new bytes, or for a finished decode whose image was already moved to the
            // output, which left m_decodedImage null.
            generation = claimDecodeLocked();
            bytes = m_imageData ? m_imageData : m_displayBytes;
        }
    }
    if (bytes) {
        const TKRenderContextPtr context = TKRenderContext::fromArguments(arguments);
        // Limits the decode to what the device can hold as a texture; 0 stands in when no context
        // or device is given.
        const int maximumSide = context && context->device ? int(context->device->maxTextureDimension2D()) : 0;
        decodeInBackground(generation, std::move(*bytes), maximumSide);
        return true;
    }
    // The decoded image goes to the output (and nowhere else is kept), under the lock, so that
    // bytes replaced meanwhile never show their predecessor's image.
    std::lock_guard lock(m_loaderLock);
    // Everything is tested again because the lock was released after the first look, and the bytes
    // may have been replaced in between.
    if (m_decodedGeneration == m_bytesGeneration && !m_decoding && !m_decodedImage.isNull())
        output->setImageValue(std::exchange(m_decodedImage, QImage()));
    return true;
}
