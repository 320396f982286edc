// The process's Vulkan instance, with its debug messenger.
#pragma once

#include <vulkan/vulkan.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace gpu {

// Obtained only through shared, since the constructor is private. The flags are set during
// creation and do not change afterwards.
class Instance {
public:
    // The shared instance, made on first use; none with error set when Vulkan 1.3 is missing.
    static std::shared_ptr<Instance> shared(std::string& error);

    // Matters only for an instance made afterwards; an existing one keeps the layers it was made
    // with. The environment can switch validation on even when false is passed here.
    static void setValidationEnabled(bool enabled);
    static bool validationEnabled();
    // Passing an empty function sends the messages to stderr again.
    static void setMessageHandler(std::function<void(const std::string&)> handler);
    static uint64_t messageCount();

    ~Instance();
    VkInstance vk() const { return m_instance; }
    bool hasDebugUtils() const { return m_debugUtils; }
    bool hasSurfaceExtension() const { return m_surface; }
    // True when the layer was found and requested at creation, whereas validationEnabled only
    // tells whether validation is asked for.
    bool validationActive() const { return m_validation; }

private:
    Instance() = default;
    bool create(std::string& error);
    static VKAPI_ATTR VkBool32 VKAPI_CALL messengerCallback(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                                           VkDebugUtilsMessageTypeFlagsEXT types,
                                                           const VkDebugUtilsMessengerCallbackDataEXT* data,
                                                           void* user);

    VkInstance m_instance = VK_NULL_HANDLE;
    VkDebugUtilsMessengerEXT m_messenger = VK_NULL_HANDLE;
    bool m_debugUtils = false;
    bool m_surface = false;
    bool m_validation = false;
};

} // namespace gpu
