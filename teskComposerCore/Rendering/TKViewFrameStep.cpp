// The view's frame step, its completion and the frame-rate overlay.

#include "TKView.h"

#include "TKLog.h"
#include "TKRenderer.h"
#include "TKViewPrivate.h"

#include "GPU/Device.h"
#include "GPU/Drawable.h"
#include "GPU/Texture.h"
#include "GPU/TextureDescriptor.h"

#include <QFontMetrics>
#include <QGuiApplication>

namespace {

// Returns null when the device cannot make the texture, after passing the reason to the failure
// record. The caller takes null as a sign to drop the frame, so nothing here throws or retries.
gpu::TexturePtr makeAttachmentTexture(const gpu::DevicePtr& device, gpu::PixelFormat format, uint32_t width,
                                      uint32_t height, bool multisampled, const char* what, TKRepeatedFailure& failure)
{
    gpu::TextureDescriptor descriptor = gpu::TextureDescriptor::texture2DDescriptor(format, width, height, false);
    descriptor.usage = gpu::TextureUsageShaderRead | gpu::TextureUsageRenderTarget;
    descriptor.storageMode = gpu::StorageMode::Private;
    // The sample count and the texture type change together: a 4-sample texture has to be declared
    // as a multisample type, and a single-sample one keeps the descriptor's defaults.
    if (multisampled) {
        descriptor.sampleCount = 4;
        descriptor.textureType = gpu::TextureType::Type2DMultisample;
    }
    auto made = device->newTexture(descriptor);
    if (!made) {
        failure.logError(QStringLiteral("TKView: no %1 texture of %2 x %3 for the frame: %4")
                             .arg(QLatin1String(what))
                             .arg(width)
                             .arg(height)
                             .arg(QString::fromStdString(made.error())));
        return nullptr;
    }
    return made.value();
}

} // namespace

// ---- Frame step

void TKView::performOneStep()
{
    // Held here, not through the view: once the frame is handed to the renderer, the step touches
    // nothing of the view, which a step left busy at shutDown() may outlast.
    const std::shared_ptr<std::mutex> stepMutex = m_stepMutex;
    // The lock is declared after the local pointer and so is released before it. The mutex
    // therefore still exists at unlock, even if the view has dropped its own reference by then.
    std::lock_guard stepLock(*stepMutex);

    const auto now = std::chrono::steady_clock::now();
    double time = 0.0;
    {
        // The first step sets the start date and renders at time 0. A step 0.5 s later gets 0.5,
        // measured by the clock and not by counting frames, so skipped steps leave no drift.
        std::lock_guard lock(m_stateMutex);
        if (m_renderStartDate)
            time = std::chrono::duration<double>(now - *m_renderStartDate).count();
        else
            m_renderStartDate = now;
    }

    // One strong reference serves the whole step, so the delegate cannot disappear between the
    // mode questions and the announcement of the frame.
    const std::shared_ptr<TKViewDelegateProtocol> delegate = tkViewDelegate();
    const gpu::TriangleFillMode fillMode =
        delegate && delegate->meshRenderMode() ? gpu::TriangleFillMode::Lines : gpu::TriangleFillMode::Fill;
    const bool antialiased = delegate && delegate->antiAliasedRenderMode();
    if (delegate)
        delegate->willRenderComposition(time);

    renderFrame(time, fillMode, antialiased);
}

