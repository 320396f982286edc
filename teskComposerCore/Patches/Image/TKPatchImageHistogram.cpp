/*
 * Computes an image's histogram on the GPU and publishes the counts on the output ports in a later
 * execution. Each execution first publishes what has already finished, then queues a closure that
 * encodes a new histogram into the frame's command buffer. When that command buffer completes, its
 * handler stores the buffer and raises the done signal, which the next execution picks up. The
 * kept buffer and the signal are shared between these steps under m_signalLock. The outputs
 * therefore trail the image by at least one execution.
 */
#include "TKPatchImageHistogram.h"

#include "TKCompositionImporterProtocol.h"
#include "TKMetalImage.h"
#include "TKPortAttributes.h"
#include "TKPortBoolean.h"
#include "TKPortImage.h"
#include "TKPortNumber.h"
#include "TKPortStructure.h"
#include "TKRenderContext.h"
#include "TKStructure.h"

#include "GPU/Buffer.h"
#include "GPU/CommandBuffer.h"
#include "GPU/Device.h"
#include "GPU/ImageHistogram.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

const TKPortAttributeTables& imageHistogramOutputTables()
{
    using C = TKCompositionConstants;
    using P = TKPatchImageHistogram;
    static const TKPortAttributeTables tables{
        TKPortAttributes(P::RedHistogramOutputPortKey, C::TKPortTypeStructure),
        TKPortAttributes(P::GreenHistogramOutputPortKey, C::TKPortTypeStructure),
        TKPortAttributes(P::BlueHistogramOutputPortKey, C::TKPortTypeStructure),
        TKPortAttributes(P::AlphaHistogramOutputPortKey, C::TKPortTypeStructure),
        TKPortAttributes(P::MaxValueOutputPortKey, C::TKPortTypeNumber),
        TKPortAttributes(P::DoneSignalOutputPortKey, C::TKPortTypeBoolean),
    };
    return tables;
}

// The counts of all channels lie in one flat array, one channel's bins after another's.
constexpr size_t kHistogramCountTotal = gpu::ImageHistogram::kBinCount * gpu::ImageHistogram::kChannelCount;

} // namespace

QString TKPatchImageHistogram::rawValue(TKNormalizationType type)
{
    return type == TKNormalizationType::none ? QStringLiteral("None") : QStringLiteral("Normalized");
}

// Compares against rawValue itself, so reading and writing can't drift apart. The match is exact
// and case-sensitive: "None" is accepted, "none" gives nullopt.
std::optional<TKPatchImageHistogram::TKNormalizationType> TKPatchImageHistogram::normalizationTypeFromRawValue(
    const QString& text)
{
    for (const TKNormalizationType type : {TKNormalizationType::normalized, TKNormalizationType::none})
        if (text == rawValue(type))
            return type;
    return std::nullopt;
}

void TKPatchImageHistogram::setNormalizationType(TKNormalizationType type)
{
    // Relaxed order is enough because no other data is handed over with this value; publish reads
    // it afresh each time it has counts to put out.
    m_normalizationType.store(type, std::memory_order_relaxed);
    notifyChanged(TKPatchProperty::other);
}

std::optional<QStringList> TKPatchImageHistogram::sortedPropertyOutputPortKeys() const
{
    return imageHistogramOutputTables().keys();
}

TKDictionaryPtr TKPatchImageHistogram::inputPortAttributes(const QString& key) const
{
    if (key != ImageInputPortKey)
        return nullptr;
    static const TKDictionaryPtr table = TKPortAttributes(ImageInputPortKey, TKCompositionConstants::TKPortTypeImage);
    return table;
}

TKDictionaryPtr TKPatchImageHistogram::outputPortAttributes(const QString& key) const
{
    return imageHistogramOutputTables().find(key);
}

void TKPatchImageHistogram::addInputPort(const TKPortPtr& port)
{
    TKPatch::addInputPort(port);
    bindPort(port, ImageInputPortKey, m_imageInputPort);
}

