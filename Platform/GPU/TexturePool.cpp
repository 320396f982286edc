/*
 * Keeps the Vulkan objects of released textures in a list ordered by arrival and hands them back
 * to matching requests. put() appends at the back, take() searches from the back, and eviction,
 * skim(), setLimit() and clear() remove entries and pass them to destroy(). One mutex guards the
 * list, the byte total, the limit and the clock; Vulkan objects are destroyed only after it is
 * released. Each way in or out also adjusts the device's memory count, since waiting bytes are
 * left out of it.
 */
#include "GPU/TexturePool.h"

#include "GPU/DelayedSweep.h"
#include "GPU/Device.h"

#include <chrono>

namespace gpu {

namespace {

// Equal but for the label.
bool sameTexture(const TextureDescriptor& a, const TextureDescriptor& b)
{
    // The descriptor's own == also compares the label, so the fields are listed by hand. A field
    // added to TextureDescriptor must be added here too, or textures that differ in it would be
    // taken for equal.
    return a.textureType == b.textureType && a.pixelFormat == b.pixelFormat && a.width == b.width &&
           a.height == b.height && a.mipmapLevelCount == b.mipmapLevelCount && a.sampleCount == b.sampleCount &&
           a.usage == b.usage && a.storageMode == b.storageMode;
}

} // namespace

TexturePool::TexturePool(Device& device)
    : m_device(device), m_sweeper(std::make_unique<DelayedSweep>([this] { return sweep(); }))
{
}

TexturePool::~TexturePool()
{
    m_sweeper.reset(); // no sweep runs any more
    clear();
}

std::optional<double> TexturePool::sweep()
{
    // skim() locks the same non-recursive mutex, so it has to finish before the lock below is
    // taken.
    skim(kIdleLifetime);
    std::lock_guard lock(m_mutex);
    if (m_waiting.empty())
        return std::nullopt;
    // The oldest waits at the front.
    return m_waiting.front().since + kIdleLifetime - now();
}

// Callers hold m_mutex, which guards m_clock. A clock that is set therefore runs under the lock
// and must not call back into the pool.
double TexturePool::now() const
{
    if (m_clock)
        return m_clock();
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool TexturePool::put(const TextureDescriptor& descriptor, const Storage& storage)
{
    if (m_device.isLost() || !storage.image || !storage.memory)
        return false;
    std::vector<Storage> evicted;
    bool sweeps = false;
    {
        std::lock_guard lock(m_mutex);
        // Tested before the eviction, so a texture that could never fit does not empty the pool
        // for nothing.
        if (storage.size > m_limit)
            return false;
        // The longest waiting make room.
        size_t first = 0;
        // With a limit of 256 MB, 250 waiting and 10 arriving, an oldest entry of 4 goes: 246 + 10
        // is no longer above 256, so the rest stay.
        while (m_pooled + storage.size > m_limit && first < m_waiting.size()) {
            m_pooled -= m_waiting[first].storage.size;
            evicted.push_back(m_waiting[first].storage);
            ++first;
        }
        m_waiting.erase(m_waiting.begin(), m_waiting.begin() + std::ptrdiff_t(first));
        Waiting waiting{descriptor, storage, 0};
        waiting.since = now();
        m_waiting.push_back(std::move(waiting));
        m_pooled += storage.size;
        sweeps = !m_clock;
    }
    if (sweeps)
        m_sweeper->requestIn(kIdleLifetime);
    // The memory stays allocated but leaves the device's count while it waits; take() and
    // destroy() add it back.
    m_device.trackPooledMemory(-int64_t(storage.size));
    for (const Storage& old : evicted)
        destroy(old);
    return true;
}

std::optional<TexturePool::Storage> TexturePool::take(const TextureDescriptor& descriptor)
{
    std::optional<Storage> found;
    {
        std::lock_guard lock(m_mutex);
        for (auto it = m_waiting.rbegin(); it != m_waiting.rend(); ++it) {
            if (sameTexture(it->descriptor, descriptor)) {
                found = it->storage;
                m_pooled -= it->storage.size;
                // A reverse iterator's base() is one past its element. For the last of three
                // entries, base() is index 3, and that of the next step is index 2, the entry
                // itself.
                m_waiting.erase(std::next(it).base());
                break;
            }
        }
    }
    if (found)
        m_device.trackPooledMemory(int64_t(found->size));
    return found;
}

std::vector<TexturePool::Storage> TexturePool::removeWhere(const std::function<bool(const Waiting&)>& drop)
{
    std::vector<Storage> removed;
    // Adjusts m_pooled for each entry taken out, but destroys nothing: the caller does that once
    // it has unlocked.
    std::erase_if(m_waiting, [&](const Waiting& waiting) {
        if (!drop(waiting))
            return false;
        m_pooled -= waiting.storage.size;
        removed.push_back(waiting.storage);
        return true;
    });
    return removed;
}

void TexturePool::skim(double maxAge)
{
    std::vector<Storage> dropped;
    {
        std::lock_guard lock(m_mutex);
        // At time 10 with maxAge 2 the limit is 8: an entry from 7.9 goes, one from exactly 8
        // stays.
        const double limit = now() - maxAge;
        dropped = removeWhere([limit](const Waiting& waiting) { return waiting.since < limit; });
    }
    for (const Storage& storage : dropped)
        destroy(storage);
}

void TexturePool::clear()
{
    std::vector<Storage> dropped;
    {
        std::lock_guard lock(m_mutex);
        dropped = removeWhere([](const Waiting&) { return true; });
    }
    for (const Storage& storage : dropped)
        destroy(storage);
}

void TexturePool::destroy(const Storage& storage)
{
    const VkDevice device = m_device.vkDevice();
    // Both handles may name the same view, which must be destroyed only once. Views go before
    // their image, and the image before its memory.
    if (storage.attachmentView && storage.attachmentView != storage.view)
        vkDestroyImageView(device, storage.attachmentView, nullptr);
    if (storage.view)
        vkDestroyImageView(device, storage.view, nullptr);
    vkDestroyImage(device, storage.image, nullptr);
    // Pooled memory is counted apart: it comes back into the count before it is freed.
    m_device.trackPooledMemory(int64_t(storage.size));
    m_device.freeMemory(storage.memory, storage.size);
}

uint64_t TexturePool::pooledSize() const
{
    std::lock_guard lock(m_mutex);
    return m_pooled;
}

size_t TexturePool::pooledCount() const
{
    std::lock_guard lock(m_mutex);
    return m_waiting.size();
}

uint64_t TexturePool::limit() const
{
    std::lock_guard lock(m_mutex);
    return m_limit;
}

void TexturePool::setLimit(uint64_t bytes)
{
    std::vector<Storage> evicted;
    {
        std::lock_guard lock(m_mutex);
        m_limit = bytes;
        uint64_t kept = m_pooled;
        // The walk starts at the oldest entry and stops dropping once the rest fits. Entries of
        // 60, 50 and 40 under a new limit of 100: 150 is too much, 60 goes, and the remaining 90
        // stay.
        evicted = removeWhere([&](const Waiting& waiting) {
            if (kept <= m_limit)
                return false;
            kept -= waiting.storage.size;
            return true;
        });
    }
    for (const Storage& storage : evicted)
        destroy(storage);
}

void TexturePool::setClock(Clock clock)
{
    std::lock_guard lock(m_mutex);
    m_clock = std::move(clock);
}

} // namespace gpu
