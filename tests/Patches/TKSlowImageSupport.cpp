/*
 * Stages a render graph in which texture work lags behind evaluation. The producer's execute puts
 * a new image on its output and, given a render context, queues a closure that fills it; the
 * recorder stores the image its port holds under the same frame number. Evaluating thread and
 * closures share the latest frame, the evaluating thread's id and a count, under one mutex.
 * Closures wait only off the evaluating thread, so metalThreadRuns has to return true before an
 * overlap can be expected.
 */
#include "TKSlowImageSupport.h"

#include "TKPatchRenderTestSupport.h"
#include "TKPortImage.h"
#include "TKRenderContext.h"
#include "TKRenderer.h"

#include "GPU/Device.h"

#include <chrono>
#include <cmath>

namespace tkpatchtest {

namespace {

using C = TKCompositionConstants;

// Rounds, since a time such as 3/60 may come out slightly below its frame and truncation would
// give 2. Producer and recorder both number frames here, so their numbers agree.
int64_t slowImageFrameOf(double time)
{
    return std::llround(time * 60.0);
}

} // namespace

std::shared_ptr<TKPatchTestSlowImage> TKPatchTestSlowImage::make(std::function<QColor(int64_t)> colour,
                                                                 int64_t firstSlow, int64_t lastSlow, int width,
                                                                 int height)
{
    auto patch = makePatch<TKPatchTestSlowImage>();
    patch->m_colour = std::move(colour);
    patch->m_firstSlow = firstSlow;
    patch->m_lastSlow = lastSlow;
    patch->m_width = width;
    patch->m_height = height;
    return patch;
}

TKDictionaryPtr TKPatchTestSlowImage::outputPortAttributes(const QString& key) const
{
    return key == ImageOutputPortKey ? TKPortAttributes(key, C::TKPortTypeImage).table() : nullptr;
}

bool TKPatchTestSlowImage::execute(double time, int64_t, const TKFrameArguments& arguments)
{
    const int64_t frame = slowImageFrameOf(time);
    const auto image = std::make_shared<TKMetalImage>(m_width, m_height);
    {
        std::lock_guard lock(m_mutex);
        // The maximum keeps an earlier or repeated time from lowering the mark that waiting
        // closures compare with.
        m_latestFrame = std::max(m_latestFrame, frame);
        m_evaluatingThread = std::this_thread::get_id();
    }
    m_evaluated.notify_all();
    if (const TKRenderContextPtr context = TKRenderContext::fromArguments(arguments)) {
        // Held weakly, so queued work does not keep the patch alive; once it is gone, the closure
        // leaves the image without texture.
        const std::weak_ptr<TKPatch> weakPatch = weak_from_this();
        const QImage picture = solidImage(m_width, m_height, m_colour(frame));
        context->addComputing([weakPatch, frame, image, picture](const TKFrameArguments& frameArguments) {
            const auto patch = std::static_pointer_cast<TKPatchTestSlowImage>(weakPatch.lock());
            const TKRenderContextPtr context = TKRenderContext::fromArguments(frameArguments);
            if (!patch || !context || !context->device)
                return;
            {
                std::unique_lock lock(patch->m_mutex);
                // The thread test must precede the wait: the evaluating thread would block the
                // very evaluation it waits for. wait_for releases the mutex meanwhile, so execute
                // can raise the latest frame; with slow frames 2 to 3, frame 2 goes on at 3. A
                // timeout counts nothing, and the texture is still made.
                if (frame >= patch->m_firstSlow && frame <= patch->m_lastSlow
                    && std::this_thread::get_id() != patch->m_evaluatingThread
                    && patch->m_evaluated.wait_for(lock, std::chrono::seconds(10),
                                                   [&] { return patch->m_latestFrame > frame; }))
                    ++patch->m_overtaken;
            }
            auto texture = context->device->newTexture(picture, gpu::TextureImageOptions{});
            if (texture)
                image->setMetalTexture(texture.value());
        });
    }
    return setValueForOutputKey(TKValue(image), ImageOutputPortKey);
}

int TKPatchTestSlowImage::overtaken() const
{
    std::lock_guard lock(m_mutex);
    return m_overtaken;
}

std::shared_ptr<TKPatchTestImageRecorder> TKPatchTestImageRecorder::make()
{
    return makePatch<TKPatchTestImageRecorder>();
}

TKDictionaryPtr TKPatchTestImageRecorder::inputPortAttributes(const QString& key) const
{
    return key == ImageInputPortKey ? TKPortAttributes(key, C::TKPortTypeImage).table() : nullptr;
}

bool TKPatchTestImageRecorder::execute(double time, int64_t, const TKFrameArguments&)
{
    TKMetalImagePtr image;
    if (const auto* port = dynamic_cast<const TKPortImage*>(getPortForInputKey(ImageInputPortKey).get()))
        image = port->getImageValue();
    std::lock_guard lock(m_mutex);
    // A port without an image is recorded as null, and a second evaluation of a frame replaces the
    // first.
    m_images[slowImageFrameOf(time)] = image;
    return true;
}

std::map<int64_t, TKMetalImagePtr> TKPatchTestImageRecorder::images() const
{
    std::lock_guard lock(m_mutex);
    return m_images;
}

bool metalThreadRuns(const TKRenderer& renderer)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!renderer.metalRenderingThread() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return renderer.metalRenderingThread().has_value();
}

} // namespace tkpatchtest
