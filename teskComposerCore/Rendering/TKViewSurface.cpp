#include "TKViewSurface.h"

#include "TKLog.h"

#include "GPU/Device.h"
#include "GPU/Drawable.h"
#include "GPU/OffscreenLayer.h"
#include "GPU/SwapchainLayer.h"
#include "GPU/Texture.h"

#include <QBackingStore>
#include <QGuiApplication>
#include <QPainter>
#include <QWindow>

#include <chrono>
#include <thread>

using namespace std::chrono_literals;

namespace {

// Vulkan surfaces exist on the window systems whose Qt platforms offer them, when the GPU layer
// can lend Qt its Vulkan instance.
QVulkanInstance* vulkanInstanceForViews()
{
    const QString platform = QGuiApplication::platformName();
    if (platform != QLatin1String("xcb") && platform != QLatin1String("wayland"))
        return nullptr;
    std::string error;
    QVulkanInstance* instance = gpu::SwapchainLayer::vulkanInstance(&error);
    if (!instance)
        TKLogVerbose(QStringLiteral("TKView: no Vulkan surfaces (%1); frames are shown as images")
                         .arg(QString::fromStdString(error)));
    return instance;
}

// The frame-rate overlay: white text on gray, filling rect.
void paintOverlay(QPainter& painter, const QRect& rect, const QString& text)
{
    painter.fillRect(rect, QColor(128, 128, 128));
    painter.setPen(Qt::white);
    painter.drawText(rect.adjusted(2, 0, -2, 0), Qt::AlignLeft | Qt::AlignVCenter, text);
}

} // namespace

// The frame-rate overlay over a Vulkan surface: a small raster child window.
class TKViewOverlayWindow : public QWindow {
public:
    explicit TKViewOverlayWindow(QWindow* parent) : QWindow(parent), m_backingStore(this)
    {
        setSurfaceType(QSurface::RasterSurface);
        setFlag(Qt::WindowTransparentForInput);
    }

    void setText(const QString& text)
    {
        if (text == m_text)
            return;
        m_text = text;
        paint();
    }

protected:
    void exposeEvent(QExposeEvent*) override { paint(); }
    void resizeEvent(QResizeEvent*) override
    {
        m_backingStore.resize(size());
        paint();
    }

private:
    void paint()
    {
        if (!isExposed())
            return;
        const QRect rect(QPoint(0, 0), size());
        m_backingStore.resize(size());
        m_backingStore.beginPaint(rect);
        if (QPaintDevice* device = m_backingStore.paintDevice()) {
            QPainter painter(device);
            paintOverlay(painter, rect, m_text);
        }
        m_backingStore.endPaint();
        m_backingStore.flush(rect);
    }

    QBackingStore m_backingStore;
    QString m_text;
};

TKViewSurface::TKViewSurface(QWindow& window) : m_window(window), m_vulkan(vulkanInstanceForViews() != nullptr)
{
    if (m_vulkan) {
        window.setSurfaceType(QSurface::VulkanSurface);
        window.setVulkanInstance(gpu::SwapchainLayer::vulkanInstance());
    } else {
        window.setSurfaceType(QSurface::RasterSurface);
        m_backingStore = new QBackingStore(&window);
    }
}

TKViewSurface::~TKViewSurface()
{
    releaseDrawableProvider();
    delete m_overlayWindow;
    delete m_backingStore;
}

// ---- Drawables

void TKViewSurface::makeDrawableProvider(const gpu::DevicePtr& device, std::function<void()> framePresented)
{
    if (m_providerFailed || !device)
        return;
    {
        std::lock_guard lock(m_mutex);
        if (m_drawableProvider)
            return;
    }
    DrawableProviderPtr provider;
    if (m_vulkan) {
        auto made = gpu::SwapchainLayer::make(device, &m_window, gpu::PixelFormat::BGRA8Unorm);
        if (!made) {
            m_providerFailed = true;
            TKLogError(QStringLiteral("TKView: no swapchain for the window: %1").arg(QString::fromStdString(made.error())));
            return;
        }
        provider = made.value();
    } else {
        gpu::Size size = drawableSize();
        size.width = std::max(size.width, 1u);
        size.height = std::max(size.height, 1u);
        auto layer = gpu::OffscreenLayer::make(device, size, gpu::PixelFormat::BGRA8Unorm, 3);
        if (!layer) {
            m_providerFailed = true;
            TKLogError(QStringLiteral("TKView: no drawables for the window"));
            return;
        }
        layer->setPresentedHandler([framePresented = std::move(framePresented)](const gpu::TexturePtr&) {
            if (framePresented)
                framePresented();
        });
        provider = layer;
    }
    std::lock_guard lock(m_mutex);
    m_drawableProvider = provider;
}

