/*
 * Creates one Vulkan instance for the process and routes its debug messages. The first successful
 * call of shared picks the extensions and, if asked, the validation layer, and sets up the
 * messenger; later calls return the same object. A message passes from the Vulkan callback through
 * a filter to a counter and then to the installed handler or stderr. Creation and the validation
 * request share one mutex and the handler has another, so a message raised during creation does
 * not wait on the lock that creation holds.
 */
#include "GPU/Instance.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace gpu {

namespace {
std::mutex g_mutex;
std::weak_ptr<Instance> g_instance;
// Holds the instance until static destruction, so it survives callers dropping their pointers.
std::shared_ptr<Instance> g_keepAlive;
bool g_validationRequested = false;
std::atomic<uint64_t> g_messageCount{0};
std::mutex g_handlerMutex;
std::function<void(const std::string&)> g_handler;

// Any value other than an empty one or "0" switches validation on, so even "false" does.
bool envValidation()
{
    const char* v = std::getenv("TK_GPU_VALIDATION");
    return v && *v && std::strcmp(v, "0") != 0;
}
} // namespace

void Instance::setValidationEnabled(bool enabled)
{
    std::lock_guard lock(g_mutex);
    g_validationRequested = enabled;
}

bool Instance::validationEnabled()
{
    std::lock_guard lock(g_mutex);
    return g_validationRequested || envValidation();
}

void Instance::setMessageHandler(std::function<void(const std::string&)> handler)
{
    std::lock_guard lock(g_handlerMutex);
    g_handler = std::move(handler);
}

uint64_t Instance::messageCount() { return g_messageCount.load(); }

// The lock is held through creation, so racing first callers end up with one instance. After a
// failure nothing is stored, and the next call tries again.
std::shared_ptr<Instance> Instance::shared(std::string& error)
{
    std::lock_guard lock(g_mutex);
    if (auto existing = g_instance.lock())
        return existing;
    auto instance = std::shared_ptr<Instance>(new Instance());
    if (!instance->create(error))
        return nullptr;
    g_instance = instance;
    g_keepAlive = instance;
    return instance;
}

VKAPI_ATTR VkBool32 VKAPI_CALL Instance::messengerCallback(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                                          VkDebugUtilsMessageTypeFlagsEXT types,
                                                          const VkDebugUtilsMessengerCallbackDataEXT* data, void*)
{
    if (!(severity & (VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT)))
        return VK_FALSE;
    // A warning passes only if it is of validation type, while an error passes whatever its type.
    // A warning of general type, for example, is dropped without being counted.
    if (!(types & VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT) &&
        !(severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT))
        return VK_FALSE;
    g_messageCount.fetch_add(1);
    std::string text = (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT) ? "Vulkan error: " : "Vulkan warning: ";
    if (data && data->pMessage)
        text += data->pMessage;
    // The handler is copied under the lock and called outside it, so it may itself call
    // setMessageHandler without deadlock.
    std::function<void(const std::string&)> handler;
    {
        std::lock_guard lock(g_handlerMutex);
        handler = g_handler;
    }
    if (handler)
        handler(text);
    else
        std::fprintf(stderr, "%s\n", text.c_str());
    // VK_FALSE lets the Vulkan call that raised the message carry on.
    return VK_FALSE;
}

