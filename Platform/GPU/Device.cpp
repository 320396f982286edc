/*
 * Finds the machine's Vulkan GPUs, makes a logical device for each usable one and owns what its
 * users share: layouts, samplers, default resources, caches and recycled command memory. The
 * device list is built once under a global mutex, and lost devices are replaced when the list is
 * asked for. initialize() checks and enables features, then createSharedObjects() builds the rest
 * and starts the completion thread. That thread takes command buffers in the order they were
 * enqueued, waits on the timeline semaphore and completes them. The destructor ends the thread
 * before it releases the shared objects.
 */
#include "GPU/Device.h"

#include "GPU/TexturePool.h"

#include "GPU/Bindings.h"
#include "GPU/Buffer.h"
#include "GPU/CommandAllocator.h"
#include "GPU/CommandBuffer.h"
#include "GPU/CommandQueue.h"
#include "GPU/ComputeCommandEncoder.h"
#include "GPU/ComputePipelineState.h"
#include "GPU/DepthStencilState.h"
#include "GPU/HeapRetention.h"
#include "GPU/Instance.h"
#include "GPU/Library.h"
#include "GPU/RenderPipelineState.h"
#include "GPU/SamplerState.h"
#include "GPU/Texture.h"
#include "GPU/TexturePool.h"
#include "GPU/UploadChunk.h"
#include "GPU/VulkanConvert.h"

#include <QImage>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace gpu {

// Carries the constructor's arguments. It is defined in this source file alone, so other code
// cannot construct a Device, while std::make_shared still can from here.
struct Device::Private {
    std::shared_ptr<Instance> instance;
    VkPhysicalDevice physical;
};

namespace {
// Set when a device is destroyed on its own completion thread (its last user went there).
thread_local bool t_completionDeviceGone = false;
// Guards the device list, the enumerated flag and the last error. enumerate() and
// replaceLostDevices() expect the caller to hold it.
std::mutex g_devicesMutex;
bool g_enumerated = false;
std::vector<DevicePtr> g_devices;
// Keeps the latest failure text. A later success does not clear it, so it can be non-empty while
// devices exist.
std::string g_lastError;

// Lower is better: the list is sorted by this number, so a discrete GPU comes before an integrated
// one and a CPU renderer comes near the end.
int rank(VkPhysicalDeviceType type)
{
    switch (type) {
    case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU: return 0;
    case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU: return 1;
    case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU: return 2;
    case VK_PHYSICAL_DEVICE_TYPE_CPU: return 3;
    default: return 4;
    }
}

void enumerate()
{
    if (g_enumerated)
        return;
    // Set before any work, so a failed attempt is not repeated: without an instance the list stays
    // empty for the life of the process.
    g_enumerated = true;
    std::string error;
    auto instance = Instance::shared(error);
    if (!instance) {
        g_lastError = error;
        return;
    }
    uint32_t count = 0;
    // The first call asks only for the count, the second fills the array.
    vkEnumeratePhysicalDevices(instance->vk(), &count, nullptr);
    std::vector<VkPhysicalDevice> physicals(count);
    vkEnumeratePhysicalDevices(instance->vk(), &count, physicals.data());
    std::vector<std::pair<int, VkPhysicalDevice>> ranked;
    for (VkPhysicalDevice p : physicals) {
        VkPhysicalDeviceProperties properties;
        vkGetPhysicalDeviceProperties(p, &properties);
        ranked.push_back({rank(properties.deviceType), p});
    }
    // The sort is stable, so GPUs of the same type keep the driver's order: integrated, discrete
    // A, discrete B becomes discrete A, discrete B, integrated. The front of the list is the
    // default device.
    std::stable_sort(ranked.begin(), ranked.end(), [](auto& a, auto& b) { return a.first < b.first; });
    for (auto& [r, p] : ranked) {
        // The shared pointer must exist before initialize() runs, because the setup calls
        // shared_from_this().
        auto device = std::make_shared<Device>(Device::Private{instance, p});
        std::string reason;
        if (device->initialize(reason)) {
            // A device that renders on the CPU takes each frame's binned geometry from the
            // process heap and frees it when the frame is rasterised (thousands of page faults a
            // frame at 50,000 draws if the freed memory went back to the kernel).
            if (device->properties().deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU)
                keepFreedHeapMapped();
            // Only devices that came up fully enter the list. One that failed is destroyed at the
            // end of this pass and leaves its reason behind.
            g_devices.push_back(device);
        } else
            g_lastError = reason;
    }
    // The general message is used only when no GPU gave a reason of its own.
    if (g_devices.empty() && g_lastError.empty())
        g_lastError = "no GPU with Vulkan 1.3 was found";
}

// A device that was lost takes no more work: the list gets a new device of the same GPU in its
// place (the lost one lives on while its objects hold it).
void replaceLostDevices()
{
    // Replaces entries in place, so the order and with it the default device's position stay the
    // same. If a replacement fails, the lost device stays in the list and the next call tries
    // again.
    for (DevicePtr& device : g_devices) {
        if (!device->isLost())
            continue;
        std::string error;
        auto instance = Instance::shared(error);
        if (!instance) {
            g_lastError = error;
            continue;
        }
        auto fresh = std::make_shared<Device>(Device::Private{instance, device->vkPhysicalDevice()});
        std::string reason;
        if (fresh->initialize(reason))
            device = std::move(fresh);
        else
            g_lastError = reason;
    }
}
} // namespace