void TKPatchImageHistogram::addOutputPort(const TKPortPtr& port)
{
    TKPatch::addOutputPort(port);
    bindPort(port, RedHistogramOutputPortKey, m_redHistogramOutputPort);
    bindPort(port, GreenHistogramOutputPortKey, m_greenHistogramOutputPort);
    bindPort(port, BlueHistogramOutputPortKey, m_blueHistogramOutputPort);
    bindPort(port, AlphaHistogramOutputPortKey, m_alphaHistogramOutputPort);
    bindPort(port, MaxValueOutputPortKey, m_maxValueOutputPort);
    bindPort(port, DoneSignalOutputPortKey, m_doneSignalOutputPort);
}

void TKPatchImageHistogram::setUp(const TKDictionaryPtr& attributes, TKCompositionImporterProtocol& importer)
{
    const QString key = importer.translateIvarKey(NormalizationTypeSettingsKey, this);
    const TKValue* stored = attributes ? attributes->find(key) : nullptr;
    // A missing entry, a value that isn't a string and an unknown text all end in the same import
    // error. The current normalization type then stays, and the base class set-up still runs.
    const std::optional<TKNormalizationType> type =
        stored && stored->isString() ? normalizationTypeFromRawValue(stored->string()) : std::nullopt;
    if (type)
        setNormalizationType(*type);
    else
        importer.reportError(TKImportErrorType::missingIvar,
                             QStringLiteral("Can't find ivar 'normalizationType' for Image Histogram patch."));
    TKPatch::setUp(attributes, importer);
}

TKDictionaryPtr TKPatchImageHistogram::stateDictionary() const
{
    return TKDictionary::make({{NormalizationTypeSettingsKey, rawValue(normalizationType())}});
}

bool TKPatchImageHistogram::execute(double, int64_t, const TKFrameArguments& arguments)
{
    // Must come before the queueing below, and takes m_signalLock itself, so it can't be called
    // with that lock held.
    publish();

    const TKPortImage* imagePort = m_imageInputPort.get();
    const TKMetalImagePtr image = imagePort ? imagePort->getImageValue() : nullptr;
    const TKRenderContextPtr context = image ? TKRenderContext::fromArguments(arguments) : nullptr;
    if (context) {
        // A weak reference, so a queued closure doesn't keep the patch alive; if the patch is gone
        // when the closure runs, nothing is encoded. The image is captured strongly and lives
        // until then.
        const std::weak_ptr<TKPatchImageHistogram> weakPatch =
            std::static_pointer_cast<TKPatchImageHistogram>(shared_from_this());
        context->addComputing(TKArray{TKValue(image)}, [weakPatch, image](const TKFrameArguments& frame) {
            if (const auto patch = weakPatch.lock())
                patch->encodeHistogram(frame, image);
        });
    } else {
        // With nothing to compute, the signal is raised at once, and the next execution publishes
        // the last kept counts again, if there are any.
        std::lock_guard lock(m_signalLock);
        m_doneSignal = true;
    }
    return true;
}