bool Instance::create(std::string& error)
{
    uint32_t version = 0;
    if (vkEnumerateInstanceVersion(&version) != VK_SUCCESS || version < VK_API_VERSION_1_3) {
        error = "Vulkan 1.3 is not available";
        return false;
    }
    // Enumeration takes two calls: the first gives the number of entries, the second fills the
    // array.
    uint32_t count = 0;
    vkEnumerateInstanceExtensionProperties(nullptr, &count, nullptr);
    std::vector<VkExtensionProperties> available(count);
    vkEnumerateInstanceExtensionProperties(nullptr, &count, available.data());
    auto has = [&](const char* name) {
        for (auto& e : available)
            if (std::strcmp(e.extensionName, name) == 0)
                return true;
        return false;
    };
    std::vector<const char*> extensions;
    // Asking for an extension that is not present makes vkCreateInstance fail, so only those found
    // are requested.
    for (const char* name : {"VK_KHR_surface", "VK_KHR_xcb_surface", "VK_KHR_xlib_surface", "VK_KHR_wayland_surface"}) {
        if (has(name))
            extensions.push_back(name);
    }
    m_surface = has("VK_KHR_surface");
    if (has(VK_EXT_DEBUG_UTILS_EXTENSION_NAME)) {
        extensions.push_back(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
        m_debugUtils = true;
    }
    std::vector<const char*> layers;
    // shared already holds g_mutex here. Calling validationEnabled would lock it a second time, so
    // the flag is read directly.
    bool wantValidation = g_validationRequested || envValidation();
    if (wantValidation) {
        vkEnumerateInstanceLayerProperties(&count, nullptr);
        std::vector<VkLayerProperties> layerProps(count);
        vkEnumerateInstanceLayerProperties(&count, layerProps.data());
        for (auto& l : layerProps) {
            if (std::strcmp(l.layerName, "VK_LAYER_KHRONOS_validation") == 0) {
                layers.push_back("VK_LAYER_KHRONOS_validation");
                m_validation = true;
            }
        }
        // A missing layer does not fail creation; the instance is made without it and
        // validationActive stays false.
        if (!m_validation)
            std::fprintf(stderr, "gpu: VK_LAYER_KHRONOS_validation is not installed; validation is off\n");
    }

    VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
    app.pApplicationName = "teskComposer";
    app.pEngineName = "tkgpu";
    app.apiVersion = VK_API_VERSION_1_3;
    VkInstanceCreateInfo info{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
    info.pApplicationInfo = &app;
    info.enabledExtensionCount = uint32_t(extensions.size());
    info.ppEnabledExtensionNames = extensions.data();
    info.enabledLayerCount = uint32_t(layers.size());
    info.ppEnabledLayerNames = layers.data();
    VkDebugUtilsMessengerCreateInfoEXT messengerInfo{VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT};
    messengerInfo.messageSeverity =
        VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
    messengerInfo.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT;
    messengerInfo.pfnUserCallback = &Instance::messengerCallback;
    // Chaining the messenger's settings here covers messages raised inside vkCreateInstance and
    // vkDestroyInstance, when no messenger object exists. The structure belongs to the debug utils
    // extension, so it is chained only when that is enabled.
    if (m_debugUtils)
        info.pNext = &messengerInfo;
    VkResult result = vkCreateInstance(&info, nullptr, &m_instance);
    if (result != VK_SUCCESS) {
        error = "vkCreateInstance failed (" + std::to_string(int(result)) + ")";
        return false;
    }
    if (m_debugUtils) {
        // An extension function has to be looked up through the instance. If the lookup gives
        // null, creation still succeeds and m_messenger stays null.
        auto create = reinterpret_cast<PFN_vkCreateDebugUtilsMessengerEXT>(
            vkGetInstanceProcAddr(m_instance, "vkCreateDebugUtilsMessengerEXT"));
        if (create)
            create(m_instance, &messengerInfo, nullptr, &m_messenger);
    }
    return true;
}

// The messenger is a child of the instance and must go first. Null handles are skipped, so an
// object whose creation failed can be destroyed as well.
Instance::~Instance()
{
    if (m_messenger) {
        auto destroy = reinterpret_cast<PFN_vkDestroyDebugUtilsMessengerEXT>(
            vkGetInstanceProcAddr(m_instance, "vkDestroyDebugUtilsMessengerEXT"));
        if (destroy)
            destroy(m_instance, m_messenger, nullptr);
    }
    if (m_instance)
        vkDestroyInstance(m_instance, nullptr);
}

} // namespace gpu
