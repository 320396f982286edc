// A GPU: the factory of every other object of the layer.
#pragma once

#include "GPU/Types.h"

#include <vulkan/vulkan.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

class QImage;

namespace gpu {

struct TextureDescriptor;
struct TextureImageOptions;
struct SamplerDescriptor;
struct DepthStencilDescriptor;
struct RenderPipelineDescriptor;
class Instance;
class UploadChunk;
class CommandAllocator;
class TexturePool;

// Name of the library that the core registers at build time (Device::newDefaultLibrary).
inline constexpr const char* kDefaultLibraryName = "teskComposerCore";

class Device : public std::enable_shared_from_this<Device> {
public:
    // The preferred GPU (discrete, then integrated, then any), or none with lastError() telling why.
    // A device that was lost is replaced by a new one of the same GPU.
    static DevicePtr systemDefault();
    static std::vector<DevicePtr> allDevices();
    static std::string lastError();

    // Validation layer and message counting; set before the first device is made.
    static void setValidationEnabled(bool enabled);
    static bool validationEnabled();
    using MessageHandler = std::function<void(const std::string& message)>;
    // Receives every validation warning and error (default: printed to stderr).
    static void setValidationMessageHandler(MessageHandler handler);
    static uint64_t validationMessageCount();

    ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    const std::string& name() const { return m_name; }
    bool isLowPower() const { return m_lowPower; }
    bool isRemovable() const { return false; }
    bool isHeadless() const { return m_headless; }
    uint64_t locationNumber() const { return m_locationNumber; }
    uint64_t registryID() const { return m_registryID; }
    // Memory of live resources (released textures waiting in the texture pool are not counted).
    uint64_t currentAllocatedSize() const { return m_allocatedSize.load(std::memory_order_relaxed); }
    // Where released textures wait for the next texture of their description (TexturePool.h).
    TexturePool& texturePool() { return *m_texturePool; }
    uint64_t recommendedMaxWorkingSetSize() const { return m_recommendedWorkingSet; }
    uint32_t maxTextureDimension2D() const { return m_properties.limits.maxImageDimension2D; }
    bool supportsTextureSampleCount(uint32_t count) const;
    // Longest range of a buffer that one buffer binding may cover, in bytes.
    uint64_t maxBufferBindingLength() const { return m_properties.limits.maxStorageBufferRange; }
    // Most threadgroups along the width of one dispatch.
    uint32_t maxThreadgroupsPerDispatch() const { return m_properties.limits.maxComputeWorkGroupCount[0]; }
    // Smallest and largest point diameter in pixels (1 and 1 without large points).
    std::array<float, 2> pointSizeRange() const
    {
        if (!m_largePoints)
            return {1.0f, 1.0f};
        return {m_properties.limits.pointSizeRange[0], m_properties.limits.pointSizeRange[1]};
    }
    bool isLost() const { return m_lost.load(); }

    CommandQueuePtr newCommandQueue();
    Result<TexturePtr> newTexture(const TextureDescriptor& descriptor);
    // Holds the image's pixels; they reach the GPU with the first command buffer that uses the texture.
    Result<TexturePtr> newTexture(const QImage& image, const TextureImageOptions& options);
    Result<BufferPtr> newBuffer(size_t length, StorageMode mode = StorageMode::Shared);
    Result<BufferPtr> newBuffer(const void* bytes, size_t length, StorageMode mode = StorageMode::Shared);
    SamplerStatePtr newSamplerState(const SamplerDescriptor& descriptor);
    // Depth-stencil states are immutable values; equal descriptors give the same object.
    DepthStencilStatePtr newDepthStencilState(const DepthStencilDescriptor& descriptor);
    // Pipelines are cached by descriptor value: an equal descriptor gives the same state.
    Result<RenderPipelineStatePtr> newRenderPipelineState(const RenderPipelineDescriptor& descriptor);
    Result<ComputePipelineStatePtr> newComputePipelineState(const FunctionPtr& function);
    Result<LibraryPtr> newDefaultLibrary();
    Result<LibraryPtr> newLibraryNamed(const std::string& name);
    // GLSL 450 text; see Library.h for how functions are marked.
    Result<LibraryPtr> newLibraryWithSource(const std::string& source, const std::string& label = {});

    // --- used inside the layer ---
    VkDevice vkDevice() const { return m_device; }
    VkPhysicalDevice vkPhysicalDevice() const { return m_physical; }
    VkInstance vkInstance() const;
    VkQueue vkQueue() const { return m_queue; }
    uint32_t queueFamily() const { return m_queueFamily; }
    std::mutex& queueMutex() { return m_queueMutex; }
    const VkPhysicalDeviceProperties& properties() const { return m_properties; }
    VkPipelineLayout pipelineLayout() const { return m_pipelineLayout; }
    VkDescriptorSet constantSamplerSet() const { return m_constantSamplerSet; }
    VkPipelineCache vkPipelineCache() const { return m_pipelineCache; }
    bool dynamicPolygonMode() const { return m_dynamicPolygonMode; }
    bool fillModeNonSolid() const { return m_fillModeNonSolid; }
    bool unrestrictedTopology() const { return m_unrestrictedTopology; }
    bool debugUtils() const;

    PFN_vkCmdPushDescriptorSetKHR pfnPushDescriptorSet = nullptr;
    PFN_vkCmdSetPolygonModeEXT pfnSetPolygonMode = nullptr;
    PFN_vkCmdBeginDebugUtilsLabelEXT pfnBeginLabel = nullptr;
    PFN_vkCmdEndDebugUtilsLabelEXT pfnEndLabel = nullptr;
    PFN_vkCmdInsertDebugUtilsLabelEXT pfnInsertLabel = nullptr;
    PFN_vkSetDebugUtilsObjectNameEXT pfnSetObjectName = nullptr;