// Steps through the three states of m_doneSignal. True puts out the counts with Done at 1 and
// moves to false; false puts Done back to 0 and empties the signal; empty does nothing. Done is
// thus a pulse one execution long, unless new counts arrive before the next execution and hold it
// at 1.
void TKPatchImageHistogram::publish()
{
    std::lock_guard lock(m_signalLock);
    if (!m_histogramBuffer || !m_doneSignal)
        return;
    TKPortBoolean* done = m_doneSignalOutputPort.get();
    if (!*m_doneSignal) {
        if (done)
            done->setValue(TKValue(int64_t(0)));
        m_doneSignal.reset();
        return;
    }

    std::array<uint32_t, kHistogramCountTotal> counts;
    std::memcpy(counts.data(), m_histogramBuffer->contents(), sizeof counts);
    // The peak is taken over all channels together, alpha included, so normalized channels keep
    // their proportions to one another.
    float most = 0;
    for (const uint32_t count : counts)
        most = std::max(most, float(count));
    // With a peak of 200, a count of 50 comes out as 0.25 when normalized and as 50 otherwise.
    const float divisor = normalizationType() == TKNormalizationType::normalized ? most : 1.0f;
    const std::array<TKPortStructure*, gpu::ImageHistogram::kChannelCount> ports = {
        m_redHistogramOutputPort.get(), m_greenHistogramOutputPort.get(), m_blueHistogramOutputPort.get(),
        m_alphaHistogramOutputPort.get()};
    for (size_t channel = 0; channel < ports.size(); ++channel) {
        auto values = std::make_shared<TKArray>();
        values->reserve(gpu::ImageHistogram::kBinCount);
        // Bin 3 of green, channel 1, is read from index kBinCount + 3. The order of the ports
        // array above must therefore match the channel order in the buffer.
        for (size_t bin = 0; bin < gpu::ImageHistogram::kBinCount; ++bin)
            values->push_back(TKValue(float(counts[channel * gpu::ImageHistogram::kBinCount + bin]) / divisor));
        auto structure = std::make_shared<TKStructure>();
        structure->setStructureArray(std::move(values));
        if (ports[channel])
            ports[channel]->setValue(TKValue(std::move(structure)));
    }
    // This is the raw peak in both modes, so a reader can multiply normalized values by it to get
    // the counts back.
    if (TKPortNumber* maxValue = m_maxValueOutputPort.get())
        maxValue->setDoubleValue(double(most));
    if (done)
        done->setValue(TKValue(int64_t(1)));
    m_doneSignal = false;
}

// Runs from the closure that execute queues. Each early return leaves the kept buffer and the
// signal as they were, so no new result is announced for that frame.
void TKPatchImageHistogram::encodeHistogram(const TKFrameArguments& arguments, const TKMetalImagePtr& image)
{
    const TKRenderContextPtr context = TKRenderContext::fromArguments(arguments);
    if (!context || !context->device || !context->commandBuffer)
        return;
    const gpu::TexturePtr texture = image->metalTextureForDevice(context->device);
    if (!texture)
        return;
    // A new buffer for each frame keeps the GPU from writing into the one publish may be reading.
    auto buffer = context->device->newBuffer(gpu::ImageHistogram::kHistogramLength);
    if (!buffer)
        return;
    gpu::ImageHistogram histogram(context->device);
    histogram.setLabel("MPSImageHistogram");
    std::string error;
    context->commandBuffer->pushDebugGroup("TKPatchImageHistogram");
    const bool encoded = histogram.encode(context->commandBuffer, texture, buffer.value(), 0, &error);
    // Closed before the result is checked, so the debug group is balanced on failure too.
    context->commandBuffer->popDebugGroup();
    if (!encoded) {
        m_failure.print(QString::fromStdString(error), QStringLiteral("Image Histogram: %1").arg(QString::fromStdString(error)));
        return;
    }
    m_failure.clear();
    // The counts are read only once the GPU has written them.
    const std::weak_ptr<TKPatchImageHistogram> weakPatch =
        std::static_pointer_cast<TKPatchImageHistogram>(shared_from_this());
    // The handler holds the buffer, which keeps it alive until the GPU has finished, but refers to
    // the patch only weakly.
    context->commandBuffer->addCompletedHandler([weakPatch, buffer = buffer.value()](gpu::CommandBuffer& commandBuffer) {
        // A command buffer that ended in any other state may hold incomplete counts, so the
        // earlier ones stay in place.
        if (commandBuffer.status() != gpu::CommandBufferStatus::Completed)
            return;
        if (const auto patch = weakPatch.lock())
            patch->histogramCompleted(buffer);
    });
}

void TKPatchImageHistogram::histogramCompleted(gpu::BufferPtr buffer)
{
    // Buffer and signal change under one lock, so publish can't see the new signal with the old
    // buffer. If two frames complete between executions, the later call replaces the earlier
    // counts, which are then not published.
    std::lock_guard lock(m_signalLock);
    m_histogramBuffer = std::move(buffer);
    m_doneSignal = true;
}
