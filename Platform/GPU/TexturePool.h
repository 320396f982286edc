// The memory of released textures, waiting to serve the next texture of the same description.
#pragma once

#include "GPU/TextureDescriptor.h"

#include <vulkan/vulkan.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace gpu {

class DelayedSweep;
class Device;

// When the last reference to a texture of the device goes (no image holds it, no command buffer
// uses it), its image, memory and views wait here instead of being destroyed; the next texture
// made with an equal description (the label aside) takes them: a new Texture object over the same
// memory, its contents undefined. Two live textures therefore never share memory. At most
// limit() bytes wait; the textures that waited longest make room, and skim() drops those that
// waited longer than an age limit. Without frames to skim it (nothing renders), the pool skims
// itself: nothing waits much longer than kIdleLifetime. Pooled memory does not count in the
// device's currentAllocatedSize(); pooledSize() tells it. Thread-safe.
class TexturePool {
public:
    static constexpr uint64_t kDefaultLimit = uint64_t(256) << 20;
    // How long a texture waits when the pool skims itself (as long as the renderer's skims let
    // it: 64,000,000 ticks of a 24 MHz host clock, about 2.7 s).
    static constexpr double kIdleLifetime = 64'000'000.0 / 24'000'000.0;
    using Clock = std::function<double()>;

    // What a released texture leaves.
    struct Storage {
        VkImage image = VK_NULL_HANDLE;
        VkDeviceMemory memory = VK_NULL_HANDLE;
        VkDeviceSize size = 0;
        VkImageView view = VK_NULL_HANDLE;
        VkImageView attachmentView = VK_NULL_HANDLE;
    };

    explicit TexturePool(Device& device);
    ~TexturePool();
    TexturePool(const TexturePool&) = delete;
    TexturePool& operator=(const TexturePool&) = delete;

    // Keeps the storage for the description; false when it cannot wait (too large, a lost device):
    // the caller destroys it then.
    bool put(const TextureDescriptor& descriptor, const Storage& storage);
    // The storage of a texture of an equal description that waited, the most recent first.
    std::optional<Storage> take(const TextureDescriptor& descriptor);
    // Destroys what waited longer than maxAge seconds.
    void skim(double maxAge);
    // Destroys everything waiting.
    void clear();

    uint64_t pooledSize() const;
    size_t pooledCount() const;
    uint64_t limit() const;
    void setLimit(uint64_t bytes);
    // Seconds of a steady clock; tests hand their own (the pool then skims only when asked).
    void setClock(Clock clock);

private:
    struct Waiting {
        TextureDescriptor descriptor;
        Storage storage;
        double since = 0;
    };
    double now() const;
    void destroy(const Storage& storage);
    // The skim of the pool's own: what waited too long goes; when the next is due.
    std::optional<double> sweep();
    // Under the lock: takes the entries out while `drop` says so.
    std::vector<Storage> removeWhere(const std::function<bool(const Waiting&)>& drop);

    Device& m_device;
    mutable std::mutex m_mutex;
    std::vector<Waiting> m_waiting; // oldest first
    uint64_t m_pooled = 0;
    uint64_t m_limit = kDefaultLimit;
    Clock m_clock;
    std::unique_ptr<DelayedSweep> m_sweeper;
};

} // namespace gpu