Device::Device(Private p)
    : m_instance(std::move(p.instance)), m_physical(p.physical), m_texturePool(std::make_unique<TexturePool>(*this))
{
}

DevicePtr Device::systemDefault()
{
    std::lock_guard lock(g_devicesMutex);
    enumerate();
    replaceLostDevices();
    return g_devices.empty() ? nullptr : g_devices.front();
}

std::vector<DevicePtr> Device::allDevices()
{
    std::lock_guard lock(g_devicesMutex);
    enumerate();
    replaceLostDevices();
    // Returns a copy of the list, so the caller can walk it without the lock while a lost device
    // is being replaced.
    return g_devices;
}

std::string Device::lastError()
{
    std::lock_guard lock(g_devicesMutex);
    return g_lastError;
}

void Device::setValidationEnabled(bool enabled) { Instance::setValidationEnabled(enabled); }
bool Device::validationEnabled() { return Instance::validationEnabled(); }
void Device::setValidationMessageHandler(MessageHandler handler) { Instance::setMessageHandler(std::move(handler)); }
uint64_t Device::validationMessageCount() { return Instance::messageCount(); }
VkInstance Device::vkInstance() const { return m_instance->vk(); }
bool Device::debugUtils() const { return m_instance->hasDebugUtils(); }

// Checks the GPU before creating anything, so the early failures leave no Vulkan device behind. A
// failure after vkCreateDevice leaves what was made so far to the destructor.
bool Device::initialize(std::string& error)
{
    vkGetPhysicalDeviceProperties(m_physical, &m_properties);
    vkGetPhysicalDeviceMemoryProperties(m_physical, &m_memoryProperties);
    m_name = m_properties.deviceName;
    if (m_properties.apiVersion < VK_API_VERSION_1_3) {
        error = m_name + ": Vulkan 1.3 is not supported";
        return false;
    }
    m_lowPower = m_properties.deviceType == VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU ||
                 m_properties.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU;
    m_headless = !m_instance->hasSurfaceExtension();
    // Packs both IDs into one number, the vendor in the upper half: vendor 0x1234 and device
    // 0x5678 give 0x0000123400005678. Two cards of the same model share the value.
    m_registryID = (uint64_t(m_properties.vendorID) << 32) | m_properties.deviceID;
    m_locationNumber = m_properties.deviceID;
    // Takes the largest device-local heap, not the sum of them, and recommends three quarters of
    // it: 8 GiB gives 6 GiB. The division comes first, so the product cannot overflow.
    for (uint32_t i = 0; i < m_memoryProperties.memoryHeapCount; ++i)
        if (m_memoryProperties.memoryHeaps[i].flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT)
            m_recommendedWorkingSet = std::max<uint64_t>(m_recommendedWorkingSet, m_memoryProperties.memoryHeaps[i].size);
    m_recommendedWorkingSet = m_recommendedWorkingSet / 4 * 3;

    uint32_t count = 0;
    vkEnumerateDeviceExtensionProperties(m_physical, nullptr, &count, nullptr);
    std::vector<VkExtensionProperties> extensions(count);
    vkEnumerateDeviceExtensionProperties(m_physical, nullptr, &count, extensions.data());
    auto has = [&](const char* name) {
        for (auto& e : extensions)
            if (std::strcmp(e.extensionName, name) == 0)
                return true;
        return false;
    };
    // The encoders hand their bindings over with push descriptors, so a device without the
    // extension cannot be used at all.
    if (!has(VK_KHR_PUSH_DESCRIPTOR_EXTENSION_NAME)) {
        error = m_name + ": VK_KHR_push_descriptor is not supported";
        return false;
    }
    VkPhysicalDevicePushDescriptorPropertiesKHR pushProperties{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PUSH_DESCRIPTOR_PROPERTIES_KHR};
    VkPhysicalDeviceProperties2 properties2{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2, &pushProperties};
    vkGetPhysicalDeviceProperties2(m_physical, &properties2);
    // Set 0 holds all the bindings in one push descriptor set, so the device's limit has to cover
    // the full count.
    if (pushProperties.maxPushDescriptors < bindings::kBindingCount) {
        error = m_name + ": too few push descriptors";
        return false;
    }

    VkPhysicalDeviceExtendedDynamicState3FeaturesEXT eds3{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTENDED_DYNAMIC_STATE_3_FEATURES_EXT};
    VkPhysicalDeviceVulkan13Features v13{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES};
    VkPhysicalDeviceVulkan12Features v12{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES, &v13};
    VkPhysicalDeviceFeatures2 features{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2, &v12};
    // Dynamic fill mode is optional, and setting the environment variable to anything turns it
    // off. The feature struct joins the query chain only when the extension is there, as Vulkan
    // asks of extension structs.
    const bool hasEds3 = has(VK_EXT_EXTENDED_DYNAMIC_STATE_3_EXTENSION_NAME) && !std::getenv("TK_GPU_NO_DYNAMIC_FILL");
    if (hasEds3)
        v13.pNext = &eds3;
    vkGetPhysicalDeviceFeatures2(m_physical, &features);
    // These three have no fallback. The timeline semaphore, for one, is how the completion thread
    // learns that work is done.
    if (!v13.dynamicRendering || !v13.synchronization2 || !v12.timelineSemaphore) {
        error = m_name + ": dynamic rendering, synchronization2 or timeline semaphores are missing";
        return false;
    }
    uint32_t familyCount = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(m_physical, &familyCount, nullptr);
    std::vector<VkQueueFamilyProperties> families(familyCount);
    vkGetPhysicalDeviceQueueFamilyProperties(m_physical, &familyCount, families.data());
    bool found = false;
    // Takes the first family that can do both graphics and compute, since a single Vulkan queue
    // serves every command queue of the device.
    for (uint32_t i = 0; i < familyCount; ++i) {
        if ((families[i].queueFlags & VK_QUEUE_GRAPHICS_BIT) && (families[i].queueFlags & VK_QUEUE_COMPUTE_BIT)) {
            m_queueFamily = i;
            found = true;
            break;
        }
    }
    if (!found) {
        error = m_name + ": no graphics and compute queue";
        return false;
    }

    // Optional features are copied from what the GPU reported. Asking for one that is missing
    // would make vkCreateDevice fail.
    VkPhysicalDeviceFeatures enabled{};
    enabled.fillModeNonSolid = features.features.fillModeNonSolid;
    enabled.independentBlend = features.features.independentBlend;
    enabled.shaderStorageImageWriteWithoutFormat = features.features.shaderStorageImageWriteWithoutFormat;
    enabled.shaderStorageImageReadWithoutFormat = features.features.shaderStorageImageReadWithoutFormat;
    enabled.largePoints = features.features.largePoints;
    // Remembered so that later code can ask what was enabled without another query.
    m_largePoints = enabled.largePoints;
    m_fillModeNonSolid = enabled.fillModeNonSolid;
    VkPhysicalDeviceExtendedDynamicState3FeaturesEXT eds3Enable{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTENDED_DYNAMIC_STATE_3_FEATURES_EXT};
    VkPhysicalDeviceVulkan13Features v13Enable{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES};
    v13Enable.dynamicRendering = VK_TRUE;
    v13Enable.synchronization2 = VK_TRUE;
    v13Enable.maintenance4 = v13.maintenance4; // kernels that take their threadgroup size from the dispatch
    VkPhysicalDeviceVulkan12Features v12Enable{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES, &v13Enable};
    v12Enable.timelineSemaphore = VK_TRUE;
    v12Enable.scalarBlockLayout = v12.scalarBlockLayout;
    v12Enable.uniformBufferStandardLayout = v12.uniformBufferStandardLayout;
    std::vector<const char*> enabledExtensions{VK_KHR_PUSH_DESCRIPTOR_EXTENSION_NAME};
    if (has(VK_KHR_SWAPCHAIN_EXTENSION_NAME))
        enabledExtensions.push_back(VK_KHR_SWAPCHAIN_EXTENSION_NAME);
    // Needs the extension, its polygon mode feature and non-solid fill together. Only then are the
    // feature and the extension enabled and the flag set, and the function pointer loaded below
    // depends on that flag.
    if (hasEds3 && eds3.extendedDynamicState3PolygonMode && m_fillModeNonSolid) {
        eds3Enable.extendedDynamicState3PolygonMode = VK_TRUE;
        v13Enable.pNext = &eds3Enable;
        enabledExtensions.push_back(VK_EXT_EXTENDED_DYNAMIC_STATE_3_EXTENSION_NAME);
        m_dynamicPolygonMode = true;
        VkPhysicalDeviceExtendedDynamicState3PropertiesEXT eds3Properties{
            VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTENDED_DYNAMIC_STATE_3_PROPERTIES_EXT};
        VkPhysicalDeviceProperties2 p2{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2, &eds3Properties};
        vkGetPhysicalDeviceProperties2(m_physical, &p2);
        // Tells whether a draw may set a primitive topology of another class than the one its
        // pipeline was made with.
        m_unrestrictedTopology = eds3Properties.dynamicPrimitiveTopologyUnrestricted;
    }
    const float priority = 1.0f;
    VkDeviceQueueCreateInfo queueInfo{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
    queueInfo.queueFamilyIndex = m_queueFamily;
    queueInfo.queueCount = 1;
    queueInfo.pQueuePriorities = &priority;
    VkDeviceCreateInfo info{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO, &v12Enable};
    info.queueCreateInfoCount = 1;
    info.pQueueCreateInfos = &queueInfo;
    info.enabledExtensionCount = uint32_t(enabledExtensions.size());
    info.ppEnabledExtensionNames = enabledExtensions.data();
    // The core features go in through this pointer, so the chain above must not hold a
    // VkPhysicalDeviceFeatures2 as well.
    info.pEnabledFeatures = &enabled;
    VkResult result = vkCreateDevice(m_physical, &info, nullptr, &m_device);
    if (result != VK_SUCCESS) {
        // The destructor takes a null handle to mean that there is nothing to free.
        m_device = VK_NULL_HANDLE;
        error = m_name + ": vkCreateDevice failed (" + std::to_string(int(result)) + ")";
        return false;
    }
    vkGetDeviceQueue(m_device, m_queueFamily, 0, &m_queue);
    // Extension commands are fetched by name, because the loader need not export them.
    pfnPushDescriptorSet =
        reinterpret_cast<PFN_vkCmdPushDescriptorSetKHR>(vkGetDeviceProcAddr(m_device, "vkCmdPushDescriptorSetKHR"));
    if (m_dynamicPolygonMode)
        pfnSetPolygonMode =
            reinterpret_cast<PFN_vkCmdSetPolygonModeEXT>(vkGetDeviceProcAddr(m_device, "vkCmdSetPolygonModeEXT"));
    // Debug labels and names are optional. Without the extension the pointers are not loaded, and
    // setObjectName() returns at once.
    if (m_instance->hasDebugUtils()) {
        VkInstance instance = m_instance->vk();
        pfnBeginLabel = reinterpret_cast<PFN_vkCmdBeginDebugUtilsLabelEXT>(
            vkGetInstanceProcAddr(instance, "vkCmdBeginDebugUtilsLabelEXT"));
        pfnEndLabel =
            reinterpret_cast<PFN_vkCmdEndDebugUtilsLabelEXT>(vkGetInstanceProcAddr(instance, "vkCmdEndDebugUtilsLabelEXT"));
        pfnInsertLabel = reinterpret_cast<PFN_vkCmdInsertDebugUtilsLabelEXT>(
            vkGetInstanceProcAddr(instance, "vkCmdInsertDebugUtilsLabelEXT"));
        pfnSetObjectName = reinterpret_cast<PFN_vkSetDebugUtilsObjectNameEXT>(
            vkGetInstanceProcAddr(instance, "vkSetDebugUtilsObjectNameEXT"));
    }
    if (!pfnPushDescriptorSet || (m_dynamicPolygonMode && !pfnSetPolygonMode)) {
        error = m_name + ": missing device functions";
        return false;
    }
    return createSharedObjects(error);
}

// Builds what lives as long as the device. The layouts, the timeline semaphore and the completion
// thread come first; the default resources at the end are made through the ordinary classes, which
// need a working device. On a failure it returns at once and the destructor frees what exists.
bool Device::createSharedObjects(std::string& error)
{
    using namespace bindings;
    // One layout describes every binding number for all pipelines, so pipelines can change without
    // making bound sets incompatible.
    VkDescriptorSetLayoutBinding pushBindings[kBindingCount];
    for (uint32_t b = 0; b < kBindingCount; ++b) {
        // A binding number of no kind still gets an entry, declared as a storage buffer, so the
        // array has no uninitialised element.
        VkDescriptorType type = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
        switch (kindOfBinding(b)) {
        case Kind::Buffer: type = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER; break;
        case Kind::SampledImage: type = VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE; break;
        case Kind::StorageImage: type = VK_DESCRIPTOR_TYPE_STORAGE_IMAGE; break;
        case Kind::Sampler: type = VK_DESCRIPTOR_TYPE_SAMPLER; break;
        case Kind::None: break;
        }
        // Each binding is visible to the stages that can read it, no more.
        VkShaderStageFlags stages = VK_SHADER_STAGE_COMPUTE_BIT;
        // Compute sees everything. Vertex buffers and vertex textures add the vertex stage, the
        // bindings between these two groups add the fragment stage, and samplers add both. Storage
        // images meet none of the conditions and stay with compute alone.
        if (b < kFragmentBufferBase || (b >= kVertexTextureBase && b < kStorageTextureBase))
            stages |= VK_SHADER_STAGE_VERTEX_BIT;
        else if (b < kVertexTextureBase || b >= kSamplerBase)
            stages |= VK_SHADER_STAGE_FRAGMENT_BIT;
        if (b >= kSamplerBase)
            stages |= VK_SHADER_STAGE_VERTEX_BIT;
        pushBindings[b] = {b, type, 1, stages, nullptr};
    }
    VkDescriptorSetLayoutCreateInfo pushInfo{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
    // With this flag the bindings are recorded straight into the command buffer, so set 0 needs no
    // pool and no allocated sets.
    pushInfo.flags = VK_DESCRIPTOR_SET_LAYOUT_CREATE_PUSH_DESCRIPTOR_BIT_KHR;
    pushInfo.bindingCount = kBindingCount;
    pushInfo.pBindings = pushBindings;
    if (vkCreateDescriptorSetLayout(m_device, &pushInfo, nullptr, &m_pushSetLayout) != VK_SUCCESS) {
        error = "could not make the descriptor layout";
        return false;
    }
    struct SamplerSpec {
        VkFilter filter;
        VkSamplerAddressMode address;
    };
    // Linear and nearest filtering, each with clamping and with repeating. The position in this
    // table is the binding number in the sampler set, so shaders depend on the order.
    const SamplerSpec specs[4] = {{VK_FILTER_LINEAR, VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE},
                                  {VK_FILTER_NEAREST, VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE},
                                  {VK_FILTER_LINEAR, VK_SAMPLER_ADDRESS_MODE_REPEAT},
                                  {VK_FILTER_NEAREST, VK_SAMPLER_ADDRESS_MODE_REPEAT}};
    for (int i = 0; i < 4; ++i) {
        VkSamplerCreateInfo s{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
        s.magFilter = s.minFilter = specs[i].filter;
        s.mipmapMode = specs[i].filter == VK_FILTER_LINEAR ? VK_SAMPLER_MIPMAP_MODE_LINEAR : VK_SAMPLER_MIPMAP_MODE_NEAREST;
        s.addressModeU = s.addressModeV = s.addressModeW = specs[i].address;
        // Puts no upper limit on the mip level, so one sampler suits textures with any number of
        // levels.
        s.maxLod = VK_LOD_CLAMP_NONE;
        if (vkCreateSampler(m_device, &s, nullptr, &m_constantSamplers[i]) != VK_SUCCESS) {
            error = "could not make the constant samplers";
            return false;
        }
    }
    // The samplers are built into the layout as immutable ones. That is why the set allocated
    // below is bound without ever being written, and why the samplers must outlive the layout.
    VkDescriptorSetLayoutBinding samplerBindings[kConstantSamplerCount];
    for (uint32_t i = 0; i < kConstantSamplerCount; ++i)
        samplerBindings[i] = {i, VK_DESCRIPTOR_TYPE_SAMPLER, 1, kShaderStages, &m_constantSamplers[i]};
    VkDescriptorSetLayoutCreateInfo samplerInfo{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
    samplerInfo.bindingCount = kConstantSamplerCount;
    samplerInfo.pBindings = samplerBindings;
    if (vkCreateDescriptorSetLayout(m_device, &samplerInfo, nullptr, &m_samplerSetLayout) != VK_SUCCESS) {
        error = "could not make the sampler layout";
        return false;
    }
    // The index in this array is the set number: 0 for pushed bindings, 1 for the constant
    // samplers.
    VkDescriptorSetLayout layouts[2] = {m_pushSetLayout, m_samplerSetLayout};
    // The grid size, then the kernels' own values.
    VkPushConstantRange range{kShaderStages, 0, kPushConstantSize + ComputeCommandEncoder::pushConstantCapacity(*this)};
    VkPipelineLayoutCreateInfo layoutInfo{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
    layoutInfo.setLayoutCount = 2;
    layoutInfo.pSetLayouts = layouts;
    layoutInfo.pushConstantRangeCount = 1;
    layoutInfo.pPushConstantRanges = &range;
    if (vkCreatePipelineLayout(m_device, &layoutInfo, nullptr, &m_pipelineLayout) != VK_SUCCESS) {
        error = "could not make the pipeline layout";
        return false;
    }
    // The pool is sized for exactly one set, the constant samplers.
    VkDescriptorPoolSize poolSize{VK_DESCRIPTOR_TYPE_SAMPLER, kConstantSamplerCount};
    VkDescriptorPoolCreateInfo poolInfo{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
    poolInfo.maxSets = 1;
    poolInfo.poolSizeCount = 1;
    poolInfo.pPoolSizes = &poolSize;
    if (vkCreateDescriptorPool(m_device, &poolInfo, nullptr, &m_descriptorPool) != VK_SUCCESS) {
        error = "could not make the descriptor pool";
        return false;
    }
    VkDescriptorSetAllocateInfo allocate{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
    allocate.descriptorPool = m_descriptorPool;
    allocate.descriptorSetCount = 1;
    allocate.pSetLayouts = &m_samplerSetLayout;
    if (vkAllocateDescriptorSets(m_device, &allocate, &m_constantSamplerSet) != VK_SUCCESS) {
        error = "could not make the sampler set";
        return false;
    }
    // Pipelines can be made without a cache, so a failure here does not stop the device.
    VkPipelineCacheCreateInfo cacheInfo{VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO};
    vkCreatePipelineCache(m_device, &cacheInfo, nullptr, &m_pipelineCache);

    // A timeline semaphore holds a number that only rises. A command buffer counts as finished
    // once the number reaches the value it was enqueued with.
    VkSemaphoreTypeCreateInfo timelineType{VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO};
    timelineType.semaphoreType = VK_SEMAPHORE_TYPE_TIMELINE;
    VkSemaphoreCreateInfo semaphoreInfo{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO, &timelineType};
    if (vkCreateSemaphore(m_device, &semaphoreInfo, nullptr, &m_timeline) != VK_SUCCESS) {
        error = "could not make the timeline semaphore";
        return false;
    }
    // Started before the fallible steps below, so the destructor has to stop it even when this
    // function fails.
    m_completionThread = std::thread([this] { completionLoop(); });

    // Defaults for what a pipeline reads but nobody bound.
    DevicePtr self = shared_from_this();
    auto white = Texture::make(self, TextureDescriptor::texture2DDescriptor(PixelFormat::RGBA8Unorm, 1, 1, false));
    // All four bytes are 0xFF: opaque white in RGBA8. The row length passed below is 4 bytes, one
    // pixel.
    const uint32_t whitePixel = 0xFFFFFFFFu;
    if (!white || !white.value()->replaceRegion(RegionMake2D(0, 0, 1, 1), 0, &whitePixel, 4)) {
        error = "could not make the default texture";
        return false;
    }
    m_whiteTexture = white.value();
    m_whiteTexture->setLabel("gpu.white");
    TextureDescriptor storage = TextureDescriptor::texture2DDescriptor(PixelFormat::RGBA8Unorm, 1, 1, false);
    // Shader write usage is needed because this texture stands in for storage images that were not
    // set.
    storage.usage = TextureUsageShaderRead | TextureUsageShaderWrite;
    auto dummy = Texture::make(self, storage);
    if (!dummy) {
        error = "could not make the default storage texture";
        return false;
    }
    m_dummyStorageTexture = dummy.value();
    auto zero = Buffer::make(self, 256, StorageMode::Shared);
    if (!zero) {
        error = "could not make the default buffer";
        return false;
    }
    // The zeros matter: a shader that reads a buffer nobody bound gets these bytes.
    std::memset(zero.value()->contents(), 0, 256);
    m_zeroBuffer = zero.value();
    SamplerDescriptor linear;
    linear.minFilter = linear.magFilter = SamplerMinMagFilter::Linear;
    m_defaultSampler = SamplerState::make(self, linear);
    if (!m_defaultSampler) {
        error = "could not make the default sampler";
        return false;
    }
    // Every depth state there can be, made once: draws ask for theirs without a lock.
    for (uint32_t function = 0; function < 8; ++function) {
        for (bool write : {false, true}) {
            DepthStencilDescriptor descriptor;
            descriptor.depthCompareFunction = CompareFunction(function);
            descriptor.depthWriteEnabled = write;
            // Two entries per compare function, the second with depth writes: function 3 with
            // writes goes to 3 * 2 + 1 = 7. The 8 functions fill entries 0 to 15, and
            // newDepthStencilState() uses the same formula.
            m_depthStates[function * 2 + (write ? 1 : 0)] = std::make_shared<DepthStencilState>(self, descriptor);
        }
    }
    return true;
}

Device::~Device()
{
    // No logical device was made, so there is no thread and no Vulkan object to release.
    if (!m_device)
        return;
    // Objects may not be destroyed while the GPU still uses them.
    vkDeviceWaitIdle(m_device);
    {
        std::lock_guard lock(m_completionMutex);
        // Set under the mutex so that the completion thread cannot miss it between testing its
        // condition and going to sleep.
        m_stopCompletion = true;
    }
    m_completionCondition.notify_all();
    if (m_completionThread.joinable()) {
        // The completion thread may drop the last reference and so run this destructor itself.
        // Joining itself would fail, so it is detached, and the thread-local flag tells its loop
        // to return without touching this object again.
        if (m_completionThread.get_id() == std::this_thread::get_id()) {
            t_completionDeviceGone = true;
            m_completionThread.detach();
        }
        else
            m_completionThread.join();
    }
    // The cached objects hold Vulkan handles of this device, so they go before vkDestroyDevice.
    // Left to the member destructors, they would be freed after it.
    m_internalQueue.reset();
    m_libraries.clear();
    m_renderPipelines.clear();
    for (auto& d : m_depthStates)
        d.reset();
    m_whiteTexture.reset();
    m_dummyStorageTexture.reset();
    m_zeroBuffer.reset();
    m_defaultSampler.reset();
    m_freeChunks.clear();
    m_freeAllocators.clear();
    // Its sweeps stop before what waits in it is freed, and both before the device goes.
    m_texturePool.reset();
    // Each handle is tested because setup may have stopped halfway. Destroying the pool also frees
    // the constant sampler set allocated from it.
    if (m_timeline)
        vkDestroySemaphore(m_device, m_timeline, nullptr);
    if (m_pipelineCache)
        vkDestroyPipelineCache(m_device, m_pipelineCache, nullptr);
    if (m_descriptorPool)
        vkDestroyDescriptorPool(m_device, m_descriptorPool, nullptr);
    if (m_pipelineLayout)
        vkDestroyPipelineLayout(m_device, m_pipelineLayout, nullptr);
    if (m_samplerSetLayout)
        vkDestroyDescriptorSetLayout(m_device, m_samplerSetLayout, nullptr);
    if (m_pushSetLayout)
        vkDestroyDescriptorSetLayout(m_device, m_pushSetLayout, nullptr);
    // Destroyed after the set layout that has them built in.
    for (VkSampler s : m_constantSamplers)
        if (s)
            vkDestroySampler(m_device, s, nullptr);
    vkDestroyDevice(m_device, nullptr);
}

bool Device::supportsTextureSampleCount(uint32_t count) const
{
    // Vulkan's sample count bits have the value of the count itself, 4 samples being bit value 4,
    // so the count can be used directly as a mask. It has to be a single bit for that, and counts
    // above 8 are not offered.
    if (count != 1 && count != 2 && count != 4 && count != 8)
        return false;
    const auto& limits = m_properties.limits;
    // A count must work for colour, for depth and for sampling the result, so that one answer
    // holds for all three uses.
    return (limits.framebufferColorSampleCounts & count) && (limits.framebufferDepthSampleCounts & count) &&
           (limits.sampledImageColorSampleCounts & count);
}

bool Device::formatSupportsStorage(PixelFormat format) const
{
    VkFormatProperties properties;
    vkGetPhysicalDeviceFormatProperties(m_physical, toVkFormat(format), &properties);
    // Only optimal tiling is looked at; a format that allows storage just with linear tiling
    // counts as unsupported.
    return properties.optimalTilingFeatures & VK_FORMAT_FEATURE_STORAGE_IMAGE_BIT;
}

int32_t Device::memoryTypeIndex(uint32_t typeBits, VkMemoryPropertyFlags flags) const
{
    // Bit i of the mask says whether the resource may live in memory type i, and the type must
    // have all the requested flags. The first match wins, as Vulkan lists faster types of equal
    // flags earlier. The result is -1 when nothing fits.
    for (uint32_t i = 0; i < m_memoryProperties.memoryTypeCount; ++i)
        if ((typeBits & (1u << i)) && (m_memoryProperties.memoryTypes[i].propertyFlags & flags) == flags)
            return int32_t(i);
    return -1;
}

VkDeviceMemory Device::allocateMemory(const VkMemoryRequirements& requirements, VkMemoryPropertyFlags flags,
                                      std::string& error)
{
    int32_t type = memoryTypeIndex(requirements.memoryTypeBits, flags);
    // Device-local memory is a wish: if no such type fits, any type the resource accepts is taken.
    // Requests without that flag fail when there is no match.
    if (type < 0 && (flags & VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT))
        type = memoryTypeIndex(requirements.memoryTypeBits, 0);
    if (type < 0) {
        error = "no suitable GPU memory";
        return VK_NULL_HANDLE;
    }
    VkMemoryAllocateInfo info{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    info.allocationSize = requirements.size;
    info.memoryTypeIndex = uint32_t(type);
    VkDeviceMemory memory = VK_NULL_HANDLE;
    VkResult result = vkAllocateMemory(m_device, &info, nullptr, &memory);
    if (result != VK_SUCCESS) {
        error = "out of GPU memory (" + std::to_string(requirements.size) + " bytes)";
        return VK_NULL_HANDLE;
    }
    // Counts the size that was required, so freeMemory() has to be given the same size or the
    // total drifts. Relaxed order is enough for a plain statistic.
    m_allocatedSize.fetch_add(requirements.size, std::memory_order_relaxed);
    return memory;
}

void Device::freeMemory(VkDeviceMemory memory, VkDeviceSize size)
{
    vkFreeMemory(m_device, memory, nullptr);
    m_allocatedSize.fetch_sub(size, std::memory_order_relaxed);
}

// Names an object for debugging tools; does nothing without the debug extension or for a null
// handle.
void Device::setObjectName(VkObjectType type, uint64_t handle, const std::string& name)
{
    if (!pfnSetObjectName || !handle)
        return;
    VkDebugUtilsObjectNameInfoEXT info{VK_STRUCTURE_TYPE_DEBUG_UTILS_OBJECT_NAME_INFO_EXT};
    info.objectType = type;
    info.objectHandle = handle;
    info.pObjectName = name.c_str();
    pfnSetObjectName(m_device, &info);
}

CommandQueuePtr Device::newCommandQueue() { return std::make_shared<CommandQueue>(shared_from_this()); }

// Made on first use and then shared by all callers. The lock keeps two threads from making one
// each.
CommandQueuePtr Device::internalQueue()
{
    std::lock_guard lock(m_cacheMutex);
    if (!m_internalQueue)
        m_internalQueue = std::make_shared<CommandQueue>(shared_from_this());
    return m_internalQueue;
}

Result<TexturePtr> Device::newTexture(const TextureDescriptor& descriptor)
{
    return Texture::make(shared_from_this(), descriptor);
}

Result<TexturePtr> Device::newTexture(const QImage& image, const TextureImageOptions& options)
{
    return Texture::make(shared_from_this(), image, options);
}

Result<BufferPtr> Device::newBuffer(size_t length, StorageMode mode) { return Buffer::make(shared_from_this(), length, mode); }

Result<BufferPtr> Device::newBuffer(const void* bytes, size_t length, StorageMode mode)
{
    auto buffer = Buffer::make(shared_from_this(), length, StorageMode::Shared);
    if (buffer && bytes)
        std::memcpy(buffer.value()->contents(), bytes, length);
    (void)mode;
    return buffer;
}

SamplerStatePtr Device::newSamplerState(const SamplerDescriptor& descriptor)
{
    return SamplerState::make(shared_from_this(), descriptor);
}

DepthStencilStatePtr Device::newDepthStencilState(const DepthStencilDescriptor& descriptor)
{
    const size_t index = size_t(descriptor.depthCompareFunction) * 2 + (descriptor.depthWriteEnabled ? 1 : 0);
    // The table was filled when the device was set up and does not change while the device lives,
    // so no lock is needed. The mask keeps the index within the 16 entries.
    return m_depthStates[index & 15];
}

// Returns the same state for equal descriptors. The pipeline is built outside the lock, so a slow
// build does not hold up threads that look up others.
Result<RenderPipelineStatePtr> Device::newRenderPipelineState(const RenderPipelineDescriptor& descriptor)
{
    const size_t hash = descriptor.hash();
    {
        std::lock_guard lock(m_cacheMutex);
        auto range = m_renderPipelines.equal_range(hash);
        // Different descriptors can share a hash, so each candidate is compared in full.
        for (auto it = range.first; it != range.second; ++it)
            if (it->second->descriptor() == descriptor)
                return it->second;
    }
    auto state = RenderPipelineState::make(shared_from_this(), descriptor);
    if (!state)
        return state;
    // Another thread may have built the same pipeline in the meantime. The one already in the
    // cache wins and the one made here is dropped, so all callers share one object.
    std::lock_guard lock(m_cacheMutex);
    auto range = m_renderPipelines.equal_range(hash);
    for (auto it = range.first; it != range.second; ++it)
        if (it->second->descriptor() == descriptor)
            return it->second;
    // Only successes are stored; a failed descriptor is tried again on the next call.
    m_renderPipelines.emplace(hash, state.value());
    return state;
}

Result<ComputePipelineStatePtr> Device::newComputePipelineState(const FunctionPtr& function)
{
    return ComputePipelineState::make(shared_from_this(), function);
}

Result<LibraryPtr> Device::newDefaultLibrary() { return newLibraryNamed(kDefaultLibraryName); }

// Loads a registered library once per name. Loading happens outside the lock, as with render
// pipelines.
Result<LibraryPtr> Device::newLibraryNamed(const std::string& name)
{
    {
        std::lock_guard lock(m_cacheMutex);
        auto it = m_libraries.find(name);
        if (it != m_libraries.end())
            return it->second;
    }
    auto library = Library::makeRegistered(shared_from_this(), name);
    if (!library)
        return library;
    std::lock_guard lock(m_cacheMutex);
    // emplace() keeps an existing entry, so if two threads loaded the same name, both return the
    // one stored first.
    return m_libraries.emplace(name, library.value()).first->second;
}

Result<LibraryPtr> Device::newLibraryWithSource(const std::string& source, const std::string& label)
{
    return Library::makeFromSource(shared_from_this(), source, label);
}

// Reuses a returned allocator if there is one. One that fails to reset is destroyed, and a new one
// is made after the lock is released.
std::unique_ptr<CommandAllocator> Device::takeCommandAllocator()
{
    {
        std::lock_guard lock(m_chunkMutex);
        if (!m_freeAllocators.empty()) {
            auto allocator = std::move(m_freeAllocators.back());
            m_freeAllocators.pop_back();
            // Reset under the lock on purpose: the reset frees one block per recorded command,
            // and a thread recording meanwhile had better wait for its next upload chunk than
            // contend with those frees for the heap.
            if (allocator->reset())
                return allocator;
        }
    }
    return CommandAllocator::make(m_device, m_queueFamily);
}

void Device::returnCommandAllocator(std::unique_ptr<CommandAllocator> allocator)
{
    std::lock_guard lock(m_chunkMutex);
    // At most 16 wait for reuse; a further one is destroyed when the parameter goes out of scope.
    if (m_freeAllocators.size() < 16)
        m_freeAllocators.push_back(std::move(allocator));
}

std::shared_ptr<UploadChunk> Device::takeUploadChunk(size_t minimumSize)
{
    {
        std::lock_guard lock(m_chunkMutex);
        // Searches from the most recently returned chunk back and takes the first that is large
        // enough, not the best fit. The test with i-- > 0 lets the unsigned index count down to 0
        // without wrapping.
        for (size_t i = m_freeChunks.size(); i-- > 0;) {
            if (m_freeChunks[i]->size() >= minimumSize) {
                auto chunk = std::move(m_freeChunks[i]);
                m_freeChunks.erase(m_freeChunks.begin() + std::ptrdiff_t(i));
                // A chunk is reset when it is taken, not when it is returned.
                chunk->reset();
                return chunk;
            }
        }
    }
    return UploadChunk::make(*this, minimumSize);
}

// Takes a chunk back for reuse; null is ignored. Chunks of exactly 4 MiB are still kept, so 256 of
// them hold at most 1 GiB.
void Device::returnUploadChunk(std::shared_ptr<UploadChunk> chunk)
{
    if (!chunk)
        return;
    std::lock_guard lock(m_chunkMutex);
    // Keep a bounded number of standard chunks; oversized ones go.
    if (m_freeChunks.size() < 256 && chunk->size() <= (4u << 20))
        m_freeChunks.push_back(std::move(chunk));
}

// Queues a command buffer to be completed when the timeline reaches the value. The list is worked
// off from the front, so values should come in rising order. A value of 0 means there is nothing
// to wait for, and the buffer completes as failed.
void Device::enqueueCompletion(uint64_t value, CommandBufferPtr commandBuffer)
{
    {
        std::lock_guard lock(m_completionMutex);
        m_pending.emplace_back(value, std::move(commandBuffer));
    }
    m_completionCondition.notify_one();
}

void Device::markLost(const std::string& reason)
{
    // The exchange returns the old value, so only the first caller prints its reason. The flag is
    // not cleared again; a lost device is replaced, not revived.
    if (!m_lost.exchange(true))
        std::fprintf(stderr, "gpu: %s: %s\n", m_name.c_str(), reason.c_str());
}

// Blocks until the timeline has reached the value, or returns false when the device is lost. A
// value already passed returns at once.
bool Device::waitForTimeline(uint64_t value)
{
    VkSemaphoreWaitInfo info{VK_STRUCTURE_TYPE_SEMAPHORE_WAIT_INFO};
    info.semaphoreCount = 1;
    info.pSemaphores = &m_timeline;
    info.pValues = &value;
    for (;;) {
        // Waits in slices of 1,000,000,000 nanoseconds, one second, so that a loss reported by
        // another thread is noticed within about that time.
        VkResult result = vkWaitSemaphores(m_device, &info, 1000000000ull);
        if (result == VK_SUCCESS)
            return true;
        // Anything but success or a timeout is taken as a lost device.
        if (result != VK_TIMEOUT) {
            markLost("the GPU device was lost");
            return false;
        }
        if (m_lost.load())
            return false;
    }
}

void Device::completionLoop()
{
    for (;;) {
        std::pair<uint64_t, CommandBufferPtr> entry;
        {
            std::unique_lock lock(m_completionMutex);
            // The condition is tested again after every wake-up, so a notification sent before the
            // wait begins is not lost.
            m_completionCondition.wait(lock, [this] { return m_stopCompletion || !m_pending.empty(); });
            // An empty list here means a stop was asked for. Entries still waiting are completed
            // first, so a stop does not drop a command buffer.
            if (m_pending.empty())
                return;
            // The entry is copied and stays at the front during the wait. New entries go to the
            // back and only this thread removes any, so the pop below takes off the same one.
            entry = m_pending.front();
        }
        bool ok = entry.first != 0 && waitForTimeline(entry.first);
        {
            std::lock_guard lock(m_completionMutex);
            m_pending.pop_front();
        }
        // Called without the lock, so whatever completion sets off can enqueue more work without a
        // deadlock.
        entry.second->complete(ok, ok ? std::string() : std::string("the GPU device was lost"));
        // This may release the last reference to the device and run its destructor on this thread.
        // The flag checked next is thread-local because the members are gone by then.
        entry.second.reset();
        if (t_completionDeviceGone)
            return; // this device is gone: touch nothing of it
    }
}

} // namespace gpu