// Builds the frame for the next drawable and hands it to the renderer. A missing piece (no render
// pass yet, no drawable, no device, no attachment texture, no renderer) ends the step quietly: no
// frame, no completion. So does a renderer with all its frames in flight: the step is skipped,
// not waited for.
void TKView::renderFrame(double time, gpu::TriangleFillMode fillMode, bool antialiased)
{
    std::optional<gpu::RenderPassDescriptor> pass;
    gpu::DevicePtr device;
    std::shared_ptr<TKRenderer> renderer;
    {
        // The lock covers only the copying. The main thread may replace the renderer or device
        // meanwhile, and this step goes on with the ones it took. The pass is a copy too, so the
        // changes made to it below stay within this frame.
        std::lock_guard lock(m_stateMutex);
        pass = m_renderPassDescriptor;
        device = m_device;
        renderer = m_renderer;
    }
    // deviceLost() covers a loss already noted, which needs no second report. The check after it
    // catches a loss first seen by this step and reports it through the link.
    if (!pass || !device || deviceLost())
        return;
    if (device->isLost()) {
        m_link->noteDeviceLoss(QStringLiteral("the device refuses new work"));
        return;
    }
    // Asked before a drawable is requested, so a skipped step takes none from the surface. A
    // missing renderer passes this test and ends the step further down.
    if (renderer && !renderer->hasFreeFrameSlot())
        return;
    gpu::DrawablePtr drawable = m_surface.nextDrawable();
    if (!drawable)
        return;

    const gpu::TexturePtr& target = drawable->texture();
    const uint32_t width = target->width();
    const uint32_t height = target->height();

    Attachments& attachments = m_attachments;
    // Depth and colour textures of one pass must agree in size and sample count, so a change in
    // either remakes both. Going from 800 x 600 to 1024 x 768, or switching antialiasing, does so;
    // steady playback reuses them.
    if (attachments.device != device || attachments.width != width || attachments.height != height ||
        attachments.colorFormat != target->pixelFormat() || attachments.antialiased != antialiased) {
        // The new key is stored before the textures are made. If making one fails, the next step
        // finds the same key with a null texture and returns below, instead of attempting the
        // allocation on every tick.
        attachments = Attachments{device, width, height, target->pixelFormat(), antialiased, nullptr, nullptr};
        attachments.depth = makeAttachmentTexture(device, gpu::PixelFormat::Depth32Float, width, height, antialiased,
                                                  "depth", m_attachmentFailure);
        if (antialiased)
            attachments.multisampledColor = makeAttachmentTexture(device, target->pixelFormat(), width, height, true,
                                                                  "multisample colour", m_attachmentFailure);
    }
    if (!attachments.depth || (antialiased && !attachments.multisampledColor)) {
        // Tried again when the size or the mode changes.
        return;
    }
    m_attachmentFailure.clear();
    pass->depthAttachment.texture = attachments.depth;
    pass->depthAttachment.clearDepth = 1.0;

    gpu::RenderPassColorAttachmentDescriptor& color = pass->colorAttachments[0];
    // Antialiased frames are drawn into the 4-sample texture and resolved into the drawable at the
    // end of the pass. Otherwise drawing goes straight to the drawable, and the resolve target is
    // cleared.
    if (antialiased) {
        color.storeAction = gpu::StoreAction::MultisampleResolve;
        color.resolveTexture = target;
        color.texture = attachments.multisampledColor;
    } else {
        color.storeAction = gpu::StoreAction::Store;
        color.texture = target;
        color.resolveTexture = nullptr;
    }

    const auto context = std::make_shared<TKRenderContext>();
    context->device = device;
    context->renderPassDescriptor = std::move(pass);
    context->fillMode = fillMode;
    context->antiAliasedMode = antialiased;
    // Only the pointer moves. The context now keeps the drawable alive, so its texture can still
    // be used on the next line.
    context->drawable = std::move(drawable);
    context->texture = target;
    context->label = QStringLiteral("Standard Context");

    const TKFrameArguments arguments = TKDictionary::make();
    TKRenderContext::storeInArguments(arguments, context);

    // The delegate has heard willRenderComposition by now, but no didRenderComposition follows a
    // step that ends here.
    if (!renderer)
        return;

    // The completion may run after the view is gone: it reaches the delegate and the view only
    // through the link.
    std::weak_ptr<Link> weakLink = m_link;
    // The device is captured so that a failure is judged against the one this frame used, even if
    // the view has since received another.
    renderer->render(time, arguments, [weakLink, time, device](bool successful) {
        const std::shared_ptr<Link> link = weakLink.lock();
        if (!link)
            return;
        if (const std::shared_ptr<TKViewDelegateProtocol> delegate = link->delegate())
            delegate->didRenderComposition(time, successful);
        // A failed frame alone is no device loss: frames also complete unsuccessfully when the
        // renderer is shut down.
        if (!successful && device->isLost())
            link->noteDeviceLoss(QStringLiteral("a frame failed on it"));
        // Completions arrive off the main thread, while the overlay state belongs to it, so the
        // work is posted. This happens after failed frames too.
        link->post([](TKView& view) { view.overlayTask(); });
    });
}

