/*
 * Hands out the images of a window's Vulkan swapchain as drawables and puts them on screen.
 * nextDrawable acquires an image with a semaphore; on submission addSemaphores makes the GPU work
 * wait for that semaphore and signal the image's own m_renderDone one, presentSubmitted queues the
 * present that waits for it, and drawableCompleted recycles the acquire semaphore. A size change
 * or an out-of-date result only sets m_outOfDate, and the next nextDrawable rebuilds through
 * recreate. m_mutex guards the swapchain state and the free semaphores, while m_releaseMutex
 * guards the count of drawables still out and the list of abandoned ones, so releases can go on
 * while recreate waits for them.
 */
#include "GPU/SwapchainLayer.h"

#include "GPU/CommandBuffer.h"
#include "GPU/CommandQueue.h"
#include "GPU/Device.h"
#include "GPU/Texture.h"
#include "GPU/VulkanConvert.h"

#include <QVulkanInstance>
#include <QWindow>

#include <algorithm>
#include <cstdio>

namespace gpu {

namespace {
// A drawable that tells its layer when it was dropped without being presented, and when the
// layer may replace the swapchain its image belongs to.
struct SwapchainDrawable : Drawable {
    SwapchainDrawable(std::shared_ptr<DrawableProvider> provider, TexturePtr texture, uint32_t index, uint64_t id,
                      std::function<void(uint32_t, VkSemaphore)> onAbandon, std::function<void()> onRelease)
        : Drawable(std::move(provider), std::move(texture), index, id), abandon(std::move(onAbandon)),
          release(std::move(onRelease))
    {
    }
    // The abandon call comes before the release: once m_outstanding drops to 0, recreate may go on
    // and clear m_abandoned, and an entry added after that would carry an index of the old
    // swapchain.
    ~SwapchainDrawable()
    {
        if (!presentScheduled.load())
            abandon(index(), acquireSemaphore);
        releaseOnce();
    }
    // Present, completion and destruction each end up here, so the exchange lets just the first of
    // them lower the layer's count. A drawable made with a null release was never counted and does
    // nothing.
    void releaseOnce()
    {
        if (release && !releasedAlready.exchange(true))
            release();
    }
    std::function<void(uint32_t, VkSemaphore)> abandon;
    std::function<void()> release;
    // Atomic because the calls to releaseOnce can come from different threads.
    std::atomic<bool> releasedAlready{false};
};
} // namespace

// Wraps the device's VkInstance in one QVulkanInstance for the whole process, made on the first
// call and never deleted here. A failure is remembered too: later calls return null with the same
// text and do not try again.
QVulkanInstance* SwapchainLayer::vulkanInstance(std::string* error)
{
    static std::mutex mutex;
    static QVulkanInstance* instance = nullptr;
    static std::string failure;
    std::lock_guard lock(mutex);
    if (!instance && failure.empty()) {
        DevicePtr device = Device::systemDefault();
        if (!device) {
            failure = "no GPU: " + Device::lastError();
        } else {
            auto* made = new QVulkanInstance;
            // Set before create(), so that Qt takes over the existing instance instead of making
            // its own; surfaces and device must belong to the same VkInstance.
            made->setVkInstance(device->vkInstance());
            if (!made->create()) {
                failure = "QVulkanInstance could not adopt the Vulkan instance";
                delete made;
            } else {
                instance = made;
            }
        }
    }
    if (!instance && error)
        *error = failure;
    return instance;
}

// Checks the window, finds its surface and builds the first swapchain, so a layer that is returned
// has images to hand out. The window must already carry the instance from vulkanInstance();
// another QVulkanInstance is refused by pointer comparison.
Result<std::shared_ptr<SwapchainLayer>> SwapchainLayer::make(const DevicePtr& device, QWindow* window, PixelFormat format)
{
    using R = Result<std::shared_ptr<SwapchainLayer>>;
    if (!device || !window)
        return R::failure("no device or window");
    std::string error;
    QVulkanInstance* instance = vulkanInstance(&error);
    if (!instance)
        return R::failure(error);
    if (window->surfaceType() != QSurface::VulkanSurface || window->vulkanInstance() != instance)
        return R::failure("the window needs the surface type VulkanSurface and SwapchainLayer::vulkanInstance()");
    // The surface belongs to the native window, so that has to exist before surfaceForWindow is
    // asked.
    if (!window->handle())
        window->create();
    VkSurfaceKHR surface = QVulkanInstance::surfaceForWindow(window);
    if (!surface)
        return R::failure("the window system offers no Vulkan surface for this window");
    VkBool32 supported = VK_FALSE;
    // Present support depends on the pair of queue family and surface, so it can only be asked
    // once the window has a surface.
    vkGetPhysicalDeviceSurfaceSupportKHR(device->vkPhysicalDevice(), device->queueFamily(), surface, &supported);
    if (!supported)
        return R::failure(device->name() + " cannot present to this window");
    std::shared_ptr<SwapchainLayer> layer(new SwapchainLayer(device, window, surface, format));
    const qreal scale = window->devicePixelRatio();
    // Qt gives the size in logical units and the swapchain needs pixels: 800 x 600 at a ratio of
    // 1.5 becomes 1200 x 900. The lower bound of 1 keeps an empty window from giving a zero size.
    layer->m_size = {uint32_t(std::max(1.0, window->width() * scale)), uint32_t(std::max(1.0, window->height() * scale)), 1};
    // recreate expects m_mutex to be held. The lock is declared after the layer, so on failure it
    // is let go before the layer and its mutex are destroyed.
    std::lock_guard lock(layer->m_mutex);
    if (!layer->recreate(error))
        return R::failure(error);
    return layer;
}

SwapchainLayer::SwapchainLayer(DevicePtr device, QWindow* window, VkSurfaceKHR surface, PixelFormat format)
    : m_device(std::move(device)), m_window(window), m_surface(surface), m_format(format)
{
}

SwapchainLayer::~SwapchainLayer()
{
    VkDevice vk = m_device->vkDevice();
    // The timeline covers submitted work but not presents, so the queue is also drained below
    // before anything is destroyed.
    m_device->waitForTimeline(m_device->lastTimelineValue());
    {
        std::lock_guard queueLock(m_device->queueMutex());
        vkQueueWaitIdle(m_device->vkQueue());
    }
    // The textures hold views of swapchain images, so they go before the swapchain that owns the
    // images.
    m_images.clear();
    if (m_swapchain)
        vkDestroySwapchainKHR(vk, m_swapchain, nullptr);
    // m_allSemaphores lists each acquire semaphore ever made, whether free, in use or set aside
    // after a failed acquire, so this loop misses none and m_freeSemaphores needs no loop of its
    // own.
    for (VkSemaphore s : m_allSemaphores)
        vkDestroySemaphore(vk, s, nullptr);
    for (VkSemaphore s : m_renderDone)
        vkDestroySemaphore(vk, s, nullptr);
}

Size SwapchainLayer::drawableSize() const
{
    std::lock_guard lock(m_mutex);
    return m_size;
}

// Only notes the size; the rebuild happens in the next nextDrawable. A width or height of zero is
// ignored and the old size stays.
void SwapchainLayer::setDrawableSize(Size size)
{
    std::lock_guard lock(m_mutex);
    if (size.width && size.height && (size.width != m_size.width || size.height != m_size.height)) {
        m_size = size;
        m_outOfDate = true;
    }
}

// Reuses the semaphore returned last, or makes one and records it for the destructor. Called with
// m_mutex held; returns null when Vulkan cannot make one.
VkSemaphore SwapchainLayer::takeSemaphore()
{
    if (!m_freeSemaphores.empty()) {
        VkSemaphore s = m_freeSemaphores.back();
        m_freeSemaphores.pop_back();
        return s;
    }
    VkSemaphoreCreateInfo info{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
    VkSemaphore s = VK_NULL_HANDLE;
    if (vkCreateSemaphore(m_device->vkDevice(), &info, nullptr, &s) != VK_SUCCESS)
        return VK_NULL_HANDLE;
    m_allSemaphores.push_back(s);
    return s;
}

// Replaces the swapchain, its wrapped images and the per-image semaphores. The caller holds
// m_mutex. Surface, area and format are checked before the old swapchain is touched, so a failure
// there leaves it in place.
bool SwapchainLayer::recreate(std::string& error)
{
    VkDevice vk = m_device->vkDevice();
    VkSurfaceCapabilitiesKHR caps;
    if (vkGetPhysicalDeviceSurfaceCapabilitiesKHR(m_device->vkPhysicalDevice(), m_surface, &caps) != VK_SUCCESS) {
        error = "the window surface was lost";
        return false;
    }
    VkExtent2D extent = caps.currentExtent;
    // An extent of UINT32_MAX means that the surface takes its size from the swapchain. Only then
    // does m_size count; otherwise the surface's own extent wins.
    if (extent.width == UINT32_MAX)
        extent = {m_size.width, m_size.height};
    extent.width = std::clamp(extent.width, caps.minImageExtent.width, caps.maxImageExtent.width);
    extent.height = std::clamp(extent.height, caps.minImageExtent.height, caps.maxImageExtent.height);
    // Some platforms report a zero extent for a minimised window, and a swapchain cannot have one.
    if (extent.width == 0 || extent.height == 0) {
        error = "the window has no area";
        return false;
    }
    uint32_t count = 0;
    vkGetPhysicalDeviceSurfaceFormatsKHR(m_device->vkPhysicalDevice(), m_surface, &count, nullptr);
    std::vector<VkSurfaceFormatKHR> formats(count);
    vkGetPhysicalDeviceSurfaceFormatsKHR(m_device->vkPhysicalDevice(), m_surface, &count, formats.data());
    const VkFormat wanted = toVkFormat(m_format);
    auto found = std::find_if(formats.begin(), formats.end(), [&](const VkSurfaceFormatKHR& f) { return f.format == wanted; });
    if (found == formats.end()) {
        error = std::string("the window cannot show ") + pixelFormatName(m_format);
        return false;
    }
    // One image more than the minimum, and at least 3: a minimum of 2 gives 3, a minimum of 3
    // gives 4. A maximum of 0 means no limit; a maximum of 2 brings the 3 down to 2.
    uint32_t images = std::max(caps.minImageCount + 1, 3u);
    if (caps.maxImageCount)
        images = std::min(images, caps.maxImageCount);
    // A frame being drawn on another thread still presents to the old swapchain; then the images
    // in flight must be done before it goes.
    if (!waitForReleasedDrawables(error))
        return false;
    m_device->waitForTimeline(m_device->lastTimelineValue());
    VkSwapchainCreateInfoKHR info{VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR};
    info.surface = m_surface;
    info.minImageCount = images;
    info.imageFormat = wanted;
    info.imageColorSpace = found->colorSpace;
    info.imageExtent = extent;
    info.imageArrayLayers = 1;
    // Rendering to the image is required; copying and sampling are added only where the surface
    // supports them.
    info.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT |
                      (caps.supportedUsageFlags & (VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                                                   VK_IMAGE_USAGE_SAMPLED_BIT));
    info.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
    info.preTransform = caps.currentTransform;
    // Without opaque support, x & -x picks the lowest supported bit: 0110 gives 0010. Vulkan takes
    // exactly one bit here.
    info.compositeAlpha = (caps.supportedCompositeAlpha & VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR)
                              ? VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR
                              : VkCompositeAlphaFlagBitsKHR(caps.supportedCompositeAlpha & -caps.supportedCompositeAlpha);
    // FIFO is the one mode that Vulkan requires of every surface that can present, so no query is
    // needed.
    info.presentMode = VK_PRESENT_MODE_FIFO_KHR;
    info.clipped = VK_TRUE;
    info.oldSwapchain = m_swapchain;
    VkSwapchainKHR swapchain = VK_NULL_HANDLE;
    VkResult result = vkCreateSwapchainKHR(vk, &info, nullptr, &swapchain);
    // The create call retires the old swapchain even when it fails, so the old one is taken down
    // whatever the result. The idle wait lets queued presents finish with their m_renderDone
    // semaphores first.
    if (m_swapchain) {
        std::lock_guard queueLock(m_device->queueMutex());
        vkQueueWaitIdle(m_device->vkQueue());
    }
    m_images.clear();
    if (m_swapchain)
        vkDestroySwapchainKHR(vk, m_swapchain, nullptr);
    m_swapchain = VK_NULL_HANDLE;
    for (VkSemaphore s : m_renderDone)
        vkDestroySemaphore(vk, s, nullptr);
    m_renderDone.clear();
    {
        std::lock_guard releaseLock(m_releaseMutex);
        // These indices name images of the swapchain just destroyed. Their semaphores stay in
        // m_allSemaphores for the destructor.
        m_abandoned.clear();
    }
    // m_swapchain is null by now, which makes the next nextDrawable try again.
    if (result != VK_SUCCESS) {
        error = "could not make the swapchain (" + std::to_string(int(result)) + ")";
        return false;
    }
    m_swapchain = swapchain;
    vkGetSwapchainImagesKHR(vk, swapchain, &count, nullptr);
    std::vector<VkImage> vkImages(count);
    vkGetSwapchainImagesKHR(vk, swapchain, &count, vkImages.data());
    TextureDescriptor d = TextureDescriptor::texture2DDescriptor(m_format, extent.width, extent.height, false);
    d.usage = TextureUsageRenderTarget;
    for (VkImage image : vkImages) {
        TexturePtr texture = Texture::wrap(m_device, image, d);
        if (!texture) {
            error = "could not wrap the swapchain images";
            return false;
        }
        m_images.push_back(texture);
        VkSemaphoreCreateInfo s{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
        VkSemaphore done = VK_NULL_HANDLE;
        vkCreateSemaphore(vk, &s, nullptr, &done);
        // Pushed together with the texture, so one image index serves both m_images and
        // m_renderDone.
        m_renderDone.push_back(done);
    }
    m_builtSize = {extent.width, extent.height, 1};
    m_outOfDate = false;
    return true;
}

void SwapchainLayer::abandoned(uint32_t index, VkSemaphore acquire)
{
    std::lock_guard lock(m_releaseMutex);
    m_abandoned.push_back({index, acquire});
}

// Touches m_releaseMutex only: a thread in recreate may hold m_mutex while it waits for this very
// call.
void SwapchainLayer::released()
{
    {
        std::lock_guard lock(m_releaseMutex);
        if (m_outstanding > 0)
            --m_outstanding;
    }
    m_releaseCondition.notify_all();
}

// Waits at most 2 seconds. A thread that keeps a drawable and asks for the next one during a
// rebuild would wait for itself; the limit turns that into an error.
bool SwapchainLayer::waitForReleasedDrawables(std::string& error)
{
    std::unique_lock lock(m_releaseMutex);
    if (m_releaseCondition.wait_for(lock, std::chrono::seconds(2), [this] { return m_outstanding == 0; }))
        return true;
    error = "a frame still draws into the window's old swapchain";
    return false;
}

DrawablePtr SwapchainLayer::nextDrawable()
{
    // Images handed out and dropped unpresented go back to the window first.
    std::vector<std::pair<uint32_t, VkSemaphore>> abandoned;
    {
        std::lock_guard lock(m_releaseMutex);
        abandoned.swap(m_abandoned);
    }
    for (auto& [index, semaphore] : abandoned) {
        if (index >= m_images.size())
            continue;
        auto queue = m_device->internalQueue();
        auto cb = queue ? queue->commandBuffer() : nullptr;
        if (!cb)
            break;
        // An acquired image returns to the swapchain by being presented, so a command buffer with
        // no drawing does that. The callbacks are empty because this image has already been
        // abandoned and released once; real drawables count their ids from 1.
        auto drawable = std::make_shared<SwapchainDrawable>(shared_from_this(), m_images[index], index, 0,
                                                            [](uint32_t, VkSemaphore) {}, nullptr);
        drawable->acquireSemaphore = semaphore;
        cb->presentDrawable(drawable);
        cb->commit();
    }

    std::lock_guard lock(m_mutex);
    std::string error;
    if ((m_outOfDate || !m_swapchain) && !recreate(error)) {
        std::fprintf(stderr, "gpu: %s\n", error.c_str());
        return nullptr;
    }
    VkSemaphore acquire = takeSemaphore();
    if (!acquire)
        return nullptr;
    uint32_t index = 0;
    // Waits up to 1000000000 ns, one second, for an image.
    VkResult result = vkAcquireNextImageKHR(m_device->vkDevice(), m_swapchain, 1000000000ull, acquire, VK_NULL_HANDLE, &index);
    if (result == VK_ERROR_OUT_OF_DATE_KHR) {
        // An out-of-date acquire leaves the semaphore unsignalled, so it can go straight back. The
        // acquire is retried once on the new swapchain.
        m_freeSemaphores.push_back(acquire);
        if (!recreate(error))
            return nullptr;
        acquire = takeSemaphore();
        result = vkAcquireNextImageKHR(m_device->vkDevice(), m_swapchain, 1000000000ull, acquire, VK_NULL_HANDLE, &index);
    }
    if (result != VK_SUCCESS && result != VK_SUBOPTIMAL_KHR) {
        // After a timeout the swapchain is still good; other errors have it rebuilt on the next
        // call.
        if (result != VK_TIMEOUT && result != VK_NOT_READY)
            m_outOfDate = true;
        // A semaphore that a failed acquire may have touched is not reused.
        return nullptr;
    }
    // A suboptimal image can still be drawn and shown, so it is handed out and the rebuild waits
    // for the next call.
    if (result == VK_SUBOPTIMAL_KHR)
        m_outOfDate = true;
    TexturePtr texture = m_images[index];
    // A fresh image: its old contents are gone.
    {
        std::lock_guard queueLock(m_device->queueMutex());
        texture->committedLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    }
    // The drawable holds the layer: its callbacks never outlive it.
    auto drawable = std::make_shared<SwapchainDrawable>(
        shared_from_this(), texture, index, m_nextID++, [this](uint32_t i, VkSemaphore s) { this->abandoned(i, s); },
        [this] { released(); });
    drawable->acquireSemaphore = acquire;
    {
        std::lock_guard releaseLock(m_releaseMutex);
        // Counted while m_mutex is still held, so no rebuild can slip in between the acquire and
        // the count.
        ++m_outstanding;
    }
    return drawable;
}

// Runs before the submission, with the same image index that presentSubmitted uses later.
// ALL_COMMANDS holds back the whole submission until the image is available.
void SwapchainLayer::addSemaphores(Drawable& drawable, std::vector<VkSemaphoreSubmitInfo>& waits,
                                   std::vector<VkSemaphoreSubmitInfo>& signals)
{
    VkSemaphoreSubmitInfo wait{VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO};
    wait.semaphore = drawable.acquireSemaphore;
    wait.stageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
    waits.push_back(wait);
    VkSemaphoreSubmitInfo signal{VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO};
    signal.semaphore = m_renderDone[drawable.index()];
    signal.stageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
    signals.push_back(signal);
}

void SwapchainLayer::presentSubmitted(Drawable& drawable)
{
    // Called under the queue lock, right after the submission.
    const uint32_t index = drawable.index();
    VkPresentInfoKHR info{VK_STRUCTURE_TYPE_PRESENT_INFO_KHR};
    info.waitSemaphoreCount = 1;
    info.pWaitSemaphores = &m_renderDone[index];
    info.swapchainCount = 1;
    info.pSwapchains = &m_swapchain;
    info.pImageIndices = &index;
    VkResult result = vkQueuePresentKHR(m_device->vkQueue(), &info);
    // Reached without m_mutex, which is why m_outOfDate is atomic.
    if (result == VK_ERROR_OUT_OF_DATE_KHR || result == VK_SUBOPTIMAL_KHR)
        m_outOfDate = true;
    static_cast<SwapchainDrawable&>(drawable).releaseOnce();
}

// The release comes before the lock: a recreate that holds m_mutex may be waiting for it.
void SwapchainLayer::drawableCompleted(Drawable& drawable, bool)
{
    // A submission that failed presented nothing: its drawable is released here.
    static_cast<SwapchainDrawable&>(drawable).releaseOnce();
    // The submission that waited on the acquire semaphore is done: it can be used again.
    std::lock_guard lock(m_mutex);
    if (drawable.acquireSemaphore)
        m_freeSemaphores.push_back(drawable.acquireSemaphore);
    // Cleared so that a second call cannot put the same semaphore into the free list twice.
    drawable.acquireSemaphore = VK_NULL_HANDLE;
}

} // namespace gpu