    int32_t memoryTypeIndex(uint32_t typeBits, VkMemoryPropertyFlags flags) const;
    // Allocates and counts device memory; empty on failure.
    VkDeviceMemory allocateMemory(const VkMemoryRequirements& requirements, VkMemoryPropertyFlags flags,
                                  std::string& error);
    void freeMemory(VkDeviceMemory memory, VkDeviceSize size);
    // Memory entering (negative) or leaving (positive) the texture pool, in the allocated size.
    void trackPooledMemory(int64_t delta) { m_allocatedSize.fetch_add(uint64_t(delta), std::memory_order_relaxed); }
    void setObjectName(VkObjectType type, uint64_t handle, const std::string& name);

    const TexturePtr& whiteTexture() const { return m_whiteTexture; }
    const TexturePtr& dummyStorageTexture() const { return m_dummyStorageTexture; }
    const BufferPtr& zeroBuffer() const { return m_zeroBuffer; }
    const SamplerStatePtr& defaultSampler() const { return m_defaultSampler; }
    bool formatSupportsStorage(PixelFormat format) const;

    // Command pools, recycled by released command buffers.
    std::unique_ptr<CommandAllocator> takeCommandAllocator();
    void returnCommandAllocator(std::unique_ptr<CommandAllocator> allocator);
    // Upload ring chunks, recycled by completed command buffers.
    std::shared_ptr<UploadChunk> takeUploadChunk(size_t minimumSize);
    void returnUploadChunk(std::shared_ptr<UploadChunk> chunk);

    // Submission under the queue lock; timeline value signalled on completion. 0 on failure.
    uint64_t nextTimelineValue() { return ++m_timelineValue; }
    uint64_t lastTimelineValue() const { return m_timelineValue.load(); }
    VkSemaphore timelineSemaphore() const { return m_timeline; }
    void enqueueCompletion(uint64_t value, CommandBufferPtr commandBuffer);
    bool isCompletionThread() const { return std::this_thread::get_id() == m_completionThread.get_id(); }
    // From then on the device takes no work: submissions fail and new resources are refused.
    void markLost(const std::string& reason);
    // Waits on the GPU for a timeline value (false when the device is lost).
    bool waitForTimeline(uint64_t value);
    // An internal queue for readback and one-off work.
    CommandQueuePtr internalQueue();

    struct Private;
    Device(Private);
    bool initialize(std::string& error);

private:
    bool createSharedObjects(std::string& error);
    void completionLoop();

    std::shared_ptr<Instance> m_instance;
    VkPhysicalDevice m_physical = VK_NULL_HANDLE;
    VkPhysicalDeviceProperties m_properties{};
    VkPhysicalDeviceMemoryProperties m_memoryProperties{};
    VkDevice m_device = VK_NULL_HANDLE;
    VkQueue m_queue = VK_NULL_HANDLE;
    uint32_t m_queueFamily = 0;
    std::mutex m_queueMutex;
    std::string m_name;
    bool m_lowPower = false;
    bool m_headless = false;
    uint64_t m_locationNumber = 0;
    uint64_t m_registryID = 0;
    uint64_t m_recommendedWorkingSet = 0;
    bool m_dynamicPolygonMode = false;
    bool m_fillModeNonSolid = false;
    bool m_unrestrictedTopology = false;
    bool m_largePoints = false;
    std::atomic<uint64_t> m_allocatedSize{0};
    std::unique_ptr<TexturePool> m_texturePool;
    std::atomic<bool> m_lost{false};

    VkDescriptorSetLayout m_pushSetLayout = VK_NULL_HANDLE;
    VkDescriptorSetLayout m_samplerSetLayout = VK_NULL_HANDLE;
    VkPipelineLayout m_pipelineLayout = VK_NULL_HANDLE;
    VkDescriptorPool m_descriptorPool = VK_NULL_HANDLE;
    VkDescriptorSet m_constantSamplerSet = VK_NULL_HANDLE;
    std::array<VkSampler, 4> m_constantSamplers{};
    VkPipelineCache m_pipelineCache = VK_NULL_HANDLE;

    TexturePtr m_whiteTexture;
    TexturePtr m_dummyStorageTexture;
    BufferPtr m_zeroBuffer;
    SamplerStatePtr m_defaultSampler;

    std::mutex m_cacheMutex;
    std::unordered_multimap<size_t, RenderPipelineStatePtr> m_renderPipelines;
    std::array<DepthStencilStatePtr, 16> m_depthStates; // all made with the device, then only read
    std::unordered_map<std::string, LibraryPtr> m_libraries;
    CommandQueuePtr m_internalQueue;

    std::vector<std::unique_ptr<CommandAllocator>> m_freeAllocators;
    std::mutex m_chunkMutex;
    std::vector<std::shared_ptr<UploadChunk>> m_freeChunks;

    VkSemaphore m_timeline = VK_NULL_HANDLE;
    std::atomic<uint64_t> m_timelineValue{0};
    std::mutex m_completionMutex;
    std::condition_variable m_completionCondition;
    std::deque<std::pair<uint64_t, CommandBufferPtr>> m_pending;
    bool m_stopCompletion = false;
    std::thread m_completionThread;
};

} // namespace gpu