gpu::DrawablePtr TKViewSurface::nextDrawable() const
{
    DrawableProviderPtr provider;
    {
        std::lock_guard lock(m_mutex);
        provider = m_drawableProvider;
    }
    return provider ? provider->nextDrawable() : nullptr;
}

void TKViewSurface::releaseDrawableProvider(bool waitForDrawables)
{
    m_providerFailed = false;
    DrawableProviderPtr provider;
    {
        std::lock_guard lock(m_mutex);
        provider = std::move(m_drawableProvider);
    }
    if (!provider)
        return;
    // The frames' last references to their drawables go right after their completions.
    const auto deadline = std::chrono::steady_clock::now() + (waitForDrawables ? 3s : 0s);
    while (provider.use_count() > 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    if (provider.use_count() > 1)
        TKLogError(QStringLiteral("TKView: drawables still in use when the window's surface goes"));
}

void TKViewSurface::setDrawableSize(gpu::Size size)
{
    DrawableProviderPtr provider;
    {
        std::lock_guard lock(m_mutex);
        m_drawableSize = size;
        provider = m_drawableProvider;
    }
    if (provider && size.width > 0 && size.height > 0)
        provider->setDrawableSize(size);
}

gpu::Size TKViewSurface::drawableSize() const
{
    std::lock_guard lock(m_mutex);
    return m_drawableSize;
}

// ---- Showing

void TKViewSurface::showLatestFrame()
{
    std::shared_ptr<gpu::OffscreenLayer> layer;
    {
        std::lock_guard lock(m_mutex);
        layer = std::dynamic_pointer_cast<gpu::OffscreenLayer>(m_drawableProvider);
    }
    const gpu::TexturePtr texture = layer ? layer->lastPresentedTexture() : nullptr;
    if (!texture)
        return;
    auto image = texture->toImage();
    if (!image) {
        TKLogError(QStringLiteral("TKView: a frame could not be read back: %1").arg(QString::fromStdString(image.error())));
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        m_frameImage = image.value();
    }
    paint();
}

QImage TKViewSurface::lastFrameImage() const
{
    std::lock_guard lock(m_mutex);
    return m_frameImage;
}

void TKViewSurface::paint()
{
    if (!m_backingStore || !m_window.isExposed())
        return;
    const QRect rect(QPoint(0, 0), m_window.size());
    m_backingStore->resize(m_window.size());
    m_backingStore->beginPaint(rect);
    if (QPaintDevice* device = m_backingStore->paintDevice()) {
        QPainter painter(device);
        const QImage frame = lastFrameImage();
        if (frame.isNull())
            painter.fillRect(rect, Qt::black);
        else
            painter.drawImage(QRectF(rect), frame);
        if (m_overlay)
            paintOverlay(painter, m_overlay->frame, m_overlay->text);
    }
    m_backingStore->endPaint();
    m_backingStore->flush(rect);
}

void TKViewSurface::setOverlay(const std::optional<Overlay>& overlay)
{
    m_overlay = overlay;
    if (!m_vulkan) {
        paint();
        return;
    }
    if (!overlay) {
        if (m_overlayWindow)
            m_overlayWindow->hide();
        return;
    }
    if (!m_overlayWindow)
        m_overlayWindow = new TKViewOverlayWindow(&m_window);
    m_overlayWindow->setGeometry(overlay->frame);
    m_overlayWindow->setText(overlay->text);
    m_overlayWindow->show();
}