// ---- Frame-rate overlay (main thread)

QRect TKView::fpsDisplayFrame() const
{
    const QFontMetrics metrics(QGuiApplication::font());
    const QSize size(metrics.horizontalAdvance(kInitialFpsDisplayText) + 8, metrics.height() + 4);
    // The size comes from the initial text, so the box stays put while the numbers change. With a
    // font height of 16 in a view 600 high, the box is 20 high and starts at y 580.
    return QRect(QPoint(kFpsDisplayX, height() - size.height()), size);
}

// After every completed frame: shows or hides the overlay as the delegate asks, switching the
// renderer's measurements with it, and queues the overlay's update while it is shown.
void TKView::overlayTask()
{
    const std::shared_ptr<TKViewDelegateProtocol> delegate = tkViewDelegate();
    // Without a delegate the mode is empty and equals neither true nor false, so the overlay stays
    // as it was.
    const std::optional<bool> mode = delegate ? std::optional<bool>(delegate->fpsDisplayMode()) : std::nullopt;
    const std::shared_ptr<TKRenderer> renderer = compositionRenderer();

    if (mode == true && !m_fpsDisplayed) {
        if (renderer) {
            renderer->setFps_calculationActive(true);
            renderer->setSpf_calculationActive(true);
            renderer->setRenderingTime_calculationActive(true);
            renderer->setExecutionTime_calculationActive(true);
        }
        m_fpsDisplayed = true;
        showOverlay();
    } else if (mode == false && m_fpsDisplayed) {
        if (renderer) {
            renderer->setFps_calculationActive(true);
            renderer->setSpf_calculationActive(false);
            renderer->setRenderingTime_calculationActive(false);
            renderer->setExecutionTime_calculationActive(false);
        }
        m_fpsDisplayed = false;
        showOverlay();
    }

    const std::shared_ptr<TKViewDelegateProtocol> again = tkViewDelegate();
    if (again && again->fpsDisplayMode() && m_fpsDisplayed)
        m_link->post([](TKView& view) { view.overlayUpdate(); });
}

// Adds one sample to each of the three arrays, zero without a renderer, so that they advance
// together.
void TKView::overlayUpdate()
{
    const std::shared_ptr<TKRenderer> renderer = compositionRenderer();
    appendSample(m_spfArray, renderer ? renderer->spf_RealTime() : 0.0f);
    appendSample(m_renderingTimesArray, renderer ? renderer->renderingTime_RealTime() : 0.0f);
    appendSample(m_executionTimesArray, renderer ? renderer->executionTime_RealTime() : 0.0f);

    const float fps = renderer ? renderer->fps().value_or(0.0f) : 0.0f;
    const float spf = renderer ? renderer->spf().value_or(0.0f) : 0.0f;
    // Fixed decimals: 59.94 and 0.01668 give "FPS: 59.94 SPF: 0.0167".
    m_fpsDisplayText = QStringLiteral("FPS: ") + QString::number(double(fps), 'f', 2) + QStringLiteral(" SPF: ") +
                       QString::number(double(spf), 'f', 4);
    showOverlay();
}

// Has to follow every change of the flag or the text, because the surface is handed their current
// values.
void TKView::showOverlay()
{
    if (m_fpsDisplayed)
        m_surface.setOverlay(TKViewSurface::Overlay{fpsDisplayFrame(), m_fpsDisplayText});
    else
        m_surface.setOverlay(std::nullopt);
}
