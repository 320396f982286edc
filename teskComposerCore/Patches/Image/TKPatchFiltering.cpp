/*
 * Runs one compute kernel per execution, from an input texture into a new output texture of the
 * same size. executeFilter settles the size and queues encodeKernel with a copy of the record;
 * encodeKernel later loads the kernel if it has to, encodes it and attaches the result to the
 * image. The pipeline is kept between frames and replaced when the device changes. The loaded
 * objects are touched by the queued work without a lock, while the last record has a mutex of its
 * own.
 */
#include "TKPatchFiltering.h"

#include "TKPortImage.h"

#include "GPU/CommandBuffer.h"
#include "GPU/ComputeCommandEncoder.h"
#include "GPU/ComputePipelineState.h"
#include "GPU/Device.h"
#include "GPU/Function.h"
#include "GPU/ImageKernel.h"
#include "GPU/Library.h"
#include "GPU/Texture.h"

// Each stage is stored as soon as it is made, so after a failed pipeline the library and the
// function can still be inspected. The early returns leave m_pipeline as it was, which is why
// encodeKernel resets it before the call.
TKPatchFiltering::LoadResult TKPatchFiltering::loadComputeShader(const QString& name, const gpu::DevicePtr& device)
{
    if (!device)
        return LoadResult::failedLibrary;
    auto library = device->newDefaultLibrary();
    if (!library)
        return LoadResult::failedLibrary;
    m_library = library.value();
    m_function = m_library->newFunction(name.toStdString());
    if (!m_function)
        return LoadResult::missingFunction;
    auto pipeline = device->newComputePipelineState(m_function);
    m_pipeline = pipeline ? pipeline.value() : nullptr;
    return m_pipeline ? LoadResult::loaded : LoadResult::failedPipeline;
}

void TKPatchFiltering::encodeKernel(const char* className, const TKFrameArguments& arguments,
                                    const TKMetalImagePtr& input, TKImageFilterSize size,
                                    const TKImageOutputHolderPtr& holder, const std::vector<char>& record)
{
    const std::optional<TKImageFilterFrame> frame = TKImageFilterFrameOf(arguments, input);
    if (!frame)
        return;
    // Asked for on every run, but a changed name takes effect only when the pipeline is loaded
    // again.
    const QString kernel = kernelName();
    // A pipeline of another device (one that was lost) cannot run here.
    if (!m_pipeline || m_pipeline->device() != frame->device) {
        m_pipeline.reset();
        switch (loadComputeShader(kernel, frame->device)) {
        // Success forgets the causes printed so far, so that a later failure is reported anew.
        case LoadResult::loaded: m_kernelFailure.clear(); break;
        case LoadResult::failedLibrary:
            m_kernelFailure.print(u"library", QStringLiteral("%1: the core's shader library could not be loaded")
                                                  .arg(QString::fromLatin1(className)));
            return;
        case LoadResult::missingFunction:
            m_kernelFailure.print(u"function", QStringLiteral("%1: the shader library has no kernel \"%2\"")
                                                   .arg(QString::fromLatin1(className), kernel));
            return;
        case LoadResult::failedPipeline:
            m_kernelFailure.print(u"pipeline", QStringLiteral("%1: no compute pipeline for the kernel \"%2\"")
                                                   .arg(QString::fromLatin1(className), kernel));
            return;
        }
    }
    const std::string prefix(className);
    std::string error;
    const gpu::TexturePtr output =
        TKImageFilterOutputTexture(frame->device, size, (prefix + ".outputTexture").c_str(), error);
    if (!output)
        return;
    frame->source->setLabel(prefix + ".inputTexture");
    const gpu::ComputeCommandEncoderPtr encoder = frame->commandBuffer->computeCommandEncoder();
    if (!encoder)
        return;
    const std::string kernelLabel = kernel.toStdString();
    encoder->setLabel(kernelLabel);
    encoder->pushDebugGroup(kernelLabel);
    encoder->setComputePipelineState(m_pipeline);
    encoder->setTexture(frame->source, 0);
    encoder->setTexture(output, 1);
    // A kernel without a record gets nothing bound at buffer 0.
    if (!record.empty())
        encoder->setBytes(record.data(), record.size(), 0);
    // One thread per output pixel; the kernel checks both textures' bounds.
    const uint64_t skipped = encoder->skippedDispatches();
    encoder->dispatchThreads({output->width(), output->height(), 1}, gpu::imagekernels::kThreadgroupSize);
    encoder->popDebugGroup();
    encoder->endEncoding();
    // The encoder's counter rises when it skips a dispatch. Comparing it with the value taken
    // before keeps a texture the kernel never wrote from being attached to the image.
    if (encoder->skippedDispatches() != skipped)
        return;
    if (holder->image)
        holder->image->setMetalTexture(output);
}

std::vector<char> TKPatchFiltering::lastRecord() const
{
    std::lock_guard lock(m_recordMutex);
    return m_lastRecord;
}

void TKPatchFiltering::executeFilter(const char* className, const TKPortImage* inputPort, TKPortImage* outputPort,
                                     const TKFrameArguments& arguments, std::vector<char> record)
{
    // The output has the input's size; without an input there is no size and so no work.
    const auto sizeOf = [](const TKMetalImage* input, int64_t limit) {
        return input ? TKImageFilterQualifiedSize(double(input->width()), double(input->height()), limit) : std::nullopt;
    };
    // The work runs while the patch lives: it may use the patch.
    const bool queued = TKImageFilterExecute(
        *this, TKImageFilterInput(inputPort), outputPort, arguments, sizeOf,
        [this, className, record](const TKFrameArguments& frame, const TKMetalImagePtr& input, TKImageFilterSize size,
                                  const TKImageOutputHolderPtr& holder) {
            encodeKernel(className, frame, input, size, holder, record);
        });
    // An execution that queued nothing leaves the previous record in place.
    if (queued) {
        std::lock_guard lock(m_recordMutex);
        m_lastRecord = std::move(record);
    }
}
